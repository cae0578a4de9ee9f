/*
 * Puts planned failures in front of the real file operations. An operation first asks strike(),
 * which counts the call and consults the plan for that step; it then either goes on to
 * NativePlatform or reports failure with the planned code. Writing, closing and copying data do
 * part or all of the real work before failing, so callers meet the traces that a real failure
 * leaves.
 */
#include "support/fault_platform.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#endif

namespace testing_support {

const char* fault_step_name(FaultStep step) {
    switch (step) {
        case FaultStep::create_temp:
            return "create_temp";
        case FaultStep::write:
            return "write";
        case FaultStep::flush:
            return "flush";
        case FaultStep::close:
            return "close";
        case FaultStep::replace:
            return "replace";
        case FaultStep::rename:
            return "rename";
        case FaultStep::copy_open:
            return "copy_open";
        case FaultStep::copy_write:
            return "copy_write";
        case FaultStep::copy_close:
            return "copy_close";
    }
    return "?";
}

// Replaces any earlier plan for the step. With skip 2 and times 1, two calls pass, the third fails
// and later ones pass again. A negative times never runs out, and 0 never fails.
void FaultPlatform::inject(FaultStep step, int code, int skip, int times) {
    faults_[step] = {code, skip, times};
}

// Drops the plan but leaves the call count as it is.
void FaultPlatform::heal(FaultStep step) {
    faults_.erase(step);
}

int FaultPlatform::calls(FaultStep step) const {
    auto found = calls_.find(step);
    return found == calls_.end() ? 0 : found->second;
}

// Must be asked once per operation, as asking both counts the call and uses up the plan.
bool FaultPlatform::strike(FaultStep step) {
    ++calls_[step];
    auto found = faults_.find(step);
    if (found == faults_.end())
        return false;
    // A reference, so that the countdowns below are kept in the map for the next call.
    Fault& fault = found->second;
    if (fault.skip > 0) {
        --fault.skip;
        return false;
    }
    if (fault.times == 0)
        return false;
    if (fault.times > 0)
        --fault.times;
    fail(fault.code);
    return true;
}

platform::Handle FaultPlatform::create_temp_file(const std::string& target,
                                                 std::string& temp_path) {
    if (strike(FaultStep::create_temp))
        return platform::kNoHandle;
    return NativePlatform::create_temp_file(target, temp_path);
}

bool FaultPlatform::write(platform::Handle file, const char* data, std::size_t size) {
    if (!strike(FaultStep::write))
        return NativePlatform::write(file, data, size);
    // Read before the partial write, which may set an error of its own, and reported again
    // afterwards.
    int code = static_cast<int>(last_error());
    // Half the data goes out, rounded down: 2 bytes of 5.
    NativePlatform::write(file, data, size / 2);
    return fail(code);
}

bool FaultPlatform::flush(platform::Handle file) {
    if (strike(FaultStep::flush))
        return false;
    return NativePlatform::flush(file);
}

bool FaultPlatform::close(platform::Handle file) {
    // The descriptor is released either way, as close() does on a real failure.
    if (!strike(FaultStep::close))
        return NativePlatform::close(file);
    int code = static_cast<int>(last_error());
    NativePlatform::close(file);
    return fail(code);
}

bool FaultPlatform::replace_file(const std::string& from, const std::string& to) {
    if (strike(FaultStep::replace))
        return false;
    return NativePlatform::replace_file(from, to);
}

bool FaultPlatform::rename(const std::string& from, const std::string& to) {
    if (strike(FaultStep::rename))
        return false;
    return NativePlatform::rename(from, to);
}

#ifndef _WIN32
bool FaultPlatform::open_source(const std::string& source, int& fd, struct stat& info) {
    if (strike(FaultStep::copy_open))
        return false;
    return NativePlatform::open_source(source, fd, info);
}

bool FaultPlatform::copy_data(const FileCopy& copy, const platform::StopToken* stop) {
    if (!strike(FaultStep::copy_write))
        return NativePlatform::copy_data(copy, stop);
    int code = static_cast<int>(last_error());
    // A source of 0 or 1 bytes gives an empty half, so nothing is written before the failure.
    std::vector<char> half(static_cast<std::size_t>(copy.source.st_size) / 2);
    ssize_t got = ::read(copy.in, half.data(), half.size());
    if (got > 0)
        NativePlatform::write(copy.out, half.data(), static_cast<std::size_t>(got));
    return fail(code);
}

bool FaultPlatform::finish_copy(const FileCopy& copy) {
    // The real work comes first, so the planned error is set last and cannot be overwritten by it.
    bool ok = NativePlatform::finish_copy(copy);
    if (strike(FaultStep::copy_close))
        return false;
    return ok;
}

#endif

}  // namespace testing_support

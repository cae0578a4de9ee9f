#include "support/fault_platform.h"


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
    }
    return "?";
}

void FaultPlatform::inject(FaultStep step, int code, int skip) {
    faults_[step] = {code, skip};
}

void FaultPlatform::heal(FaultStep step) {
    faults_.erase(step);
}

int FaultPlatform::calls(FaultStep step) const {
    auto found = calls_.find(step);
    return found == calls_.end() ? 0 : found->second;
}

bool FaultPlatform::strike(FaultStep step) {
    ++calls_[step];
    auto found = faults_.find(step);
    if (found == faults_.end())
        return false;
    if (found->second.skip > 0) {
        --found->second.skip;
        return false;
    }
    fail(found->second.code);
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
    int code = static_cast<int>(last_error());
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

}  // namespace testing_support

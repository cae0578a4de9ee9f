#pragma once

// The real system with one step made to fail on demand, for the faults that root cannot
// provoke for real inside a test folder: a full disk, a failed flush, a denied rename. Install it
// with platform::ScopedPlatform for the test's duration.

#include <cerrno>
#include <map>
#include <string>

#include "support/native_platform.h"

namespace testing_support {

enum class FaultStep {
    // The steps of an atomic save.
    create_temp,
    write,  // writes half of the data, then fails: a disk that fills up part-way
    flush,
    close,
    replace,
    // Renames and moves (the backup of a file in use).
    rename,
    // The steps of a file copy (POSIX only).
    copy_open,   // opening the source
    copy_write,  // copies half of the data, then fails: a disk that fills up part-way
    copy_close,  // closing the finished copy (its data may not have reached the disk)
};

const char* fault_step_name(FaultStep step);

class FaultPlatform : public NativePlatform {
public:
    /// Its faults strike the calls in the order they come: a run copies on one thread.
    bool allows_parallel_copies() const override { return false; }

    /// Makes `step` fail with the errno value `code`: after `skip` calls that succeed, the next
    /// `times` calls fail (every one when `times` is negative).
    void inject(FaultStep step, int code = EIO, int skip = 0, int times = -1);
    /// Lets `step` succeed again.
    void heal(FaultStep step);
    /// How many times `step` was called, failed or not.
    int calls(FaultStep step) const;

    platform::Handle create_temp_file(const std::string& target, std::string& temp_path) override;
    bool write(platform::Handle file, const char* data, std::size_t size) override;
    bool flush(platform::Handle file) override;
    bool close(platform::Handle file) override;
    bool replace_file(const std::string& from, const std::string& to) override;
    bool rename(const std::string& from, const std::string& to) override;

protected:
#ifndef _WIN32
    // The copy is made of steps on POSIX only; Windows copies with one system call.
    bool open_source(const std::string& source, int& fd, struct stat& info) override;
    bool copy_data(const FileCopy& copy, const platform::StopToken* stop) override;
    bool finish_copy(const FileCopy& copy) override;
#endif

    /// Counts the call; true when it is to fail (the code is then recorded for last_error()).
    bool strike(FaultStep step);

private:
    struct Fault {
        int code = 0;
        int skip = 0;
        int times = -1;
    };
    std::map<FaultStep, Fault> faults_;
    std::map<FaultStep, int> calls_;
};

}  // namespace testing_support

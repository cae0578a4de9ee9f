#pragma once

// A copy of the helper program that runs from a file of the test's choosing, so that the file is
// in use for as long as the object lives.

#include <string>

#include <sys/types.h>

namespace testing_support {

class RunningProgram {
public:
    /// Copies the helper program to `path` and starts it from there in its "stay" mode.
    explicit RunningProgram(const std::string& path);
    /// Stops the program and waits for it.
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    /// True once the kernel refuses to write the program's file (it does so on Linux; tests
    /// skip, saying why, where it does not).
    bool file_is_busy() const { return busy_; }

private:
    pid_t child_ = -1;
    bool busy_ = false;
};

}  // namespace testing_support

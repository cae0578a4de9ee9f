#pragma once

// A copy of the helper program that runs from a file of the test's choosing, so that the file is
// in use for as long as the object lives.

#include <string>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace testing_support {

class RunningProgram {
public:
    /// Copies the helper program to `path` and starts it from there in its "stay" mode.
    explicit RunningProgram(const std::string& path);
    /// Stops the program and waits for it.
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    /// True once the system refuses to write the program's file (Linux and Windows do; tests
    /// skip, saying why, where it does not).
    bool file_is_busy() const { return busy_; }

private:
#ifdef _WIN32
    void* process_ = nullptr;
#else
    pid_t child_ = -1;
#endif
    bool busy_ = false;
};

}  // namespace testing_support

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
    /// Copies the helper program to `path` and starts it from there in its "stay" mode, for
    /// `seconds` at most.
    explicit RunningProgram(const std::string& path, int seconds = 60);
    /// Stops the program and waits for it.
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    /// True once the system refuses to write the program's file (Linux and Windows do; tests
    /// skip, saying why, where it does not).
    bool file_is_busy() const { return busy_; }
    /// The program's process id.
    unsigned long pid() const;

private:
#ifdef _WIN32
    void* process_ = nullptr;
#else
    pid_t child_ = -1;
#endif
    bool busy_ = false;
};

/// The log line that names a running program of `name` as the holder of its file, as this
/// system names it ("Warning :in use by NAME (pid N, user U, running it)"). Under Wine, whose
/// Restart Manager names nobody: "Warning :in use, holder unknown".
std::string running_holder_line(const std::string& name, unsigned long pid);

/// True when the tests run under Wine (always false on POSIX).
bool under_wine();

#ifndef _WIN32
/// The helper program started from its own file in a mode that holds `file`: "hold" (open) or
/// "map" (mapped, no descriptor). Waits until it holds it; ends it when destroyed.
class HelperHolding {
public:
    HelperHolding(const std::string& mode, const std::string& file);
    ~HelperHolding();
    HelperHolding(const HelperHolding&) = delete;
    HelperHolding& operator=(const HelperHolding&) = delete;
    unsigned long pid() const { return static_cast<unsigned long>(child_); }

private:
    pid_t child_ = -1;
};
#endif

}  // namespace testing_support

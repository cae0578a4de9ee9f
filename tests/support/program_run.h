#pragma once

// Runs a program of the build as the tests need it: no standard input (the null device), its
// standard output and error into files, and its exit code.

#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
    bool started = false;
    int code = -1;  // the exit code; 128 + the signal's number for a program killed on POSIX
};

/// Starts `program` with `args` after its own name, waits for it and gives its result. Its
/// output goes to `out` and `err` (an empty name keeps the test's own stream).
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& out, const std::string& err);

}  // namespace testing_support

/*
 * Starts a child process with its input and outputs redirected, waits until it ends and turns its
 * end into one integer. The Windows branch builds a quoted command line and passes inheritable
 * handles; the POSIX branch passes an argument array and a list of files to open in the child.
 * Both return early with the default code of -1 when the start fails, and both truncate an
 * existing output file.
 */
#include "support/program_run.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;
#endif

namespace testing_support {

#ifdef _WIN32

namespace {

// One argument as the child's C run-time splits it back out of the command line.
std::string quoted(const std::string& arg) {
    // An empty argument needs the quotes too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: there they are doubled and one more escapes
        // the quote, so one backslash and a quote become three backslashes and a quote. Elsewhere
        // they are written as they were.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows these, so they are doubled to keep it from being escaped.
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

HANDLE inheritable(const std::string& path, DWORD access, DWORD creation) {
    // The TRUE makes the handle inheritable; without it the child could not use it.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, creation,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE output(const std::string& path, DWORD own) {
    if (path.empty())
        return GetStdHandle(own);
    return inheritable(path, GENERIC_WRITE, CREATE_ALWAYS);
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& out, const std::string& err) {
    std::string command_line = quoted(program);
    for (const std::string& a : args)
        command_line += " " + quoted(a);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // With this flag all three handles are taken from the structure, so each has to be filled in.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = output(out, STD_OUTPUT_HANDLE);
    startup.hStdError = output(err, STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    ProgramResult result;
    result.started = CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                    nullptr, nullptr, &startup, &process) != 0;
    CloseHandle(startup.hStdInput);
    // A handle from GetStdHandle belongs to the test and must stay open; only a file opened here
    // is closed.
    if (!out.empty())
        CloseHandle(startup.hStdOutput);
    if (!err.empty())
        CloseHandle(startup.hStdError);
    if (!result.started)
        return result;
    // The exit code is final only once the process has ended.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    result.code = static_cast<int>(code);
    return result;
}

#else

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& out, const std::string& err) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of "all", so it must be complete by now and must not
    // change before the spawn.
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!out.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    if (!err.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    pid_t pid = 0;
    ProgramResult result;
    // Returns an error number, not -1, and does not search PATH for the program.
    result.started =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!result.started)
        return result;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by signal 9 gives 128 + 9 = 137.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

#endif

}  // namespace testing_support

/*
 * Starts the helper program as a child process on POSIX, so that tests have a file that is really
 * in use. RunningProgram runs a copy from the test's own path and probes until writing to it is
 * refused; HelperHolding runs the helper in place and waits for its word that it holds a given
 * file. Both destructors kill the child and reap it.
 */
#ifndef _WIN32
#include "support/running_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

namespace {

// Opens without O_CREAT or O_TRUNC, so the probe leaves the file's contents alone. Only ETXTBSY,
// the error for a program being executed, counts as refused; a missing file gives false.
bool write_refused(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == ETXTBSY;
}

}  // namespace

RunningProgram::RunningProgram(const std::string& path, int seconds) {
    std::filesystem::copy_file(DRAVEL_HELPER, path,
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> env_text = {"DRAVEL_HELPER_MODE=stay",
                                         "DRAVEL_HELPER_SECONDS=" + std::to_string(seconds)};
    // These pointers lead into env_text, which must stay unchanged until the spawn. The child gets
    // just these two variables and inherits none of the parent's.
    std::vector<char*> env;
    for (std::string& entry : env_text)
        env.push_back(entry.data());
    env.push_back(nullptr);
    std::string name = "dravel-helper";
    char* argv[] = {name.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    int code = ::posix_spawn(&child_, path.c_str(), &actions, nullptr, argv, env.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (code != 0)
        throw std::runtime_error("cannot start " + path);
    // Up to 500 tries 10 ms apart, about 5 seconds. If writing is still allowed then, busy_ stays
    // false and nothing is thrown.
    for (int i = 0; i < 500 && !busy_; ++i) {
        busy_ = write_refused(path);
        if (!busy_)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

unsigned long RunningProgram::pid() const {
    return static_cast<unsigned long>(child_);
}

// Without an account entry the number itself is the name: user id 1000 gives "user 1000".
std::string running_holder_line(const std::string& name, unsigned long pid) {
    struct passwd* user = ::getpwuid(::geteuid());
    std::string user_name = user != nullptr ? user->pw_name : std::to_string(::geteuid());
    return "Warning :in use by " + name + " (pid " + std::to_string(pid) + ", user " + user_name +
           ", running it)";
}

bool under_wine() {
    return false;
}

HelperHolding::HelperHolding(const std::string& mode, const std::string& file) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    std::vector<std::string> env_text = {"DRAVEL_HELPER_MODE=" + mode, "DRAVEL_HELPER_FILE=" + file,
                                         "DRAVEL_HELPER_SECONDS=60"};
    std::vector<char*> env;
    for (std::string& entry : env_text)
        env.push_back(entry.data());
    env.push_back(nullptr);
    std::string name = "dravel-helper";
    char* argv[] = {name.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    int code = ::posix_spawn(&child_, DRAVEL_HELPER, &actions, nullptr, argv, env.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (code != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start the helper");
    }
    // It tells once it holds the file ("helper holding", "helper mapping").
    struct pollfd ready = {out[0], POLLIN, 0};
    char line[64] = {0};
    // The parent's write end is already closed, so a helper that exits silently ends the wait at
    // once: poll reports the hang-up and read returns 0. Otherwise the limit is 10 seconds.
    bool told = ::poll(&ready, 1, 10000) == 1 && ::read(out[0], line, sizeof line - 1) > 0;
    ::close(out[0]);
    if (!told)
        throw std::runtime_error("the helper did not take " + file);
}

HelperHolding::~HelperHolding() {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
}

RunningProgram::~RunningProgram() {
    // A pid of -1 would make kill signal every process this user may reach.
    if (child_ <= 0)
        return;
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
}

}  // namespace testing_support

#endif  // !_WIN32

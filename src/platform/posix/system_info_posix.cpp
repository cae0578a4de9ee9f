/*
 * Answers who runs the program and where from the password database, the environment and the
 * scheduler. The functions share no state and ask the system anew on every call. A string that
 * cannot be found comes back empty, while the processor count falls back to 1.
 */
#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/system_info.h"

namespace platform {

std::string user_name() {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        // The name points into buffer, so it is copied into the result before buffer goes.
        return found->pw_name;
    }
    return std::string();
}

std::string host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte less than the array is offered, so the last stays zero and ends the name.
    if (::gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}

std::string state_folder() {
    // XDG base directories: a relative value is to be ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return state;
    std::string home;
    if (const char* value = std::getenv("HOME"))
        home = value;
    if (home.empty()) {
        struct passwd entry;
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr) {
            home = found->pw_dir;
        }
    }
    if (home.empty())
        return std::string();
    // A home of /root/ gives /root/.local/state without a double slash, and / gives /.local/state.
    if (home.back() == '/')
        home.pop_back();
    return home + "/.local/state";
}

unsigned processor_count() {
    // The processors the process is bound to (taskset, a container's limit), not all of them.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? all : 1;
}

}  // namespace platform

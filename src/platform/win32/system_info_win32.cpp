#include <windows.h>

#include <cstdlib>

#include "platform/system_info.h"

namespace platform {

std::string user_name() {
    char name[256 + 1] = {};
    DWORD size = sizeof name;
    if (!GetUserNameA(name, &size)) return std::string();
    return name;
}

std::string host_name() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) return std::string();
    return name;
}

std::string state_folder() {
    const char* local = std::getenv("LOCALAPPDATA");
    return local != nullptr ? std::string(local) : std::string();
}

}  // namespace platform

/*
 * Asks Win32 and the environment about the user, the host and the processors; a failed lookup
 * gives an empty string, while the processor count stays at least 1.
 */
#include <windows.h>

#include <cstdlib>

#include "platform/system_info.h"

namespace platform {

std::string user_name() {
    char name[256 + 1] = {};
    DWORD size = sizeof name;
    if (!GetUserNameA(name, &size))
        return std::string();
    return name;
}

std::string host_name() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size))
        return std::string();
    return name;
}

std::string state_folder() {
    const char* local = std::getenv("LOCALAPPDATA");
    return local != nullptr ? std::string(local) : std::string();
}

unsigned processor_count() {
    // The processors of the process's affinity mask, not every one of the machine.
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
        process_mask != 0) {
        unsigned count = 0;
        // Each step clears the lowest set bit, so the loop runs once per processor: 1011 becomes
        // 1010, 1000, then 0, giving 3.
        for (DWORD_PTR bits = process_mask; bits != 0; bits &= bits - 1)
            ++count;
        return count;
    }
    // Reached when the call fails or gives an empty mask.
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace platform

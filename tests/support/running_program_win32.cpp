/*
 * Starts a copy of the helper program on Windows and keeps its process handle, so that the file
 * stays in use until the destructor ends the process. The constructor passes the helper its orders
 * through the environment, then probes the file until a write is refused. The expected log line is
 * put together here too, from this process's own account.
 */
#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/running_program.h"

namespace testing_support {

namespace {

// The system holds a running program's file open for reading and deleting only.
bool write_refused(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    // Other failures, such as a missing file, do not count as being in use.
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// This process's environment with the helper's orders added.
std::string helper_environment(int seconds) {
    // The block is a run of entries that each end in a null character, with one more null to close
    // it. Inherited DRAVEL_HELPER_ entries are left out below, so that the two set here are the
    // only ones of that prefix.
    std::string block = "DRAVEL_HELPER_MODE=stay";
    block.push_back('\0');
    block += "DRAVEL_HELPER_SECONDS=" + std::to_string(seconds);
    block.push_back('\0');
    char* own = GetEnvironmentStringsA();
    for (const char* entry = own; entry && *entry; entry += std::strlen(entry) + 1) {
        std::string text = entry;
        if (text.rfind("DRAVEL_HELPER_", 0) == 0)
            continue;
        block += text;
        block.push_back('\0');
    }
    if (own)
        FreeEnvironmentStringsA(own);
    block.push_back('\0');
    return block;
}

}  // namespace

RunningProgram::RunningProgram(const std::string& path, int seconds) {
    if (!CopyFileA(DRAVEL_HELPER, path.c_str(), FALSE)) {
        throw std::runtime_error("cannot copy the helper to " + path);
    }
    std::string environment = helper_environment(seconds);
    std::string command_line = "dravel-helper";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(path.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                        environment.data(), nullptr, &startup, &process)) {
        throw std::runtime_error("cannot start " + path);
    }
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    // At most 500 tries 10 ms apart, about 5 seconds; after that busy_ simply stays false.
    for (int i = 0; i < 500 && !busy_; ++i) {
        busy_ = write_refused(path);
        if (!busy_)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

unsigned long RunningProgram::pid() const {
    return process_ != nullptr ? GetProcessId(process_) : 0;
}

// Wine's own ntdll exports wine_get_version, and the one of Windows does not.
bool under_wine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string running_holder_line(const std::string& name, unsigned long pid) {
    if (under_wine())
        return "Warning :in use, holder unknown";
    // The Restart Manager names a console program by its file and gives no way of holding; the
    // user is the token's, "DOMAIN\\user", as this process's own.
    std::string owner;
    // If any step of the lookup fails, owner stays empty and the line reads "user " with no name
    // after it.
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        unsigned char buffer[256];
        DWORD size = 0;
        // The buffer receives the TOKEN_USER structure and, behind it, the SID that its pointer
        // refers to, so it must outlive the account lookup.
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
            char user[256], domain[256];
            DWORD user_size = sizeof user, domain_size = sizeof domain;
            SID_NAME_USE use;
            if (LookupAccountSidA(nullptr, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, user,
                                  &user_size, domain, &domain_size, &use)) {
                // Domain "PC" and user "ann" give "PC\ann"; an empty domain gives just "ann".
                owner = domain_size > 0 ? std::string(domain) + "\\" + user : std::string(user);
            }
        }
        CloseHandle(token);
    }
    return "Warning :in use by " + name + " (pid " + std::to_string(pid) + ", user " + owner +
           ", a console program)";
}

RunningProgram::~RunningProgram() {
    if (!process_)
        return;
    // TerminateProcess returns before the process has ended, so the wait is what makes sure it is
    // gone when the destructor returns.
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
}

}  // namespace testing_support

#endif  // _WIN32

// The holders of files on Windows, through the Restart Manager: the system's own list of the
// applications and services that use a file, with each one's name and kind (the list Windows
// Installer shows in its "files in use" dialog). It does not say how a file is held. Where it
// answers nothing (as under Wine, whose Restart Manager names nobody), nobody is named.

// clang-format off
#include <windows.h>
#include <restartmanager.h>
// clang-format on

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/holders.h"
#include "platform/win32/platform_win32.h"

namespace platform {

namespace {

// The length of -1 makes the system count the terminating NUL too: "abc" gives 4, and the last
// resize brings the string back to 3. Text that cannot be converted gives an empty string.
std::wstring wide(const std::string& text) {
    int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &out[0], length);
    out.resize(static_cast<std::size_t>(length - 1));
    return out;
}

std::string narrow(const wchar_t* text) {
    int length = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], length, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(length - 1));
    return out;
}

// The first call gives the size needed with the NUL, the second the length written without it, so
// the resize drops the NUL. When the size cannot be found, the path is used as it was given.
std::wstring full_path(const std::string& path) {
    std::wstring given = wide(path);
    DWORD length = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return given;
    std::wstring out(length, L'\0');
    length = GetFullPathNameW(given.c_str(), length, &out[0], nullptr);
    out.resize(length);
    return out;
}

// Both window types count as gui; a type not listed here becomes unknown.
ProgramKind kind_of(RM_APP_TYPE type) {
    switch (type) {
        case RmMainWindow:
        case RmOtherWindow:
            return ProgramKind::gui;
        case RmService:
            return ProgramKind::service;
        case RmExplorer:
            return ProgramKind::explorer;
        case RmConsole:
            return ProgramKind::console;
        case RmCritical:
            return ProgramKind::critical;
        default:
            break;
    }
    return ProgramKind::unknown;
}

// "DOMAIN\user" of the process's token; empty where it may not be opened (another user's).
std::string user_of(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return std::string();
    std::string user;
    HANDLE token = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        // This call has no room to write to and is only there to learn the size, which depends on
        // the length of the user's SID.
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            // The SID lies inside buffer, which must therefore live until the account lookup is
            // done.
            auto* owner = reinterpret_cast<TOKEN_USER*>(buffer.data());
            char name[256];
            char domain[256];
            DWORD name_size = sizeof name;
            DWORD domain_size = sizeof domain;
            SID_NAME_USE use;
            if (LookupAccountSidA(nullptr, owner->User.Sid, name, &name_size, domain, &domain_size,
                                  &use)) {
                // On success domain_size is the length without the NUL, so 0 means that there is
                // no domain to put before the name.
                user = domain_size > 0 ? std::string(domain) + "\\" + name : std::string(name);
            }
        }
        CloseHandle(token);
    }
    CloseHandle(process);
    return user;
}

// Each lookup opens a Restart Manager session, registers the one file, lists its users and ends
// the session. Only denied_ outlives a lookup. A failure at any step gives an empty list, which
// looks the same as a file that nobody holds.
class RestartManagerHolders : public HolderLookup {
public:
    std::vector<Holder> holders_of(const std::string& path) override {
        DWORD session = 0;
        WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
        if (RmStartSession(&session, 0, key) != ERROR_SUCCESS)
            return {};
        std::vector<Holder> holders;
        // Must stay alive through the registration, since files only points into it.
        std::wstring name = full_path(path);
        LPCWSTR files[] = {name.c_str()};
        if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS)
            holders = list(session);
        // Reached whether or not the registration worked, so that a started session is always
        // ended.
        RmEndSession(session);
        // Sorting by process id makes the order independent of the one the system lists them in.
        std::sort(holders.begin(), holders.end(),
                  [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
        return holders;
    }

    bool others_unreadable() const override { return denied_; }

private:
    std::vector<Holder> list(DWORD session) {
        std::vector<RM_PROCESS_INFO> infos;
        UINT count = 0;
        DWORD reasons = RmRebootReasonNone;
        // Set to this value so that the first round runs; with infos still empty, that round only
        // asks for the size.
        DWORD result = ERROR_MORE_DATA;
        // The list may grow between the calls: a few rounds at most.
        for (int round = 0; round < 4 && result == ERROR_MORE_DATA; ++round) {
            UINT needed = 0;
            // Going in, count is the room in infos; coming back, it is the number of entries
            // filled.
            count = static_cast<UINT>(infos.size());
            result = RmGetList(session, &needed, &count, infos.empty() ? nullptr : infos.data(),
                               &reasons);
            if (result == ERROR_MORE_DATA)
                infos.resize(needed + 4);
        }
        // Looked at before the result, so that a denial is noted even when no list could be had.
        if ((reasons & RmRebootReasonPermissionDenied) != 0)
            denied_ = true;
        std::vector<Holder> holders;
        // This includes a list that was still outgrowing its room after the fourth round; a
        // partial list is not returned.
        if (result != ERROR_SUCCESS)
            return holders;
        for (UINT i = 0; i < count && i < infos.size(); ++i) {
            const RM_PROCESS_INFO& info = infos[i];
            Holder holder;
            holder.pid = info.Process.dwProcessId;
            holder.name = narrow(info.strAppName);
            // An application without a name of its own is shown by its service's short name, which
            // is empty for anything but a service.
            if (holder.name.empty())
                holder.name = narrow(info.strServiceShortName);
            holder.user = user_of(holder.pid);
            holder.kind = kind_of(info.ApplicationType);
            holders.push_back(std::move(holder));
        }
        return holders;
    }

    // Once set it stays set for later lookups through the same object.
    bool denied_ = false;
};

}  // namespace

// Each call gives a new object, so its denied_ starts out false.
std::unique_ptr<HolderLookup> Win32Platform::look_for_holders() {
    return std::make_unique<RestartManagerHolders>();
}

}  // namespace platform

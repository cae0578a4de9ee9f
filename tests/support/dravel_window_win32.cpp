// A tool of the Windows GUI checks (scripts/windows-gui-checks.sh): finds, waits for and closes
// the top-level windows of other programs by their caption, as an operator sees them.
//   dravel-window list                         the visible top-level windows: caption, owned
//   dravel-window wait CAPTION SECONDS [owned] waits until a visible window with that caption
//                                              is there (with "owned": one that has an owner
//                                              window, a message box or dialog over a window)
//   dravel-window close CAPTION [owned]        asks each such window to close (WM_CLOSE)
// A caption that begins with "*" matches every caption that ends with the rest. Exit status 0
// when a window was found, 1 when none was, 2 for a usage error.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Window {
    HWND handle;
    std::string caption;
    bool owned;
};

BOOL CALLBACK Collect(HWND handle, LPARAM data) {
    if (!IsWindowVisible(handle))
        return TRUE;
    char caption[512] = "";
    GetWindowTextA(handle, caption, sizeof caption);
    auto* windows = reinterpret_cast<std::vector<Window>*>(data);
    windows->push_back({handle, caption, GetWindow(handle, GW_OWNER) != nullptr});
    return TRUE;
}

std::vector<Window> TopLevelWindows() {
    std::vector<Window> windows;
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

bool Matches(const Window& window, const std::string& pattern, bool owned) {
    if (owned && !window.owned)
        return false;
    if (!pattern.empty() && pattern[0] == '*') {
        const std::string end = pattern.substr(1);
        return window.caption.size() >= end.size() &&
               window.caption.compare(window.caption.size() - end.size(), end.size(), end) == 0;
    }
    return window.caption == pattern;
}

std::vector<Window> Find(const std::string& pattern, bool owned) {
    std::vector<Window> found;
    for (const Window& window : TopLevelWindows())
        if (Matches(window, pattern, owned))
            found.push_back(window);
    return found;
}

int Usage() {
    std::fputs("usage: dravel-window list | wait CAPTION SECONDS [owned] | close CAPTION [owned]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    if (command == "list" && argc == 2) {
        for (const Window& window : TopLevelWindows())
            std::printf("%s%s\n", window.caption.c_str(), window.owned ? " (owned)" : "");
        return 0;
    }
    if (command == "wait" && (argc == 4 || (argc == 5 && std::strcmp(argv[4], "owned") == 0))) {
        const bool owned = argc == 5;
        const DWORD limit = static_cast<DWORD>(std::atoi(argv[3])) * 1000;
        const DWORD start = GetTickCount();
        for (;;) {
            const std::vector<Window> found = Find(argv[2], owned);
            if (!found.empty()) {
                std::printf("%s\n", found.front().caption.c_str());
                return 0;
            }
            if (GetTickCount() - start >= limit)
                return 1;
            Sleep(100);
        }
    }
    if (command == "close" && (argc == 3 || (argc == 4 && std::strcmp(argv[3], "owned") == 0))) {
        const std::vector<Window> found = Find(argv[2], argc == 4);
        for (const Window& window : found)
            PostMessageA(window.handle, WM_CLOSE, 0, 0);
        return found.empty() ? 1 : 0;
    }
    return Usage();
}

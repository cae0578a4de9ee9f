#pragma once

// Windows tests only: a handle of this process on a file, opened with the given sharing, so a
// test can make a destination "in use" without starting a program.

#include <windows.h>

#include <string>

namespace testing_support {

class Holder {
public:
    Holder(const std::string& path, DWORD share)
        : handle_(CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Holder() {
        if (ok())
            CloseHandle(handle_);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

}  // namespace testing_support

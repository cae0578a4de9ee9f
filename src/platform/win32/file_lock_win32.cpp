/*
 * Implements a lock between processes as one locked byte of a file, whose start can hold a text
 * note. try_lock() opens the file and keeps the handle in handle_ only once the byte is locked;
 * write_note() needs that handle, and release(), which the destructor and move assignment also
 * call, closes it. The free functions at the end look up process ids and bring paths to a
 * comparable form.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "platform/file_lock.h"

namespace platform {

namespace {

// The byte that is locked: far past any note, so that readers of the note are never refused.
constexpr DWORD kLockOffsetHigh = 0x7fffffff;

// Trailing line breaks, spaces and full stops are cut, so "Access is denied.\r\n" becomes "Access
// is denied". A code for which the system has no text gives "error " and its number.
std::string message_of(DWORD code) {
    char* text = nullptr;
    DWORD size = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = size > 0 && text != nullptr ? std::string(text, size) : std::string();
    if (text != nullptr)
        LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

HANDLE handle_of(long long value) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}

}  // namespace

FileLock::~FileLock() {
    release();
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) {
    // The source is emptied so that its destructor does not close the handle now owned here.
    other.handle_ = kNone;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    // Without this test a self-assignment would release the very lock it is to keep.
    if (this != &other) {
        release();
        handle_ = other.handle_;
        other.handle_ = kNone;
    }
    return *this;
}

FileLock::Result FileLock::try_lock(const std::string& path, bool exclusive) {
    // A lock this object already holds is given up first, even when the new attempt then fails.
    release();
    // Not inherited by started programs; a reparse point under the lock's name is opened as
    // itself and refused, never followed.
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error_ = message_of(GetLastError());
        return Result::failed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(file);
        error_ = path + " is a link";
        return Result::failed;
    }
    OVERLAPPED at = {};
    at.OffsetHigh = kLockOffsetHigh;
    // A taken byte makes the call fail at once instead of waiting. Without the exclusive flag the
    // lock is shared, and several holders can have it together.
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (!LockFileEx(file, flags, 0, 1, 0, &at)) {
        // Read before CloseHandle(), which may change the last error.
        DWORD code = GetLastError();
        CloseHandle(file);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
            return Result::busy;
        error_ = message_of(code);
        return Result::failed;
    }
    handle_ = static_cast<long long>(reinterpret_cast<std::intptr_t>(file));
    return Result::taken;
}

bool FileLock::write_note(const std::string& text) {
    if (handle_ == kNone) {
        error_ = "the lock is not held";
        return false;
    }
    HANDLE file = handle_of(handle_);
    LARGE_INTEGER zero = {};
    DWORD written = 0;
    // The old note is cut off before the new one is written: 42 written over 12345 would otherwise
    // leave 42345.
    if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(file) ||
        !WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size()) {
        error_ = message_of(GetLastError());
        return false;
    }
    return true;
}

void FileLock::release() {
    if (handle_ != kNone) {
        // Closing the handle lets go of its lock.
        CloseHandle(handle_of(handle_));
        handle_ = kNone;
    }
}

long current_process_id() {
    return static_cast<long>(GetCurrentProcessId());
}

bool process_exists(long pid) {
    if (pid <= 0)
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Being denied access still proves that the process exists.
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // An ended process can still be opened while someone holds a handle to it, so the exit code
    // decides.
    bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

std::string canonical_path(const std::string& path) {
    // The full path with "." and ".." resolved; letter case is folded by whoever compares.
    std::vector<char> full(32768);
    DWORD size =
        GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    std::string result = size > 0 && size < full.size() ? std::string(full.data(), size) : path;
    while (result.size() > 3 && (result.back() == '\\' || result.back() == '/'))
        result.pop_back();
    return result;
}

}  // namespace platform

/*
 * Takes advisory whole-file locks with flock() and offers two helpers, one asking whether a
 * process is alive and one bringing a path to a single absolute form. A held lock is nothing but
 * the open descriptor in handle_: try_lock() puts it there, write_note() writes through it, and
 * release() or the destructor closes it. So write_note() needs a try_lock() that returned taken.
 * Failures leave their text in error_, while a busy lock leaves it untouched. Releasing keeps the
 * lock file on disk.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file_lock.h"

namespace platform {

FileLock::~FileLock() {
    release();
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) {
    // Ownership moves with the descriptor; left in both objects, it would be closed twice.
    other.handle_ = kNone;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        other.handle_ = kNone;
    }
    return *this;
}

FileLock::Result FileLock::try_lock(const std::string& path, bool exclusive) {
    // An earlier lock is given up first, even when the new attempt then ends busy or failed.
    release();
    // O_NOFOLLOW: a link planted under the lock's name must not make us create or lock a file
    // elsewhere. Close-on-exec: a program the run starts must not hold the run's lock after it.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        error_ = std::strerror(errno);
        return Result::failed;
    }
    while (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        // Saved before close(), which may overwrite errno.
        int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            return Result::busy;
        error_ = std::strerror(code);
        return Result::failed;
    }
    handle_ = fd;
    return Result::taken;
}

bool FileLock::write_note(const std::string& text) {
    int fd = static_cast<int>(handle_);
    if (handle_ == kNone || ::ftruncate(fd, 0) != 0) {
        error_ = handle_ == kNone ? "the lock is not held" : std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        // Written at explicit offsets, so the descriptor's own position stays at 0 and a later,
        // shorter note starts at the beginning again.
        ssize_t put =
            ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            error_ = std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

void FileLock::release() {
    if (handle_ != kNone) {
        // Closing the only descriptor of the open file lets go of its lock.
        ::close(static_cast<int>(handle_));
        handle_ = kNone;
    }
}

long current_process_id() {
    return static_cast<long>(::getpid());
}

bool process_exists(long pid) {
    // kill() takes zero and negative numbers as process groups, so they must not reach it.
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and only checks; EPERM means the process exists but may not be
    // signalled.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

namespace {

// The path without "." and with each ".." taking the name before it away.
std::vector<std::string> parts_of(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    // The bound includes path.size(), where an empty last part is skipped and ends the loop.
    // "/a/./b/../c" gives a, c.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += "/" + parts[i];
    return path.empty() ? std::string("/") : path;
}

}  // namespace

std::string canonical_path(const std::string& path) {
    std::string native = path;
    for (char& c : native) {
        if (c == '\\')
            c = '/';
    }
    if (native.empty() || native[0] != '/') {
        std::vector<char> here(PATH_MAX);
        if (::getcwd(here.data(), here.size()) != nullptr)
            native = std::string(here.data()) + "/" + native;
    }
    // Links are resolved by the system as far as the path exists; the names below are new.
    std::vector<std::string> parts = parts_of(native);
    // Tries the longest head first. For "/a/b/new" with only "/a/b" present, count 3 fails, count
    // 2 resolves, and "new" is appended; count 0 is "/".
    for (std::size_t count = parts.size() + 1; count-- > 0;) {
        std::string head = joined(parts, count);
        char* real = ::realpath(head.c_str(), nullptr);
        if (real == nullptr)
            continue;
        std::string result = real;
        std::free(real);
        for (std::size_t i = count; i < parts.size(); ++i)
            result += (result == "/" ? "" : "/") + parts[i];
        return result;
    }
    return joined(parts, parts.size());
}

}  // namespace platform

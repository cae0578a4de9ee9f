#include "platform/posix/platform_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/path.h"

namespace platform {

namespace {

std::string folder_of(const std::string& path) {
    std::size_t sep = path.rfind('/');
    if (sep == std::string::npos) return ".";
    if (sep == 0) return "/";
    return path.substr(0, sep);
}

}  // namespace

Platform& native_platform() {
    static PosixPlatform instance;
    return instance;
}

bool PosixPlatform::fail(int code) {
    last_error_ = code;
    return false;
}

bool PosixPlatform::fail_errno() { return fail(errno); }

std::uint32_t PosixPlatform::last_error() const { return static_cast<std::uint32_t>(last_error_); }

std::string PosixPlatform::error_text(std::uint32_t code) const {
    return std::strerror(static_cast<int>(code));
}

Condition PosixPlatform::condition(std::uint32_t code) const {
    switch (static_cast<int>(code)) {
        case 0: return Condition::none;
        case ENOENT: return Condition::not_found;
        case ENOTDIR: return Condition::path_not_found;
        case EACCES:
        case EPERM:
        case EROFS: return Condition::access_denied;
        case ETXTBSY:
        case EBUSY: return Condition::in_use;
        case EEXIST: return Condition::already_exists;
        default: return Condition::other;
    }
}

PathInfo PosixPlatform::probe(const std::string& path) {
    PathInfo info;
    struct stat st;
    if (::stat(to_native(path).c_str(), &st) != 0) {
        fail_errno();
        info.kind = (errno == ENOENT || errno == ENOTDIR) ? PathKind::missing : PathKind::unknown;
        return info;
    }
    if (S_ISDIR(st.st_mode)) {
        info.kind = PathKind::folder;
    } else if (S_ISREG(st.st_mode)) {
        info.kind = PathKind::file;
    } else {
        info.kind = PathKind::special;
    }
    info.read_only = (st.st_mode & S_IWUSR) == 0;
    return info;
}

bool PosixPlatform::clear_read_only(const std::string& path) {
    std::string native = to_native(path);
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) return fail_errno();
    if (::chmod(native.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return fail_errno();
    return true;
}

bool PosixPlatform::list_folder(const std::string& path, std::vector<DirEntry>& entries) {
    std::string native = to_native(path);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(native.c_str()), ::closedir);
    if (!dir) return fail_errno();
    int dir_fd = ::dirfd(dir.get());
    entries.clear();
    errno = 0;
    while (struct dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        DirEntry item;
        item.name = entry->d_name;
        struct stat st;
        bool is_link = false;
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
            is_link = true;
        }
        if (::fstatat(dir_fd, entry->d_name, &st, 0) != 0) {
            item.kind = EntryKind::other;
        } else if (S_ISDIR(st.st_mode)) {
            item.kind = is_link ? EntryKind::folder_link : EntryKind::folder;
        } else if (S_ISREG(st.st_mode)) {
            item.kind = EntryKind::file;
        } else {
            item.kind = EntryKind::other;
        }
        entries.push_back(std::move(item));
        errno = 0;
    }
    if (errno != 0) return fail_errno();
    return true;
}

bool PosixPlatform::create_folder(const std::string& path) {
    if (::mkdir(to_native(path).c_str(), 0777) != 0) return fail_errno();
    return true;
}

std::string PosixPlatform::current_folder() {
    std::string buffer(PATH_MAX, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            fail_errno();
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

bool PosixPlatform::set_current_folder(const std::string& path) {
    if (::chdir(to_native(path).c_str()) != 0) return fail_errno();
    return true;
}

bool PosixPlatform::copy_file(const std::string&, const std::string&) {
    // The copy engine's own file copy comes with the run engine.
    return fail(ENOSYS);
}

bool PosixPlatform::rename(const std::string& from, const std::string& to) {
    std::string native_to = to_native(to);
    struct stat st;
    if (::lstat(native_to.c_str(), &st) == 0) return fail(EEXIST);
    if (::rename(to_native(from).c_str(), native_to.c_str()) != 0) return fail_errno();
    return true;
}

bool PosixPlatform::read_file(const std::string& path, std::string& contents) {
    int fd = ::open(to_native(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int code = errno;
        ::close(fd);
        return fail(code);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail(EISDIR);
    }
    contents.clear();
    if (S_ISREG(st.st_mode)) contents.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[1 << 16];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            ::close(fd);
            return fail(code);
        }
        if (got == 0) break;
        contents.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

std::string PosixPlatform::resolve_path(const std::string& path) {
    std::string native = to_native(path);
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(native.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return native;
        std::string target(PATH_MAX, '\0');
        ssize_t len = ::readlink(native.c_str(), target.data(), target.size());
        if (len < 0) return native;
        target.resize(static_cast<std::size_t>(len));
        if (!target.empty() && target[0] == '/') {
            native = target;
        } else {
            native = folder_of(native) + "/" + target;
        }
    }
    return native;
}

Handle PosixPlatform::create_temp_file(const std::string& target, std::string& temp_path) {
    std::string native = to_native(target);
    std::string pattern = native + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        fail_errno();
        return kNoHandle;
    }
    temp_path.assign(name.data());
    struct stat st;
    mode_t mode = 0666 & ~[] {
        mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
    }();
    bool target_exists = ::stat(native.c_str(), &st) == 0;
    if (target_exists) {
        mode = st.st_mode & 07777;
        // A file saved by root for another user stays that user's; where the change of owner is
        // not allowed the file simply becomes the saver's, as any new file would.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) mode &= 0777;
    }
    if (::fchmod(fd, mode) != 0) {
        int code = errno;
        ::close(fd);
        ::unlink(temp_path.c_str());
        fail(code);
        return kNoHandle;
    }
    return fd;
}

bool PosixPlatform::write(Handle file, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t put = ::write(static_cast<int>(file), data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool PosixPlatform::flush(Handle file) {
    if (::fsync(static_cast<int>(file)) != 0) return fail_errno();
    return true;
}

bool PosixPlatform::close(Handle file) {
    if (::close(static_cast<int>(file)) != 0) return fail_errno();
    return true;
}

bool PosixPlatform::replace_file(const std::string& from, const std::string& to) {
    if (::rename(to_native(from).c_str(), to_native(to).c_str()) != 0) return fail_errno();
    return true;
}

bool PosixPlatform::remove_file(const std::string& path) {
    if (::unlink(to_native(path).c_str()) != 0) return fail_errno();
    return true;
}

bool PosixPlatform::spawn_wait(const std::string&, const std::string&, int&) {
    // Starting programs comes with the run engine.
    return fail(ENOSYS);
}

int PosixPlatform::run_system(const std::string&) {
    fail(ENOSYS);
    return -1;
}

}  // namespace platform

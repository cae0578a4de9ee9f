#include "platform/posix/platform_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/command_line.h"
#include "platform/path.h"
#include "platform/pipe_lines.h"
#include "platform/posix/fence_posix.h"
#include "platform/stop_token.h"
#include "platform/temp_files.h"

extern char** environ;

namespace platform {

namespace {

std::string folder_of(const std::string& path) {
    std::size_t sep = path.rfind('/');
    if (sep == std::string::npos)
        return ".";
    if (sep == 0)
        return "/";
    return path.substr(0, sep);
}

mode_t process_umask() {
    static const mode_t mask = [] {
        mode_t value = ::umask(0);
        ::umask(value);
        return value;
    }();
    return mask;
}

uid_t process_user() {
    static const uid_t user = ::geteuid();
    return user;
}

gid_t process_group() {
    static const gid_t group = ::getegid();
    return group;
}

// Six letters or digits that no other temporary file of this process had, and that another
// process is unlikely to pick at the same moment. Threads draw from one counter, each number
// once, mixed so that the names do not follow each other.
std::string random_suffix() {
    static std::atomic<std::uint64_t> counter{[] {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        return (static_cast<std::uint64_t>(::getpid()) << 32) ^
               static_cast<std::uint64_t>(now.tv_nsec) ^
               (static_cast<std::uint64_t>(now.tv_sec) << 20);
    }()};
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // splitmix64 of the next number.
    std::uint64_t bits = counter.fetch_add(0x9e3779b97f4a7c15ull) + 0x9e3779b97f4a7c15ull;
    bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9ull;
    bits = (bits ^ (bits >> 27)) * 0x94d049bb133111ebull;
    bits ^= bits >> 31;
    std::string suffix(6, 'x');
    for (char& c : suffix) {
        c = kLetters[bits % 62];
        bits /= 62;
    }
    return suffix;
}

// The kind of a listed entry. Most file systems tell it in the listing itself, which spares two
// look-ups per entry in a large tree; links and the rest are looked at.
EntryKind entry_kind(int dir_fd, const struct dirent* entry, bool& is_link) {
    is_link = entry->d_type == DT_LNK;
    if (entry->d_type == DT_REG)
        return EntryKind::file;
    if (entry->d_type == DT_DIR)
        return EntryKind::folder;
    struct stat st;
    if (entry->d_type == DT_UNKNOWN) {
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return EntryKind::other;
        is_link = S_ISLNK(st.st_mode);
    }
    if (::fstatat(dir_fd, entry->d_name, &st, 0) != 0)
        return EntryKind::other;
    if (S_ISDIR(st.st_mode))
        return is_link ? EntryKind::folder_link : EntryKind::folder;
    if (S_ISREG(st.st_mode))
        return EntryKind::file;
    return EntryKind::other;
}

// Hands every byte of `fd` to `heard`; the errno of a failed read (ECANCELED once `quit` is
// set), else 0.
int hear_file(int fd, const std::function<void(const char*, std::size_t)>& heard,
              const std::atomic<bool>* quit = nullptr) {
    thread_local std::vector<char> chunk;
    if (chunk.empty())
        chunk.resize(std::size_t(1) << 18);
    off_t at = 0;
    for (;;) {
        if (quit != nullptr && quit->load(std::memory_order_relaxed))
            return ECANCELED;
        ssize_t got = ::pread(fd, chunk.data(), chunk.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        heard(chunk.data(), static_cast<std::size_t>(got));
        at += got;
    }
}

std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// What stamp_file() tells of a regular file, from its attributes.
FileStamp stamp_of(const struct stat& st) {
    FileStamp stamp;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.modified = nanoseconds(st.st_mtim);
    stamp.changed = nanoseconds(st.st_ctim);
    stamp.id.volume = static_cast<std::uint64_t>(st.st_dev);
    stamp.id.index = static_cast<std::uint64_t>(st.st_ino);
    stamp.attributes = static_cast<std::uint32_t>(st.st_mode & 07777);
    return stamp;
}

}  // namespace

Platform& native_platform() {
    static PosixPlatform instance;
    return instance;
}

std::unique_ptr<Platform> new_native_platform() {
    return std::make_unique<PosixPlatform>();
}

namespace {

// The latest failure of the calling thread: the copies of a tree run on several threads, each of
// which tells its own failures.
thread_local int t_last_error = 0;

}  // namespace

PosixPlatform::PosixPlatform() {
    // Looked up once before any copy runs: the look changes the mask for a moment, and a file
    // that another thread made in that moment would get every permission.
    process_umask();
}

bool PosixPlatform::fail(int code) {
    t_last_error = code;
    return false;
}

bool PosixPlatform::fail_errno() {
    return fail(errno);
}

std::uint32_t PosixPlatform::last_error() const {
    return static_cast<std::uint32_t>(t_last_error);
}

std::string PosixPlatform::error_text(std::uint32_t code) const {
    switch (static_cast<int>(code)) {
        case kSameFile:
            return "Source and destination are the same file";
        case kNotRegular:
            return "Not a regular file";
        case kCancelled:
            return "The copy was abandoned: the run was asked to stop";
        case fence::kLinkInWay:
            return "A symbolic link leads out of the folder being written: nothing is written "
                   "through it";
        default:
            return std::strerror(static_cast<int>(code));
    }
}

Condition PosixPlatform::condition(std::uint32_t code) const {
    switch (static_cast<int>(code)) {
        case 0:
            return Condition::none;
        case ENOENT:
            return Condition::not_found;
        case ENOTDIR:
            return Condition::path_not_found;
        case EACCES:
        case EPERM:
        case EROFS:
            return Condition::access_denied;
        case ETXTBSY:
        case EBUSY:
            return Condition::in_use;
        case EEXIST:
            return Condition::already_exists;
        case kSameFile:
            return Condition::same_file;
        case kNotRegular:
            return Condition::not_regular;
        case kCancelled:
            return Condition::cancelled;
        case fence::kLinkInWay:
            return Condition::link_in_way;
        case ENOTEMPTY:
            return Condition::not_empty;
        case EMFILE:
        case ENFILE:
            return Condition::too_many_open;
        case ENOSPC:
        case EDQUOT:
            return Condition::disk_full;
        default:
            return Condition::other;
    }
}

std::uint32_t PosixPlatform::code_of(Condition condition) const {
    switch (condition) {
        case Condition::none:
            return 0;
        case Condition::not_found:
            return ENOENT;
        case Condition::path_not_found:
            return ENOTDIR;
        case Condition::access_denied:
            return EACCES;
        case Condition::in_use:
            return ETXTBSY;
        case Condition::already_exists:
            return EEXIST;
        case Condition::same_file:
            return kSameFile;
        case Condition::not_regular:
            return kNotRegular;
        case Condition::cancelled:
            return kCancelled;
        case Condition::link_in_way:
            return fence::kLinkInWay;
        case Condition::not_empty:
            return ENOTEMPTY;
        case Condition::too_many_open:
            return EMFILE;
        case Condition::disk_full:
            return ENOSPC;
        case Condition::other:
            break;
    }
    return EIO;
}

PathInfo PosixPlatform::probe(const std::string& path) {
    PathInfo info;
    std::string native = to_native(path);
    struct stat st;
    // The name itself first, which costs nothing more where it is no link (most names), and
    // tells a free name from a link that leads nowhere.
    int looked = ::lstat(native.c_str(), &st);
    if (looked == 0 && S_ISLNK(st.st_mode)) {
        info.link = true;
        looked = ::stat(native.c_str(), &st);
    }
    if (looked != 0) {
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
    info.size = static_cast<std::uint64_t>(st.st_size);
    return info;
}

bool PosixPlatform::fence_path(const std::string& native, fence::Leaf leaf, fence::FencedPath& at) {
    return fence::fenced(native, leaf, at) || fail_errno();
}

void PosixPlatform::fence_tree(const std::string& root) {
    fence::add(to_native(root));
}

void PosixPlatform::unfence_tree(const std::string& root) {
    fence::remove(to_native(root));
}

bool PosixPlatform::read_link(const std::string& path, std::string& text) {
    std::string buffer(PATH_MAX, '\0');
    ssize_t len = ::readlink(to_native(path).c_str(), buffer.data(), buffer.size());
    if (len < 0)
        return fail_errno();
    buffer.resize(static_cast<std::size_t>(len));
    text = std::move(buffer);
    return true;
}

bool PosixPlatform::create_link(const std::string& text, const std::string& path) {
    fence::FencedPath at;
    if (!fence_path(to_native(path), fence::Leaf::name, at))
        return false;
    if (::symlink(text.c_str(), at.c_str()) != 0)
        return fail_errno();
    return true;
}

bool PosixPlatform::clear_read_only(const std::string& path) {
    fence::FencedPath at;
    if (!fence_path(to_native(path), fence::Leaf::follow, at))
        return false;
    const std::string& native = at.path();
    struct stat st;
    if (::stat(native.c_str(), &st) != 0)
        return fail_errno();
    if (::chmod(native.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
        return fail_errno();
    return true;
}

bool PosixPlatform::make_read_only(const std::string& path) {
    fence::FencedPath at;
    if (!fence_path(to_native(path), fence::Leaf::follow, at))
        return false;
    const std::string& native = at.path();
    struct stat st;
    if (::stat(native.c_str(), &st) != 0)
        return fail_errno();
    if (::chmod(native.c_str(), (st.st_mode & 07777) & ~S_IWUSR) != 0)
        return fail_errno();
    return true;
}

bool PosixPlatform::probe_write(const std::string& path) {
    fence::FencedPath at;
    if (!fence_path(to_native(path), fence::Leaf::follow, at))
        return false;
    const std::string& native = at.path();
    struct stat st;
    if (::stat(native.c_str(), &st) != 0)
        return fail_errno();
    // access() tells a read-only file system even to root, who may write anything else.
    if (S_ISDIR(st.st_mode))
        return ::access(native.c_str(), W_OK) == 0 || fail_errno();
    // A device is never opened: that alone can act on it.
    if (!S_ISREG(st.st_mode))
        return fail(kNotRegular);
    int fd = ::open(native.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fail_errno();
    ::close(fd);
    return true;
}

bool PosixPlatform::list_folder(const std::string& path, std::vector<DirEntry>& entries) {
    std::string native = to_native(path);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(native.c_str()), ::closedir);
    // Short of descriptors while replaced files wait to be closed: once they are, again.
    if (!dir && (errno == EMFILE || errno == ENFILE) && let_go_of_replaced())
        dir.reset(::opendir(native.c_str()));
    if (!dir)
        return fail_errno();
    int dir_fd = ::dirfd(dir.get());
    entries.clear();
    errno = 0;
    while (struct dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        DirEntry item;
        item.name = entry->d_name;
        item.kind = entry_kind(dir_fd, entry, item.link);
        entries.push_back(std::move(item));
        errno = 0;
    }
    if (errno != 0)
        return fail_errno();
    return true;
}

bool PosixPlatform::create_folder(const std::string& path) {
    fence::FencedPath at;
    if (!fence_path(to_native(path), fence::Leaf::name, at))
        return false;
    if (::mkdir(at.c_str(), 0777) != 0)
        return fail_errno();
    return true;
}

bool PosixPlatform::remove_folder(const std::string& path) {
    fence::FencedPath at;
    if (!fence_path(to_native(path), fence::Leaf::name, at))
        return false;
    fence::forget_folders();
    if (::rmdir(at.c_str()) != 0)
        return fail(errno == EEXIST ? ENOTEMPTY : errno);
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
    if (::chdir(to_native(path).c_str()) != 0)
        return fail_errno();
    return true;
}

Handle PosixPlatform::hold_current_folder() {
    // O_PATH: a folder that may be entered but not read can still be held.
    int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail_errno();
        return kNoHandle;
    }
    return fd;
}

bool PosixPlatform::return_to_folder(Handle folder) {
    if (::fchdir(static_cast<int>(folder)) != 0)
        return fail_errno();
    return true;
}

void PosixPlatform::release_folder(Handle folder) {
    ::close(static_cast<int>(folder));
}

bool PosixPlatform::copy_file(const std::string& source, const std::string& destination,
                              CopyOutcome* outcome, const StopToken* stop) {
    struct InProgress {
        explicit InProgress(std::atomic<int>& count) : count_(count) { ++count_; }
        ~InProgress() { --count_; }
        InProgress(const InProgress&) = delete;
        InProgress& operator=(const InProgress&) = delete;
        std::atomic<int>& count_;
    } in_progress(copies_in_progress_);
    if (outcome != nullptr && outcome->copy_link)
        return copy_link(source, destination, *outcome);
    FileCopy copy;
    if (outcome != nullptr && outcome->written)
        copy.written = &outcome->written;
    copy.destination_free = outcome != nullptr && outcome->destination_free;
    const bool staging = outcome != nullptr && outcome->stage;
    if (!open_source(to_native(source), copy.in, copy.source))
        return false;
    std::string target;
    // Where the system calls reach the destination (see fence_posix.h).
    fence::FencedPath at;
    bool replacing = false;
    std::string temp_path;
    std::string staged_path;
    // Every copy is written to a file of its own beside its destination and takes the
    // destination's name only once it is whole: a copy that fails or is cut off (a full disk, a
    // signal, a power cut) never leaves a partial file under the real name, and an old file
    // stays whole. Where the file system allows, that file has no name at all while it is
    // written, so that not even a killed process leaves it behind. A staged copy has a name
    // from the start: its run recorded where such names may be, so that they are found again
    // after a kill or a power cut.
    bool ok = find_destination(destination, target, at, replacing, copy);
    if (ok && staging) {
        std::string name = staged_name(outcome->temp_prefix);
        temp_path = folder_of(at.path()) + "/" + name;
        staged_path = folder_of(target) + "/" + name;
    }
    int slot = temp_path.empty() ? -1 : remember_temp_file(temp_path.c_str());
    const bool linked = ok && outcome != nullptr && outcome->give_source &&
                        copy.source.st_nlink == 1 &&
                        link_source(copy, at.path(), replacing, temp_path, slot);
    ok = ok && (linked || (copy.out = create_copy_temp(at.path(), copy.source, temp_path)) >= 0);
    if (ok && slot < 0 && !temp_path.empty())
        slot = remember_temp_file(temp_path.c_str());
    if (!ok && slot >= 0) {
        forget_temp_file(slot);
        slot = -1;
        temp_path.clear();
    }
    std::shared_ptr<Written> written;
    if (linked) {
        // Nothing written: the new name is what the next sync makes durable.
        written = note_written(folder_of(target));
        copy.fed = copy.written != nullptr && hear_file(copy.in, *copy.written) == 0;
    } else if (ok) {
        written = note_written(folder_of(target));
        // The file was made with the source's permission bits, unless the umask took some away.
        copy.mode_set = (copy.source.st_mode & 0777 & process_umask()) == 0;
        // Fewer blocks than the size needs: the file has holes, which the copy keeps.
        copy.sparse = static_cast<std::uint64_t>(copy.source.st_blocks) * 512 <
                      static_cast<std::uint64_t>(copy.source.st_size);
        ok = copy_data(copy, stop) && finish_copy(copy);
        // Copied by the system (a reflink, a range in the kernel, a file with holes): what it
        // wrote is what the source held, when the source did not change meanwhile. Otherwise
        // the bytes heard are of no use: the caller is told that the copy was not heard
        // (`hashed`) and reads the new file back itself, before it gets its name.
        if (ok && copy.written != nullptr && !copy.fed && !take_recorded_hash(copy, *outcome))
            hear_unchanged_source(copy);
    }
    ::close(copy.in);
    // An unnamed copy gets its name while it is open: the destination's own for a new file, a
    // temporary one that is renamed over the old file otherwise. The temporary name is known to
    // the signal handler's list before it exists, so that no moment leaves it unlisted.
    for (int attempt = 0; ok && temp_path.empty(); ++attempt) {
        temp_path = replacing ? temp_name_for(at.path()) : at.path();
        if (replacing)
            slot = remember_temp_file(temp_path.c_str());
        ok = link_copy(copy.out, temp_path);
        if (ok)
            break;
        forget_temp_file(slot);
        slot = -1;
        temp_path.clear();
        // Another file took that temporary name: another one is drawn.
        if (replacing && attempt < 100 && condition(last_error()) == Condition::already_exists)
            ok = true;
    }
    // A failed close can be the first sign of a full disk (network and quota file systems).
    if (copy.out >= 0 && ::close(copy.out) != 0 && ok)
        ok = fail_errno();
    // The old file is kept under a second name at the last moment, as it is when replaced.
    if (ok && replacing && outcome != nullptr && outcome->keep_as.empty() && outcome->name_keep)
        outcome->keep_as = outcome->name_keep();
    bool keeping = ok && replacing && outcome != nullptr && !outcome->keep_as.empty();
    fence::FencedPath keep_at;
    if (keeping && !fence::fenced(to_native(outcome->keep_as), fence::Leaf::name, keep_at))
        keeping = false;
    int keep_error = keeping ? keep_replaced_file(at.path(), keep_at.path()) : 0;
    if (ok && !staging && temp_path != at.path())
        ok = replace_destination(temp_path, at.path());
    if (keeping && keep_error == 0 && !ok)
        ::unlink(keep_at.c_str());
    if (!ok && !temp_path.empty())
        ::unlink(temp_path.c_str());
    if (copy.old >= 0) {
        if (ok) {
            release_replaced(copy.old);
        } else {
            ::close(copy.old);
        }
    }
    forget_temp_file(slot);
    if (ok && outcome != nullptr) {
        outcome->bytes = static_cast<std::uint64_t>(copy.source.st_size);
        outcome->created = !replacing;
        outcome->kept = keeping && keep_error == 0;
        outcome->keep_error = static_cast<std::uint32_t>(keep_error);
        outcome->hashed = copy.fed;
        outcome->linked = linked;
        outcome->source_stamp = stamp_of(copy.source);
        outcome->source_stamped = true;
        if (staging) {
            outcome->staged = staged_path;
            outcome->staged_target = target;
        }
    }
    if (ok && !linked)
        flush_meanwhile(written, static_cast<std::uint64_t>(copy.source.st_size));
    return ok;
}

bool PosixPlatform::link_source(const FileCopy& copy, const std::string& destination,
                                bool replacing, std::string& temp_path, int& slot) {
    const bool staged = !temp_path.empty();
    std::string name = staged ? temp_path : replacing ? temp_name_for(destination) : destination;
    if (!staged && replacing)
        slot = remember_temp_file(name.c_str());
    if (link_copy(copy.in, name)) {
        temp_path = name;
        return true;
    }
    // Another volume, no hard links, the name taken: the bytes are copied instead.
    if (!staged && replacing) {
        forget_temp_file(slot);
        slot = -1;
    }
    return false;
}

bool PosixPlatform::copy_link(const std::string& source, const std::string& destination,
                              CopyOutcome& outcome) {
    std::string text;
    if (!read_link(source, text))
        return false;
    std::string target = to_native(destination);
    fence::FencedPath at;
    if (!fence_path(target, fence::Leaf::name, at))
        return false;
    // The name itself is replaced: a link there is not followed, a folder or a device refused.
    struct stat st;
    bool replacing = ::lstat(at.c_str(), &st) == 0;
    if (!replacing && errno != ENOENT)
        return fail_errno();
    if (replacing && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return fail(kNotRegular);
    // Made under a name of its own beside the destination and renamed over it, as a copy is.
    std::string name = staged_name(outcome.stage ? outcome.temp_prefix : std::string());
    std::string temp = folder_of(at.path()) + "/" + name;
    int slot = remember_temp_file(temp.c_str());
    bool ok = ::symlink(text.c_str(), temp.c_str()) == 0 || fail_errno();
    if (ok && replacing && outcome.keep_as.empty() && outcome.name_keep)
        outcome.keep_as = outcome.name_keep();
    bool keeping = ok && replacing && !outcome.keep_as.empty();
    fence::FencedPath keep_at;
    if (keeping && !fence::fenced(to_native(outcome.keep_as), fence::Leaf::name, keep_at))
        keeping = false;
    int keep_error = keeping ? (::link(at.c_str(), keep_at.c_str()) == 0 ? 0 : errno) : 0;
    if (ok && !outcome.stage)
        ok = ::rename(temp.c_str(), at.c_str()) == 0 || fail_errno();
    if (!ok) {
        ::unlink(temp.c_str());
        if (keeping && keep_error == 0)
            ::unlink(keep_at.c_str());
    }
    forget_temp_file(slot);
    if (!ok)
        return false;
    outcome.bytes = text.size();
    outcome.created = !replacing;
    outcome.kept = keeping && keep_error == 0;
    outcome.keep_error = static_cast<std::uint32_t>(keep_error);
    outcome.hashed = false;
    outcome.link = text;
    if (outcome.stage) {
        outcome.staged = folder_of(target) + "/" + name;
        outcome.staged_target = target;
    }
    note_written(folder_of(target));
    return true;
}

namespace {

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// A change of the source between its opening and the end of this reading moves its time of
// change (ctime): the kernel gives a file changed after its times were looked at (as fstat did
// at the opening) a time of its own, finer than its clock tick, so no change hides in a tick.
bool PosixPlatform::hear_unchanged_source(const FileCopy& copy) {
    copy.fed = hear_file(copy.in, *copy.written) == 0 && source_unchanged(copy);
    return copy.fed;
}

// A copy that the system made (a reflink) of a source whose content is on record for the stamp
// it had at its opening holds that content when the source is the same after the copy: the
// source is not read again (a reflink of 1 GiB takes a millisecond, its reading a few tenths).
bool PosixPlatform::take_recorded_hash(const FileCopy& copy, CopyOutcome& outcome) {
    if (!outcome.recorded_hash)
        return false;
    std::string hash = outcome.recorded_hash(stamp_of(copy.source));
    if (hash.empty() || !source_unchanged(copy))
        return false;
    outcome.recorded = std::move(hash);
    return true;
}

bool PosixPlatform::source_unchanged(const FileCopy& copy) {
    struct stat now;
    if (::fstat(copy.in, &now) != 0)
        return false;
    const struct stat& then = copy.source;
    return now.st_size == then.st_size && same_time(now.st_ctim, then.st_ctim) &&
           same_time(now.st_mtim, then.st_mtim);
}

bool PosixPlatform::try_lock(Handle file) {
    if (::flock(static_cast<int>(file), LOCK_EX | LOCK_NB) != 0)
        return fail_errno();
    return true;
}

bool PosixPlatform::place_staged(const std::string& staged_name, const std::string& target_name,
                                 bool replacing) {
    fence::FencedPath staged_at;
    fence::FencedPath target_at;
    if (!fence_path(staged_name, fence::Leaf::name, staged_at) ||
        !fence_path(target_name, fence::Leaf::name, target_at))
        return false;
    const std::string& staged = staged_at.path();
    const std::string& target = target_at.path();
    if (replacing) {
        if (::rename(staged.c_str(), target.c_str()) != 0)
            return fail_errno();
    } else if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) !=
               0) {
        // A file system without the flag: a second name, then the staged one taken away.
        if (errno != EINVAL && errno != ENOSYS)
            return fail_errno();
        if (::link(staged.c_str(), target.c_str()) != 0)
            return fail_errno();
        ::unlink(staged.c_str());
    }
    note_written(folder_of(target_name));
    return true;
}

Handle PosixPlatform::open_append(const std::string& path, bool must_be_new) {
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY;
    if (must_be_new)
        flags |= O_EXCL;
    int fd = ::open(to_native(path).c_str(), flags, 0666);
    if (fd < 0) {
        fail_errno();
        return kNoHandle;
    }
    return fd;
}

bool PosixPlatform::find_destination(const std::string& destination, std::string& target,
                                     fence::FencedPath& at, bool& exists, FileCopy& copy) {
    target = to_native(destination);
    // A new file is its maker's, like any new file.
    copy.owner = process_user();
    copy.group = process_group();
    // A name the caller saw free a moment ago is taken as it is: no link to follow, no file to
    // look at. What took it since then is not replaced: a staged copy gets the name only where
    // it is free (place_staged), an unnamed one is linked to it only then (as after a look here
    // that found it free).
    if (copy.destination_free) {
        exists = false;
        return fence_path(target, fence::Leaf::name, at);
    }
    // A link as destination is replaced through to its target, so the link stays a link; in a
    // fenced tree only when that target is in the tree too.
    if (!fence_path(target, fence::Leaf::follow, at))
        return false;
    if (!at.reached().empty())
        target = at.reached();
    struct stat st;
    exists = ::lstat(at.c_str(), &st) == 0;
    if (!exists)
        return errno == ENOENT ? true : fail_errno();
    if (S_ISLNK(st.st_mode)) {
        target = resolve_path(destination);
        if (!fence_path(target, fence::Leaf::name, at))
            return false;
        exists = ::stat(at.c_str(), &st) == 0;
        if (!exists)
            return errno == ENOENT ? true : fail_errno();
    }
    if (!check_destination(at.path(), st, copy))
        return false;
    copy.owner = st.st_uid;
    copy.group = st.st_gid;
    return true;
}

bool PosixPlatform::open_source(const std::string& source, int& fd, struct stat& info) {
    // Not blocking, so that a pipe that slipped past the callers' look at the source cannot
    // hang the run; then refused like every file that is no regular one.
    fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fail_errno();
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        int code = S_ISREG(info.st_mode) ? errno : kNotRegular;
        ::close(fd);
        fd = -1;
        return fail(code);
    }
    return true;
}

bool PosixPlatform::check_destination(const std::string& destination, const struct stat& found,
                                      FileCopy& copy) {
    if (!S_ISREG(found.st_mode))
        return fail(kNotRegular);
    if (found.st_dev == copy.source.st_dev && found.st_ino == copy.source.st_ino)
        return fail(kSameFile);
    // Writing over a running program's file fails with ETXTBSY; the caller treats that as "in
    // use" and moves the old file aside. No truncation: the file is only probed here.
    copy.old = ::open(destination.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (copy.old < 0)
        return fail_errno();
    return true;
}

// The last close of a replaced file frees it: its blocks are given back, and on a disk mounted
// with discard the device is told and waited for, which takes longer than the copy of a small
// file. A thread of its own does it while the copies go on; what it has not done yet is done
// when the platform ends. When it has too much to do, the copies close the files themselves.
class PosixPlatform::Releaser {
public:
    explicit Releaser(PosixPlatform& platform) : platform_(platform), thread_([this] { run(); }) {
        std::lock_guard<std::mutex> lock(all_mutex());
        all().push_back(this);
    }
    ~Releaser() {
        {
            std::lock_guard<std::mutex> lock(all_mutex());
            all().erase(std::find(all().begin(), all().end(), this));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    /// Waits until every releaser of the process has closed the files it held when asked.
    /// False when none held any.
    static bool drain_all() {
        std::lock_guard<std::mutex> lock(all_mutex());
        bool any = false;
        for (Releaser* releaser : all())
            any = releaser->drain() || any;
        return any;
    }
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;

    /// Flushes a file system that the copies write to (one flush at a time), then tells
    /// the platform.
    void flush(std::shared_ptr<Written> written) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            flush_ = std::move(written);
        }
        wake_.notify_one();
    }

    /// Closes `fd`. False when too many wait: the caller then closes it itself.
    bool take(int fd) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Counted over every thread's releaser: together they hold no more.
            if (held_in_all() >= most_waiting())
                return false;
            ++held_;
            ++held_in_all();
            waiting_.push_back(fd);
        }
        wake_.notify_one();
        return true;
    }

private:
    // Never destroyed: releasers of platforms that end after them still reach them.
    static std::mutex& all_mutex() {
        static auto* mutex = new std::mutex;
        return *mutex;
    }
    static std::vector<Releaser*>& all() {
        static auto* releasers = new std::vector<Releaser*>;
        return *releasers;
    }
    static std::atomic<std::size_t>& held_in_all() {
        static auto* held = new std::atomic<std::size_t>(0);
        return *held;
    }

    // Until the files held now are closed.
    bool drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (held_ == 0)
            return false;
        std::uint64_t target = closed_ + held_;
        wake_.notify_one();
        drained_.wait(lock, [&] { return closed_ >= target; });
        return true;
    }

    // Each file taken holds a descriptor until it is closed: a quarter of what the process may have
    // open, at most 256, so that the copies never run short.
    static std::size_t most_waiting() {
        static const std::size_t most = [] {
            struct rlimit limit;
            if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
                return std::size_t(256);
            return std::min<std::size_t>(256, static_cast<std::size_t>(limit.rlim_cur / 4));
        }();
        return most;
    }

    void run() {
        std::vector<int> closing;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return ending_ || !waiting_.empty() || flush_; });
            closing.swap(waiting_);
            std::shared_ptr<Written> flushing = std::move(flush_);
            flush_.reset();
            bool last = ending_;
            lock.unlock();
            for (int fd : closing)
                ::close(fd);
            std::size_t closed = closing.size();
            closing.clear();
            if (flushing) {
                if (::syncfs(flushing->fd) != 0)
                    flushing->error.store(errno);
                platform_.flushed();
            }
            lock.lock();
            held_ -= closed;
            held_in_all() -= closed;
            closed_ += closed;
            drained_.notify_all();
            if (last && waiting_.empty() && !flush_)
                return;
        }
    }

    PosixPlatform& platform_;
    std::shared_ptr<Written> flush_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<int> waiting_;
    /// The files taken and not closed yet: those waiting and those being closed.
    std::size_t held_ = 0;
    /// The files closed so far, and the waits for them.
    std::uint64_t closed_ = 0;
    std::condition_variable drained_;
    bool ending_ = false;
    std::thread thread_;
};

PosixPlatform::~PosixPlatform() = default;

PosixPlatform::Releaser* PosixPlatform::releaser() {
    std::lock_guard<std::mutex> lock(releaser_mutex_);
    if (!releaser_ && !no_releaser_) {
        try {
            releaser_ = std::make_unique<Releaser>(*this);
        } catch (const std::system_error&) {
            // No thread to be had: the copies do the work themselves.
            no_releaser_ = true;
        }
    }
    return releaser_.get();
}

bool PosixPlatform::let_go_of_replaced() {
    return Releaser::drain_all();
}

// The files that copies replaced a moment ago hold descriptors and blocks until the releasers
// close them, and the folders that fences remember hold descriptors.
bool PosixPlatform::let_go_of_held() {
    let_go_of_replaced();
    fence::forget_folders();
    return true;
}

void PosixPlatform::release_replaced(int fd) {
    Releaser* helper = releaser();
    if (helper == nullptr || !helper->take(fd))
        ::close(fd);
}

namespace {

// Whether this system gives unnamed files (O_TMPFILE) a name through /proc; decided once.
bool unnamed_files_can_be_linked() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

}  // namespace

bool PosixPlatform::use_unnamed_files() {
    return unnamed_files_can_be_linked();
}

std::string PosixPlatform::temp_name_for(const std::string& destination) {
    // A short name, so that a destination name near the system's limit still gets a neighbour.
    return folder_of(destination) + "/.dravel-" + random_suffix();
}

std::string PosixPlatform::staged_name(const std::string& prefix) {
    return (prefix.empty() ? std::string(".dravel-") : prefix) + random_suffix();
}

int PosixPlatform::create_copy_temp(const std::string& destination, const struct stat& source,
                                    std::string& temp_path) {
    // Made with the source's permission bits, which spares changing them afterwards.
    mode_t mode = source.st_mode & 0777;
    if (!temp_path.empty()) {
        // A name chosen beforehand (a staged copy): that one or none.
        int fd = ::open(temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd < 0)
            fail_errno();
        return fd;
    }
    if (use_unnamed_files()) {
        int fd = ::open(folder_of(destination).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0) {
            temp_path.clear();
            return fd;
        }
        // Not every file system has unnamed files; a missing or refused folder fails the same
        // way below.
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temp_name_for(destination);
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            temp_path = name;
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    fail_errno();
    return -1;
}

bool PosixPlatform::link_copy(int out, const std::string& name) {
    std::string self = "/proc/self/fd/" + std::to_string(out);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return fail_errno();
    }
    return true;
}

namespace {

// The in-kernel copies give up with these when the file systems or the files do not allow them;
// the next way then takes over from where the offsets stand.
bool try_next_way(int code) {
    return code == EXDEV || code == ENOSYS || code == EINVAL || code == EOPNOTSUPP ||
           code == EBADF || code == EPERM;
}

// Small enough that a stop request is seen within a fraction of a second on a slow disk.
constexpr std::size_t kKernelChunk = std::size_t(1) << 24;

}  // namespace

// Files from this size on are first offered to the file system to share their blocks (a
// reflink); smaller ones are copied in the kernel at once, which shares them too where it can.
constexpr std::uint64_t kCloneFrom = std::uint64_t(1) << 16;

namespace {

void count_copied(const StopToken* stop, std::uint64_t bytes) {
    if (stop != nullptr)
        stop->add_copied(bytes);
}

// The most one call copies in the kernel while progress is watched: a few hundredths of a
// second on a disk, so that a large file's progress moves at least every 100 ms.
constexpr std::size_t kProgressChunk = std::size_t(1) << 22;

}  // namespace

bool PosixPlatform::copy_data(const FileCopy& copy, const StopToken* stop) {
    if (clone_data(copy) == 1) {
        count_copied(stop, static_cast<std::uint64_t>(copy.source.st_size));
        return true;
    }
    // Bytes that someone wants to hear pass through here on their way, which costs less than
    // reading the new file again afterwards; a large file's are heard from its source on a
    // thread of their own while the kernel copies.
    if (copy.written != nullptr && !copy.sparse) {
        if (static_cast<std::uint64_t>(copy.source.st_size) >= kHashAlongsideFrom) {
            int done = copy_hashing_alongside(copy, stop);
            if (done >= 0)
                return done == 1;
        }
        return copy_hearing(copy, stop);
    }
    const int in = copy.in;
    const int out = copy.out;
    if (copy.sparse) {
        int done = copy_data_and_holes(copy, stop);
        if (done >= 0)
            return done == 1;
    }
    const auto size = static_cast<std::uint64_t>(copy.source.st_size);
    auto stopping = [&] { return stop != nullptr && stop->stop_requested(); };
    // Up to the size the source had when it was opened: one call for most files. A file that
    // claims no size (as those of /proc do) is read until its end instead.
    std::uint64_t left = size;
    while (left > 0) {
        if (stopping())
            return fail(kCancelled);
        const std::size_t most = stop != nullptr ? kProgressChunk : kKernelChunk;
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, most));
        ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
        if (moved > 0) {
            count_copied(stop, static_cast<std::uint64_t>(moved));
            start_writing_out(copy, size - left, moved);
            left -= static_cast<std::uint64_t>(moved);
            if (left == 0)
                return true;
            continue;
        }
        if (moved == 0)
            break;  // shorter than it was: the ways below find its end
        if (errno == EINTR)
            continue;
        if (try_next_way(errno))
            break;
        return fail_errno();
    }
    for (;;) {
        if (stopping())
            return fail(kCancelled);
        ssize_t moved = ::sendfile(out, in, nullptr, kKernelChunk);
        if (moved == 0)
            return true;
        if (moved > 0) {
            count_copied(stop, static_cast<std::uint64_t>(moved));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (try_next_way(errno))
            break;
        return fail_errno();
    }
    std::vector<char> chunk(std::size_t(1) << 17);
    for (;;) {
        if (stopping())
            return fail(kCancelled);
        ssize_t got = ::read(in, chunk.data(), chunk.size());
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail_errno();
        }
        if (!write(out, chunk.data(), static_cast<std::size_t>(got)))
            return false;
        count_copied(stop, static_cast<std::uint64_t>(got));
    }
}

// A large copy that is heard is made by the kernel, one copy of each page where a buffer of
// this process takes two, while a thread of its own reads the source for copy.written: the hash
// then costs the copy no time. What the kernel wrote is what the source held when the source is
// the same after both as at its opening (source_unchanged()); otherwise copy.fed stays false and
// the caller reads the new file back. 1 when copied, 0 on a failure (recorded), -1 when no
// thread is to be had (nothing was written then).
int PosixPlatform::copy_hashing_alongside(const FileCopy& copy, const StopToken* stop) {
    std::atomic<bool> quit{false};
    int read_error = 0;
    std::thread reader;
    try {
        reader = std::thread([&] { read_error = hear_file(copy.in, *copy.written, &quit); });
    } catch (const std::system_error&) {
        return -1;
    }
    // Where the kernel cannot copy between the two files, copy_range() goes on through a buffer.
    const off_t size = copy.source.st_size;
    bool ok = true;
    for (off_t at = 0; ok && at < size;) {
        off_t length = std::min<off_t>(size - at, static_cast<off_t>(kKernelChunk));
        ok = copy_range(copy.in, copy.out, at, length, stop);
        if (ok)
            start_writing_out(copy, static_cast<std::uint64_t>(at), static_cast<ssize_t>(length));
        at += length;
    }
    quit.store(!ok, std::memory_order_relaxed);
    reader.join();
    // A source that got shorter ended the copy early: source_unchanged() says so.
    if (ok && read_error == 0)
        copy.fed = source_unchanged(copy);
    return ok ? 1 : 0;
}

bool PosixPlatform::copy_hearing(const FileCopy& copy, const StopToken* stop) {
    thread_local std::vector<char> chunk;
    if (chunk.empty())
        chunk.resize(std::size_t(1) << 18);
    const auto size = static_cast<std::uint64_t>(copy.source.st_size);
    std::uint64_t done = 0;
    for (;;) {
        if (stop != nullptr && stop->stop_requested())
            return fail(kCancelled);
        ssize_t got = ::read(copy.in, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail_errno();
        if (got == 0)
            break;
        const char* data = chunk.data();
        for (std::size_t left = static_cast<std::size_t>(got); left > 0;) {
            ssize_t put = ::write(copy.out, data, left);
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return fail_errno();
            data += put;
            left -= static_cast<std::size_t>(put);
        }
        (*copy.written)(chunk.data(), static_cast<std::size_t>(got));
        count_copied(stop, static_cast<std::uint64_t>(got));
        start_writing_out(copy, done, got);
        done += static_cast<std::uint64_t>(got);
    }
    (void)size;
    copy.fed = true;
    return true;
}

// On a file system with reflinks (Btrfs, XFS) the copy shares the source's blocks in one call:
// no data is read or written, and the blocks part only where one of the files is changed later.
// 1 when done, -1 when the file systems cannot (nothing was changed then, and the data is
// copied instead).
int PosixPlatform::clone_data(const FileCopy& copy) {
    if (static_cast<std::uint64_t>(copy.source.st_size) < kCloneFrom)
        return -1;
    return ::ioctl(copy.out, FICLONE, copy.in) == 0 ? 1 : -1;
}

// A file with holes: only its data is copied, each run of data to the same place, and the
// copy gets the source's size, so that the holes stay holes (as cp keeps them) instead of
// becoming blocks of zeros that may not fit on the disk. 1 when done, 0 on a failure (recorded),
// -1 when the file system cannot tell where the data is (nothing was written then).
int PosixPlatform::copy_data_and_holes(const FileCopy& copy, const StopToken* stop) {
    const int in = copy.in;
    const int out = copy.out;
    const off_t size = copy.source.st_size;
    off_t position = 0;
    while (position < size) {
        if (stop != nullptr && stop->stop_requested()) {
            fail(kCancelled);
            return 0;
        }
        off_t data = ::lseek(in, position, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                break;  // nothing but a hole up to the end
            if (position == 0 && (errno == EINVAL || errno == EOPNOTSUPP)) {
                ::lseek(in, 0, SEEK_SET);
                return -1;
            }
            fail_errno();
            return 0;
        }
        if (data >= size)
            break;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) {
            fail_errno();
            return 0;
        }
        hole = std::min(hole, size);
        if (!copy_range(in, out, data, hole - data, stop))
            return 0;
        position = hole;
    }
    if (::ftruncate(out, size) != 0) {
        fail_errno();
        return 0;
    }
    return 1;
}

bool PosixPlatform::copy_range(int in, int out, off_t offset, off_t length, const StopToken* stop) {
    off_t in_offset = offset;
    off_t out_offset = offset;
    off_t end = offset + length;
    bool in_kernel = true;
    std::vector<char> chunk;
    while (in_offset < end) {
        if (stop != nullptr && stop->stop_requested())
            return fail(kCancelled);
        std::size_t want = static_cast<std::size_t>(std::min<off_t>(
            end - in_offset, static_cast<off_t>(stop != nullptr ? kProgressChunk : kKernelChunk)));
        if (in_kernel) {
            ssize_t moved = ::copy_file_range(in, &in_offset, out, &out_offset, want, 0);
            if (moved > 0) {
                count_copied(stop, static_cast<std::uint64_t>(moved));
                continue;
            }
            if (moved == 0)
                break;  // the source got shorter
            if (errno == EINTR)
                continue;
            if (!try_next_way(errno))
                return fail_errno();
            in_kernel = false;
            chunk.resize(std::size_t(1) << 17);
        }
        ssize_t got = ::pread(in, chunk.data(), std::min(want, chunk.size()), in_offset);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail_errno();
        }
        const char* data = chunk.data();
        std::size_t left = static_cast<std::size_t>(got);
        while (left > 0) {
            ssize_t put = ::pwrite(out, data, left, out_offset);
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return fail_errno();
            }
            data += put;
            left -= static_cast<std::size_t>(put);
            out_offset += put;
        }
        count_copied(stop, static_cast<std::uint64_t>(got));
        in_offset += got;
    }
    return true;
}

// The disk writes a large copy while the rest of it is made, so that the flush at the end of
// the task finds little left to wait for (it would otherwise write every byte after the copy).
// Small files are left to the flush, which writes many of them at once: a write-out of each was
// a fifth of the CPU time of 20,000 files of 4 KiB copied on 8 threads, for no time saved.
void PosixPlatform::start_writing_out(const FileCopy& copy, std::uint64_t offset, ssize_t length) {
    if (static_cast<std::uint64_t>(copy.source.st_size) < kWriteOutEarly)
        return;
    ::sync_file_range(copy.out, static_cast<off_t>(offset), length, SYNC_FILE_RANGE_WRITE);
}

bool PosixPlatform::finish_copy(const FileCopy& copy) {
    const int out = copy.out;
    bool ok = true;
    // A replaced file stays its owner's, as it would when overwritten in place; where the
    // change of owner is not allowed, the copy is the copier's like any new file.
    if (copy.owner != process_user() || copy.group != process_group()) {
        int ignored = ::fchown(out, copy.owner, copy.group);
        (void)ignored;
    }
    if (!copy.mode_set && ::fchmod(out, copy.source.st_mode & 0777) != 0)
        ok = fail_errno();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1] = copy.source.st_mtim;
    if (ok && ::futimens(out, times) != 0)
        ok = fail_errno();
    return ok;
}

bool PosixPlatform::replace_destination(const std::string& temp_path,
                                        const std::string& destination) {
    if (::rename(temp_path.c_str(), destination.c_str()) != 0)
        return fail_errno();
    return true;
}

int PosixPlatform::keep_replaced_file(const std::string& path, const std::string& keep_as) {
    if (::link(path.c_str(), keep_as.c_str()) == 0)
        return 0;
    // Another file system, or one without hard links: the old data is copied instead.
    bool no_link = errno == EXDEV || errno == EPERM || errno == EMLINK || errno == EOPNOTSUPP ||
                   errno == ENOSYS;
    return no_link ? copy_to_new_name(path, keep_as) : errno;
}

int PosixPlatform::copy_to_new_name(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0)
        return errno;
    struct stat st;
    if (::fstat(in, &st) != 0) {
        int code = errno;
        ::close(in);
        return code;
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (out < 0) {
        int code = errno;
        ::close(in);
        return code;
    }
    int code = 0;
    std::vector<char> chunk(std::size_t(1) << 17);
    for (;;) {
        ssize_t got = ::read(in, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            code = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < got && code == 0;) {
            ssize_t put = ::write(out, chunk.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno != EINTR)
                code = errno;
            else if (put > 0)
                done += put;
        }
        if (code != 0)
            break;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = st.st_mtim;
    if (code == 0 && (::fchmod(out, st.st_mode & 07777) != 0 || ::futimens(out, times) != 0))
        code = errno;
    if (::close(out) != 0 && code == 0)
        code = errno;
    ::close(in);
    if (code != 0)
        ::unlink(to.c_str());
    return code;
}

PosixPlatform::Written::~Written() {
    if (fd >= 0)
        ::close(fd);
}

std::shared_ptr<PosixPlatform::Written> PosixPlatform::note_written(const std::string& folder) {
    // A tree is copied folder by folder: each folder's file system is looked up once.
    std::lock_guard<std::mutex> lock(written_mutex_);
    auto found = noted_folders_.find(folder);
    if (found != noted_folders_.end())
        return found->second;
    std::shared_ptr<Written> written;
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) {
        for (const std::shared_ptr<Written>& known : written_) {
            if (known->device == st.st_dev)
                written = known;
        }
        if (!written) {
            int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            written = std::make_shared<Written>(st.st_dev, folder, fd);
            written_.push_back(written);
        }
    }
    noted_folders_.emplace(folder, written);
    return written;
}

void PosixPlatform::flush_meanwhile(const std::shared_ptr<Written>& written, std::uint64_t bytes) {
    if (!written || written->fd < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(written_mutex_);
        written_since_flush_ += bytes;
        // Copies on several threads write their data out themselves (start_writing_out()).
        if (written_since_flush_ < kFlushEvery || flushing_ ||
            copies_in_progress_.load(std::memory_order_relaxed) > 1)
            return;
        written_since_flush_ = 0;
        flushing_ = true;
    }
    Releaser* helper = releaser();
    if (helper != nullptr) {
        helper->flush(written);
    } else {
        flushed();
    }
}

void PosixPlatform::flushed() {
    {
        std::lock_guard<std::mutex> lock(written_mutex_);
        flushing_ = false;
    }
    flush_done_.notify_all();
}

bool PosixPlatform::sync_written_files(std::string* failed_folder) {
    std::vector<std::shared_ptr<Written>> written;
    {
        // A flush under way tells its failure first.
        std::unique_lock<std::mutex> lock(written_mutex_);
        flush_done_.wait(lock, [this] { return !flushing_; });
        written.swap(written_);
        noted_folders_.clear();
        written_since_flush_ = 0;
    }
    bool ok = true;
    for (const std::shared_ptr<Written>& known : written) {
        // A folder that could not be held is reached by its name; one that is gone since took
        // its files with it: nothing of it is left to write.
        int fd = known->fd >= 0 ? known->fd
                                : ::open(known->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        int code = ::syncfs(fd) != 0 ? errno : known->error.load();
        if (fd != known->fd)
            ::close(fd);
        if (code != 0 && ok) {
            ok = fail(code);
            if (failed_folder != nullptr)
                *failed_folder = known->folder;
        }
    }
    return ok;
}

bool PosixPlatform::rename(const std::string& from, const std::string& to) {
    fence::FencedPath from_at;
    fence::FencedPath to_at;
    if (!fence_path(to_native(from), fence::Leaf::name, from_at) ||
        !fence_path(to_native(to), fence::Leaf::name, to_at))
        return false;
    fence::forget_folders();
    const std::string& native_to = to_at.path();
    struct stat st;
    if (::lstat(native_to.c_str(), &st) == 0)
        return fail(EEXIST);
    if (::rename(from_at.c_str(), native_to.c_str()) != 0)
        return fail_errno();
    return true;
}

bool PosixPlatform::read_file(const std::string& path, std::string& contents) {
    int fd = ::open(to_native(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail_errno();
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
    if (S_ISREG(st.st_mode))
        contents.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[1 << 16];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            int code = errno;
            ::close(fd);
            return fail(code);
        }
        if (got == 0)
            break;
        contents.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

namespace {

// A private mapping of a whole file. Its pages are read-only until make_writable(): a write
// then copies only the page it lands on, and never reaches the file.
class FileMapping : public FileBytes::Holder {
public:
    FileMapping(void* address, std::size_t size) : address_(address), size_(size) {}
    ~FileMapping() override { ::munmap(address_, size_); }
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    bool make_writable() override {
        if (!writable_)
            writable_ = ::mprotect(address_, size_, PROT_READ | PROT_WRITE) == 0;
        return writable_;
    }

    void forget(std::size_t from, std::size_t to) override {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::size_t first = (from + page - 1) / page * page;
        std::size_t last = to / page * page;
        if (first < last)
            ::madvise(static_cast<char*>(address_) + first, last - first, MADV_DONTNEED);
    }

private:
    void* address_;
    std::size_t size_;
    bool writable_ = false;
};

}  // namespace

bool PosixPlatform::read_file_bytes(const std::string& path, FileBytes& bytes) {
    int fd = ::open(to_native(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail_errno();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int code = errno;
        ::close(fd);
        return fail(code);
    }
    // Only a regular file of some size can be mapped; anything else is read as it comes.
    if (!S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<std::uint64_t>(st.st_size) > SIZE_MAX / 2) {
        ::close(fd);
        return Platform::read_file_bytes(path, bytes);
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    int code = errno;
    ::close(fd);
    if (address == MAP_FAILED) {
        // A file system without mappings is read the ordinary way.
        if (code == ENODEV || code == EACCES || code == EINVAL)
            return Platform::read_file_bytes(path, bytes);
        return fail(code);
    }
    // The rest of the last page reads as zero bytes: past a size that is no multiple of the
    // page size, there is a NUL to read.
    // Read front to back: the system reads ahead, and the pages left behind go first.
    ::madvise(address, size, MADV_SEQUENTIAL);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    bytes.hold(static_cast<char*>(address), size, page > 0 && size % page != 0,
               std::make_unique<FileMapping>(address, size));
    return true;
}

bool PosixPlatform::read_blocks(
    const std::string& path,
    const std::function<bool(const char* data, std::size_t size)>& consume) {
    int fd = ::open(to_native(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fail_errno();
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int code = S_ISREG(st.st_mode) ? errno : kNotRegular;
        ::close(fd);
        return fail(code);
    }
    // One buffer for each thread that reads, kept between calls.
    thread_local std::vector<char> read_buffer;
    if (read_buffer.empty())
        read_buffer.resize(std::size_t(1) << 20);
    if (static_cast<std::uint64_t>(st.st_size) > read_buffer.size())
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Up to the size the file had when it was opened: one read for most files.
    auto left = static_cast<std::uint64_t>(st.st_size);
    bool ok = true;
    while (left > 0) {
        ssize_t got =
            ::read(fd, read_buffer.data(),
                   static_cast<std::size_t>(std::min<std::uint64_t>(left, read_buffer.size())));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = fail_errno();
            break;
        }
        if (got == 0)
            break;
        left -= static_cast<std::uint64_t>(got);
        if (!consume(read_buffer.data(), static_cast<std::size_t>(got))) {
            ok = fail(kCancelled);
            break;
        }
    }
    ::close(fd);
    return ok;
}

std::string PosixPlatform::resolve_path(const std::string& path) {
    std::string native = to_native(path);
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(native.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return native;
        std::string target(PATH_MAX, '\0');
        ssize_t len = ::readlink(native.c_str(), target.data(), target.size());
        if (len < 0)
            return native;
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
    remember_temp_file(temp_path.c_str());
    struct stat st;
    mode_t mode = 0666 & ~process_umask();
    bool target_exists = ::stat(native.c_str(), &st) == 0;
    if (target_exists) {
        mode = st.st_mode & 07777;
        // A file saved by root for another user stays that user's; where the change of owner is
        // not allowed the file simply becomes the saver's, as any new file would.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0)
            mode &= 0777;
    }
    if (::fchmod(fd, mode) != 0) {
        int code = errno;
        ::close(fd);
        ::unlink(temp_path.c_str());
        forget_temp_file(temp_path.c_str());
        fail(code);
        return kNoHandle;
    }
    return fd;
}

bool PosixPlatform::write(Handle file, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t put = ::write(static_cast<int>(file), data, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return fail_errno();
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool PosixPlatform::flush(Handle file) {
    if (::fsync(static_cast<int>(file)) != 0)
        return fail_errno();
    return true;
}

bool PosixPlatform::close(Handle file) {
    if (::close(static_cast<int>(file)) != 0)
        return fail_errno();
    return true;
}

bool PosixPlatform::replace_file(const std::string& from, const std::string& to) {
    std::string native = to_native(from);
    if (::rename(native.c_str(), to_native(to).c_str()) != 0)
        return fail_errno();
    forget_temp_file(native.c_str());
    return true;
}

namespace {

// The descriptor that `path` names through links such as /dev/stdout or /dev/fd/3, which
// lead into /proc/self/fd; -1 for any other path.
int descriptor_named(const std::string& path) {
    static const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd";
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::size_t sep = current.rfind('/');
        std::string name = sep == std::string::npos ? current : current.substr(sep + 1);
        char real[PATH_MAX];
        bool digits = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
        if (digits && name.size() < 9 && ::realpath(folder_of(current).c_str(), real) != nullptr &&
            own == real) {
            return std::atoi(name.c_str());
        }
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return -1;
        std::string target(PATH_MAX, '\0');
        ssize_t len = ::readlink(current.c_str(), target.data(), target.size());
        if (len < 0)
            return -1;
        target.resize(static_cast<std::size_t>(len));
        current = !target.empty() && target[0] == '/' ? target : folder_of(current) + "/" + target;
    }
    return -1;
}

}  // namespace

bool PosixPlatform::writes_through(const std::string& path) {
    if (path == "-")
        return true;
    std::string native = to_native(path);
    if (descriptor_named(native) >= 0)
        return true;
    struct stat st;
    return ::stat(native.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

Handle PosixPlatform::open_through(const std::string& path) {
    std::string native = to_native(path);
    int descriptor = path == "-" ? 1 : descriptor_named(native);
    int fd = descriptor >= 0 ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0)
                             : ::open(native.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        fail_errno();
        return kNoHandle;
    }
    return fd;
}

bool PosixPlatform::remove_file(const std::string& path) {
    std::string native = to_native(path);
    fence::FencedPath at;
    if (!fence_path(native, fence::Leaf::name, at))
        return false;
    bool ok = ::unlink(at.c_str()) == 0 || fail_errno();
    forget_temp_file(native.c_str());
    return ok;
}

namespace detail {

void remove_file_at_once(const char* path) noexcept {
    ::unlink(path);
}

}  // namespace detail

bool PosixPlatform::same_entry(const std::string& a, const std::string& b) {
    struct stat first;
    struct stat second;
    if (::stat(to_native(a).c_str(), &first) != 0)
        return false;
    if (::stat(to_native(b).c_str(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool PosixPlatform::identify(const std::string& path, FileId& id) {
    struct stat st;
    if (::stat(to_native(path).c_str(), &st) != 0)
        return fail_errno();
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.index = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool PosixPlatform::stamp_file(const std::string& path, FileStamp& stamp) {
    struct stat st;
    if (::stat(to_native(path).c_str(), &st) != 0)
        return fail_errno();
    if (!S_ISREG(st.st_mode))
        return fail(kNotRegular);
    stamp = stamp_of(st);
    return true;
}

bool PosixPlatform::set_attributes(const std::string& path, const FileStamp& like) {
    fence::FencedPath at;
    if (!fence_path(to_native(path), fence::Leaf::follow, at))
        return false;
    const std::string& native = at.path();
    struct stat st;
    if (::stat(native.c_str(), &st) != 0)
        return fail_errno();
    if (!S_ISREG(st.st_mode))
        return fail(kNotRegular);
    if ((st.st_mode & 07777) != like.attributes &&
        ::chmod(native.c_str(), static_cast<mode_t>(like.attributes)) != 0)
        return fail_errno();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<time_t>(like.modified / 1000000000);
    times[1].tv_nsec = static_cast<long>(like.modified % 1000000000);
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1000000000;
        times[1].tv_sec -= 1;
    }
    if (::utimensat(AT_FDCWD, native.c_str(), times, 0) != 0)
        return fail_errno();
    return true;
}

namespace {

// Reads up to `size` bytes, fewer only at the end of the file; -1 on failure.
ssize_t read_block(int fd, char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

bool PosixPlatform::same_content(const std::string& a, const std::string& b, bool& equal,
                                 const StopToken* stop) {
    int first = -1;
    int second = -1;
    struct stat first_info;
    struct stat second_info;
    if (!open_source(to_native(a), first, first_info))
        return false;
    if (!open_source(to_native(b), second, second_info)) {
        ::close(first);
        return false;
    }
    bool ok = true;
    equal = first_info.st_size == second_info.st_size;
    constexpr std::size_t kBlock = 1 << 16;
    std::unique_ptr<char[]> left(new char[kBlock]);
    std::unique_ptr<char[]> right(new char[kBlock]);
    while (equal) {
        if (stop != nullptr && stop->stop_requested()) {
            ok = fail(kCancelled);
            break;
        }
        ssize_t got_left = read_block(first, left.get(), kBlock);
        ssize_t got_right = got_left < 0 ? -1 : read_block(second, right.get(), kBlock);
        if (got_left < 0 || got_right < 0) {
            ok = fail_errno();
            break;
        }
        equal = got_left == got_right &&
                std::memcmp(left.get(), right.get(), static_cast<std::size_t>(got_left)) == 0;
        if (got_left == 0)
            break;
    }
    ::close(first);
    ::close(second);
    return ok;
}

namespace {

int exit_code_of(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return status;
}

}  // namespace

namespace {

// Reads what is in the pipe now, up to about `budget` bytes (so that a program that never stops
// writing still lets the caller look at the child between reads); false at its end (or on a
// failure to read it).
bool read_pipe(int fd, PipeLines& lines, std::size_t budget) {
    char buffer[16384];
    for (std::size_t done = 0; done < budget;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            lines.add(buffer, static_cast<std::size_t>(got));
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// What the pipe holds at most.
std::size_t pipe_size(int fd) {
    int size = ::fcntl(fd, F_GETPIPE_SZ);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{65536};
}

}  // namespace

int PosixPlatform::start_and_wait(const char* path, char* const argv[], const OutputLines* output) {
    int pipe_fds[2] = {-1, -1};
    if (output != nullptr && ::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        fail_errno();
        return -1;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (output != nullptr) {
        // The child's end blocks as a pipe usually does; only the reading end is the run's.
        int flags = ::fcntl(pipe_fds[1], F_GETFL);
        ::fcntl(pipe_fds[1], F_SETFL, flags & ~O_NONBLOCK);
        ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    }
    pid_t child = 0;
    int code = ::posix_spawn(&child, path, &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[1] >= 0)
        ::close(pipe_fds[1]);
    if (code != 0) {
        if (pipe_fds[0] >= 0)
            ::close(pipe_fds[0]);
        fail(code);
        return -1;
    }
    int status = 0;
    bool ended = false;
    if (output != nullptr) {
        PipeLines lines(*output);
        // Read as the lines come, until the pipe ends or the child has ended and its last
        // lines are read: a program it left running in the background (a daemon) may hold the
        // pipe for ever, and is not waited for.
        // What the child wrote before it ended is in the pipe, which holds no more than its
        // size; what comes after is from programs it left behind, which may never stop.
        const std::size_t holds = pipe_size(pipe_fds[0]);
        bool open = true;
        while (open) {
            struct pollfd ready = {pipe_fds[0], POLLIN, 0};
            int polled = ::poll(&ready, 1, 50);
            if (polled > 0)
                open = read_pipe(pipe_fds[0], lines, holds * 16);
            if (open && !ended) {
                pid_t done = ::waitpid(child, &status, WNOHANG);
                ended = done == child;
                if (ended) {
                    read_pipe(pipe_fds[0], lines, holds);
                    open = false;
                }
            }
        }
        lines.finish();
        ::close(pipe_fds[0]);
    }
    while (!ended && ::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            fail_errno();
            return -1;
        }
    }
    return exit_code_of(status);
}

bool PosixPlatform::spawn_wait(const std::string& program, const std::string& command_line,
                               int& exit_code, const OutputLines* output) {
    std::vector<std::string> words = split_command_line(command_line);
    if (words.empty())
        words.push_back(program);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // posix_spawn, not posix_spawnp: the program file is the one named, never one on PATH.
    int code = start_and_wait(to_native(program).c_str(), argv.data(), output);
    if (code < 0)
        return false;
    exit_code = code;
    return true;
}

int PosixPlatform::run_system(const std::string& command, const OutputLines* output) {
    // The interpreter is started as any program is, and waited for here: system() would ignore
    // Ctrl+C in this process for as long as the command runs, so that the run could not see it.
    std::string shell = "sh";
    std::string flag = "-c";
    std::string text = command;
    char* argv[] = {shell.data(), flag.data(), text.data(), nullptr};
    return start_and_wait("/bin/sh", argv, output);
}

}  // namespace platform

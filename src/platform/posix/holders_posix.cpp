// The holders of files on Linux, from /proc: each process's program file (exe), the files mapped
// into its memory (maps: libraries, and files mapped for reading) and its open descriptors (fd).
// Files are matched by device and inode, so a file reached through another name or a link is
// found, and another file that merely has the same name is not. One scan of every process
// builds an index of all the files they hold; each question after that is one stat().

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/holders.h"
#include "platform/posix/platform_posix.h"

namespace platform {

namespace {

struct FileKey {
    dev_t device;
    ino_t inode;
    bool operator==(const FileKey& other) const {
        return device == other.device && inode == other.inode;
    }
};

struct FileKeyHash {
    std::size_t operator()(const FileKey& key) const {
        return std::hash<unsigned long long>()(static_cast<unsigned long long>(key.inode) * 31 +
                                               static_cast<unsigned long long>(key.device));
    }
};

// A process seen by the scan.
struct Process {
    std::uint32_t pid = 0;
    std::string name;
    uid_t uid = 0;
};

bool all_digits(const char* text) {
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9')
            return false;
    }
    return true;
}

bool refused(int code) {
    return code == EACCES || code == EPERM;
}

// A stronger hold wins: a process that runs a file maps it too.
int strength(HoldKind how) {
    switch (how) {
        case HoldKind::running:
            return 3;
        case HoldKind::mapped:
            return 2;
        case HoldKind::open:
            return 1;
        case HoldKind::unknown:
            break;
    }
    return 0;
}

using Holds = std::unordered_map<FileKey, HoldKind, FileKeyHash>;

void note(Holds& holds, const FileKey& key, HoldKind how) {
    HoldKind& held = holds[key];
    if (strength(how) > strength(held))
        held = how;
}

bool read_all(int folder, const char* name, std::string& text) {
    int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            int code = errno;
            ::close(fd);
            errno = code;
            return got == 0;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// The device ("fe:01", hexadecimal) and inode (decimal) of one line of a maps file, the fourth
// and fifth fields: "start-end perms offset dev inode path". False for an anonymous mapping.
bool mapped_file(const char* line, const char* end, FileKey& key) {
    const char* p = line;
    for (int field = 0; field < 3; ++field) {
        while (p < end && *p != ' ')
            ++p;
        while (p < end && *p == ' ')
            ++p;
    }
    char* after = nullptr;
    unsigned long major = std::strtoul(p, &after, 16);
    if (after == p || after >= end || *after != ':')
        return false;
    p = after + 1;
    unsigned long minor = std::strtoul(p, &after, 16);
    if (after == p || after >= end)
        return false;
    p = after;
    unsigned long long inode = std::strtoull(p, &after, 10);
    if (after == p || inode == 0)
        return false;
    key.device = makedev(major, minor);
    key.inode = static_cast<ino_t>(inode);
    return true;
}

// The program's name: its program file's (as the system tells it, without " (deleted)"), else
// the short name the process gives itself.
std::string program_name(int folder) {
    char link[4096];
    ssize_t length = ::readlinkat(folder, "exe", link, sizeof link - 1);
    if (length > 0) {
        std::string path(link, static_cast<std::size_t>(length));
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
            path.erase(path.size() - deleted.size());
        }
        return path.substr(path.find_last_of('/') + 1);
    }
    std::string comm;
    if (read_all(folder, "comm", comm)) {
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
    }
    return comm;
}

std::string user_name(uid_t uid) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(uid);
}

class ProcHolders : public HolderLookup {
public:
    explicit ProcHolders(const std::string& proc) { scan(proc); }

    std::vector<Holder> holders_of(const std::string& path) override {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            return {};
        auto found = held_.find(FileKey{info.st_dev, info.st_ino});
        if (found == held_.end())
            return {};
        std::vector<Holder> holders;
        for (const auto& [index, how] : found->second) {
            const Process& process = processes_[index];
            Holder holder;
            holder.name = process.name;
            holder.pid = process.pid;
            holder.user = user_of(process.uid);
            holder.how = how;
            holders.push_back(std::move(holder));
        }
        std::sort(holders.begin(), holders.end(),
                  [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
        return holders;
    }

    bool others_unreadable() const override { return unreadable_; }

private:
    void scan(const std::string& proc) {
        DIR* listing = ::opendir(proc.c_str());
        if (listing == nullptr) {
            unreadable_ = true;
            return;
        }
        int proc_fd = ::dirfd(listing);
        while (struct dirent* entry = ::readdir(listing)) {
            if (!all_digits(entry->d_name))
                continue;
            int folder = ::openat(proc_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder < 0)
                continue;  // ended meanwhile
            scan_process(folder,
                         static_cast<std::uint32_t>(std::strtoul(entry->d_name, nullptr, 10)));
            ::close(folder);
        }
        ::closedir(listing);
    }

    void scan_process(int folder, std::uint32_t pid) {
        struct stat self {};
        if (::fstat(folder, &self) != 0)
            return;
        Holds holds;
        bool readable = true;
        struct stat info {};
        if (::fstatat(folder, "exe", &info, 0) == 0) {
            if (S_ISREG(info.st_mode))
                note(holds, FileKey{info.st_dev, info.st_ino}, HoldKind::running);
        } else if (refused(errno)) {
            readable = false;
        }
        std::string maps;
        if (read_all(folder, "maps", maps)) {
            const char* p = maps.data();
            const char* end = p + maps.size();
            while (p < end) {
                const char* line_end = static_cast<const char*>(std::memchr(p, '\n', end - p));
                if (line_end == nullptr)
                    line_end = end;
                FileKey key{};
                if (mapped_file(p, line_end, key))
                    note(holds, key, HoldKind::mapped);
                p = line_end + 1;
            }
        } else if (refused(errno)) {
            readable = false;
        }
        if (!scan_descriptors(folder, holds))
            readable = false;
        // Told for other users' processes, which rights keep hidden; a process of the caller's
        // own user that refuses to be looked at (made undumpable, or a container's first
        // process) is passed over, or every run as root in a container would say so.
        if (!readable && self.st_uid != ::geteuid())
            unreadable_ = true;
        if (holds.empty())
            return;
        std::size_t index = processes_.size();
        Process process;
        process.pid = pid;
        process.uid = self.st_uid;
        process.name = program_name(folder);
        processes_.push_back(std::move(process));
        for (const auto& [key, how] : holds)
            held_[key].emplace_back(index, how);
    }

    // False when the descriptors could not be read for want of rights.
    static bool scan_descriptors(int folder, Holds& holds) {
        int fds = ::openat(folder, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fds < 0)
            return !refused(errno);
        DIR* listing = ::fdopendir(fds);
        if (listing == nullptr) {
            ::close(fds);
            return true;
        }
        while (struct dirent* entry = ::readdir(listing)) {
            if (!all_digits(entry->d_name))
                continue;
            // Follows the descriptor's link to the file itself; opens nothing, so a pipe or a
            // device cannot block the scan.
            struct stat info {};
            if (::fstatat(::dirfd(listing), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode))
                note(holds, FileKey{info.st_dev, info.st_ino}, HoldKind::open);
        }
        ::closedir(listing);
        return true;
    }

    const std::string& user_of(uid_t uid) {
        auto found = users_.find(uid);
        if (found == users_.end())
            found = users_.emplace(uid, user_name(uid)).first;
        return found->second;
    }

    std::vector<Process> processes_;
    std::unordered_map<FileKey, std::vector<std::pair<std::size_t, HoldKind>>, FileKeyHash> held_;
    std::map<uid_t, std::string> users_;
    bool unreadable_ = false;
};

}  // namespace

std::unique_ptr<HolderLookup> PosixPlatform::look_for_holders() {
    // Where the system has no /proc (macOS, BSD without linprocfs), nobody can be named.
    struct stat info {};
    if (::stat("/proc/self/maps", &info) != 0)
        return nullptr;
    return std::make_unique<ProcHolders>("/proc");
}

}  // namespace platform

#include "platform/posix/fence_posix.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform::fence {

struct Folder {
    explicit Folder(int fd_) : fd(fd_) {}
    ~Folder() { ::close(fd); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd;
};

namespace {

struct Root {
    std::string text;  // native, without a separator at its end
    int count = 1;
    std::mutex open_mutex;
    std::shared_ptr<const Folder> folder;  // opened when first needed
    std::string real;                      // the real path of that folder
};

std::mutex g_mutex;
std::vector<std::shared_ptr<Root>> g_roots;
std::atomic<int> g_fences{0};
// Changes with every fence put up or taken down: a thread's remembered folder belongs to one.
std::atomic<unsigned> g_generation{0};

std::string without_end_separator(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string proc_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

std::string real_path_of(int fd) {
    std::string buffer(PATH_MAX, '\0');
    ssize_t len = ::readlink(proc_path(fd).c_str(), buffer.data(), buffer.size());
    if (len < 0)
        return std::string();
    buffer.resize(static_cast<std::size_t>(len));
    return buffer;
}

// The fence whose tree holds `native` below its own folder (the innermost one), and the part
// of `native` after the folder.
std::shared_ptr<Root> covering(const std::string& native, std::string& rest) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::shared_ptr<Root> best;
    for (const std::shared_ptr<Root>& root : g_roots) {
        const std::string& text = root->text;
        bool below = text == "/" ? native.size() > 1 && native[0] == '/'
                                 : native.size() > text.size() + 1 &&
                                       native.compare(0, text.size(), text) == 0 &&
                                       native[text.size()] == '/';
        if (below && (!best || text.size() > best->text.size()))
            best = root;
    }
    if (best)
        rest = native.substr(best->text == "/" ? 1 : best->text.size() + 1);
    return best;
}

// The root's folder; the first look follows a link there, since the folder itself may be one.
std::shared_ptr<const Folder> open_root(Root& root) {
    std::lock_guard<std::mutex> lock(root.open_mutex);
    if (!root.folder) {
        int fd = ::open(root.text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        root.folder = std::make_shared<Folder>(fd);
        root.real = without_end_separator(real_path_of(fd));
    }
    return root.folder;
}

// One folder below `from`, never through a link.
std::shared_ptr<const Folder> open_below(const Folder& from, const std::string& name) {
    int fd = ::openat(from.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
            return std::make_shared<Folder>(fd);
        ::close(fd);
        errno = kLinkInWay;
        return nullptr;
    }
    if (errno == ELOOP || errno == ENOTDIR) {
        int code = errno;
        struct stat st;
        bool link =
            ::fstatat(from.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        errno = link || code == ELOOP ? kLinkInWay : code;
    }
    return nullptr;
}

// The folder `dir` (a path relative to the root's folder, "" for that folder) opened one part
// after the other.
std::shared_ptr<const Folder> walk(const std::shared_ptr<const Folder>& start,
                                   const std::string& dir) {
    std::shared_ptr<const Folder> at = start;
    std::size_t from = 0;
    while (from < dir.size()) {
        std::size_t end = dir.find('/', from);
        if (end == std::string::npos)
            end = dir.size();
        std::string part = dir.substr(from, end - from);
        from = end + 1;
        if (part.empty() || part == ".")
            continue;
        at = open_below(*at, part);
        if (!at)
            return nullptr;
    }
    return at;
}

// The folders last walked to, shared by every thread (a tree is copied a folder at a time, by
// several threads): a few, so that they hold few descriptors.
struct Remembered {
    unsigned generation = 0;
    const Root* root = nullptr;
    std::string dir;
    std::shared_ptr<const Folder> folder;
};
// One for every 64 descriptors the process may have open, at most 16.
std::size_t most_remembered() {
    static const std::size_t most = [] {
        struct rlimit limit;
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return std::size_t(16);
        return std::max<std::size_t>(1, std::min<std::size_t>(16, limit.rlim_cur / 64));
    }();
    return most;
}
std::mutex g_remembered_mutex;
std::vector<Remembered> g_remembered;

std::shared_ptr<const Folder> remembered(const Root* root, unsigned generation,
                                         const std::string& dir) {
    std::lock_guard<std::mutex> lock(g_remembered_mutex);
    for (const Remembered& known : g_remembered) {
        if (known.generation == generation && known.root == root && known.dir == dir)
            return known.folder;
    }
    return nullptr;
}

void remember(const Root* root, unsigned generation, const std::string& dir,
              const std::shared_ptr<const Folder>& folder) {
    std::lock_guard<std::mutex> lock(g_remembered_mutex);
    if (g_remembered.size() >= most_remembered())
        g_remembered.erase(g_remembered.begin());
    g_remembered.push_back(Remembered{generation, root, dir, folder});
}

std::shared_ptr<const Folder> folder_of_tree(const std::shared_ptr<Root>& root,
                                             const std::string& dir) {
    unsigned generation = g_generation.load();
    if (std::shared_ptr<const Folder> known = remembered(root.get(), generation, dir))
        return known;
    std::shared_ptr<const Folder> start = open_root(*root);
    if (!start)
        return nullptr;
    std::shared_ptr<const Folder> folder = walk(start, dir);
    if (!folder && (errno == EMFILE || errno == ENFILE)) {
        // The folders remembered hold descriptors too: let go of them and walk again.
        forget_folders();
        folder = walk(start, dir);
    }
    if (folder)
        remember(root.get(), generation, dir, folder);
    return folder;
}

void split_last(const std::string& path, std::string& dir, std::string& name) {
    std::size_t sep = path.rfind('/');
    dir = sep == std::string::npos ? std::string() : path.substr(0, sep);
    name = sep == std::string::npos ? path : path.substr(sep + 1);
}

bool inside(const Root& root, const std::string& real) {
    if (root.real == "/")
        return true;
    return real == root.real ||
           (real.size() > root.real.size() && real.compare(0, root.real.size(), root.real) == 0 &&
            real[root.real.size()] == '/');
}

// A link at `name` in `folder` followed, as far as it leads: to a file (or a name not taken) of
// the tree, never out of it. `folder` and `name` become where it led.
bool follow_links(const std::shared_ptr<Root>& root, std::shared_ptr<const Folder>& folder,
                  std::string& name, std::string& reached) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::fstatat(folder->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode))
            return true;
        std::string text(PATH_MAX, '\0');
        ssize_t len = ::readlinkat(folder->fd, name.c_str(), text.data(), text.size());
        if (len < 0)
            return false;
        text.resize(static_cast<std::size_t>(len));
        std::string target =
            !text.empty() && text[0] == '/' ? text : real_path_of(folder->fd) + "/" + text;
        std::string dir;
        split_last(target, dir, name);
        if (dir.empty())
            dir = "/";
        char* real = ::realpath(dir.c_str(), nullptr);
        if (real == nullptr)
            return false;
        std::string real_dir = real;
        std::free(real);
        if (!inside(*root, real_dir) || name.empty() || name == "." || name == "..") {
            errno = kLinkInWay;
            return false;
        }
        // The real path has no link in it: walked from the root, it finds the same folder, or
        // fails when one was swapped for a link meanwhile.
        std::string rest = real_dir.size() > root->real.size()
                               ? real_dir.substr(root->real == "/" ? 1 : root->real.size() + 1)
                               : std::string();
        folder = walk(root->folder, rest);
        if (!folder)
            return false;
        reached = real_dir == "/" ? "/" + name : real_dir + "/" + name;
    }
    errno = ELOOP;
    return false;
}

}  // namespace

bool fenced(const std::string& native, Leaf leaf, FencedPath& out) {
    out.path_ = native;
    out.reached_.clear();
    out.folder_.reset();
    if (g_fences.load(std::memory_order_acquire) == 0)
        return true;
    std::string rest;
    std::shared_ptr<Root> root = covering(native, rest);
    // "a/b/" is the folder "a/b".
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (!root || rest.empty())
        return true;
    std::string dir;
    std::string name;
    split_last(rest, dir, name);
    std::shared_ptr<const Folder> folder = folder_of_tree(root, dir);
    if (!folder) {
        // A tree whose folder is not made yet has nothing below it to protect.
        if (!root->folder && errno == ENOENT)
            return true;
        return false;
    }
    if (name.empty() || name == "." || name == "..") {
        // The folder itself: named through its own descriptor.
        out.path_ = proc_path(folder->fd) + (name.empty() ? "" : "/" + name);
        out.folder_ = folder;
        return true;
    }
    if (leaf == Leaf::follow && !follow_links(root, folder, name, out.reached_))
        return false;
    out.path_ = proc_path(folder->fd) + "/" + name;
    out.folder_ = std::move(folder);
    return true;
}

void add(const std::string& root) {
    std::string text = without_end_separator(root);
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_generation;
    for (const std::shared_ptr<Root>& known : g_roots) {
        if (known->text == text) {
            ++known->count;
            return;
        }
    }
    auto made = std::make_shared<Root>();
    made->text = std::move(text);
    g_roots.push_back(std::move(made));
    g_fences.fetch_add(1, std::memory_order_release);
}

void remove(const std::string& root) {
    std::string text = without_end_separator(root);
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_generation;
    for (auto it = g_roots.begin(); it != g_roots.end(); ++it) {
        if ((*it)->text == text && --(*it)->count == 0) {
            g_roots.erase(it);
            g_fences.fetch_sub(1, std::memory_order_release);
            return;
        }
    }
}

bool any() {
    return g_fences.load(std::memory_order_acquire) != 0;
}

bool forget_folders() {
    std::vector<Remembered> gone;
    std::lock_guard<std::mutex> lock(g_remembered_mutex);
    gone.swap(g_remembered);
    return !gone.empty();
}

}  // namespace platform::fence

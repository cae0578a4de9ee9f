/*
 * Keeps runs that write into the same folders apart by means of lock files. folders_written()
 * works out the folders from a task tree or a manifest; add_folder() and add_runs_folder() turn
 * them into canonical keys in keys_, and take() locks one file for each key, in the map's order,
 * moving each lock into held_. An exclusive lock also gets a LockNote as text, which holder_of()
 * reads back to name the run in the way. Folders must be added before take(); release() gives the
 * locks up but keeps the keys.
 */
#include "exec/run_lock.h"

#include <algorithm>
#include <set>
#include <thread>

#include "core/sha256.h"
#include "exec/json_report.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "platform/system_info.h"

namespace exec {

namespace {

// A note's values on lines of their own: a line break in a path would start another key.
std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', '?');
    std::replace(text.begin(), text.end(), '\r', '?');
    return text;
}

// How folders are compared: canonical, "/" between names, and on Windows in lower case.
std::string key_of_folder(const std::string& folder) {
    return platform::path_key(platform::canonical_path(folder));
}

// The folders above a key, "/" (or "c:") first.
std::vector<std::string> ancestors_of(const std::string& key) {
    // The key "/srv/app" gives "/" and "/srv". The key itself is left out, so "/" gives nothing.
    std::vector<std::string> above;
    for (std::size_t at = key.find('/'); at != std::string::npos; at = key.find('/', at + 1)) {
        std::string head = at == 0 ? std::string("/") : key.substr(0, at);
        if (head != key && at + 1 < key.size())
            above.push_back(head);
    }
    return above;
}

// True when the folder `inner` lies below the folder `outer`.
bool is_below(const std::string& inner, const std::string& outer) {
    // The root already ends in the separator that the general test below looks for, so it needs a
    // test of its own.
    if (outer == "/")
        return inner.size() > 1 && inner[0] == '/';
    // The separator after the prefix matters: "/srv/app2" begins with "/srv/app" but is not below
    // it, as its next character is "2".
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
}

// Collects the targets of the copy tasks in a tree, in visiting order and with duplicates left in;
// RunLock's map merges them later.
class FolderWalk : public TaskVisitor {
public:
    explicit FolderWalk(const std::string& current) : current_(current) {}
    std::vector<std::string> folders;

    void walk(CTask& task) {
        // A task that is switched off hides its whole subtree, even sub-tasks that are themselves
        // enabled.
        if (!task.is_enabled())
            return;
        task.accept(*this);
        for (const TaskPtr& sub : task.sub_tasks())
            walk(*sub);
    }
    bool visit(CTaskRoot&) override { return true; }
    bool visit(CTaskCopyFiles& task) override { return add(task.target_folder); }
    bool visit(CTaskCopyFolder& task) override { return add(task.target_folder); }
    bool visit(CTaskDelete&) override { return true; }
    bool visit(CTaskExecute&) override { return true; }
    bool visit(CTaskBatchExecute&) override { return true; }
    bool visit(CTaskNotification&) override { return true; }

private:
    bool add(const std::string& folder) {
        // An empty target is refused by the run itself; it writes nothing.
        if (!folder.empty()) {
            folders.push_back(platform::is_absolute(folder)
                                  ? folder
                                  : platform::with_trailing_separator(current_) + folder);
        }
        return true;
    }
    std::string current_;
};

}  // namespace

std::string default_lock_folder() {
    std::string runs = default_runs_folder();
    if (runs.empty())
        return runs;
    return platform::split_path(runs).drive + platform::split_path(runs).dir + "locks";
}

std::string LockNote::text() const {
    return "pid=" + std::to_string(pid) + "\ntask_file=" + one_line(task_file) +
           "\nstarted=" + one_line(started) + "\nfolder=" + one_line(folder) + "\n";
}

LockNote LockNote::parse(const std::string& text) {
    LockNote note;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // The first "=" splits the line, so a path that holds another one stays whole.
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        // Only digits, and at most nine of them, reach std::stol, so it cannot throw even where
        // long has 32 bits. Any other value leaves pid at 0.
        if (key == "pid" && !value.empty() &&
            value.find_first_not_of("0123456789") == std::string::npos && value.size() < 10)
            note.pid = std::stol(value);
        else if (key == "task_file")
            note.task_file = value;
        else if (key == "started")
            note.started = value;
        else if (key == "folder")
            note.folder = value;
    }
    return note;
}

std::string LockNote::describe() const {
    std::string text = "process " + std::to_string(pid);
    std::string about;
    if (!task_file.empty())
        about = "task file " + task_file;
    if (!started.empty())
        about += (about.empty() ? "" : ", ") + std::string("started ") + started;
    return about.empty() ? text : text + " (" + about + ")";
}

LockNote note_of_this_run(const std::string& task_file) {
    LockNote note;
    note.pid = platform::current_process_id();
    note.task_file = task_file;
    UtcTime t = utc_time(std::chrono::system_clock::now());
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d UTC", t.date.tm_year + 1900,
                  t.date.tm_mon + 1, t.date.tm_mday, t.date.tm_hour, t.date.tm_min, t.date.tm_sec);
    note.started = stamp;
    return note;
}

std::vector<std::string> folders_written(const CTask& root, const std::string& current_folder) {
    FolderWalk walk(current_folder);
    // walk() takes a non-const task to call accept() on it, but FolderWalk itself only reads the
    // targets and sets nothing in the tree.
    walk.walk(const_cast<CTask&>(root));
    return walk.folders;
}

std::vector<std::string> folders_written(const ManifestRecords& manifest) {
    std::set<std::string> folders;
    manifest.for_each(
        [&folders](const JsonRecord& record) {
            for (const char* field : {"path", "from", "backup"}) {
                std::string path = record.text(field);
                platform::PathParts parts = platform::split_path(path);
                if (!path.empty() && !(parts.drive + parts.dir).empty())
                    folders.insert(parts.drive + parts.dir);
            }
            return true;
        },
        false);
    // A folder below another adds nothing: the lock of the one above covers it.
    std::vector<std::string> result;
    std::string last;
    // The set is sorted, so a folder is met before the folders whose names begin with it, and
    // comparing with the last one kept is enough.
    for (const std::string& folder : folders) {
        std::string key = platform::path_key(folder);
        if (!last.empty() && key.compare(0, last.size(), last) == 0)
            continue;
        result.push_back(folder);
        last = key;
    }
    return result;
}

RunLock::RunLock(std::string lock_folder) : folder_(std::move(lock_folder)) {}

void RunLock::add_folder(const std::string& folder) {
    std::string key = key_of_folder(folder);
    // Assignment raises a shared entry to exclusive, while emplace() below leaves an existing
    // entry alone. With "/srv/app" and "/srv/app/plugins" both added, "/srv/app" therefore ends up
    // exclusive in whichever order they come.
    keys_[key] = true;
    for (const std::string& above : ancestors_of(key))
        keys_.emplace(above, false);
}

void RunLock::add_runs_folder(const std::string& folder, bool exclusive) {
    if (folder.empty())
        return;
    std::string key = key_of_folder(folder);
    bool& mode = keys_[key];
    // Once exclusive, a key stays so, even when the folder is added again as shared.
    mode = mode || exclusive;
}

std::string RunLock::file_of(const std::string& key) const {
    // A part of the hash gives a file name of fixed length without separators, whatever the key
    // holds.
    return platform::with_trailing_separator(folder_) + Sha256::of(key).substr(0, 32) + ".lock";
}

std::string RunLock::holder_of(const std::string& key) {
    platform::Platform& system = platform::platform();
    long self = platform::current_process_id();
    auto alive = [self](const LockNote& note) {
        // A note that names this process or one that no longer exists says nothing about who is in
        // the way.
        return note.pid != self && platform::process_exists(note.pid);
    };
    std::string text;
    LockNote note;
    if (system.read_file(file_of(key), text) && alive(note = LockNote::parse(text)))
        return note.describe() + ", which writes into " + note.folder;
    // A shared lock has no note: the run that holds it writes below (or above) the folder.
    std::vector<platform::DirEntry> entries;
    if (system.list_folder(folder_, entries)) {
        for (const platform::DirEntry& entry : entries) {
            if (!system.read_file(platform::with_trailing_separator(folder_) + entry.name, text))
                continue;
            note = LockNote::parse(text);
            std::string theirs = platform::path_key(note.folder);
            // The other run took a shared lock on each folder above its own, so a note from below
            // the key explains why the key is busy.
            if (alive(note) && (is_below(theirs, key) || is_below(key, theirs)))
                return note.describe() + ", which writes into " + note.folder;
        }
    }
    return "another run, which writes into " + key;
}

RunLock::Result RunLock::take(const LockNote& self, bool wait, const platform::StopToken& stop,
                              const std::function<void(const std::string&)>& waiting,
                              std::string& message, std::chrono::milliseconds poll) {
    release();
    if (keys_.empty())
        return Result::taken;
    if (folder_.empty()) {
        message = "there is no folder for the locks of the run (set XDG_STATE_HOME or HOME)";
        return Result::failed;
    }
    platform::Platform& system = platform::platform();
    platform::create_path_folders(system, platform::with_trailing_separator(folder_));
    std::string told;
    // std::map keeps the keys sorted: every run takes its locks in one order.
    for (const auto& [key, exclusive] : keys_) {
        platform::FileLock lock;
        for (;;) {
            platform::FileLock::Result result = lock.try_lock(file_of(key), exclusive);
            if (result == platform::FileLock::Result::taken)
                break;
            if (result == platform::FileLock::Result::failed) {
                message = "cannot lock " + key + " (" + file_of(key) + "): " + lock.error();
                // Locks taken before are released on each way out but success, so a run never
                // keeps a part of its set.
                release();
                return Result::failed;
            }
            message = holder_of(key);
            if (!wait) {
                release();
                return Result::busy;
            }
            // A wait can poll many times; the callback hears only a message that differs from the
            // last.
            if (message != told && waiting)
                waiting(message);
            told = message;
            // The stop is looked at after a failed try, so locks that are free are taken even when
            // a stop was already requested.
            if (stop.stop_requested()) {
                release();
                return Result::stopped;
            }
            std::this_thread::sleep_for(poll);
        }
        // Several runs can share a lock file at once, so a shared holder writes nothing that would
        // overwrite another's note.
        if (exclusive) {
            LockNote note = self;
            note.folder = key;
            lock.write_note(note.text());
        }
        held_.push_back({std::move(lock), exclusive});
    }
    message.clear();
    return Result::taken;
}

void RunLock::release() {
    // The last taken first; a note is taken away with its lock, so that it never names a run
    // that holds nothing any more.
    while (!held_.empty()) {
        // The note is cleared while the lock is still held; after the lock has gone, the file
        // could already carry the next holder's note.
        if (held_.back().exclusive)
            held_.back().lock.write_note(std::string());
        held_.pop_back();
    }
}

}  // namespace exec

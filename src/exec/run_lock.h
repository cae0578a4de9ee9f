#pragma once

// One writer per destination. A run (of a task file, an undo, a prune of the runs folder) takes
// a lock for each folder it writes before it changes anything, and keeps them to its end: an
// exclusive lock for the folder itself and a shared one for each folder above it, so that a run
// into /srv/app and one into /srv/app/plugins exclude each other while runs into /srv/a and
// /srv/b do not. Runs take the runs folder shared, a prune takes it exclusively. The locks are
// files of the lock folder named after the folders they stand for, locked through the system
// (platform::FileLock), so the lock of a run that dies goes with it. The holder of an exclusive
// lock writes its note into the file (process, task file, start), which a run that has to wait
// shows.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "exec/run_store.h"
#include "platform/file_lock.h"
#include "platform/stop_token.h"
#include "tasks/upd_task.h"

namespace exec {

/// STATE/dravel/locks (STATE\Dravel\locks on Windows), beside the runs folder; empty when the
/// user has no state folder.
std::string default_lock_folder();

/// Who holds a lock, as the note in its file tells.
struct LockNote {
    long pid = 0;
    std::string task_file;  // the task file of the run, or what an undo undoes
    std::string started;    // "2026-12-26 07:40:01 UTC"
    std::string folder;     // the folder the lock is for

    std::string text() const;
    static LockNote parse(const std::string& text);
    /// "process 4711 (task file /srv/update.ini, started 2026-12-26 07:40:01 UTC)"
    std::string describe() const;
};

/// A note for this process, a run of `task_file` that begins now.
LockNote note_of_this_run(const std::string& task_file);

/// The folders a run of `root` writes into: the target folders of its copy tasks that are
/// switched on, made absolute against `current_folder`.
std::vector<std::string> folders_written(const CTask& root, const std::string& current_folder);
/// The folders an undo of `manifest` writes into: those of the paths its records name.
std::vector<std::string> folders_written(const ManifestRecords& manifest);

class RunLock {
public:
    /// Locks in `lock_folder` (made when missing).
    explicit RunLock(std::string lock_folder);
    ~RunLock() { release(); }
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    /// A folder the run writes: locked exclusively, every folder above it shared.
    void add_folder(const std::string& folder);
    /// The runs folder: shared for a run, exclusive for a prune.
    void add_runs_folder(const std::string& folder, bool exclusive);

    enum class Result {
        taken,    // every lock is held
        busy,     // another run holds one and `wait` was false: `message` names it
        stopped,  // `stop` asked while waiting
        failed,   // a lock file cannot be made or locked: `message` tells why
    };
    /// Takes every lock, always in the same order (so that two runs waiting for each other's
    /// folders cannot both wait for ever). While another run holds one, `waiting` is told who
    /// (once for each new holder) and the lock is tried again every `poll` until `stop` asks;
    /// without `wait` the result is busy at once. The exclusive locks get `self` as their note.
    Result take(const LockNote& self, bool wait, const platform::StopToken& stop,
                const std::function<void(const std::string& message)>& waiting,
                std::string& message,
                std::chrono::milliseconds poll = std::chrono::milliseconds(100));
    /// Lets go of every lock.
    void release();

private:
    std::string file_of(const std::string& key) const;
    /// Who holds the lock of `key` (or, for a folder, the lock of a folder below it).
    std::string holder_of(const std::string& key);

    std::string folder_;
    std::map<std::string, bool> keys_;  // the folders, canonical, and whether exclusive
    struct Held {
        platform::FileLock lock;
        bool exclusive = false;
    };
    std::vector<Held> held_;
};

}  // namespace exec

#pragma once

// The files of one copy task, put in place by a pool of threads while the task's events come out
// on the thread that runs the task, in the order, and with the content, that a copy of one file
// after the other gives them: line for line and event for event.
//
// Each file is decided as a copy of one file is (in use, backup names, read-only flags); a
// thread records the events of its files, and they are handed on once every earlier file's are
// out. What one file's copy could change for another is kept in order: the folders a copy makes
// are made by the task's own thread, in order, before the files go out; a destination in use is
// moved to backup and copied again by the task's own thread, in order; a file bound for a backup
// folder, or for a destination that another file of the task is still being copied to, waits
// for every file before it. Threads take runs of files of one folder (files of one folder
// spread over all threads would fight over that folder); an idle thread joins the run with the
// most files left. A stop request hands out no more files; copies in flight are abandoned by
// the platform as they would be in a copy on one thread.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "exec/copy_routines.h"
#include "exec/run_context.h"

namespace exec {

/// One file for a copy task to put in place.
struct FileJob {
    enum class Kind {
        files_entry,  // an entry of a copy files task: `source` as written, into `folder`
        tree_file,    // a file of a copy folder task's tree: `source` to `destination`
        step,         // work of the caller's own for one file: `step`
    };
    Kind kind = Kind::tree_file;
    std::string source;
    /// The folder the copy goes into (a copy files task's target folder).
    std::string folder;
    /// The copy's full name; an entry's is made from `folder` and its own name.
    std::string destination;
    /// A tree file that its folder's listing showed as a regular file (or a link to one).
    bool listed_file = false;
    /// A tree file that is a symbolic link, to be copied as a link.
    bool as_link = false;
    /// A tree file below a folder named "backup" of the tree, where the backup of a file in
    /// use may be put.
    bool below_backup = false;

    /// What follows a step on the calling thread, in order (empty: nothing).
    using Rest = std::function<void(const RunContext& context, CopyRoutines& routines)>;
    /// A step's work, on a copying thread with that thread's context and routines (or on the
    /// calling thread with its own): it touches `destination` (and `source`, when given) in
    /// `folder`, and nothing that another step of the copier may touch at the same time. Its
    /// events come out in order with the others'; what it gives back runs on the calling
    /// thread once they are out (a destination in use is dealt with there, as a copy's is).
    /// A step that was never started, since the run was asked to stop, reports nothing.
    std::function<Rest(const RunContext& context, CopyRoutines& routines)> step;
    /// Heard on the calling thread just before the events of the job are handed on (for a
    /// step that was started).
    std::function<void()> ahead;
};

/// The number of threads a copy uses unless told otherwise: one per processor the process may
/// run on, at most 8.
unsigned default_copy_jobs();

class FileCopier {
public:
    /// Copies for the task that `context` is pointed at, on `jobs` threads (1: each file at
    /// once on the calling thread, today's copy of one file after the other). The events go to
    /// `context`, on the calling thread.
    FileCopier(const RunContext& context, unsigned jobs);
    /// Finishes.
    ~FileCopier();
    FileCopier(const FileCopier&) = delete;
    FileCopier& operator=(const FileCopier&) = delete;

    /// Puts a file in place, or hands it to a thread: its events come after those of every file
    /// and event given before it.
    void add(FileJob job);
    /// An event of the task's own, in order with the files' events.
    void report(Event&& event);
    /// Waits for every file given; every event is out when it returns.
    void finish();
    /// True when a file given and not yet handed on touches `path` (its destination, or a
    /// step's source).
    bool holds(const std::string& path) const;
    /// True when the copy of some entry of a copy files task failed and found the run asked
    /// to stop (no ERROR block then).
    bool entry_failed_while_stopping() const { return entry_failed_while_stopping_; }

    /// Files a thread takes at once from one folder.
    static constexpr std::size_t kRunFiles = 64;

private:
    class Pool;

    /// Everything of a file's copy on the calling thread.
    void copy_here(FileJob& job);
    /// What the calling thread does before a file's copy: the entry's first event, the look at
    /// its folder (and the folders made), through `context` and `routines`.
    FolderCheck prepare(FileJob& job, const RunContext& context, CopyRoutines& routines);
    /// True when the job must wait for every file before it.
    bool waits_for_all(const FileJob& job) const;
    /// True when the job copies onto or from a staged copy that is not in place yet.
    bool follows_staged(const FileJob& job) const;

    const RunContext& context_;
    CopyRoutines routines_;
    unsigned jobs_;
    std::unique_ptr<Pool> pool_;
    // The folder last seen to be a folder: the files after it that go there need no look.
    std::string known_folder_;
    // It was made for the files of the tree that go there (FolderCheck::made).
    bool known_folder_made_ = false;
    std::atomic<bool> entry_failed_while_stopping_{false};

    friend struct FileWork;
};

}  // namespace exec

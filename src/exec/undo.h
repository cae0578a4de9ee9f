#pragma once

// The undo of a run from its manifest, record by record in reverse order: every replaced file
// gets its old content back (from the copy kept of it, or by moving its backup back), every file
// the run created is removed (and kept, so that the undo can be undone in turn), then the folders
// it created when they are empty, and read-only files are made read-only again. A file whose
// content is no longer what the run wrote (its SHA-256 differs) is refused and left as it is;
// the undo goes on with the rest. A destination in use is moved aside to backup first, as a copy
// does. Commands cannot be undone: each one is listed.
//
// Like a run, an undo is handed everything it uses and reports typed events (under the task
// name "undo"); its manifest is written by a ManifestWriter among its sinks. It reads the
// manifest as it goes (ManifestReader), and the files are put back by the threads of a copy
// (FileCopier): the events come out in the order of the records, as one after the other gives
// them. Whatever one record's undo decides for another (a refusal, the folders) is done in order.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exec/copy_routines.h"
#include "exec/events.h"
#include "exec/file_copier.h"
#include "exec/file_op_engine.h"
#include "exec/run_context.h"
#include "exec/run_frame.h"
#include "exec/run_store.h"
#include "platform/platform.h"
#include "platform/stop_token.h"

namespace exec {

class Undo {
public:
    Undo(platform::Platform& system, CFileOpEngine& engine, const platform::StopToken& stop,
         EventSink& sink);
    ~Undo();
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

    /// Keeps every file that the undo removes or replaces in `store` (nullptr: none is kept).
    void set_keep_store(KeepStore* store) {
        keep_store_ = store;
        context_.set_keep_store(store);
    }
    /// Tells `listener` of every file moved to backup (nullptr: nobody).
    void set_backup_listener(BackupListener* listener) { context_.set_backup_listener(listener); }
    /// Records the undo's changes ahead of them and stages the files it gives back, to put them
    /// in place at its end (see Runner::set_journal).
    void set_journal(Journal* journal) { context_.set_journal(journal); }
    /// Heard before each record is undone (before its events), with the record's number.
    std::function<void(std::uint64_t seq)> on_record;
    /// The threads that put files back (the default is default_copy_jobs()); 1: one file
    /// after the other. A platform that does not allow parallel copies uses one.
    void set_copy_jobs(unsigned jobs) { copy_jobs_ = jobs; }

    /// Undoes the records of `manifest`, newest first. Those whose numbers are in `done` were
    /// taken back by an undo that was cut off: each is looked at again and finished where it
    /// was not, without a refusal for what that undo did.
    RunSummary run(const ManifestRecords& manifest, const std::set<std::uint64_t>& done);

    /// The files given back whose old copies are removed together, once they are in place.
    static constexpr std::size_t kGivenBackBatch = 4096;

private:
    using Rest = FileJob::Rest;
    /// Undoes `record` in its turn: a file's on one of the copier's threads, anything else
    /// here once every record before it is undone.
    void dispatch(FileCopier& copier, const JsonRecord& record, bool resuming);
    void undo(const JsonRecord& record, bool resuming);
    /// The undo of a record of a file; what is left to do on the calling thread. `in_folder`:
    /// the file's folder was seen to be a folder.
    Rest undo_file(const RunContext& context, CopyRoutines& routines, const JsonRecord& record,
                   bool resuming, bool in_folder);
    /// Empty when the paths of `record` lie where the run wrote (below a target it recorded,
    /// or in its keep folder); else the path that does not.
    std::string outside_reach(const JsonRecord& record) const;
    bool below_target(const std::string& path) const;
    Rest remove_written(const RunContext& context, const JsonRecord& record, bool resuming);
    /// True when the file of a run's record still holds what the run wrote; else `why` says
    /// why not.
    bool as_written(const JsonRecord& record, std::string& why);
    Rest give_back(const RunContext& context, CopyRoutines& routines, const JsonRecord& record,
                   bool resuming, bool in_folder);
    Rest restore(const RunContext& context, CopyRoutines& routines, const std::string& path,
                 const std::string& from, bool in_folder);
    Rest restore_removed(const RunContext& context, CopyRoutines& routines,
                         const JsonRecord& record, bool in_folder);
    void move_back(const std::string& from, const std::string& to, bool resuming);
    void remove_folder(const std::string& path);
    void make_folder(const std::string& path);
    void set_read_only(const std::string& path);
    void not_undone(const JsonRecord& record);
    /// Takes `path` away, kept in the store where there is one.
    Rest remove_kept(const RunContext& context, const std::string& path);
    void refuse(const RunContext& context, const std::string& path, const std::string& why);
    bool refused(const std::string& path);
    bool exists(const std::string& path);
    /// True when the path of a file or link record is there (a link that leads nowhere too).
    bool exists_as_written(const JsonRecord& record);
    bool refused_below(const std::string& folder);
    /// Puts the staged files in place, then removes the old copies given back with them (on a
    /// thread of its own, while the undo goes on).
    void commit();
    /// Waits until the old copies handed to the removal are removed.
    void finish_removal();
    /// True when the folder of `path` is a folder (looked at once for the files of one
    /// folder).
    bool folder_is_there(const std::string& path);
    void give_back_attributes(const JsonRecord& record);

    platform::Platform& system_;
    CFileOpEngine& engine_;
    const platform::StopToken& stop_;
    RunFrame frame_;
    RunContext& context_;
    CopyRoutines routines_;
    KeepStore* keep_store_ = nullptr;
    unsigned copy_jobs_;
    std::mutex refused_mutex_;
    std::set<std::string> refused_;  // the paths left as they are
    // The manifest being undone: the targets its run recorded (none: a manifest written before
    // they were, whose paths are taken as they are), its keep folder, the records an undo
    // that was cut off took back, and whether the current record is one of them.
    std::vector<std::string> targets_;
    bool checks_reach_ = false;
    std::vector<std::string> keep_folders_;
    /// The newest record whose staged copy the manifest says was put in place.
    long long placed_through_ = 0;
    /// Old contents given back, removed from the keep folder once they are in place.
    std::vector<std::string> given_back_;
    std::vector<std::string> removing_;
    std::thread remover_;
    /// The folder last seen to be one.
    std::string known_folder_;
    /// The records handed to the copier, and those of them it started.
    std::size_t handed_ = 0;
    std::atomic<std::size_t> started_{0};
};

/// The words of an undo's refusals, for its log and its plan.
constexpr char kChangedSinceTheRun[] = "its content changed since the run";

}  // namespace exec

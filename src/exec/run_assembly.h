#pragma once

// One run or undo put together from what a front end asks for and where its events go: the
// system it acts on (the real one, or for a dry run a plan over it), the file engine, how
// questions and destinations in use are answered, the threads of the copies, the retention of
// backups and the run's record (its manifest and keep folder). dravel-run and the editor both
// build their runs through it; each brings its own outputs and its own words.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "exec/events.h"
#include "exec/file_op_engine.h"
#include "exec/in_use.h"
#include "exec/run_record.h"
#include "exec/run_store.h"
#include "exec/runner.h"
#include "platform/platform.h"
#include "platform/stop_token.h"
#include "tasks/upd_task.h"

namespace exec {

class PlanPlatform;
class BackupRetention;
class KnownContents;
class RunLock;

struct RunSettings {
    /// The same run on a system that plans instead of acting (PlanPlatform): it looks at the
    /// disk and changes nothing, starts no program and asks nothing.
    bool dry_run = false;
    /// How a dry run takes a notification's question, unasked.
    bool plan_answer = true;
    /// Answers a notification's question in a real run.
    QuestionCallback ask;
    /// What a copy does with a destination in use (by default: backup). A dry run neither
    /// waits nor asks: it shows the backup the file would get, or with fail the failure.
    InUsePolicy in_use;
    /// The threads of the copies (0: default_copy_jobs()).
    unsigned copy_jobs = 0;
    /// Leaves destinations alone that have their source's bytes.
    SkipUnchanged skip_unchanged = SkipUnchanged::never;
    /// Keeps that many backups of each file (negative: every backup stays).
    long keep_backups = -1;
};

class RunAssembly {
public:
    /// A run on `real` (or a plan over it), stopped by `stop`.
    RunAssembly(platform::Platform& real, RunSettings settings, const platform::StopToken& stop);
    ~RunAssembly();
    RunAssembly(const RunAssembly&) = delete;
    RunAssembly& operator=(const RunAssembly&) = delete;

    /// What the run acts on: the real system, or a dry run's plan over it.
    platform::Platform& system() { return *system_; }
    /// An output of the run's events, after those added before it.
    void add(EventSink& sink) { sinks_.add(sink); }
    /// The record of a real run or undo (nullptr: none): its manifest becomes the next output,
    /// the files the run replaces are kept in its keep folder, and every change is written in it
    /// ahead of the change (Runner::set_journal).
    void set_record(RunRecord* record);

    /// Runs the tree below `root` (Runner::run).
    RunSummary run(CTask& root);
    /// Undoes the records of `manifest` but those in `done` (Undo::run); the undo's record
    /// numbers each of its records with the record it undoes.
    RunSummary undo(const ManifestRecords& manifest, const std::set<std::uint64_t>& done);

private:
    BackupListener* retention();

    platform::Platform& real_;
    RunSettings settings_;
    const platform::StopToken& stop_;
    std::unique_ptr<PlanPlatform> plan_;
    platform::Platform* system_ = nullptr;
    std::unique_ptr<CFileOpEngine> engine_;
    EventFanOut sinks_;
    RunRecord* record_ = nullptr;
    std::unique_ptr<KnownContents> known_;
    std::unique_ptr<BackupRetention> retention_;
};

/// The locks a run of `root` takes (one writer per folder): the folders it writes, and the runs
/// folder shared.
void add_locks_of_run(RunLock& lock, const CTask& root, const std::string& current_folder);
/// The locks an undo of `manifest` takes: the folders its records name, and the runs folder
/// shared.
void add_locks_of_undo(RunLock& lock, const ManifestRecords& manifest);

}  // namespace exec

/*
 * Wires one run or undo together from its settings. The constructor fixes the system and builds
 * the engine on it, outputs and the record are added next, and run() or undo() then hands all of
 * it to a fresh Runner or Undo. The engine, the event outputs and the backup retention are shared
 * by the calls made on one assembly, so the record and the outputs have to be set before the call
 * that should use them.
 */
#include "exec/run_assembly.h"

#include <utility>

#include "exec/known_contents.h"
#include "exec/plan_platform.h"
#include "exec/retention.h"
#include "exec/run_lock.h"
#include "exec/undo.h"

namespace exec {

RunAssembly::RunAssembly(platform::Platform& real, RunSettings settings,
                         const platform::StopToken& stop)
    : real_(real), settings_(std::move(settings)), stop_(stop) {
    // A plan can neither wait nor ask: any in-use mode but fail becomes backup, and the caller's
    // question callback is replaced by one that gives the fixed answer.
    if (settings_.dry_run) {
        plan_ = std::make_unique<PlanPlatform>(real_);
        if (settings_.in_use.mode != InUseMode::fail)
            settings_.in_use.mode = InUseMode::backup;
        const bool answer = settings_.plan_answer;
        settings_.ask = [answer](const std::string&) { return answer; };
    }
    // Chosen before the engine is built, since the engine is bound to this system for good.
    system_ = plan_ ? static_cast<platform::Platform*>(plan_.get()) : &real_;
    engine_ = std::make_unique<CFileOpEngine>(*system_);
    if (settings_.skip_unchanged != SkipUnchanged::never)
        engine_->set_skip_unchanged(settings_.skip_unchanged);
}

// Defined here, where the classes that the header only declares are complete, as the unique_ptr
// members need to delete them.
RunAssembly::~RunAssembly() = default;

void RunAssembly::set_record(RunRecord* record) {
    record_ = record;
    if (record_ != nullptr)
        sinks_.add(record_->writer());
}

BackupListener* RunAssembly::retention() {
    if (settings_.keep_backups < 0)
        return nullptr;
    // Made on first use and kept, so that the manifests are read once however many backups follow.
    // A keep_backups of 0 gets a retention too; only a negative number means none.
    if (!retention_) {
        retention_ = std::make_unique<BackupRetention>(
            static_cast<std::size_t>(settings_.keep_backups), default_runs_folder());
    }
    return retention_.get();
}

RunSummary RunAssembly::run(CTask& root) {
    Runner runner(*system_, *engine_, settings_.ask, stop_, sinks_);
    runner.set_in_use_policy(settings_.in_use);
    // A plan is made on one thread whatever this says: its platform takes no other.
    if (settings_.copy_jobs != 0)
        runner.set_copy_jobs(settings_.copy_jobs);
    // Without a record nothing is kept for an undo, no change is journaled and the engine gets no
    // known contents.
    if (record_ != nullptr) {
        runner.set_keep_store(&record_->keep());
        runner.set_journal(&record_->writer());
        // What the runs before recorded of the files they wrote: skipping unchanged files, an
        // untouched destination is known by its record, not read again; other runs read the
        // records only if a copy asks.
        known_ = std::make_unique<KnownContents>(real_, default_runs_folder(),
                                                 real_.current_folder(), record_->path(),
                                                 settings_.skip_unchanged == SkipUnchanged::never);
        record_->writer().set_known_contents(known_.get());
        engine_->set_known_contents(known_.get());
    }
    if (BackupListener* listener = retention())
        runner.set_backup_listener(listener);
    RunSummary summary = runner.run(root);
    // The record belongs to the caller, while known_ goes with this object or is replaced by the
    // next run; taking the pointer back keeps the writer from using it afterwards.
    if (record_ != nullptr)
        record_->writer().set_known_contents(nullptr);
    engine_->set_known_contents(nullptr);
    return summary;
}

RunSummary RunAssembly::undo(const ManifestRecords& manifest, const std::set<std::uint64_t>& done) {
    Undo undo(*system_, *engine_, stop_, sinks_);
    if (settings_.copy_jobs != 0)
        undo.set_copy_jobs(settings_.copy_jobs);
    if (record_ != nullptr) {
        undo.set_keep_store(&record_->keep());
        undo.set_journal(&record_->writer());
        // The lambda captures a copy of the pointer, not this object. It tells the writer which
        // record is being undone, so that what is written next carries that number.
        RunRecord* record = record_;
        undo.on_record = [record](std::uint64_t seq) { record->writer().set_undoing(seq); };
    }
    if (BackupListener* listener = retention())
        undo.set_backup_listener(listener);
    return undo.run(manifest, done);
}

void add_locks_of_run(RunLock& lock, const CTask& root, const std::string& current_folder) {
    for (const std::string& folder : folders_written(root, current_folder))
        lock.add_folder(folder);
    // Shared, so that runs writing to different folders can go on side by side, each adding its
    // manifest to the same runs folder.
    lock.add_runs_folder(default_runs_folder(), false);
}

void add_locks_of_undo(RunLock& lock, const ManifestRecords& manifest) {
    for (const std::string& folder : folders_written(manifest))
        lock.add_folder(folder);
    lock.add_runs_folder(default_runs_folder(), false);
}

}  // namespace exec

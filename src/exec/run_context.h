#pragma once

// What the work of a run is handed: the system it acts on, the file engine, the stop token, and
// where its events go. One context serves one run; the runner keeps it pointed at the task whose
// work is being done, so that every event names its task. While it lives, the engine's copies
// see its stop token and tell it of every file and folder they make.

#include <string>
#include <utility>

#include "exec/events.h"
#include "exec/file_op_engine.h"
#include "exec/in_use.h"
#include "exec/known_contents.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "platform/stop_token.h"

namespace exec {

/// Where the files that a run replaces are kept, so that an undo can give them back.
class KeepStore {
public:
    virtual ~KeepStore() = default;
    /// A free name, in a folder that exists, for the old content of `destination`; empty when
    /// nothing can be kept. Asked by the threads of a parallel copy at once, each of them for
    /// destinations of its own: the names must not depend on the order of the calls.
    virtual std::string name_for(const std::string& destination) = 0;
};

class RunContext;

/// The record of a run's changes that is kept ahead of them (the manifest): what a run is about
/// to change is recorded, and made durable, before the change can be seen. Copies are staged
/// under temporary names and put in place, all at once, by commit(): their records first.
class Journal {
public:
    virtual ~Journal() = default;
    /// The beginning of the names of staged copies; empty: copies are put in place at once.
    virtual std::string temp_prefix() const = 0;
    /// Records, durably, that the run is about to write below `folder` (the target of a copy
    /// task): where its staged copies may be found after a kill or a power cut.
    virtual void target(const std::string& folder) = 0;
    /// Puts every staged copy told so far in place: their records and data made durable
    /// first, then the new names. Failures are steps of `context`'s task.
    virtual void commit(const RunContext& context) = 0;
    /// True when `path` is the destination of a staged copy not yet in place.
    virtual bool is_staged(const std::string& path) = 0;
    /// True once a record could not be written: the run makes no further change.
    virtual bool failed() const = 0;
    /// Why, and which records were lost.
    virtual std::string failure() const = 0;
};

/// Hears of every file that the copy routines move to backup (the retention of old backups).
class BackupListener {
public:
    virtual ~BackupListener() = default;
    /// `path` now bears the name `backup`; events go through `context`.
    virtual void after_backup(const RunContext& context, const std::string& path,
                              const std::string& backup) = 0;
};

class RunContext : private CopyObserver {
public:
    RunContext(platform::Platform& system, CFileOpEngine& engine, const platform::StopToken& stop,
               EventSink& sink)
        : system_(system),
          engine_(engine),
          stop_(stop),
          sink_(sink),
          previous_observer_(engine.observer()),
          previous_stop_(engine.stop_token()) {
        engine_.set_observer(this);
        engine_.set_stop_token(&stop_);
    }
    /// A context of the same run and task for another engine whose events go to `sink`: the
    /// context of a thread that copies for the run (its events are passed on in order later).
    RunContext(const RunContext& run, CFileOpEngine& engine, EventSink& sink)
        : RunContext(run.system_, engine, run.stop_, sink) {
        task_ = run.task_;
        label_ = run.label_;
        keep_store_ = run.keep_store_;
        backup_listener_ = run.backup_listener_;
        in_use_ = run.in_use_;
        journal_ = run.journal_;
    }
    ~RunContext() override {
        engine_.set_observer(previous_observer_);
        engine_.set_stop_token(previous_stop_);
    }
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    /// Where replaced files are kept (nullptr: they are not).
    void set_keep_store(KeepStore* store) { keep_store_ = store; }
    /// Who hears of the files moved to backup (nullptr: nobody).
    void set_backup_listener(BackupListener* listener) { backup_listener_ = listener; }
    /// Where the changes are recorded ahead (nullptr: nowhere; copies are put in place at once).
    void set_journal(Journal* journal) { journal_ = journal; }
    Journal* journal() const { return journal_; }
    /// Puts the staged copies in place (see Journal::commit); nothing without a journal.
    void commit_staged() const {
        if (journal_ != nullptr)
            journal_->commit(*this);
    }
    /// A file was moved to backup.
    void backup_made(const std::string& path, const std::string& backup) const {
        if (backup_listener_ != nullptr)
            backup_listener_->after_backup(*this, path, backup);
    }

    /// What a copy does with a destination in use (by default: backup).
    void set_in_use_policy(InUsePolicy policy) { in_use_ = std::move(policy); }
    const InUsePolicy& in_use_policy() const { return in_use_; }

    platform::Platform& system() const { return system_; }
    CFileOpEngine& engine() const { return engine_; }
    /// Asked to stop, or the record of the changes cannot be written any more.
    bool stop_requested() const {
        return stop_.stop_requested() || (journal_ != nullptr && journal_->failed());
    }
    const platform::StopToken& stop_token() const { return stop_; }

    /// The task whose work the next events belong to (nullptr: the run's own).
    void set_task(const CTask* task, std::shared_ptr<const TaskLabel> label) {
        task_ = task;
        label_ = std::move(label);
    }
    const CTask* task() const { return task_; }
    const std::shared_ptr<const TaskLabel>& label() const { return label_; }
    const std::string& section() const {
        static const std::string none;
        return label_ ? label_->section : none;
    }

    /// Stamps the event with the current task and the time, and hands it on.
    void report(Event&& event) const {
        event.task = task_;
        event.label = label_;
        event.time = std::chrono::system_clock::now();
        sink_.on_event(event);
    }
    /// Hands on an event as it is: one that a context made from this one stamped already.
    void pass_on(const Event& event) const { sink_.on_event(event); }
    /// For a relative path that names nothing: a warning's text naming the folder the path was
    /// taken from (the current one), so that a path written for another start folder is seen
    /// for what it is; empty for any other path.
    std::string relative_path_hint(const std::string& path) const {
        if (path.empty() || platform::is_absolute(path) ||
            system_.probe(path).kind != platform::PathKind::missing)
            return {};
        return "the relative path " + path + " was taken from the folder " +
               system_.current_folder();
    }
    /// A step of the current task failed: `what` names the path or command, `error` why.
    void step_failed(const std::string& what, const std::string& error) const {
        Event event;
        event.type = EventType::step_failed;
        event.source = what;
        event.error = error;
        report(std::move(event));
    }

private:
    bool prepare_copy(platform::CopyOutcome& outcome) override {
        if (journal_ == nullptr)
            return false;
        outcome.temp_prefix = journal_->temp_prefix();
        outcome.stage = !outcome.temp_prefix.empty();
        return true;
    }
    void on_file_copied(const std::string& source, const std::string& destination,
                        const platform::CopyOutcome& outcome, const std::string& hash) override {
        Event event;
        event.type = EventType::file_copied;
        event.source = source;
        event.destination = destination;
        event.bytes = outcome.bytes;
        event.created = outcome.created;
        event.hash = hash;
        event.staged = outcome.staged;
        event.staged_target = outcome.staged_target;
        event.link = outcome.link;
        if (journal_ != nullptr && !hash.empty())
            stamp_copy(destination, outcome, event);
        if (outcome.kept)
            event.kept = outcome.keep_as;
        report(std::move(event));
        if (outcome.keep_error != 0) {
            Event warning;
            warning.type = EventType::warning;
            warning.source = destination;
            warning.text = "the old " + destination + " could not be kept for an undo: " +
                           system_.error_text(outcome.keep_error);
            report(std::move(warning));
        }
    }
    std::string keep_name(const std::string& destination) override {
        return keep_store_ != nullptr ? keep_store_->name_for(destination) : std::string();
    }
    void on_file_skipped(const std::string& source, const std::string& destination,
                         std::uint64_t bytes, const ContentNote& note) override {
        Event event;
        event.type = EventType::file_skipped;
        event.source = source;
        event.destination = destination;
        event.bytes = bytes;
        event.by_content = true;
        note_content(note, event);
        report(std::move(event));
    }
    /// The stamps of a copy for its record: its source's as the copy opened it, and its own
    /// where it is in place already (a staged copy's is taken once it has its name).
    void stamp_copy(const std::string& destination, const platform::CopyOutcome& outcome,
                    Event& event) const {
        if (outcome.copy_link)
            return;
        if (outcome.source_stamped)
            event.source_stamp = settled_stamp_text(outcome.source_stamp);
        platform::FileStamp placed;
        if (outcome.staged.empty() && system_.stamp_file(destination, placed) &&
            placed.size == outcome.bytes)
            event.stamp = stamp_text(placed);
    }

public:
    /// Puts what a comparison learnt of a skipped file into its event.
    static void note_content(const ContentNote& note, Event& event) {
        if (!note.learnt)
            return;
        event.hash = note.hash;
        event.stamp = note.stamp;
        event.source_stamp = note.source_stamp;
    }

private:
    void on_folder_created(const std::string& path) override {
        Event event;
        event.type = EventType::folder_created;
        event.destination = path;
        report(std::move(event));
    }

    platform::Platform& system_;
    CFileOpEngine& engine_;
    const platform::StopToken& stop_;
    EventSink& sink_;
    CopyObserver* previous_observer_;
    const platform::StopToken* previous_stop_;
    const CTask* task_ = nullptr;
    std::shared_ptr<const TaskLabel> label_;
    KeepStore* keep_store_ = nullptr;
    BackupListener* backup_listener_ = nullptr;
    InUsePolicy in_use_;
    Journal* journal_ = nullptr;
};

/// A small event with one or two paths, for the many steps that need no more.
inline Event path_event(EventType type, std::string destination, std::string source = {}) {
    Event event;
    event.type = type;
    event.destination = std::move(destination);
    event.source = std::move(source);
    return event;
}

}  // namespace exec

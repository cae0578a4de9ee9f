#pragma once

// What a run tells the world: one typed event per step, in the order the steps happen. The
// console's log lines are one rendering of these events (console_log.h), the JSON report another
// (json_report.h); a front end may add its own (a log pane, a progress line, a manifest).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CTask;

namespace exec {

struct HolderReport;

/// A destination of its source's bytes given its source's attributes (permission bits on POSIX,
/// the read-only attribute on Windows) and modification time: what it had, what it has now.
struct AttributeChange {
    std::uint32_t old_attributes = 0;
    std::int64_t old_modified = 0;  // in the platform's own units (FileStamp::modified)
    std::uint32_t new_attributes = 0;
    std::int64_t new_modified = 0;
};

enum class EventType {
    run_started,          // the run begins
    run_finished,         // the run has ended: `summary` says how
    task_started,         // a task that runs (enabled) begins, before its sub-tasks
    task_finished,        // ... and has ended: `status`, `elapsed`, `failed_steps`
    task_skipped,         // a disabled task: neither it nor anything below it runs
    files_entry,          // a copy files task starts an entry: `source` (as written) into `folder`
    folder_copy_started,  // a copy folder task starts: `source` into `folder`
    copy_started,         // a copy of `source` to `destination` (in `folder`) is tried
    copy_done,            // ... it succeeded
    copy_failed,          // ... it failed: `error` (the engine's text), `in_use`
    file_copied,          // a file was written: `source` to `destination`, `bytes`, `created`
                          // (no file was there); a folder entry gives one per file of its tree
    file_skipped,         // `destination` (`bytes` long) was left alone: it equals `source`,
                          // by content when `by_content`; `folder` is set for a file that has
                          // lines of its own, empty for one of a folder entry copied as a whole
    folder_created,       // the run made the folder `destination`
    read_only_found,      // `destination` is read-only and is made writable
    read_only_cleared,    // ... it is writable now
    read_only_failed,     // ... it could not be made writable: `error`
    backup_started,       // `destination` is in use and is moved aside
    moved_to_backup,      // ... `source` now bears the name `backup`
    rename_failed,        // a move of `source` to `destination` failed: `error`
    entry_failed,         // a copy files entry `source` could not be put into `folder`: `error`
    command_started,      // a program (`program`, `arguments`) or a shell command (`command`)
                          // starts in `working_folder`
    command_output,       // ... it wrote the line `text` (its output and errors, one pipe)
    command_exited,       // ... it ended with `code`
    command_not_started,  // ... it could not be started: `error`
    command_done,         // the task's line after a program or a command
    question_asked,       // a notification asks `text`
    question_answered,    // ... and was answered `answer`
    warning,              // a problem the run goes on after: `text`
    step_failed,          // a step of the run failed: `source` names what, `error` why
    run_stopped,          // the stop token asked the run to stop: `code` is the signal, if any
    copy_finished,        // the copy of `source` to `destination` has ended for good: `result`,
                          // the `backup` that a file in use was moved to, the `error` of a failure
    // The steps of an undo (and of the retention of backups).
    restore_started,     // `destination` is given back its old content from `source`
    file_removed,        // `destination`, which the undone run made, is gone; `kept` holds it
    remove_failed,       // ... it could not be removed: `error`
    folder_removed,      // the folder `destination`, which the undone run made, is gone
    file_moved,          // `source` bears its old name `destination` again
    read_only_set,       // `destination` is read-only again, as it was before the run
    undo_refused,        // `destination` is left alone: `error` says why
    command_not_undone,  // a program or command of the undone run: `code` is how it ended
    backup_removed,      // an old backup `destination` was removed to keep the newest ones
    // A destination in use, before it is moved to backup.
    holders_found,     // `destination` is in use by `holders` (a copy_failed with `in_use` before)
    in_use_waiting,    // the copy waits at most `code` seconds for `destination` to be free
    in_use_wait_over,  // ... the wait is over: still `in_use` after `code` seconds, or free
    in_use_answered,   // the operator answered `text` ("Retry", "Continue", "Stop") for it
    // A new type goes here, before the end of the list, and kEventTypeCount names it.
};
/// How many types there are: one more than the last one's value. A test checks that it is.
constexpr std::size_t kEventTypeCount = static_cast<std::size_t>(EventType::in_use_answered) + 1;

/// How a copy that is put in place ended (copy_finished).
enum class CopyResult {
    none,
    new_file,            // no file of that name was there
    replaced,            // an old file was replaced
    replaced_read_only,  // ... a read-only one, made writable first
    in_use,              // the old file was in use and was moved to `backup` first
    folder,              // the source is a folder: its files have file_copied events of their own
    unchanged,           // the destination equals the source and was left alone
    same_file,           // failed: source and destination are one file
    missing_source,      // failed: the source is not there
    failed,              // failed for another reason: `error`
};
/// The name the report and the documentation use ("replace_read_only").
const char* copy_result_name(CopyResult result);

/// The name the report and the documentation use for a type ("file_copied").
const char* event_name(EventType type);

/// How a task ended.
enum class TaskStatus {
    done,         // it ran and every step went well
    failed,       // it ran, and some step of it (or below it) failed
    answered_no,  // a notification in or below it was answered No: the run ends
    stopped,      // the run was asked to stop before it was done
    skipped,      // disabled
};
const char* status_name(TaskStatus status);

struct RunSummary;
/// How a run (or an undo) ended, as the report and the manifest name it: "stopped",
/// "answered_no", "failed_steps" or "done".
const char* result_name(const RunSummary& summary);

/// One failed step, for the summary at the end.
struct FailedStep {
    std::string task;   // the task's name
    std::string what;   // the path or command that failed
    std::string error;  // why
};

/// What a run did, at its end.
struct RunSummary {
    bool answered_no = false;  // "Error :(": a notification was answered No
    bool stopped = false;      // the stop token ended it
    int signal = 0;            // the signal that stopped it, if any
    std::uint64_t files_copied = 0;
    std::uint64_t files_created = 0;
    std::uint64_t files_skipped = 0;
    std::uint64_t bytes_copied = 0;
    std::uint64_t backups = 0;
    std::uint64_t commands = 0;
    std::uint64_t failed_step_count = 0;
    /// The first failed steps (kMaxListedSteps at most); failed_step_count counts them all.
    std::vector<FailedStep> failed_steps;
    double elapsed = 0;  // seconds

    static constexpr std::size_t kMaxListedSteps = 100;
};

/// The task an event belongs to, as it was when the task began: shared by all its events.
struct TaskLabel {
    std::string name;
    /// Where the task stands in the tree: "main", "main.0001", ... (its section when saved).
    std::string section;
};

struct Event {
    EventType type = EventType::warning;
    /// The task whose work this is; null for the run's own events. Valid while the run goes.
    const CTask* task = nullptr;
    /// The task's name and place; null for the run's own events.
    std::shared_ptr<const TaskLabel> label;
    const std::string& task_name() const { return label ? label->name : kNoText; }
    const std::string& section() const { return label ? label->section : kNoText; }
    std::chrono::system_clock::time_point time;

    std::string source;         // a file or folder copied, a path moved, what failed
    std::string destination;    // where a copy goes, a file made writable, a folder made
    std::string folder;         // the folder a copy goes into
    std::string backup;         // the name a file in use was moved to
    std::string kept;           // where a replaced or removed file is kept for undo
    std::string hash;           // file_copied: ContentHash of the bytes written, when hashed
    std::string staged;         // file_copied: the name the copy waits under to be put in place
    std::string staged_target;  // file_copied: the file it is to become (a link resolved)
    std::string link;           // file_copied, copy_finished: the text of a link copied as a link
    std::string program;        // a program started
    std::string command;        // the command line or shell command
    std::vector<std::string> arguments;  // a program's words as passed
    std::string working_folder;
    std::string text;   // the line as logged (commands), a question, a warning
    std::string error;  // the reason of a failure
    /// file_copied, file_skipped: the file's stamp (stamp_text) once in place, when known then;
    /// its source's (settled_stamp_text), when it can vouch for the source. A file_skipped
    /// with a stamp tells a content the run learnt (`hash`), for its record.
    std::string stamp;
    std::string source_stamp;
    std::uint64_t bytes = 0;
    int code = 0;             // a program's exit code; the signal of a stop
    bool created = false;     // file_copied: no file of that name was there before
    bool in_use = false;      // copy_failed: the destination is in use
    bool answer = false;      // question_answered: Yes
    bool shell = false;       // command_*: a command of the system's interpreter, not a program
    bool by_content = false;  // file_skipped: the contents were compared, not size and time
    CopyResult result = CopyResult::none;  // copy_finished
    /// holders_found, and copy_finished of a destination that was found in use.
    std::shared_ptr<const HolderReport> holders;
    /// file_skipped, copy_finished: the bytes were the same, and only the attributes and time
    /// were given (in an undo: given back).
    std::shared_ptr<const AttributeChange> attributes;
    TaskStatus status = TaskStatus::done;
    double elapsed = 0;                         // task_finished: seconds since its task_started
    std::uint64_t failed_steps = 0;             // task_finished: failed steps in it and below it
    std::shared_ptr<const RunSummary> summary;  // run_finished

private:
    static const std::string kNoText;
};

/// Receives the events of a run, on the thread that runs it.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void on_event(const Event& event) = 0;
};

/// Counts what a run (or an undo) did into its summary, and hands every event on to `next`.
class SummaryCounter : public EventSink {
public:
    explicit SummaryCounter(EventSink& next) : next_(next) {}
    void on_event(const Event& event) override;

    RunSummary summary;

private:
    EventSink& next_;
};

/// Hands every event to several sinks, in their order.
class EventFanOut : public EventSink {
public:
    void add(EventSink& sink) { sinks_.push_back(&sink); }
    void on_event(const Event& event) override {
        for (EventSink* sink : sinks_)
            sink->on_event(event);
    }

private:
    std::vector<EventSink*> sinks_;
};

}  // namespace exec

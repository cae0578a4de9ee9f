#pragma once

// The run of a task tree. A Runner is handed everything it uses: the system it acts on, the file
// engine, how a question is answered, the stop token and the sink of its events. It consults no
// global, so a test builds its own with a double of the system and a recording sink.
//
// The run contract: a disabled task is skipped with its whole branch, except a notification,
// which asks its question all the same; sub-tasks run in ascending priority before their
// parent's own work; a notification answered No stops the run there, and every ancestor returns
// false in turn, skipping its own work; problems inside a task's own work are failed steps that
// are reported and never stop the run. A stop request ends the run at the next safe point
// (between files, commands and tasks) as a No would, and no later task runs. A run of a tree runs
// the sub-tasks of its top task, whatever the top task's kind: the top task's own work is never
// done.

#include <functional>
#include <string>
#include <utility>

#include "exec/events.h"
#include "exec/file_op_engine.h"
#include "exec/run_context.h"
#include "exec/run_frame.h"
#include "platform/platform.h"
#include "platform/stop_token.h"
#include "tasks/upd_task.h"

namespace exec {

/// The warning of a batch task whose command names a macro (and so runs once per listed file)
/// but whose file list is empty.
constexpr char kNothingToRun[] =
    "the file list is empty: a command with \"$\" runs once per file, so nothing ran";

/// Answers a notification's question: true for Yes. Called on the thread that runs the tree.
using QuestionCallback = std::function<bool(const std::string& text)>;

class Runner : private TaskVisitor {
public:
    Runner(platform::Platform& system, CFileOpEngine& engine, QuestionCallback ask,
           const platform::StopToken& stop, EventSink& sink);
    ~Runner() override;
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    /// Keeps every file that a copy replaces in `store`, for an undo (nullptr: none is kept).
    void set_keep_store(KeepStore* store) { context_.set_keep_store(store); }
    /// What a copy does with a destination in use (by default: backup).
    void set_in_use_policy(InUsePolicy policy) { context_.set_in_use_policy(std::move(policy)); }
    /// Tells `listener` of every file moved to backup (nullptr: nobody).
    void set_backup_listener(BackupListener* listener) { context_.set_backup_listener(listener); }
    /// Records every change in `journal` ahead of it, and stages the copies of each copy task
    /// to put them in place at its end (nullptr: copies are put in place at once). A journal
    /// that can no longer be written stops the run at its next safe point.
    void set_journal(Journal* journal) { context_.set_journal(journal); }

    /// Runs the tree below `root` (the run driver of the top task, of whatever kind: its own
    /// work is not done, a top notification asks nothing) and tells how it ended.
    RunSummary run(CTask& root);

    /// How many threads copy the files of a copy task (1: one file after the other; the
    /// default is default_copy_jobs()). A platform that does not allow parallel copies is
    /// copied on one thread whatever this says. The events come out the same either way.
    void set_copy_jobs(unsigned jobs) { copy_jobs_ = jobs; }

    /// The run driver: nothing when `task` is disabled, else its sub-tasks in ascending priority
    /// until one returns false. The tree is not reordered.
    bool run_sub_tasks(CTask& task);
    /// One task's run: true lets the run go on.
    bool run_task(CTask& task);

private:
    bool visit(CTaskRoot& task) override;
    bool visit(CTaskCopyFiles& task) override;
    bool visit(CTaskCopyFolder& task) override;
    bool visit(CTaskDelete& task) override;
    bool visit(CTaskExecute& task) override;
    bool visit(CTaskBatchExecute& task) override;
    bool visit(CTaskNotification& task) override;

    /// The contract of the kinds with work of their own: disabled means nothing at all, a
    /// failing sub-task means no own work, and the own work never stops the run (a stop
    /// request does).
    template <typename Work>
    bool run_with_work(CTask& task, Work work);
    void copy_files_work(CTaskCopyFiles& task);
    void copy_folder_work(CTaskCopyFolder& task);
    void execute_work(CTaskExecute& task);
    void batch_execute_work(CTaskBatchExecute& task);
    void run_command(const std::string& command, const std::string& working_folder);
    /// Where the lines a started program writes go: command_output events.
    platform::Platform::OutputLines command_output();
    void make_copies_durable();
    /// The threads for the files of a copy task.
    unsigned copy_jobs() const;
    /// The way back to the start folder is lost: the run stops, as every relative path after
    /// this would be taken from another folder.
    void lost_start_folder(const std::string& why);
    /// Tells once that the run stops; true when a stop was asked.
    bool stopping();
    void emit_simple(EventType type, std::string text = {});

    platform::Platform& system_;
    QuestionCallback ask_;
    const platform::StopToken& stop_;
    RunFrame frame_;
    RunContext& context_;
    unsigned copy_jobs_;
    bool halted_ = false;
    bool journal_failure_told_ = false;  // stopped by a fault of its own, not by the stop token
};

}  // namespace exec

#pragma once

// A run of the document's tree on a worker thread, so the window stays responsive while files
// are copied and programs waited for. The worker runs a copy of the tree, made when the run
// starts (the editor may open a branch meanwhile, and a run sorts the sub-task lists it runs),
// writes the console's lines as dravel-run does, and hands the GUI thread what it needs in
// batches: the log lines, the state of each task, the progress. A question is shown by the GUI
// thread while the worker waits for the answer.

#include <QObject>
#include <QString>
#include <QVector>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "editor/log_pane.h"
#include "exec/events.h"
#include "exec/in_use.h"
#include "exec/manifest.h"
#include "exec/retention.h"
#include "exec/run_assembly.h"
#include "exec/run_record.h"
#include "exec/run_store.h"
#include "platform/stop_token.h"
#include "tasks/upd_task.h"
#include "ui/pictures.h"

class QTimer;

namespace platform {
class Platform;
}
namespace exec {
class RunLock;
}

/// A task's state changed: `task` is the document's task.
struct TaskMarkChange {
    const CTask* task = nullptr;
    RunMark mark = RunMark::none;
    double elapsed = 0;              // seconds, once it has ended
    std::uint64_t failed_steps = 0;  // in it and below it
    bool answered_no = false;        // stopped because a question in it was answered No
};

/// Where the run is: its current task, what it copied, how long it has taken.
struct RunProgress {
    QString task;
    QString file;  // the destination being copied, empty between copies
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;  // counted while each file is copied, not only once it is done
    double elapsed = 0;       // seconds
    bool stopping = false;
};

/// The folder of the editor's run logs, beside the runs folder of the manifests in the user's
/// state folder: $XDG_STATE_HOME/dravel/logs (~/.local/state/dravel/logs without it); on Windows
/// Dravel\logs in the local application data.
QString RunLogFolder();

/// The log file of one run: its narrow path and its first line.
struct RunLog {
    std::string path;
    std::string header;
};
/// Names the log file of a run of `task_file` (empty: untitled) that begins now, and makes its
/// folder; the path is empty when the folder cannot be made.
RunLog OpenRunLog(const QString& task_file);

/// Opens the record of a run or an undo in the runs folder (exec::RunRecord::open), named after
/// `label`; a failure is told in the editor's words in `error`, and what runs that were cut off
/// left staged is removed once it is open.
bool OpenRunRecord(exec::RunRecord& record, platform::Platform& system, const std::string& label,
                   exec::ManifestHeader header, std::string& error);

/// The newest run of `task_file` (empty: of an untitled tree) in the runs folder that is no
/// undo, read back; false, with the reason in `error`, when there is none.
bool LastRunOf(platform::Platform& system, const std::string& task_file,
               exec::ManifestFile& manifest, std::string& error);

class RunSession : public QObject {
    Q_OBJECT
public:
    /// Asks a notification's question on the GUI thread: true for Yes.
    using Ask = std::function<bool(const QString& question)>;
    /// Asks on the GUI thread what to do with a destination in use; `text` names it and its
    /// holders.
    using AskInUse = std::function<exec::InUseAnswer(const QString& text)>;
    enum class Kind { run, preview, undo };

    /// A session on `system`; `number` tells its log lines from older ones. The log lines and
    /// marks name the document's tasks, which the caller keeps or forgets.
    RunSession(platform::Platform& system, Ask ask, int number, QObject* parent = nullptr);
    /// A session that still runs is stopped, any open question answered No, and waited for.
    ~RunSession() override;
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    /// Runs `root`: the console's lines also go to `log` (after its first line); every change
    /// is recorded in `record` (nullptr: none).
    void StartRun(CTask& root, const RunLog& log, std::unique_ptr<exec::RunRecord> record);
    /// Runs one branch of the document's tree as a run of a tree that holds only it: the
    /// branch's own work is done too, after its sub-tasks; the rest of the tree is left alone,
    /// and whether its parents are switched off does not matter. `root` names the run's top.
    void StartBranchRun(const CTask& root, CTask& branch, const RunLog& log,
                        std::unique_ptr<exec::RunRecord> record);
    /// The dry run of `root`: the plan's lines instead of the log's, on a system that only looks
    /// and records; questions are taken as Yes, nothing is started, nothing changes, no task is
    /// marked.
    void StartPreview(CTask& root);
    /// Undoes the records of `manifest` but those in `done`, newest first, recording its own
    /// changes in `record`.
    void StartUndo(exec::ManifestFile manifest, std::set<std::uint64_t> done, const RunLog& log,
                   std::unique_ptr<exec::RunRecord> record);

    /// Asks before a run moves a destination in use to backup (unset: it is moved, unasked). A
    /// Stop stops the run; a preview never asks.
    void SetAskInUse(AskInUse ask) { ask_in_use_ = std::move(ask); }
    /// After each run and undo, only the newest `runs` runs of the runs folder keep the files
    /// they replaced (0: all keep them), as dravel-run prunes it; each folder removed is told in
    /// the log pane.
    void SetKeepCopies(std::size_t runs) { keep_copies_ = runs; }
    /// Asks the run to stop at its next safe point: the file being copied is abandoned whole.
    void Stop();
    Kind GetKind() const { return kind_; }
    bool IsRunning() const { return running_; }
    /// How the run ended; meaningful once Finished was emitted.
    const exec::RunSummary& Summary() const { return summary_; }
    /// The document's tasks that ran (whose sub-task lists the run put in priority order).
    const std::vector<CTask*>& RanTasks() const { return ran_; }

    struct Originals;

signals:
    void LinesAdded(const QVector<LogLine>& lines);
    void MarksChanged(const QVector<TaskMarkChange>& marks);
    void ProgressChanged(const RunProgress& progress);
    /// The worker has ended; Summary() tells how the run went.
    void Finished();

private:
    class Sink;
    struct Shared;
    struct Job;

    void PrepareCopy(CTask& root);
    void PrepareBranchCopy(const CTask& root, CTask& branch);
    void Launch(std::unique_ptr<Job> job);
    void Work(Job& job);
    /// The run's settings: what the job is, and how its questions are asked.
    exec::RunSettings Settings(const Job& job);
    /// Waits until no other run writes into the folders of the job (false: stopped meanwhile,
    /// or the locks cannot be taken; the log pane says why).
    bool LockFolders(Job& job, exec::RunLock& lock);
    /// Prunes the keep folders of older runs; what goes is told as the log's lines are.
    void PruneKeepCopies(const std::function<void(const std::string&)>& log_line);
    bool AskFromWorker(const std::string& question);
    /// Runs `ask` on the GUI thread while the worker waits; -1 when the session ends first.
    int AskOnGui(const std::function<int()>& ask);
    /// The run's policy for a destination in use, as asked.
    exec::InUsePolicy InUsePolicy();
    /// Takes what the worker has handed over, on the GUI thread.
    void Drain();

    platform::Platform& system_;
    Ask ask_;
    AskInUse ask_in_use_;
    std::size_t keep_copies_ = exec::kDefaultKeptRuns;
    int number_;
    Kind kind_ = Kind::run;
    platform::StopToken stop_;
    std::unique_ptr<Shared> shared_;
    std::unique_ptr<Job> job_;  // what the worker does, handed to it
    TaskPtr copy_;
    std::unique_ptr<Originals> originals_;
    std::thread worker_;
    QTimer* timer_ = nullptr;
    bool running_ = false;
    exec::RunSummary summary_;
    std::vector<CTask*> ran_;
    RunProgress progress_;
    std::chrono::steady_clock::time_point started_;
    long second_told_ = -1;
    std::uint64_t bytes_told_ = 0;
};

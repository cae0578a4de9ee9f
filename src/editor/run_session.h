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
#include <string>
#include <thread>
#include <vector>

#include "editor/log_pane.h"
#include "exec/events.h"
#include "platform/stop_token.h"
#include "tasks/upd_task.h"
#include "ui/pictures.h"

class QTimer;

namespace platform {
class Platform;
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
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    double elapsed = 0;  // seconds
    bool stopping = false;
};

/// The folder of the editor's run logs: $XDG_STATE_HOME/dravel/logs (~/.local/state/dravel/logs
/// without it); on Windows Dravel\logs in the local application data.
QString RunLogFolder();

/// The log file of one run: its narrow path and its first line.
struct RunLog {
    std::string path;
    std::string header;
};
/// Names the log file of a run of `task_file` (empty: untitled) that begins now, and makes its
/// folder; the path is empty when the folder cannot be made.
RunLog OpenRunLog(const QString& task_file);

class RunSession : public QObject {
    Q_OBJECT
public:
    /// Asks a notification's question on the GUI thread: true for Yes.
    using Ask = std::function<bool(const QString& question)>;

    /// A run of `root` on `system`; `number` tells this run's log lines from older ones. The
    /// log lines and marks name `root`'s tasks, which the caller keeps or forgets.
    RunSession(CTask& root, platform::Platform& system, Ask ask, int number,
               QObject* parent = nullptr);
    /// A session that still runs is stopped, any open question answered No, and waited for.
    ~RunSession() override;
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    /// Starts the worker; the console's lines are also appended to `log_file` (the narrow path
    /// of a file; empty for none) after the line `header`.
    void Start(const std::string& log_file, const std::string& header = {});
    /// Asks the run to stop at its next safe point: the file being copied is abandoned whole.
    void Stop();
    bool IsRunning() const { return running_; }
    bool StopRequested() const { return stop_.stop_requested(); }
    int Number() const { return number_; }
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

    void Work(const std::string& log_file, const std::string& header);
    bool AskFromWorker(const std::string& question);
    /// Takes what the worker has handed over, on the GUI thread.
    void Drain();

    CTask& root_;
    platform::Platform& system_;
    Ask ask_;
    int number_;
    platform::StopToken stop_;
    std::unique_ptr<Shared> shared_;
    TaskPtr copy_;  // handed to the worker
    std::unique_ptr<Originals> originals_;
    std::thread worker_;
    QTimer* timer_ = nullptr;
    bool running_ = false;
    exec::RunSummary summary_;
    std::vector<CTask*> ran_;
    RunProgress progress_;
    std::chrono::steady_clock::time_point started_;
    long second_told_ = -1;
};

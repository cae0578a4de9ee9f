#include "editor/run_session.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "core/log.h"
#include "exec/console_log.h"
#include "exec/file_op_engine.h"
#include "exec/output_file.h"
#include "exec/plan_lines.h"
#include "exec/run_assembly.h"
#include "exec/run_lock.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "platform/system_info.h"
#include "ui/narrow_text.h"

// The copy's tasks and the document's, side by side: a copy has its original's sub-tasks in
// the same order.
struct RunSession::Originals : std::unordered_map<const CTask*, CTask*> {};

namespace {

using Clock = std::chrono::steady_clock;

// How often the GUI thread takes what the worker has gathered: often enough for the log to
// look live, seldom enough that a fast copy costs the window nothing.
constexpr int kDrainInterval = 25;  // ms

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The mark of the lines of an event: what the console shows as a warning or an error.
LineMark MarkOf(const exec::Event& event) {
    using exec::EventType;
    switch (event.type) {
        case EventType::copy_failed:
        case EventType::read_only_found:
        case EventType::rename_failed:
        case EventType::warning:
        case EventType::run_stopped:
        case EventType::remove_failed:
        case EventType::undo_refused:
            return LineMark::warning;
        case EventType::read_only_failed:
        case EventType::entry_failed:
        case EventType::command_not_started:
            return LineMark::error;
        case EventType::command_exited:
            return event.code != 0 ? LineMark::error : LineMark::plain;
        case EventType::run_started:
        case EventType::run_finished:
        case EventType::task_started:
        case EventType::task_finished:
        case EventType::task_skipped:
        case EventType::files_entry:
        case EventType::folder_copy_started:
        case EventType::copy_started:
        case EventType::copy_done:
        case EventType::file_copied:
        case EventType::file_skipped:
        case EventType::folder_created:
        case EventType::read_only_cleared:
        case EventType::backup_started:
        case EventType::moved_to_backup:
        case EventType::command_started:
        case EventType::command_output:
        case EventType::command_done:
        case EventType::question_asked:
        case EventType::question_answered:
        case EventType::step_failed:
        case EventType::copy_finished:
        case EventType::restore_started:
        case EventType::file_removed:
        case EventType::folder_removed:
        case EventType::file_moved:
        case EventType::read_only_set:
        case EventType::command_not_undone:
        case EventType::backup_removed:
        case EventType::holders_found:
        case EventType::in_use_waiting:
        case EventType::in_use_wait_over:
        case EventType::in_use_answered:
            break;
    }
    return LineMark::plain;
}

RunMark MarkOf(exec::TaskStatus status) {
    switch (status) {
        case exec::TaskStatus::done:
            return RunMark::done;
        case exec::TaskStatus::failed:
            return RunMark::failed;
        case exec::TaskStatus::answered_no:
        case exec::TaskStatus::stopped:
            return RunMark::stopped;
        case exec::TaskStatus::skipped:
            return RunMark::skipped;
    }
    return RunMark::none;
}

void MapOriginals(const CTask& copy, CTask& original, RunSession::Originals& originals) {
    originals.emplace(&copy, &original);
    const std::size_t count = std::min(copy.sub_task_count(), original.sub_task_count());
    for (std::size_t i = 0; i < count; ++i)
        MapOriginals(*copy.sub_tasks()[i], *original.sub_tasks()[i], originals);
}

}  // namespace

bool OpenRunRecord(exec::RunRecord& record, platform::Platform& system, const std::string& label,
                   exec::ManifestHeader header, std::string& error) {
    if (!record.open(system, std::string(), label, std::move(header), error)) {
        if (record.failure() == exec::RunRecord::Failure::no_runs_folder)
            error = "there is no folder for the manifest of the run (set XDG_STATE_HOME or HOME)";
        else
            error = "cannot write the manifest of the run " + record.path() + ": " + error;
        return false;
    }
    // What runs that were cut off left staged goes first.
    exec::remove_leftovers_of_cut_runs(system, exec::default_runs_folder(), record.path());
    return true;
}

bool LastRunOf(platform::Platform& system, const std::string& task_file,
               exec::ManifestFile& manifest, std::string& error) {
    const std::string folder = exec::default_runs_folder();
    const std::string wanted = platform::path_key(task_file);
    for (const std::string& candidate : exec::manifests_in(system, folder)) {
        exec::ManifestFile read;
        std::string ignored;
        if (!exec::read_manifest(system, candidate, read, ignored) || read.is_undo())
            continue;
        if (platform::path_key(read.header().text("task_file")) != wanted)
            continue;
        manifest = std::move(read);
        return true;
    }
    error = task_file.empty() ? "there is no run of an untitled tree to undo"
                              : "there is no run of " + task_file + " to undo";
    return false;
}

// What the worker does: a run of the copy, its plan, or an undo.
struct RunSession::Job {
    Kind kind = Kind::run;
    RunLog log;
    std::unique_ptr<exec::RunRecord> record;
    exec::ManifestFile manifest;   // undo
    std::set<std::uint64_t> done;  // undo: the records undone already
};

// What the worker hands over, under one lock.
struct RunSession::Shared {
    std::mutex mutex;
    std::condition_variable answered;
    QVector<LogLine> lines;
    QVector<TaskMarkChange> marks;
    RunProgress progress;
    bool progress_changed = false;
    std::vector<CTask*> ran;
    bool finished = false;
    exec::RunSummary summary;
    TaskPtr copy;  // the tree the worker ran, freed on the GUI thread with the session
    // A question waits for the GUI thread's answer, or for the session to end.
    bool has_answer = false;
    int answer = 0;
    bool cancelled = false;
};

// The events of the run, turned on the worker into what the window shows.
class RunSession::Sink : public exec::EventSink, private exec::LineSink {
public:
    /// `plan`: the lines are those of a dry run's plan, and no task is marked.
    Sink(Shared& shared, const RunSession::Originals& originals, int number, bool plan)
        : shared_(shared), originals_(originals), number_(number) {
        if (plan)
            plan_.reset(new exec::PlanLines(static_cast<exec::LineSink&>(*this)));
    }

    void on_event(const exec::Event& event) override {
        mark_ = plan_ ? LineMark::plain : MarkOf(event);
        task_ = Original(event.task);
        std::lock_guard<std::mutex> lock(shared_.mutex);
        if (plan_)
            plan_->on_event(event);
        else
            exec::render_lines(event, *this);
        if (!plan_)
            TellQuestion(event);
        Track(event);
    }

private:
    void line(const std::string& text) override {
        LineMark mark = mark_;
        // A plan's failures and warnings are marked by their words.
        if (plan_ && (text.rfind("fail ", 0) == 0 || text.rfind("copy failed", 0) == 0 ||
                      text.rfind("refuse ", 0) == 0))
            mark = LineMark::error;
        else if (plan_ && text.rfind("warning ", 0) == 0)
            mark = LineMark::warning;
        shared_.lines.push_back({FromNarrow(text), mark, task_, number_});
    }

    // The console has no line for a question or its answer (they are asked in a box): the
    // pane shows both, so that its log tells what was decided.
    void TellQuestion(const exec::Event& event) {
        const QString task = FromNarrow(event.task_name());
        if (event.type == exec::EventType::question_asked)
            shared_.lines.push_back(
                {QStringLiteral("[%1]:Asked: %2").arg(task, FromNarrow(event.text)), LineMark::note,
                 task_, number_});
        else if (event.type == exec::EventType::question_answered)
            shared_.lines.push_back(
                {QStringLiteral("[%1]:Answered %2")
                     .arg(task, event.answer ? QStringLiteral("Yes") : QStringLiteral("No")),
                 event.answer ? LineMark::note : LineMark::warning, task_, number_});
    }

    CTask* Original(const CTask* copy) const {
        const auto found = originals_.find(copy);
        return found == originals_.end() ? nullptr : found->second;
    }

    void Track(const exec::Event& event) {
        using exec::EventType;
        RunProgress& progress = shared_.progress;
        switch (event.type) {
            case EventType::task_started:
                names_.push_back(FromNarrow(event.task_name()));
                progress.task = names_.back();
                shared_.progress_changed = true;
                if (task_ != nullptr && !plan_) {
                    shared_.ran.push_back(task_);
                    shared_.marks.push_back({task_, RunMark::running});
                }
                break;
            case EventType::task_finished:
                if (!names_.empty())
                    names_.pop_back();
                progress.task = names_.empty() ? QString() : names_.back();
                shared_.progress_changed = true;
                if (task_ != nullptr && !plan_)
                    shared_.marks.push_back({task_, MarkOf(event.status), event.elapsed,
                                             event.failed_steps,
                                             event.status == exec::TaskStatus::answered_no});
                break;
            case EventType::task_skipped:
                if (task_ != nullptr && !plan_)
                    shared_.marks.push_back({task_, RunMark::skipped});
                break;
            case EventType::copy_started:
                progress.file = FromNarrow(event.destination);
                shared_.progress_changed = true;
                break;
            case EventType::copy_finished:
                progress.file.clear();
                shared_.progress_changed = true;
                break;
            case EventType::file_copied:
                ++progress.files;
                progress.bytes += event.bytes;
                shared_.progress_changed = true;
                break;
            case EventType::run_stopped:
                progress.stopping = true;
                shared_.progress_changed = true;
                break;
            case EventType::run_started:
            case EventType::run_finished:
            case EventType::files_entry:
            case EventType::folder_copy_started:
            case EventType::copy_done:
            case EventType::copy_failed:
            case EventType::file_skipped:
            case EventType::folder_created:
            case EventType::read_only_found:
            case EventType::read_only_cleared:
            case EventType::read_only_failed:
            case EventType::backup_started:
            case EventType::moved_to_backup:
            case EventType::rename_failed:
            case EventType::entry_failed:
            case EventType::command_started:
            case EventType::command_output:
            case EventType::command_exited:
            case EventType::command_not_started:
            case EventType::command_done:
            case EventType::question_asked:
            case EventType::question_answered:
            case EventType::warning:
            case EventType::step_failed:
            case EventType::restore_started:
            case EventType::file_removed:
            case EventType::remove_failed:
            case EventType::folder_removed:
            case EventType::file_moved:
            case EventType::read_only_set:
            case EventType::undo_refused:
            case EventType::command_not_undone:
            case EventType::backup_removed:
            case EventType::holders_found:
            case EventType::in_use_waiting:
            case EventType::in_use_wait_over:
            case EventType::in_use_answered:
                break;
        }
    }

    Shared& shared_;
    const RunSession::Originals& originals_;
    int number_;
    LineMark mark_ = LineMark::plain;
    CTask* task_ = nullptr;
    std::vector<QString> names_;  // the tasks begun and not ended, innermost last
    std::unique_ptr<exec::PlanLines> plan_;
};

RunSession::RunSession(platform::Platform& system, Ask ask, int number, QObject* parent)
    : QObject(parent),
      system_(system),
      ask_(std::move(ask)),
      number_(number),
      shared_(std::make_unique<Shared>()) {}

RunSession::~RunSession() {
    if (worker_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->cancelled = true;
        }
        stop_.request();
        shared_->answered.notify_all();
        worker_.join();
    }
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->copy.reset();
    job_.reset();
}

QString RunLogFolder() {
    // Beside the runs folder of the manifests, in the user's state folder.
    const QString state = FromNarrow(platform::state_folder());
#ifdef _WIN32
    return QDir::toNativeSeparators(state + QStringLiteral("/Dravel/logs"));
#else
    return state + QStringLiteral("/dravel/logs");
#endif
}

RunLog OpenRunLog(const QString& task_file) {
    RunLog log;
    const QString folder = RunLogFolder();
    if (!QDir().mkpath(folder))
        return log;
    const QDateTime now = QDateTime::currentDateTime();
    const QString name =
        task_file.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(task_file).completeBaseName();
    QString file = QStringLiteral("%1/%2-%3.log")
                       .arg(folder, now.toString(QStringLiteral("yyyyMMdd-HHmmss")), name);
    // Two runs in one second get a file each.
    for (int n = 2; QFileInfo::exists(file); ++n)
        file = QStringLiteral("%1/%2-%3-%4.log")
                   .arg(folder, now.toString(QStringLiteral("yyyyMMdd-HHmmss")), name)
                   .arg(n);
    log.path = ToNarrow(QDir::toNativeSeparators(file));
    log.header = "--- " +
                 ToNarrow(now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) +
                          now.timeZoneAbbreviation()) +
                 ": dravel " + (task_file.isEmpty() ? "Untitled" : ToNarrow(task_file)) +
                 ", user " + platform::user_name() + ", working folder " +
                 ToNarrow(QDir::toNativeSeparators(QDir::currentPath()));
    return log;
}

void RunSession::PrepareCopy(CTask& root) {
    // The worker runs a copy, made here, so that it never reads the document's tree while the
    // GUI thread shows it.
    copy_ = root.make_copy(false);
    originals_ = std::make_unique<Originals>();
    if (copy_ != nullptr)
        MapOriginals(*copy_, root, *originals_);
}

void RunSession::PrepareBranchCopy(const CTask& root, CTask& branch) {
    // A top of the run's own, named as the document's, above a copy of the branch: a run does
    // the work of every task below its top. The top stands for no task of the document, so it
    // is not marked, and its sub-task list (the branch alone) is not the document's to sort.
    copy_ = create_task(TaskKind::root);
    copy_->set_name(root.get_name());
    CTask* copy = copy_->add_sub_task(branch.make_copy(false));
    originals_ = std::make_unique<Originals>();
    MapOriginals(*copy, branch, *originals_);
}

void RunSession::StartBranchRun(const CTask& root, CTask& branch, const RunLog& log,
                                std::unique_ptr<exec::RunRecord> record) {
    auto job = std::make_unique<Job>();
    job->kind = Kind::run;
    job->log = log;
    job->record = std::move(record);
    PrepareBranchCopy(root, branch);
    Launch(std::move(job));
}

void RunSession::StartRun(CTask& root, const RunLog& log, std::unique_ptr<exec::RunRecord> record) {
    auto job = std::make_unique<Job>();
    job->kind = Kind::run;
    job->log = log;
    job->record = std::move(record);
    PrepareCopy(root);
    Launch(std::move(job));
}

void RunSession::StartPreview(CTask& root) {
    auto job = std::make_unique<Job>();
    job->kind = Kind::preview;
    PrepareCopy(root);
    Launch(std::move(job));
}

void RunSession::StartUndo(exec::ManifestFile manifest, std::set<std::uint64_t> done,
                           const RunLog& log, std::unique_ptr<exec::RunRecord> record) {
    auto job = std::make_unique<Job>();
    job->kind = Kind::undo;
    job->log = log;
    job->record = std::move(record);
    job->manifest = std::move(manifest);
    job->done = std::move(done);
    originals_ = std::make_unique<Originals>();
    Launch(std::move(job));
}

void RunSession::Launch(std::unique_ptr<Job> job) {
    if (running_)
        return;
    kind_ = job->kind;
    job_ = std::move(job);
    running_ = true;
    started_ = Clock::now();
    timer_ = new QTimer(this);
    timer_->setInterval(kDrainInterval);
    connect(timer_, &QTimer::timeout, this, &RunSession::Drain);
    timer_->start();
    worker_ = std::thread([this] { Work(*job_); });
}

void RunSession::Stop() {
    if (!running_)
        return;
    stop_.request();
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->progress.stopping = true;
    shared_->progress_changed = true;
}

void RunSession::Work(Job& job) {
    // The run's log file, through the platform as dravel-run's: the lines wait for the ends of
    // the tasks (the console's flushes), as the pane's do.
    exec::FileLines file_lines(system_, false);
    bool has_file = false;
    if (!job.log.path.empty()) {
        std::string ignored;
        has_file = file_lines.open(job.log.path, ignored);
        if (!has_file) {
            const std::string why = system_.error_text(system_.last_error());
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->lines.push_back({QStringLiteral("The log cannot be written to %1: %2")
                                          .arg(FromNarrow(job.log.path), FromNarrow(why)),
                                      LineMark::warning, nullptr, number_});
        }
    }
    const bool plan = job.kind == Kind::preview;
    // The console gets what dravel-run prints: the log of a run or an undo, a preview's plan.
    exec::ConsoleLines console_lines;
    exec::ConsoleLog console(console_lines);
    if (has_file && !job.log.header.empty())
        file_lines.line(job.log.header);
    exec::ConsoleLog file_log(file_lines);
    Sink sink(*shared_, *originals_, number_, plan);
    // In a preview the plan's lines go where a run's console lines go.
    exec::PlanLines plan_console(console_lines);

    exec::RunLock folders(exec::default_lock_folder());
    exec::RunSummary summary;
    if (!LockFolders(job, folders)) {
        summary.stopped = true;
    } else if (job.kind == Kind::undo || copy_ != nullptr) {
        exec::RunAssembly run(system_, Settings(job), stop_);
        if (!plan)
            run.add(console);
        if (has_file)
            run.add(file_log);
        run.set_record(job.record.get());
        run.add(sink);
        if (plan)
            run.add(plan_console);
        summary = job.kind == Kind::undo ? run.undo(job.manifest, job.done) : run.run(*copy_);
    }
    folders.release();
    if (job.kind != Kind::preview) {
        // The run's own manifest is closed first: it counts among the newest.
        job.record.reset();
        PruneKeepCopies([&file_lines, has_file](const std::string& text) {
            if (has_file)
                file_lines.line(text);
        });
    }
    FlushLog();
    // A log file that lost lines is a failed step of the run, as for dravel-run: what it was to
    // tell is not whole.
    if (has_file && !file_lines.close()) {
        const std::string error = file_lines.failure();
        summary.failed_steps.push_back({"dravel", "the log file", error});
        ++summary.failed_step_count;
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->lines.push_back(
            {QStringLiteral("Warning: the log file is not whole: %1").arg(FromNarrow(error)),
             LineMark::warning, nullptr, number_});
    }
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->finished = true;
        shared_->summary = summary;
        shared_->copy = std::move(copy_);
    }
    QMetaObject::invokeMethod(this, &RunSession::Drain, Qt::QueuedConnection);
}

exec::RunSettings RunSession::Settings(const Job& job) {
    // A preview is the same run on a system that looks at the disk and records instead of
    // acting, and takes every question as answered Yes.
    exec::RunSettings settings;
    settings.dry_run = job.kind == Kind::preview;
    settings.ask = [this](const std::string& text) { return AskFromWorker(text); };
    if (!settings.dry_run && ask_in_use_)
        settings.in_use = InUsePolicy();
    return settings;
}

exec::InUsePolicy RunSession::InUsePolicy() {
    exec::InUsePolicy policy;
    policy.mode = exec::InUseMode::ask;
    policy.ask = [this](const std::string& destination, const exec::HolderReport& holders) {
        const QString text = FromNarrow(exec::in_use_question(destination, holders));
        const int chosen = AskOnGui([this, text] { return static_cast<int>(ask_in_use_(text)); });
        const auto answer =
            chosen < 0 ? exec::InUseAnswer::stop : static_cast<exec::InUseAnswer>(chosen);
        if (answer == exec::InUseAnswer::stop)
            stop_.request();
        return answer;
    };
    return policy;
}

bool RunSession::LockFolders(Job& job, exec::RunLock& lock) {
    // A preview changes nothing and needs no lock.
    if (job.kind == Kind::preview || (job.kind == Kind::run && copy_ == nullptr))
        return true;
    if (job.kind == Kind::undo)
        exec::add_locks_of_undo(lock, job.manifest);
    else
        exec::add_locks_of_run(lock, *copy_, system_.current_folder());
    auto tell = [this](const QString& text, LineMark mark) {
        std::lock_guard<std::mutex> guard(shared_->mutex);
        shared_->lines.push_back({text, mark, nullptr, number_});
    };
    auto waiting = [this, &tell](const std::string& holder) {
        tell(QStringLiteral("Waiting: the destination is locked by %1").arg(FromNarrow(holder)),
             LineMark::warning);
        std::lock_guard<std::mutex> guard(shared_->mutex);
        shared_->progress.task = QStringLiteral("Waiting for another run");
        shared_->progress_changed = true;
    };
    std::string message;
    const std::string task_file = job.record != nullptr ? job.record->subject() : std::string();
    switch (lock.take(exec::note_of_this_run(task_file), true, stop_, waiting, message)) {
        case exec::RunLock::Result::taken:
            return true;
        case exec::RunLock::Result::failed:
            tell(FromNarrow(message), LineMark::error);
            return false;
        case exec::RunLock::Result::busy:
        case exec::RunLock::Result::stopped:
            return false;
    }
    return false;
}

void RunSession::PruneKeepCopies(const std::function<void(const std::string&)>& log_line) {
    std::vector<std::string> removed;
    std::string error;
    const bool pruned = exec::prune_keep_folders(system_, exec::default_runs_folder(), keep_copies_,
                                                 removed, error);
    auto tell = [this, &log_line](const std::string& text, LineMark mark) {
        log_line(text);
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->lines.push_back({FromNarrow(text), mark, nullptr, number_});
    };
    for (const std::string& folder : removed)
        tell("Removed " + folder + ", the files an older run replaced: only the newest " +
                 std::to_string(keep_copies_) +
                 " runs keep them for an undo (setting Run/KeepCopies, 0 keeps all)",
             LineMark::note);
    if (!pruned)
        tell("The files older runs replaced were not pruned: " + error, LineMark::warning);
}

bool RunSession::AskFromWorker(const std::string& question) {
    const QString text = FromNarrow(question);
    return AskOnGui([this, text] { return ask_ && ask_(text) ? 1 : 0; }) == 1;
}

int RunSession::AskOnGui(const std::function<int()>& ask) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    if (shared_->cancelled)
        return -1;
    shared_->has_answer = false;
    lock.unlock();
    QMetaObject::invokeMethod(
        this,
        [this, ask] {
            // The lines so far are shown before the question.
            Drain();
            const int answer = ask();
            {
                std::lock_guard<std::mutex> answer_lock(shared_->mutex);
                shared_->answer = answer;
                shared_->has_answer = true;
            }
            shared_->answered.notify_all();
        },
        Qt::QueuedConnection);
    lock.lock();
    shared_->answered.wait(lock, [this] { return shared_->has_answer || shared_->cancelled; });
    return shared_->has_answer ? shared_->answer : -1;
}

void RunSession::Drain() {
    QVector<LogLine> lines;
    QVector<TaskMarkChange> marks;
    bool progress_changed = false;
    bool finished = false;
    TaskPtr copy;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        lines.swap(shared_->lines);
        marks.swap(shared_->marks);
        progress_changed = shared_->progress_changed;
        shared_->progress_changed = false;
        progress_ = shared_->progress;
        if (shared_->finished && running_) {
            finished = true;
            summary_ = shared_->summary;
            ran_.swap(shared_->ran);
            copy = std::move(shared_->copy);
        }
    }
    if (!lines.isEmpty())
        emit LinesAdded(lines);
    if (!marks.isEmpty())
        emit MarksChanged(marks);
    if (!running_)
        return;
    if (finished) {
        progress_.elapsed = summary_.elapsed;
        emit ProgressChanged(progress_);
        worker_.join();
        running_ = false;
        timer_->stop();
        job_.reset();  // the manifest closed, its keep folder removed when nothing was kept
        destroy_task(copy);
        emit Finished();
        return;
    }
    // The elapsed time moves on by itself: the progress is told again each second. The bytes
    // of a large file move while it is copied: the copy counts them as it goes.
    progress_.elapsed = SecondsSince(started_);
    progress_.bytes = std::max(progress_.bytes, stop_.copied());
    const long second = static_cast<long>(progress_.elapsed);
    if (progress_changed || second != second_told_ || progress_.bytes != bytes_told_) {
        second_told_ = second;
        bytes_told_ = progress_.bytes;
        emit ProgressChanged(progress_);
    }
}

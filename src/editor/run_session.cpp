#include "editor/run_session.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/log.h"
#include "exec/console_log.h"
#include "exec/file_op_engine.h"
#include "exec/runner.h"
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
            return LineMark::warning;
        case EventType::read_only_failed:
        case EventType::entry_failed:
        case EventType::command_not_started:
            return LineMark::error;
        case EventType::command_exited:
            return event.code != 0 ? LineMark::error : LineMark::plain;
        default:
            return LineMark::plain;
    }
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

// The console's lines, also appended to the run's log file, each written at once.
class FileLines : public exec::LineSink {
public:
    explicit FileLines(std::FILE* file) : file_(file) {}
    void line(const std::string& text) override {
        std::fwrite(text.data(), 1, text.size(), file_);
        std::fputc('\n', file_);
    }
    void flush() override { std::fflush(file_); }

private:
    std::FILE* file_;
};

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file != nullptr)
            std::fclose(file);
    }
};

}  // namespace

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
    TaskPtr copy;  // destroyed on the GUI thread: the destroy hook belongs to the view
    // A question waits for the GUI thread's answer, or for the session to end.
    bool has_answer = false;
    bool answer = false;
    bool cancelled = false;
};

// The events of the run, turned on the worker into what the window shows.
class RunSession::Sink : public exec::EventSink, private exec::LineSink {
public:
    Sink(Shared& shared, const RunSession::Originals& originals, int number)
        : shared_(shared), originals_(originals), number_(number) {}

    void on_event(const exec::Event& event) override {
        mark_ = MarkOf(event);
        task_ = Original(event.task);
        std::lock_guard<std::mutex> lock(shared_.mutex);
        exec::render_lines(event, *this);
        Track(event);
    }

private:
    void line(const std::string& text) override {
        shared_.lines.push_back({FromNarrow(text), mark_, task_, number_});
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
                if (task_ != nullptr) {
                    shared_.ran.push_back(task_);
                    shared_.marks.push_back({task_, RunMark::running});
                }
                break;
            case EventType::task_finished:
                if (!names_.empty())
                    names_.pop_back();
                progress.task = names_.empty() ? QString() : names_.back();
                shared_.progress_changed = true;
                if (task_ != nullptr)
                    shared_.marks.push_back({task_, MarkOf(event.status), event.elapsed,
                                             event.failed_steps,
                                             event.status == exec::TaskStatus::answered_no});
                break;
            case EventType::task_skipped:
                if (task_ != nullptr)
                    shared_.marks.push_back({task_, RunMark::skipped});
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
            default:
                break;
        }
    }

    Shared& shared_;
    const RunSession::Originals& originals_;
    int number_;
    LineMark mark_ = LineMark::plain;
    CTask* task_ = nullptr;
    std::vector<QString> names_;  // the tasks begun and not ended, innermost last
};

RunSession::RunSession(CTask& root, platform::Platform& system, Ask ask, int number,
                       QObject* parent)
    : QObject(parent),
      root_(root),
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
}

QString RunLogFolder() {
#ifdef _WIN32
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir::toNativeSeparators(base + QStringLiteral("/Dravel/logs"));
#else
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/dravel/logs");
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
                 ", user " + platform::user_name();
    return log;
}

void RunSession::Start(const std::string& log_file, const std::string& header) {
    if (running_)
        return;
    // The worker runs a copy, made here, so that it never reads the document's tree while the
    // GUI thread shows it.
    copy_ = root_.make_copy(false);
    originals_ = std::make_unique<Originals>();
    if (copy_ != nullptr)
        MapOriginals(*copy_, root_, *originals_);
    running_ = true;
    started_ = Clock::now();
    timer_ = new QTimer(this);
    timer_->setInterval(kDrainInterval);
    connect(timer_, &QTimer::timeout, this, &RunSession::Drain);
    timer_->start();
    worker_ = std::thread([this, log_file, header] { Work(log_file, header); });
}

void RunSession::Stop() {
    if (!running_)
        return;
    stop_.request();
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->progress.stopping = true;
    shared_->progress_changed = true;
}

void RunSession::Work(const std::string& log_file, const std::string& header) {
    TaskPtr copy = std::move(copy_);
    const Originals& originals = *originals_;

    std::unique_ptr<std::FILE, FileCloser> file;
    if (!log_file.empty()) {
        file.reset(std::fopen(log_file.c_str(), "ab"));
        if (file == nullptr) {
            const int error = errno;
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->lines.push_back(
                {QStringLiteral("The log cannot be written to %1: %2")
                     .arg(FromNarrow(log_file), FromNarrow(std::strerror(error))),
                 LineMark::warning, nullptr, number_});
        }
    }
    exec::ConsoleLines console_lines;
    exec::ConsoleLog console(console_lines);
    FileLines file_lines(file.get());
    if (file != nullptr && !header.empty())
        file_lines.line(header);
    exec::ConsoleLog file_log(file_lines);
    Sink sink(*shared_, originals, number_);
    exec::EventFanOut outputs;
    outputs.add(console);
    if (file != nullptr)
        outputs.add(file_log);
    outputs.add(sink);

    exec::RunSummary summary;
    if (copy != nullptr) {
        CFileOpEngine engine(system_);
        exec::Runner runner(
            system_, engine, [this](const std::string& text) { return AskFromWorker(text); }, stop_,
            outputs);
        summary = runner.run(*copy);
    }
    FlushLog();
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->finished = true;
        shared_->summary = summary;
        shared_->copy = std::move(copy);
    }
    QMetaObject::invokeMethod(this, &RunSession::Drain, Qt::QueuedConnection);
}

bool RunSession::AskFromWorker(const std::string& question) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    if (shared_->cancelled)
        return false;
    shared_->has_answer = false;
    lock.unlock();
    const QString text = FromNarrow(question);
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            // The lines so far are shown before the question.
            Drain();
            const bool yes = ask_ ? ask_(text) : false;
            {
                std::lock_guard<std::mutex> answer_lock(shared_->mutex);
                shared_->answer = yes;
                shared_->has_answer = true;
            }
            shared_->answered.notify_all();
        },
        Qt::QueuedConnection);
    lock.lock();
    shared_->answered.wait(lock, [this] { return shared_->has_answer || shared_->cancelled; });
    return shared_->has_answer && shared_->answer;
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
        destroy_task(copy);
        emit Finished();
        return;
    }
    // The elapsed time moves on by itself: the progress is told again each second.
    progress_.elapsed = SecondsSince(started_);
    const long second = static_cast<long>(progress_.elapsed);
    if (progress_changed || second != second_told_) {
        second_told_ = second;
        emit ProgressChanged(progress_);
    }
}

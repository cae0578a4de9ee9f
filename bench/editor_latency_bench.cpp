// Editor latency benchmark: how late the GUI thread's timers fire while the editor runs a task
// file. A 10 ms timer runs on the GUI thread from the moment RUN is pressed until the closing
// message is shown; each tick's lateness (the time since the previous tick less 10 ms) is a
// sample. The editor runs offscreen, in-process, with its log going to /dev/null.
//
// Usage: editor_latency_bench TASK_FILE [--on-gui-thread]
//   --on-gui-thread runs the tree on the GUI thread itself, as RUN did before the worker: the
//   timer cannot fire until the run is over, which the figures then show.
// Prints: samples N, p50_ms, p99_ms, max_ms (lateness), run_s (RUN to the closing message).
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/dravel.h"
#include "app/mainfrm.h"
#include "core/log.h"
#include "document/draveldoc.h"
#include "editor/dravelview.h"
#include "exec/console_log.h"
#include "exec/file_op_engine.h"
#include "exec/runner.h"
#include "platform/platform.h"
#include "ui/dialogs.h"

namespace {

constexpr int kTick = 10;  // ms

// Every question is answered Yes; the closing message ends the measurement.
class BenchDialogs : public CDialogs {
public:
    std::function<void()> on_message;
    void Message(QWidget*, const QString&, Icon) override {
        if (on_message)
            on_message();
    }
    Answer Question(QWidget*, const QString&, Icon, bool, Answer = Answer::Yes) override {
        return Answer::Yes;
    }
    QStringList OpenFiles(QWidget*, bool) override { return {}; }
    QString SaveFile(QWidget*, const QString&) override { return {}; }
    int AddTaskMenu(QWidget*, const QPoint&, const QList<MenuItem>&) override { return 0; }
    void About(QWidget*) override {}
    void BrowseFolder(const FolderRequest&, FolderDone done) override { done(false, {}); }
    bool OpenFolder(const QString&) override { return true; }
};

// The run as RUN made it before: on the calling thread, blocking it until the tree is done.
void RunOnThisThread(CDravelDoc& document) {
    platform::Platform& system = platform::platform();
    CFileOpEngine engine(system);
    exec::ConsoleLines lines;
    exec::ConsoleLog console(lines);
    platform::StopToken stop;
    exec::Runner runner(
        system, engine, [](const std::string&) { return true; }, stop, console);
    runner.run(*document.root_task);
}

double Percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(
        values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())));
    return values[at];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    const bool on_gui_thread = arguments.removeAll(QStringLiteral("--on-gui-thread")) > 0;
    if (arguments.size() != 1) {
        std::fputs("usage: editor_latency_bench TASK_FILE [--on-gui-thread]\n", stderr);
        return 64;
    }
    // The console's log goes nowhere, as in every benchmark of a run; the figures go to
    // standard output at the end.
    std::fflush(stdout);
    const int saved_out = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);

    BenchDialogs dialogs;
    CDravelApp dravel(dialogs);
    if (!dravel.InitInstance(arguments)) {
        std::fputs("editor_latency_bench: the editor did not start\n", stderr);
        return 1;
    }
    CDravelView* view = dravel.MainFrame()->View();

    std::vector<double> lateness;
    QElapsedTimer clock;
    qint64 last = 0;
    double run_seconds = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(kTick);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        // Measured from the start for the first tick: a GUI thread that is busy from the
        // start shows in it.
        const qint64 now = clock.nsecsElapsed();
        lateness.push_back(std::max(0.0, static_cast<double>(now - last) / 1e6 - kTick));
        last = now;
    });
    dialogs.on_message = [&] {
        run_seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        // The ticks that are due when the message comes count too.
        QTimer::singleShot(3 * kTick, &application, [&] {
            ticks.stop();
            QApplication::quit();
        });
    };
    QTimer::singleShot(100, &application, [&] {
        clock.start();
        last = 0;
        ticks.start();
        if (!on_gui_thread) {
            view->RunTasks();
            return;
        }
        RunOnThisThread(*view->GetDocument());
        dialogs.Message(nullptr, QStringLiteral("Done"), CDialogs::Icon::Warning);
    });
    QApplication::exec();
    FlushLog();
    ::dup2(saved_out, 1);
    ::close(saved_out);

    std::printf("samples %zu\np50_ms %.2f\np99_ms %.2f\nmax_ms %.2f\nrun_s %.3f\n", lateness.size(),
                Percentile(lateness, 0.50), Percentile(lateness, 0.99),
                lateness.empty() ? 0.0 : *std::max_element(lateness.begin(), lateness.end()),
                run_seconds);
    return 0;
}

// Editor open benchmark: a task file of 100,000 tasks (a flat list under "main", and a tree
// three levels deep) opened by the editor, beside `dravel-run --check` on the same file. Both
// are processes with their log going to /dev/null: the editor starts, opens the file and ends
// as soon as its window shows the tree; the console runner loads, validates and ends. The
// in-process open (read, rebuild of the tree control, old tree destroyed) is shown too. Medians of
// 5 interleaved runs.
//
// Usage: editor_open_bench WORK_DIR DRAVEL_RUN [TASKS]
//        editor_open_bench --child FILE   (one start, for make bench: prints how long after
//                                          the file's read the window showed the tree)
//        editor_open_bench --startup      (the same start with no file: Qt's and the window's
//                                          own start-up, for make bench)
//        editor_open_bench --toggle FILE  (for make bench: the root's check box clicked off and
//                                          on again with its branch open, each click timed up
//                                          to the repaint that shows it)
#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/dravel.h"
#include "app/mainfrm.h"
#include "app/qt_dialogs.h"
#include "core/log.h"
#include "document/draveldoc.h"
#include "editor/dravelview.h"
#include "platform/platform.h"
#include "support/forwarding_platform.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

void WriteTask(std::ofstream& out, const std::string& section, std::size_t n,
               std::size_t children) {
    out << "[" << section << "]\n";
    if (n % 2 == 0) {
        out << "type = copy_files\ntask_name = \"task " << n
            << "\"\nenabled = true\npriority = " << n % 7
            << "\ntarget_folder = \"d:\\app\\bin\"\nfile_count = 2\n"
            << "file0 = d:\\out\\a" << n << ".dll\nfile1 = d:\\out\\b" << n << ".dll\n";
    } else {
        out << "type = execute\ntask_name = \"task " << n
            << "\"\nenabled = true\npriority = " << n % 7
            << "\napp_name = \"d:\\tools\\setup.exe\"\nparams = \"setup /quiet\"\n"
            << "working_folder = \"\"\n";
    }
    if (children > 0)
        out << "sub_task_count = " << children << "\n";
    out << "\n";
}

std::string Section(const std::string& parent, std::size_t index) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%04zu", index);
    return parent + suffix;
}

/// A flat list of `tasks` below "main", or a tree of 10 x 10 below each first-level task.
void Generate(const std::string& path, std::size_t tasks, bool tree) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::size_t first = tree ? std::max<std::size_t>(1, tasks / 111) : tasks;
    out << "[main]\ntype = root\ntask_name = \"top\"\nenabled = true\npriority = 0\n"
        << "sub_task_count = " << first << "\n\n";
    std::size_t n = 0;
    for (std::size_t a = 0; a < first; ++a) {
        const std::string sa = Section("main", a);
        WriteTask(out, sa, n++, tree ? 10 : 0);
        for (std::size_t b = 0; tree && b < 10; ++b) {
            const std::string sb = Section(sa, b);
            WriteTask(out, sb, n++, 10);
            for (std::size_t c = 0; c < 10; ++c)
                WriteTask(out, Section(sb, c), n++, 0);
        }
    }
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Wall time of a program run with its output to /dev/null; negative when it failed.
double Run(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = SecondsSince(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// Notes when the task file has been read: the end of the platform's read of it (the file is
/// read the program's own way).
class ReadWatch : public testing_support::ForwardingPlatform {
public:
    bool read_file_bytes(const std::string& path, platform::FileBytes& bytes) override {
        const bool read = platform::native_platform().read_file_bytes(path, bytes);
        read_end = Clock::now();
        return read;
    }

    Clock::time_point read_end;
};

/// Notes the first paint of the task tree: the moment the window shows the tree.
class PaintWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted && watched->parent() != nullptr &&
            watched->parent()->objectName() == QStringLiteral("taskTree")) {
            painted = true;
            first_paint = Clock::now();
        }
        return false;
    }

    bool painted = false;
    Clock::time_point first_paint;
};

/// The child: the editor started on the file, its window shown, then ended. Prints how long
/// after the file's read the window showed the tree.
int Child(int argc, char** argv, const QString& file) {
    // The log is discarded, as dravel-run's is; the figure goes to the standard output given.
    const int report = ::dup(1);
    const int discard = ::open("/dev/null", O_WRONLY);
    if (report < 0 || discard < 0 || ::dup2(discard, 1) < 0)
        return 1;
    QApplication application(argc, argv);
    ReadWatch reads;
    platform::ScopedPlatform watched(reads);
    PaintWatch paints;
    application.installEventFilter(&paints);
    CDravelApp dravel(*qt_dialogs());
    if (!dravel.InitInstance(file.isEmpty() ? QStringList() : QStringList{file}))
        return 1;
    // As in the program's own start, the window is drawn once the event loop runs.
    QElapsedTimer waited;
    waited.start();
    while (!paints.painted && waited.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    const QTreeWidget* tree = dravel.MainFrame()->View()->Tree();
    if (tree->topLevelItemCount() != 1 || !paints.painted)
        return 1;
    if (file.isEmpty())
        std::_Exit(0);
    char line[64];
    const int size = std::snprintf(
        line, sizeof line, "shown after the read: %.1f ms\n",
        std::chrono::duration<double, std::milli>(paints.first_paint - reads.read_end).count());
    if (::write(report, line, static_cast<std::size_t>(size)) != size)
        return 1;
    // The open ends when the window shows the tree: the time of a start is measured up to here
    // (from the program's start, its libraries loaded), not what the program does at its end.
    std::_Exit(0);
}

/// Runs the event loop until the tree has been painted again (or `limit_ms` has passed).
bool WaitForPaint(PaintWatch& paints, int limit_ms) {
    paints.painted = false;
    QElapsedTimer waited;
    waited.start();
    while (!paints.painted && waited.elapsed() < limit_ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return paints.painted;
}

/// The toggle child: the editor started on the file, the root's branch opened, then its check
/// box clicked (the box of the item changes, as a click or the space bar changes it) off and on
/// again; each click is timed from the change to the repaint of the tree. Prints "first toggle:
/// N ms", "second toggle: N ms" and "third toggle: N ms".
int Toggle(int argc, char** argv, const QString& file) {
    const int report = ::dup(1);
    const int discard = ::open("/dev/null", O_WRONLY);
    if (report < 0 || discard < 0 || ::dup2(discard, 1) < 0)
        return 1;
    QApplication application(argc, argv);
    PaintWatch paints;
    application.installEventFilter(&paints);
    CDravelApp dravel(*qt_dialogs());
    if (!dravel.InitInstance({file}))
        return 1;
    if (!WaitForPaint(paints, 10000))
        return 1;
    QTreeWidget* tree = dravel.MainFrame()->View()->Tree();
    QTreeWidgetItem* root = tree->topLevelItem(0);
    if (root == nullptr)
        return 1;
    // The operator sees the first level: the root's branch is open.
    root->setExpanded(true);
    WaitForPaint(paints, 10000);
    std::string out;
    const char* names[] = {"first", "second", "third"};
    for (int i = 0; i < 3; ++i) {
        const Qt::CheckState want =
            root->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked;
        const auto start = Clock::now();
        root->setCheckState(0, want);
        if (!WaitForPaint(paints, 30000))
            return 1;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const int last = root->childCount() - 1;
        if (root->checkState(0) != want || last < 0 || root->child(last)->checkState(0) != want)
            return 1;
        char line[64];
        std::snprintf(line, sizeof line, "%s toggle: %.1f ms\n", names[i], ms);
        out += line;
    }
    if (::write(report, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
        return 1;
    std::_Exit(0);
}

/// The open alone, in this process: read, rebuild, the previous tree destroyed.
double OpenInProcess(CDravelApp& dravel, const QString& file) {
    const auto start = Clock::now();
    if (!dravel.Document()->OnOpenDocument(file))
        return -1;
    return SecondsSince(start);
}

bool EnoughSpace(const std::string& dir, std::uintmax_t bytes) {
    struct statvfs st {};
    if (statvfs(dir.c_str(), &st) != 0)
        return false;
    return static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize >= 2 * bytes;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (argc == 3 && std::string(argv[1]) == "--child")
        return Child(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc == 2 && std::string(argv[1]) == "--startup")
        return Child(argc, argv, QString());
    if (argc == 3 && std::string(argv[1]) == "--toggle")
        return Toggle(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s WORK_DIR DRAVEL_RUN [TASKS]\n", argv[0]);
        return 2;
    }
    const std::string work = fs::absolute(argv[1]).string() + "/editor";
    const std::string dravel_run = fs::absolute(argv[2]).string();
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::size_t tasks = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100000;
    fs::create_directories(work + "/config");
    // The editor's recent-file list goes here, not into the user's settings.
    setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
    if (!EnoughSpace(work, tasks * 200)) {
        std::printf("editor open: skipped, less than twice the space needed is free\n");
        return 0;
    }

    QApplication application(argc, argv);
    CDravelApp dravel(*qt_dialogs());
    if (!dravel.InitInstance({}))
        return 1;
    set_log_callback(nullptr);

    std::printf("%-22s %14s %14s %14s %8s\n", "file", "dravel-run", "editor start", "editor open",
                "ratio");
    for (bool tree : {false, true}) {
        const std::string file = work + (tree ? "/tree.ini" : "/flat.ini");
        Generate(file, tasks, tree);
        const QString qfile = QString::fromLocal8Bit(file.c_str());
        std::vector<double> check, start, open;
        for (int round = 0; round < kRounds; ++round) {
            check.push_back(Run({dravel_run, "--check", file}));
            start.push_back(Run({self, "--child", file}));
            open.push_back(OpenInProcess(dravel, qfile));
        }
        dravel.Document()->OnNewDocument();
        fs::remove(file);
        if (std::min({*std::min_element(check.begin(), check.end()),
                      *std::min_element(start.begin(), start.end()),
                      *std::min_element(open.begin(), open.end())}) < 0) {
            std::fprintf(stderr, "editor open: a run failed on %s\n", file.c_str());
            return 1;
        }
        const std::string label = std::to_string(tasks) + (tree ? " tasks, tree" : " tasks, flat");
        std::printf("%-22s %11.0f ms %11.0f ms %11.0f ms %7.2fx\n", label.c_str(),
                    Median(check) * 1e3, Median(start) * 1e3, Median(open) * 1e3,
                    Median(start) / Median(check));
    }
    std::printf(
        "ratio: editor start-up with the file / dravel-run --check (target: at most 1.5)\n");
    return 0;
}

// RUN through the worker thread: the window stays usable, questions are asked by the GUI
// thread, Stop abandons the file being copied, the log pane shows what the console gets, the
// tree shows how each task did, and the run ends with "Done" or "Error :(".

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUndoStack>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "editor/log_pane.h"
#include "exec/run_lock.h"
#include "exec/run_store.h"
#include "panes/prop_pane.h"
#include "support/forwarding_platform.h"
#include "support/qt/editor_fixture.h"

namespace {

using testing_support::file_exists;
using testing_support::files_below;
using testing_support::read_file;
using testing_support::write_file;

// The text is the name with a question mark, so the list of questions asked also gives the order
// in which the tasks ran: Ask("first", 1) asks "first?".
CTask* Ask(const std::string& name, std::uint32_t priority) {
    CTask* task = MakeTask(TaskKind::notification, name, priority);
    static_cast<CTaskNotification*>(task)->text = name + "?";
    return task;
}

// Does not create the folder. Tests that check a file is absent from it make the folder
// themselves, so that a missing folder cannot be the reason; others leave it to the run to create.
CTask* Copy(const std::string& name, std::uint32_t priority, const std::string& folder,
            std::vector<std::string> files) {
    CTask* task = MakeTask(TaskKind::copy_files, name, priority);
    auto* copy = static_cast<CTaskCopyFiles*>(task);
    copy->target_folder = folder;
    copy->files = std::move(files);
    return task;
}

// Three questions; the list order differs from the priority order.
QString Questions(EditorFixture& f) {
    // Given as third (9), first (1), second (4). The lowest number runs first, so the questions
    // must come as first, second, third.
    CTask* root =
        MakeTask(TaskKind::root, "top", 0, {Ask("third", 9), Ask("first", 1), Ask("second", 4)});
    return SaveTree(root, f.Path("ask.ini"));
}

// Copies wait at their start: until the test lets them go, or until the run is asked to stop
// (then the real copy goes ahead and sees the stop in the middle of its data).
class HoldingPlatform : public testing_support::ForwardingPlatform {
public:
    // Runs on the worker thread. The lock is held just for the waiting and counting and is dropped
    // before the real copy, so the GUI thread can call Waiting() or Release() at any time. Without
    // a stop token the wait ends by Release() alone.
    bool copy_file(const std::string& source, const std::string& destination,
                   platform::CopyOutcome* outcome = nullptr,
                   const platform::StopToken* stop = nullptr) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++waiting_;
            // A stop request does not signal changed_, so the wait wakes every 5 ms to look at the
            // token. Release() does signal it and ends the wait at once.
            while (!released_ && !(stop != nullptr && stop->stop_requested()))
                changed_.wait_for(lock, std::chrono::milliseconds(5));
            --waiting_;
            // Counted when the copy leaves the wait, not when it enters, and a copy let go by a
            // stop counts as well. A copy still held shows in Waiting() but not yet here.
            ++copies_;
        }
        return ForwardingPlatform::copy_file(source, destination, outcome, stop);
    }
    // Tells the test that the worker really is inside a copy. Tests wait for this before they look
    // at the window or press Stop, as the run starts on another thread.
    bool Waiting() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_ > 0;
    }
    int Copies() {
        std::lock_guard<std::mutex> lock(mutex_);
        return copies_;
    }
    // Lasting, since released_ is not set back: copies that begin later pass without waiting.
    // Calling it again does no harm, so the destructor of Holding may repeat what a test has done.
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    // Guards the two counters and the flag below, which the worker and the GUI thread both use.
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    int copies_ = 0;
    bool released_ = false;
};

// Writes to a run's log file (a file named *.log) fail as on a full disk.
class FullLogPlatform : public testing_support::ForwardingPlatform {
public:
    // The file is opened normally and its handle remembered, so the run sees a log that opens well
    // and fails later, at its first write. The name must be longer than the ending: "x-t.log"
    // matches, a bare ".log" does not.
    platform::Handle open_append(const std::string& path, bool must_be_new) override {
        platform::Handle handle = ForwardingPlatform::open_append(path, must_be_new);
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".log") == 0)
            log_ = handle;
        return handle;
    }
    // Other files, such as the copies and the run's manifest, are written as usual, so the test
    // can tell a lost log from a failed run. The check for kNoHandle is needed because log_ starts
    // with that value and would otherwise match a write that has no file.
    bool write(platform::Handle file, const char* data, std::size_t size) override {
        if (file != platform::kNoHandle && file == log_)
            return fail_with(code_of(platform::Condition::disk_full));
        return ForwardingPlatform::write(file, data, size);
    }

private:
    // Atomic because the file may be opened on one thread and written on another.
    std::atomic<platform::Handle> log_{platform::kNoHandle};
};

// Lets every copy go when the scope ends, so a failing test never leaves the worker waiting.
class Holding {
public:
    // platform_ is declared before scoped_, so it exists when it is installed and outlives its
    // installation. Tests create a Holding before the EditorFixture for the same reason: the
    // editor must be gone before the platform it uses.
    Holding() : scoped_(platform_) {}
    ~Holding() { platform_.Release(); }
    // Lets a test reach the platform's own calls, as in holding->Waiting(), while the platform
    // stays owned here.
    HoldingPlatform* operator->() { return &platform_; }

private:
    HoldingPlatform platform_;
    platform::ScopedPlatform scoped_;
};

// What the process writes to its standard output meanwhile (the console's log), in a file.
class CapturedConsole {
public:
    // Points file descriptor 1 at the file, which catches output whichever way the process writes
    // it. The log is flushed first, so that text still buffered from before goes to the real
    // output and not into the capture.
    explicit CapturedConsole(const std::string& file) : file_(file) {
        FlushLog();
        // Keeps the real output open for Restore(). A value of 0 or more also means that the
        // redirection is in force.
        saved_ = ::dup(1);
        const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::close(out);
    }
    ~CapturedConsole() { Restore(); }
    // Ends the capture before reading, so the file is complete; what is written after the first
    // call goes to the real output and is not in the result.
    QStringList Lines() {
        Restore();
        QString text = QString::fromStdString(read_file(file_));
        // The last newline would give an extra empty entry: "a\nb\n" has to become two lines, not
        // three. An empty file still gives one empty line.
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text.split(QLatin1Char('\n'));
    }

private:
    // Called by Lines() and again by the destructor. The second call finds saved_ at -1 and
    // returns, so the saved descriptor is not closed twice.
    void Restore() {
        if (saved_ < 0)
            return;
        // Has to come before descriptor 1 is switched back, or the last buffered lines would miss
        // the file.
        FlushLog();
        ::dup2(saved_, 1);
        ::close(saved_);
        saved_ = -1;
    }
    std::string file_;
    int saved_ = -1;
};

LogModel* Log(const EditorFixture& f) {
    return f.frame()->Log()->Model();
}

// The log pane's lines of the runs, without the editor's own notes.
QStringList RunLines(const EditorFixture& f) {
    QStringList lines;
    // Lines that belong to no task are dropped too, which leaves a list that can be compared entry
    // by entry with what CapturedConsole caught.
    for (const LogLine& line : Log(f)->Lines())
        if (line.mark != LineMark::note && line.task != nullptr)
            lines << line.text;
    return lines;
}

// Gives the first row that begins with the text, over all runs in the pane, or -1. Check for -1
// before passing the row to LineAt.
int FindLine(const EditorFixture& f, const QString& start) {
    for (int row = 0; row < Log(f)->rowCount(); ++row)
        if (Log(f)->LineAt(row).text.startsWith(start))
            return row;
    return -1;
}

QString MessagePane(const EditorFixture& f) {
    return f.frame()->findChild<QLabel*>(QStringLiteral("messagePane"))->text();
}

// The view gives null for a task without a mark; turning that into RunMark::none lets a test
// compare in one step and expect "did not run" like any other result.
RunMark MarkOf(const EditorFixture& f, const QString& name) {
    const TaskMarkChange* mark = f.view()->MarkOf(f.TaskOf(name));
    return mark != nullptr ? mark->mark : RunMark::none;
}

}  // namespace

// Each test queues its answers, starts a run and then waits with QTRY_ macros or WaitForRun. The
// waiting is not just for time: it turns the GUI thread's event loop, without which the worker's
// questions and log lines would not be handled. Platforms that replace the real one are created
// before the fixture and so outlive the editor.
class RunTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test, so that closing an earlier test's window does not quit the
    // application.
    void init() { QApplication::setQuitOnLastWindowClosed(false); }

    void run_goes_by_priority_asks_from_the_window_and_says_done() {
        EditorFixture f;
        QVERIFY(f.Start({Questions(f)}));
        bool read_only = false;
        QString button;
        // The function runs while the question is open, the one moment when the locked state can
        // be seen. It just notes what it finds; the values are checked once the run is over.
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes, [&] {
            // While the question is open the worker waits, and the tree cannot be changed.
            button = f.Button("run")->text();
            read_only = !f.Button("addNew")->isEnabled() &&
                        f.view()->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->isReadOnly();
        });
        // One answer for each question: with the one above, three for the three tasks.
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        QTest::mouseClick(f.Button("run"), Qt::LeftButton);
        QTRY_COMPARE(f.dialogs.messages(), QStringList{"Done"});
        // The order asked follows the priorities 1, 4 and 9, not the order in the file, where
        // "third" stands first.
        QCOMPARE(f.dialogs.questions(), (QStringList{"first?", "second?", "third?"}));
        // The worker must hand its questions over, as widgets may be used from the GUI thread
        // alone. Each record was taken when its box opened, so the wait cursor is checked as it
        // was at that moment.
        for (const auto& question : f.dialogs.asked(ScriptedDialogs::Kind::Question)) {
            QVERIFY(question.gui_thread);
            QVERIFY(question.wait_cursor);
            QCOMPARE(question.icon, CDialogs::Icon::Stop);
        }
        QCOMPARE(button, QStringLiteral("Stop"));
        QVERIFY(read_only);
        const auto messages = f.dialogs.asked(ScriptedDialogs::Kind::Message);
        // A clean run: the information icon, and the outcome as the detail.
        QCOMPARE(messages[0].icon, CDialogs::Icon::Information);
        QCOMPARE(messages[0].detail, QStringLiteral("Done."));
        QVERIFY(messages[0].gui_thread);
        // The closing box comes after the wait cursor is taken away, unlike the questions, which
        // come up in the middle of the run.
        QVERIFY(!messages[0].wait_cursor);
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QCOMPARE(f.Button("run")->text(), QStringLiteral("RUN"));
        QVERIFY(f.Button("addNew")->isEnabled());
        // The run sorts the tasks in memory, as the check of sub_task(0) below shows, yet that
        // must not count as an edit that needs saving.
        QVERIFY(!f.doc()->IsModified());
        // The log pane tells each question and its answer; its header names the working folder.
        QStringList lines;
        for (const LogLine& line : Log(f)->Lines())
            lines << line.text;
        QVERIFY2(lines.contains(QStringLiteral("[first]:Asked: first?")),
                 qPrintable(lines.join('\n')));
        // indexOf gives -1 for a line that is missing, which is less than the row of the question
        // found above, so a missing answer fails here too.
        QVERIFY(lines.indexOf(QStringLiteral("[first]:Answered Yes")) >
                lines.indexOf(QStringLiteral("[first]:Asked: first?")));
        QVERIFY2(Log(f)->LineAt(0).text.endsWith(
                     QStringLiteral(", working folder %1")
                         .arg(QDir::toNativeSeparators(QDir::currentPath()))),
                 qPrintable(Log(f)->LineAt(0).text));
        // The tree control keeps the order it showed; the tasks are in run order now.
        QCOMPARE(f.ChildLabels(QStringLiteral("top")), (QStringList{"first", "second", "third"}));
        // The saved file had "third" in this place: the sorting by priority has reached the
        // document itself.
        QCOMPARE(f.doc()->root_task->sub_task(0)->get_name(), std::string("first"));
        for (const char* name : {"top", "first", "second", "third"})
            QCOMPARE(MarkOf(f, QString::fromLatin1(name)), RunMark::done);
    }

    void a_no_stops_the_run_with_an_error() {
        EditorFixture f;
        QVERIFY(f.Start({Questions(f)}));
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        // Two answers are enough: the No ends the run before "third" gets to ask.
        f.dialogs.AnswerQuestion(CDialogs::Answer::No);
        f.view()->RunTasks();
        QTRY_COMPARE(f.dialogs.messages(), QStringList{"Error :("});
        QCOMPARE(f.dialogs.questions(), (QStringList{"first?", "second?"}));
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QCOMPARE(MarkOf(f, QStringLiteral("first")), RunMark::done);
        QCOMPARE(MarkOf(f, QStringLiteral("second")), RunMark::stopped);
        // The mark tells a No to the question apart from other ways of being stopped.
        QVERIFY(f.view()->MarkOf(f.TaskOf(QStringLiteral("second")))->answered_no);
        // A task that was not reached has no mark at all, while the parent above it shares the
        // stop.
        QCOMPARE(MarkOf(f, QStringLiteral("third")), RunMark::none);
        QCOMPARE(MarkOf(f, QStringLiteral("top")), RunMark::stopped);
        QVERIFY(MessagePane(f).startsWith(QStringLiteral("Error :(")));
    }

    void a_cleared_top_box_runs_nothing_and_is_done() {
        EditorFixture f;
        QVERIFY(f.Start({Questions(f)}));
        QTreeWidgetItem* top = f.tree()->topLevelItem(0);
        // Clearing the box also switches off the task behind it, which is what the run looks at;
        // the next line makes sure of that before the run starts.
        top->setCheckState(0, Qt::Unchecked);
        QVERIFY(!f.doc()->root_task->is_enabled());
        f.view()->RunTasks();
        // Running nothing is still a success: the box says "Done", and the mark "skipped" is what
        // shows that no work took place.
        QTRY_COMPARE(f.dialogs.messages(), QStringList{"Done"});
        QVERIFY(f.dialogs.questions().isEmpty());
        QCOMPARE(MarkOf(f, QStringLiteral("top")), RunMark::skipped);
    }

    void an_empty_tree_is_done() {
        EditorFixture f;
        // Started without a task file, so there is no task to run, and RUN must still come to its
        // normal end.
        QVERIFY(f.Start());
        QTest::mouseClick(f.Button("run"), Qt::LeftButton);
        QTRY_COMPARE(f.dialogs.messages(), QStringList{"Done"});
    }

    void a_switched_off_question_is_still_asked_and_its_no_stops_the_run() {
        EditorFixture f;
        CTask* root = MakeTask(TaskKind::root, "top", 0, {Ask("off", 0), Ask("after", 1)});
        // The switch is set in the saved file, so the test covers what a loaded tree does. A
        // question guards the steps after it, and switching it off does not take the guard away.
        root->sub_task(0)->set_enabled(false);
        QVERIFY(f.Start({SaveTree(root, f.Path("t.ini"))}));
        f.dialogs.AnswerQuestion(CDialogs::Answer::No);
        f.view()->RunTasks();
        QTRY_COMPARE(f.dialogs.messages(), QStringList{"Error :("});
        QCOMPARE(f.dialogs.questions(), QStringList{"off?"});
        QCOMPARE(MarkOf(f, QStringLiteral("off")), RunMark::stopped);
        // "after" is enabled and would have asked; it has no mark because the No to the
        // switched-off question ended the run first.
        QCOMPARE(MarkOf(f, QStringLiteral("after")), RunMark::none);
    }

    // A file may put any kind at the top: RUN runs its sub-tasks, never its own work.
    void a_top_task_of_another_kind_only_runs_its_sub_tasks() {
        EditorFixture f;
        write_file(f.Path("a.txt"), "a");
        // The folder is made beforehand, so a missing out/a.txt can only mean that the top task's
        // own copy did not run.
        QVERIFY(QDir().mkpath(QString::fromStdString(f.Path("out"))));
        CTask* top = Copy("top copy", 0, f.Path("out"), {f.Path("a.txt")});
        top->add_sub_task(TaskPtr(Ask("below", 0)));
        QVERIFY(f.Start({SaveTree(top, f.Path("t.ini"))}));
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        f.view()->RunTasks();
        QTRY_COMPARE(f.dialogs.messages(), QStringList{"Done"});
        QCOMPARE(f.dialogs.questions(), QStringList{"below?"});
        QVERIFY(!file_exists(f.Path("out/a.txt")));
        // Marked done for its sub-tasks, even though its own files were not copied.
        QCOMPARE(MarkOf(f, QStringLiteral("top copy")), RunMark::done);
    }

    void run_this_branch_runs_the_branch_alone_with_its_own_work() {
        EditorFixture f;
        write_file(f.Path("a.txt"), "a");
        // All three folders exist from the start, so which of them holds a.txt afterwards shows
        // exactly which copies ran.
        for (const char* folder : {"out/other", "out/branch", "out/below"})
            QVERIFY(QDir().mkpath(QString::fromStdString(f.Path(folder))));
        CTask* branch = Copy("branch", 1, f.Path("out/branch"), {f.Path("a.txt")});
        branch->add_sub_task(TaskPtr(Copy("below", 0, f.Path("out/below"), {f.Path("a.txt")})));
        branch->add_sub_task(TaskPtr(Ask("asked", 1)));
        CTask* top = MakeTask(TaskKind::root, "top", 0,
                              {Copy("other", 0, f.Path("out/other"), {f.Path("a.txt")}), branch});
        // The top is switched off: a run of the tree would do nothing, a branch's run does.
        top->set_enabled(false);
        // Set after the top is switched off, so the branch itself is enabled in the saved file.
        branch->set_enabled(true);
        QVERIFY(f.Start({SaveTree(top, f.Path("t.ini"))}));
        // The menu and RunBranch() act on the selected task, so the selection has to come first.
        f.Select(QStringLiteral("branch"));
        // The caller owns the menu. The action found in it belongs to the menu and is gone when
        // the menu is replaced further down.
        std::unique_ptr<QMenu> menu(f.view()->ContextMenu());
        QAction* run = menu->findChild<QAction*>(QStringLiteral("treeMenuRunBranch"));
        QVERIFY(run != nullptr && run->isEnabled());
        QCOMPARE(run->text(), QStringLiteral("&Run this branch"));
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        run->trigger();
        QTRY_COMPARE(f.dialogs.messages(), QStringList{"Done"});
        QCOMPARE(f.dialogs.questions(), QStringList{"asked?"});
        // Its sub-tasks first, then its own copy; the rest of the tree is left alone.
        QVERIFY(file_exists(f.Path("out/below/a.txt")));
        // Unlike the top of a tree, the root of a branch does its own work too.
        QVERIFY(file_exists(f.Path("out/branch/a.txt")));
        QVERIFY(!file_exists(f.Path("out/other/a.txt")));
        QCOMPARE(MarkOf(f, QStringLiteral("branch")), RunMark::done);
        QCOMPARE(MarkOf(f, QStringLiteral("other")), RunMark::none);
        QCOMPARE(MarkOf(f, QStringLiteral("top")), RunMark::none);
        // A run as any other: recorded, so that Undo Last Run takes its copies back.
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        f.view()->UndoLastRun();
        // Waits for the undo to reach this file, then for its end, before the second file is
        // looked at.
        QTRY_VERIFY(!file_exists(f.Path("out/branch/a.txt")));
        QVERIFY(f.WaitForRun());
        QVERIFY(!file_exists(f.Path("out/below/a.txt")));
        // While a run goes on, the entry is greyed out as the others are.
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes, [&] {
            // Building a new menu deletes the old one and the action in it, so run is looked up
            // again at once. The menu is made while the question is open, which is when the entry
            // has to be grey.
            menu.reset(f.view()->ContextMenu());
            run = menu->findChild<QAction*>(QStringLiteral("treeMenuRunBranch"));
        });
        f.view()->RunBranch();
        // Three closing messages in all: the first branch run, its undo, and this second run.
        QTRY_COMPARE(f.dialogs.messages().size(), 3);
        QVERIFY(run != nullptr && !run->isEnabled());
    }

    void each_run_prunes_the_copies_of_older_runs_and_says_so() {
        EditorFixture f;
        // Only the newest two runs keep what they replaced (dravel-run's --keep-copies=2).
        QSettings(QStringLiteral("Local AppWizard-Generated Applications"),
                  QStringLiteral("Dravel"))
            .setValue(QStringLiteral("Run/KeepCopies"), 2);
        QVERIFY(QDir().mkpath(QString::fromStdString(f.Path("out"))));
        write_file(f.Path("out/a.txt"), "old");
        CTask* top = MakeTask(TaskKind::root, "top", 0,
                              {Copy("install", 0, f.Path("out"), {f.Path("a.txt")})});
        QVERIFY(f.Start({SaveTree(top, f.Path("t.ini"))}));
        std::vector<std::string> keep_folders;
        // Each round replaces the result of the one before: the first run keeps "old", the second
        // "one" and the third "two".
        for (const char* version : {"one", "two", "three"}) {
            write_file(f.Path("a.txt"), version);
            f.view()->RunTasks();
            QVERIFY(f.WaitForRun());
            exec::ManifestFile manifest;
            std::string error;
            QVERIFY2(LastRunOf(platform::platform(), f.Path("t.ini"), manifest, error),
                     error.c_str());
            // Noted after each run, while its manifest is still the latest, since LastRunOf gives
            // the newest run alone.
            keep_folders.push_back(exec::keep_folder_of(manifest.path));
        }
        QCOMPARE(read_file(f.Path("out/a.txt")), std::string("three"));
        // The third run's end removed the first run's copies, named in the log pane.
        const QString told = QStringLiteral(
                                 "Removed %1, the files an older run replaced: only "
                                 "the newest 2 runs keep them for an undo (setting "
                                 "Run/KeepCopies, 0 keeps all)")
                                 .arg(QString::fromStdString(keep_folders[0]));
        QStringList lines;
        for (const LogLine& line : Log(f)->Lines())
            lines << line.text;
        QVERIFY2(lines.contains(told), qPrintable(lines.join('\n')));
        // With a limit of 2 and three runs, the folder of the first is the one that goes; the two
        // newer ones stay.
        QVERIFY(!file_exists(keep_folders[0]));
        QVERIFY(file_exists(keep_folders[1]) && file_exists(keep_folders[2]));
        // The newest run is undone as ever.
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        f.view()->UndoLastRun();
        QVERIFY(f.WaitForRun());
        // The third run replaced "two", and its kept copy survived the pruning, so that is what
        // comes back.
        QTRY_COMPARE(read_file(f.Path("out/a.txt")), std::string("two"));
    }

    void the_window_turns_while_the_worker_copies() {
        Holding holding;
        EditorFixture f;
        write_file(f.Path("a.txt"), "a");
        QVERIFY(QDir().mkpath(QString::fromStdString(f.Path("out"))));
        CTask* root =
            MakeTask(TaskKind::root, "top", 0, {Copy("copy", 0, f.Path("out"), {f.Path("a.txt")})});
        QVERIFY(f.Start({SaveTree(root, f.Path("t.ini"))}));
        f.view()->RunTasks();
        // From here on the worker stands still inside copy_file until Release(), so the checks
        // below cannot be outrun by a quick copy.
        QTRY_VERIFY(holding->Waiting());
        // The worker is inside the copy; the GUI thread's timers, repaints and commands go on.
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        // Five ticks of 10 ms can only be counted if the event loop turns. A run that blocked the
        // GUI thread would leave the count at 0.
        QTRY_VERIFY(ticks >= 5);
        QVERIFY(!f.frame()->grab().isNull());
        QVERIFY(f.view()->IsRunning());
        // Waited for, because log lines travel from the worker to the pane and may arrive after
        // the copy has begun.
        QTRY_VERIFY(FindLine(f, QStringLiteral("[copy]:Copying ")) >= 0);
        QCOMPARE(MarkOf(f, QStringLiteral("copy")), RunMark::running);
        auto* progress = f.frame()->findChild<QLabel*>(QStringLiteral("runProgress"));
        QVERIFY(progress->isVisible());
        // The count is 0 as the one file is still held at its start.
        QTRY_VERIFY(progress->text().startsWith(QStringLiteral("[copy] 0 files")));
        QVERIFY(f.frame()->findChild<QProgressBar*>(QStringLiteral("runBusy"))->isVisible());
        QCOMPARE(f.Button("run")->text(), QStringLiteral("Stop"));
        QVERIFY(f.frame()->Action(QStringLiteral("runStop"))->isEnabled());
        QVERIFY(!f.frame()->Action(QStringLiteral("runStart"))->isEnabled());
        // Opening another file would replace the tree the worker is running, so the command is off
        // until the run ends.
        QVERIFY(!f.frame()->Action(QStringLiteral("fileOpen"))->isEnabled());
        // The log pane can be hidden and shown meanwhile.
        f.frame()->Action(QStringLiteral("viewLogPane"))->trigger();
        QVERIFY(!f.frame()->LogDock()->isVisible());
        f.frame()->Action(QStringLiteral("viewLogPane"))->trigger();
        QVERIFY(f.frame()->LogDock()->isVisible());
        QVERIFY(f.dialogs.messages().isEmpty());

        // Lets the held copy go. Up to here no closing message may have appeared, as the line
        // above checks.
        holding->Release();
        QTRY_COMPARE(f.dialogs.messages(), QStringList{"Done"});
        QCOMPARE(read_file(f.Path("out/a.txt")), std::string("a"));
        QVERIFY(!progress->isVisible());
        QCOMPARE(MessagePane(f), QStringLiteral("Done"));
        QVERIFY(f.frame()->Action(QStringLiteral("fileOpen"))->isEnabled());
    }

    void what_a_command_writes_goes_into_the_log_pane() {
        EditorFixture f;
        CTask* command = MakeTask(TaskKind::batch_execute, "say", 0);
        static_cast<CTaskBatchExecute*>(command)->params = "echo hello from the command";
        CTask* root = MakeTask(TaskKind::root, "top", 0, {command});
        QVERIFY(f.Start({SaveTree(root, f.Path("t.ini"))}));
        f.view()->RunTasks();
        QTRY_COMPARE(f.dialogs.messages(), QStringList{"Done"});
        const QStringList lines = RunLines(f);
        // Output of the command carries "> " after the task's name, which sets it apart from the
        // program's own lines.
        const int at = lines.indexOf(QStringLiteral("[say]:> hello from the command"));
        // More than 0, not just found: the next check reads the line before it.
        QVERIFY2(at > 0, qPrintable(lines.join('\n')));
        QCOMPARE(lines[at - 1], QStringLiteral("[say]:Executing echo hello from the command"));
        QCOMPARE(lines[at + 1], QStringLiteral("[say]:Done."));
    }

    void a_run_waits_while_another_run_writes_into_its_destination() {
        EditorFixture f;
        write_file(f.Path("a.txt"), "a");
        // Makes out as well as out/sub: the other run is to lock the inner folder, while this run
        // copies into the outer one.
        QVERIFY(QDir().mkpath(QString::fromStdString(f.Path("out/sub"))));
        CTask* root =
            MakeTask(TaskKind::root, "top", 0, {Copy("copy", 0, f.Path("out"), {f.Path("a.txt")})});
        QVERIFY(f.Start({SaveTree(root, f.Path("t.ini"))}));
        // Another run (a console run, say) holds a folder below the destination.
        exec::RunLock other(exec::default_lock_folder());
        // The two folders are not the same, but out contains out/sub. Locks have to clash for
        // nested folders too, or two runs could write into one tree at the same time.
        other.add_folder(f.Path("out/sub"));
        std::string message;
        // The lock must be held before RunTasks, or the run would find the folder free and not
        // wait.
        QCOMPARE(other.take(exec::note_of_this_run("/srv/other.ini"), false, {}, nullptr, message),
                 exec::RunLock::Result::taken);
        f.view()->RunTasks();
        QTRY_VERIFY(FindLine(f, QStringLiteral("Waiting: the destination is locked by")) >= 0);
        auto* progress = f.frame()->findChild<QLabel*>(QStringLiteral("runProgress"));
        QTRY_VERIFY(progress->text().contains(QStringLiteral("Waiting for another run")));
        QVERIFY(!file_exists(f.Path("out/a.txt")));
        QVERIFY(f.dialogs.messages().isEmpty());
        // The waiting run goes on by itself once the lock is free; nothing in the window has to be
        // pressed.
        other.release();
        QTRY_COMPARE(f.dialogs.messages(), QStringList{"Done"});
        QCOMPARE(read_file(f.Path("out/a.txt")), std::string("a"));
    }

    void the_tree_stays_as_it_is_while_the_tasks_run() {
        Holding holding;
        EditorFixture f;
        write_file(f.Path("a.txt"), "a");
        CTask* root =
            MakeTask(TaskKind::root, "top", 0, {Copy("copy", 0, f.Path("out"), {f.Path("a.txt")})});
        QVERIFY(f.Start({SaveTree(root, f.Path("t.ini"))}));
        // Selected before the run starts, so that the pane checked below is the one for this copy
        // task.
        f.Select(QStringLiteral("copy"));
        f.view()->RunTasks();
        QTRY_VERIFY(holding->Waiting());
        CTask* copy = f.TaskOf(QStringLiteral("copy"));
        QTreeWidgetItem* item = f.Item(QStringLiteral("copy"));
        // The change is made on the item itself, past any greyed-out button, so the view has to
        // take it back and keep the task as it was.
        item->setCheckState(0, Qt::Unchecked);  // as a click on the box does
        QCOMPARE(item->checkState(0), Qt::Checked);
        QVERIFY(copy->is_enabled());
        // The three commands are called directly, as a shortcut might do. Each has to refuse on
        // its own while the tasks run, and the removal must do so without its usual question.
        f.view()->OnRemove();
        f.view()->OnCopy();
        f.view()->AddNewTask(TaskKind::execute);
        QCOMPARE(f.doc()->root_task->sub_task_count(), 1u);
        QVERIFY(f.dialogs.asked().empty());
        QCOMPARE(f.frame()->statusBar()->currentMessage(),
                 QStringLiteral("The tasks are running: the tree changes when they are done"));
        // The note has the room of the progress while it is shown: nothing runs into it.
        auto* progress = f.frame()->findChild<QLabel*>(QStringLiteral("runProgress"));
        QVERIFY(!progress->isVisible());
        // Clearing the note gives the room back, and the progress shows again.
        f.frame()->statusBar()->clearMessage();
        QVERIFY(progress->isVisible());
        CPropPane* pane = f.view()->CurrentPane();
        auto* folder = pane->findChild<QLineEdit*>(QStringLiteral("destinationFolder"));
        QVERIFY(folder->isReadOnly());
        QVERIFY(!pane->findChild<QPushButton*>(QStringLiteral("addFiles"))->isEnabled());
        // Typed into a field that is read-only: neither the field nor the task the worker is
        // reading may change.
        QTest::keyClicks(folder, QStringLiteral("x"));
        QCOMPARE(static_cast<CTaskCopyFiles*>(copy)->target_folder, f.Path("out"));
        // Other tasks can still be looked at.
        f.Select(QStringLiteral("top"));
        QCOMPARE(f.view()->SelectedTask(), f.doc()->root_task.get());
        QVERIFY(!f.doc()->IsModified());
        holding->Release();
        QTRY_COMPARE(f.dialogs.messages(), QStringList{"Done"});
        // The pointer is to the field seen before "top" was selected, so this also checks that a
        // pane not on show gets unlocked.
        QVERIFY(!folder->isReadOnly());
    }

    void stop_abandons_the_file_being_copied_and_marks_the_tree() {
        Holding holding;
        EditorFixture f;
        // 8 << 20 bytes are 8 MiB, large enough for the stop to fall in the middle of the data
        // rather than after the last byte.
        const std::string big(8 << 20, 'n');
        write_file(f.Path("big.bin"), big);
        write_file(f.Path("small.txt"), "s");
        QVERIFY(QDir().mkpath(QString::fromStdString(f.Path("out"))));
        write_file(f.Path("out/big.bin"), "old contents");
        CTask* root = MakeTask(TaskKind::root, "top", 0,
                               {Copy("copy", 0, f.Path("out"), {f.Path("big.bin")}),
                                Copy("later", 1, f.Path("out"), {f.Path("small.txt")})});
        QVERIFY(f.Start({SaveTree(root, f.Path("t.ini"))}));
        QTest::mouseClick(f.Button("run"), Qt::LeftButton);
        QTRY_VERIFY(holding->Waiting());
        // The same button: during a run it stops instead of starting. The stop also ends the wait
        // in HoldingPlatform, so no Release() is needed.
        QTest::mouseClick(f.Button("run"), Qt::LeftButton);  // "Stop"
        QTRY_COMPARE(f.dialogs.messages(), QStringList{"Error :("});
        // The task "later" did not get as far as a copy, which would have made this 2.
        QCOMPARE(holding->Copies(), 1);
        // The old file is whole, nothing half-written lies beside it, and nothing ran after.
        QCOMPARE(read_file(f.Path("out/big.bin")), std::string("old contents"));
        // The exact list is compared, so a partly written helper file left beside the old one
        // would fail the test.
        QCOMPARE(files_below(f.Path("out")), std::vector<std::string>{"big.bin"});
        QVERIFY(!file_exists(f.Path("out/small.txt")));
        QCOMPARE(MarkOf(f, QStringLiteral("copy")), RunMark::stopped);
        QCOMPARE(MarkOf(f, QStringLiteral("top")), RunMark::stopped);
        QCOMPARE(MarkOf(f, QStringLiteral("later")), RunMark::none);
        QVERIFY(f.Item(QStringLiteral("copy"))->toolTip(0).contains(QStringLiteral("Stopped")));
        QVERIFY(FindLine(f, QStringLiteral(
                                "Warning :the run was asked to stop; no further task runs")) >= 0);
        // The box says "Error :(" for a stop as for a No, but the message pane tells the two
        // apart.
        QCOMPARE(MessagePane(f), QStringLiteral("Stopped"));
    }

    void the_log_pane_shows_the_console_lines_marked_and_leads_to_the_task() {
        EditorFixture f;
        testing_support::TempDir state;
        testing_support::ScopedEnv state_home{{kStateHomeVariable, state.path()}};
        write_file(f.Path("a.txt"), "a");
        CTask* root =
            MakeTask(TaskKind::root, "top", 0,
                     {Copy("copy", 0, f.Path("out"), {f.Path("a.txt"), f.Path("missing.txt")}),
                      MakeTask(TaskKind::root, "other", 1)});
        QVERIFY(f.Start({SaveTree(root, f.Path("t.ini"))}));
        QStringList console;
        {
            // The redirection covers just the run. The result of the waiting is checked after
            // Lines() has restored the output, or the test's own failure message would end up in
            // the captured file.
            CapturedConsole captured(f.Path("console.txt"));
            f.view()->RunTasks();
            const bool ended = f.WaitForRun();
            console = captured.Lines();
            QVERIFY(ended);
        }
        state_home.restore();
        QCOMPARE(f.dialogs.messages(), QStringList{"Done"});
        // A failed step: the warning icon, and the box names the failure.
        const auto box = f.dialogs.asked(ScriptedDialogs::Kind::Message).front();
        QCOMPARE(box.icon, CDialogs::Icon::Warning);
        QVERIFY2(box.detail.startsWith(QStringLiteral("Done, 1 step failed.\n[copy] ")),
                 qPrintable(box.detail));
        QVERIFY(box.detail.contains(QStringLiteral("missing.txt")));
        // Line for line what the console got.
        QCOMPARE(RunLines(f), console);
        // Keeps the comparison above from passing on next to nothing.
        QVERIFY(console.size() >= 10);

        const int warning = FindLine(f, QStringLiteral("Warning :"));
        const int error = FindLine(f, QStringLiteral("-------------------ERROR"));
        QVERIFY(warning > 0 && error > warning);
        QCOMPARE(Log(f)->LineAt(warning).mark, LineMark::warning);
        // The error is a block of four lines, and each must be marked, not just the heading.
        for (int row = error; row < error + 4; ++row)
            QCOMPARE(Log(f)->LineAt(row).mark, LineMark::error);
        QCOMPARE(Log(f)->LineAt(FindLine(f, QStringLiteral("Copying..."))).mark, LineMark::plain);
        QVERIFY(!Log(f)->data(Log(f)->index(error), Qt::DecorationRole).value<QIcon>().isNull());

        // The end is told in the status bar and the log pane; the failed task and its
        // parent are marked.
        QCOMPARE(MessagePane(f), QStringLiteral("Done, 1 step failed"));
        const LogLine& last = Log(f)->LineAt(Log(f)->rowCount() - 1);
        QCOMPARE(last.text, QStringLiteral("Done, 1 step failed"));
        QCOMPARE(last.mark, LineMark::error);
        QCOMPARE(MarkOf(f, QStringLiteral("copy")), RunMark::failed);
        QCOMPARE(MarkOf(f, QStringLiteral("top")), RunMark::failed);
        // The failure goes up to the parent but not across: the sibling still ran after it and is
        // done.
        QCOMPARE(MarkOf(f, QStringLiteral("other")), RunMark::done);
        QVERIFY(f.Item(QStringLiteral("copy"))
                    ->toolTip(0)
                    .startsWith(QStringLiteral("copy\n1 step failed, in ")));

        // A click on the failure selects its task.
        f.Select(QStringLiteral("other"));
        QListView* list = f.frame()->Log()->List();
        // A row out of view has no place in the viewport to click, so it is scrolled in before its
        // rectangle is asked for.
        list->scrollTo(Log(f)->index(error));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(Log(f)->index(error)).center());
        QCOMPARE(f.view()->SelectedTask(), f.TaskOf(QStringLiteral("copy")));

        // The run's log file holds the same lines after a first line of its own.
        const QStringList logs =
            QDir(QString::fromStdString(state / (std::string(kStateSubfolder) + "/logs")))
                .entryList({QStringLiteral("*.log")}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        // The log is named after the task file: t.ini gives a name that ends in "-t.log".
        QVERIFY(logs[0].endsWith(QStringLiteral("-t.log")));
        QString text = QString::fromStdString(
            read_file(state / (std::string(kStateSubfolder) + "/logs/" + logs[0].toStdString())));
        text.chop(1);
        QStringList file_lines = text.split(QLatin1Char('\n'));
        // The heading is taken off here, so that what is left can be compared with the console as
        // it is.
        QVERIFY(file_lines.takeFirst().startsWith(QStringLiteral("--- ")));
        QCOMPARE(file_lines, console);

        // An edit clears the marks; the status bar is ready again.
        f.Select(QStringLiteral("other"));
        auto* name = f.view()->findChild<QLineEdit*>(QStringLiteral("nameEdit"));
        name->setFocus();
        // One typed letter changes the name of "other", yet the mark of "copy" goes too: the marks
        // describe the tree as it was when it ran.
        QTest::keyClicks(name, QStringLiteral("x"));
        QCOMPARE(MarkOf(f, QStringLiteral("copy")), RunMark::none);
        QCOMPARE(f.Item(QStringLiteral("copy"))->toolTip(0), QStringLiteral("copy"));
        QCOMPARE(MessagePane(f), QStringLiteral("Ready"));
        // A line of a task that is gone leads nowhere.
        f.Select(QStringLiteral("copy"));
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        f.view()->OnRemove();
        // The removed task still exists, held by the undo stack, but it is no longer in the tree,
        // so there is nothing to select.
        QVERIFY(!f.view()->SelectLoggedTask(Log(f)->LineAt(error).task, Log(f)->LineAt(error).run));
        // ... nor once the command that held it is gone and the task freed.
        f.view()->UndoStack()->clear();
        // The log line now holds a pointer to a freed task. SelectLoggedTask has to find out
        // whether the task is still in the tree without following that pointer.
        QVERIFY(!f.view()->SelectLoggedTask(Log(f)->LineAt(error).task, Log(f)->LineAt(error).run));
    }

    void a_log_file_that_cannot_be_written_is_a_warning_and_a_failed_step() {
        FullLogPlatform full;
        // Installed before the editor is created, so the run's log file is opened through this
        // platform and its handle is the one remembered.
        platform::ScopedPlatform scoped(full);
        EditorFixture f;
        testing_support::TempDir state;
        testing_support::ScopedEnv state_home{{kStateHomeVariable, state.path()}};
        write_file(f.Path("a.txt"), "a");
        CTask* root =
            MakeTask(TaskKind::root, "top", 0, {Copy("copy", 0, f.Path("out"), {f.Path("a.txt")})});
        QVERIFY(f.Start({SaveTree(root, f.Path("t.ini"))}));
        f.view()->RunTasks();
        QVERIFY(f.WaitForRun());
        // The run did its work; the log file that lost its lines is told and counted.
        QCOMPARE(read_file(f.Path("out/a.txt")), std::string("a"));
        const int warning = FindLine(f, QStringLiteral("Warning: the log file is not whole: "));
        QVERIFY(warning >= 0);
        QCOMPARE(Log(f)->LineAt(warning).mark, LineMark::warning);
        // The copy itself went well, so the one failed step counted here is the log file.
        QCOMPARE(MessagePane(f), QStringLiteral("Done, 1 step failed"));
        const auto box = f.dialogs.asked(ScriptedDialogs::Kind::Message).front();
        // Reported under "[dravel]" instead of a task's name, as no task is to blame.
        QVERIFY2(box.detail.contains(QStringLiteral("[dravel] the log file: cannot write to ")),
                 qPrintable(box.detail));
    }

    void closing_while_the_tasks_run_asks_stops_and_closes() {
        Holding holding;
        EditorFixture f;
        write_file(f.Path("a.txt"), "a");
        CTask* root =
            MakeTask(TaskKind::root, "top", 0, {Copy("copy", 0, f.Path("out"), {f.Path("a.txt")})});
        QVERIFY(f.Start({SaveTree(root, f.Path("t.ini"))}));
        f.view()->RunTasks();
        QTRY_VERIFY(holding->Waiting());
        f.dialogs.AnswerQuestion(CDialogs::Answer::No);
        // close() returns false when the window refuses. After a No the run goes on and the window
        // stays.
        QVERIFY(!f.frame()->close());
        QVERIFY(f.view()->IsRunning());
        QVERIFY(f.frame()->isVisible());
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        f.frame()->Action(QStringLiteral("appExit"))->trigger();
        // The question comes up for closing the window as well as for Exit, once each, with the
        // same words.
        QCOMPARE(f.dialogs.questions(),
                 (QStringList{"The tasks are running. Stop them and exit?",
                              "The tasks are running. Stop them and exit?"}));
        // The window waits for the worker to end before it goes, so this is polled for. The stop
        // is enough to free the held copy.
        QTRY_VERIFY(!f.frame()->isVisible());
        QVERIFY(!f.view()->IsRunning());
        QVERIFY(f.doc()->root_task == nullptr);
        // Stopped, not finished, and no closing message.
        QVERIFY(!file_exists(f.Path("out/a.txt")));
        // With the window closing, a box about the stopped run would hold up the exit.
        QVERIFY(f.dialogs.messages().isEmpty());
    }

    void the_run_menu_runs_stops_and_opens_the_log_folder() {
        EditorFixture f;
        QVERIFY(f.Start({Questions(f)}));
        QVERIFY(!f.frame()->Action(QStringLiteral("runStop"))->isEnabled());
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes, [&] {
            // Inside this function a failed check returns from the function alone, but Qt Test
            // still counts the test as failed.
            QVERIFY(f.frame()->Action(QStringLiteral("runStop"))->isEnabled());
            // The Yes is given after the stop has been asked for. It must not carry the run on to
            // "second?".
            f.frame()->Action(QStringLiteral("runStop"))->trigger();
        });
        f.frame()->Action(QStringLiteral("runStart"))->trigger();
        QTRY_COMPARE(f.dialogs.messages(), QStringList{"Error :("});
        // The stop came while the first question was open: no other question was asked.
        QCOMPARE(f.dialogs.questions(), QStringList{"first?"});
        f.frame()->Action(QStringLiteral("runOpenLogFolder"))->trigger();
        const auto opened = f.dialogs.asked(ScriptedDialogs::Kind::OpenFolder);
        QCOMPARE(opened.size(), size_t(1));
        QCOMPARE(opened[0].text, QDir::toNativeSeparators(RunLogFolder()));
        // Opening the folder must work even when it was not there before, so it has to exist by
        // now.
        QVERIFY(QDir(RunLogFolder()).exists());
        // Where no file manager can be started, the box says so and where the logs are.
        f.dialogs.AnswerOpenFolder(false);
        f.frame()->Action(QStringLiteral("runOpenLogFolder"))->trigger();
        QVERIFY2(f.dialogs.messages().last().endsWith(QDir::toNativeSeparators(RunLogFolder())),
                 qPrintable(f.dialogs.messages().last()));
    }
};

// Supplies main() with a QApplication and runs the slots. The include below brings in what moc
// makes from Q_OBJECT, needed here because the class is declared in a .cpp and not in a header.
QTEST_MAIN(RunTest)
#include "run_test.moc"

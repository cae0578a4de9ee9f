// Start-up: the command line, the unattended run, the fall-back after a failed open, About.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QWindow>

#include "support/qt/editor_fixture.h"

namespace {

// A tree whose run asks one question.
QString AskingTree(const std::string& file) {
    // The notification is the first child of the root, which the cast below relies on: it is
    // unchecked, so the kind given here and the class named there must agree.
    CTask* root = MakeTask(TaskKind::root, "top", 0, {MakeTask(TaskKind::notification, "ask")});
    static_cast<CTaskNotification*>(root->sub_task(0))->text = "Go on?";
    return SaveTree(root, file);
}

}  // namespace

// Each test starts the editor through its own EditorFixture, whose scripted dialogs record what
// was asked and give the answers queued beforehand. Arguments are passed without the program's
// name.
class DravelAppTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test. Otherwise closing one test's last window could ask the shared
    // application to quit, ending event loops that later tests need.
    void init() { QApplication::setQuitOnLastWindowClosed(false); }

    void command_lines() {
        struct Case {
            QStringList arguments;
            QString file;
            bool run;
            QString workdir;
        };
#ifdef _WIN32
        // The same word is read differently by platform: on Windows it is skipped as an unknown
        // switch and a.ini is the file, while elsewhere it is an absolute path, and the first path
        // wins.
        const Case slash = {{"/run", "a.ini"}, "a.ini", false, ""};  // a switch, not the run
#else
        const Case slash = {{"/run", "a.ini"}, "/run", false, ""};
#endif
        // The rules these rows fix: -run counts in any letter case but only as a whole argument,
        // so -running is skipped as an unknown switch and a path containing "-Running" is just a
        // path. Of several files the first is taken: a.ini, b.ini gives a.ini.
        const Case cases[] = {
            {{"tasks.ini"}, "tasks.ini", false, ""},
            {{"tasks.ini", "-run"}, "tasks.ini", true, ""},
            {{"-RUN", "tasks.ini"}, "tasks.ini", true, ""},
            {{"-Run"}, "", true, ""},
            {{"d:/jobs/pre-Running/tasks.ini"}, "d:/jobs/pre-Running/tasks.ini", false, ""},
            {{"-running", "x.ini"}, "x.ini", false, ""},
            {{"-x", "a.ini", "b.ini"}, "a.ini", false, ""},
            {{"--workdir=/srv/up", "a.ini"}, "a.ini", false, "/srv/up"},
            slash,
        };
        for (const Case& c : cases) {
            const CommandLine line = ParseCommandLine(c.arguments);
            QCOMPARE(line.file, c.file);
            QCOMPARE(line.run, c.run);
            QCOMPARE(line.workdir, c.workdir);
        }
    }

    void run_switch_opens_and_runs_once_the_window_is_drawn() {
        EditorFixture f;
        const QString path = AskingTree(f.Path("tasks.ini"));
        bool exposed = false;
        qint64 waited = 0;
        QElapsedTimer clock;
        // Queued before Start, as the run asks by itself later. The callback runs at the moment of
        // the question, which is when the window's state and the time passed have to be read.
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes, [&] {
            waited = clock.elapsed();
            QWindow* window = f.frame()->windowHandle();
            // The handle is null until the native window has been created, so it is tested first.
            exposed = window != nullptr && window->isExposed();
        });
        clock.start();
        QVERIFY(f.Start({path, "-RUN"}));
        // The pause before the run leaves the window usable: start-up has returned at once.
        QVERIFY(f.dialogs.questions().isEmpty());
        // Keeps the event loop turning until the text arrives or the wait runs out; the delayed
        // run takes place in here.
        QTRY_COMPARE(f.dialogs.messages(), QStringList{"Done"});
        QCOMPARE(f.dialogs.questions(), QStringList{"Go on?"});
        const auto question = f.dialogs.asked(ScriptedDialogs::Kind::Question)[0];
        QCOMPARE(question.icon, CDialogs::Icon::Stop);
        QVERIFY(!question.with_cancel);
        QVERIFY(question.wait_cursor);
        QVERIFY(question.gui_thread);
        QVERIFY(exposed);
        // The clock started before Start, so this covers start-up and pause together; it proves
        // that the question did not come within the first second.
        QVERIFY2(waited >= 1000, qPrintable(QString::number(waited)));
        // The program stays open and usable after the run.
        QVERIFY(f.frame()->isVisible());
        QCOMPARE(f.doc()->GetPathName(), path);
        QVERIFY(!f.doc()->IsModified());
    }

    void a_path_holding_run_only_opens() {
        EditorFixture f;
        // The folder's name contains "-Running", so a search for the switch inside the whole
        // command line would wrongly start a run.
        QVERIFY(QDir().mkpath(QString::fromStdString(f.Path("pre-Running"))));
        const QString path = AskingTree(f.Path("pre-Running/tasks.ini"));
        QVERIFY(f.Start({path}));
        QCOMPARE(f.doc()->GetPathName(), path);
        QVERIFY(f.dialogs.asked().empty());
    }

    void run_without_a_file_runs_a_new_tree() {
        EditorFixture f;
        QVERIFY(f.Start({"-run"}));
        QCOMPARE(f.tree()->topLevelItem(0)->text(0), QStringLiteral("new_task"));
        // The new tree asks nothing, so no answer is queued and only the closing message appears.
        QTRY_COMPARE(f.dialogs.messages(), QStringList{"Done"});
    }

    void a_file_that_cannot_be_opened_runs_nothing() {
        EditorFixture f;
        const QString missing = QString::fromStdString(f.Path("missing.ini"));
        QVERIFY(f.Start({missing, "-run"}));
        QCOMPARE(f.dialogs.messages(), QStringList{missing + " was not found."});
        // Nothing is to come either.
        QTest::qWait(1300);
        QCOMPARE(f.dialogs.messages(), QStringList{missing + " was not found."});
        QVERIFY(!f.view()->IsRunning());
        QVERIFY(f.frame()->isVisible());
        QCOMPARE(f.tree()->topLevelItem(0)->text(0), QStringLiteral("new_task"));
        QVERIFY(f.doc()->GetPathName().isEmpty());
    }

    void the_file_is_taken_relative_to_the_working_folder() {
        EditorFixture f;
        AskingTree(f.Path("here.ini"));
        const QString before = QDir::currentPath();
        const QString workdir = QString::fromStdString(f.dir.path());
        const bool started = f.Start({"--workdir=" + workdir, "here.ini"});
        const QString now = QDir::currentPath();
        // The working folder belongs to the whole process. It is put back before the first check,
        // because a failing QVERIFY returns at once and would leave later tests in the temporary
        // folder.
        QDir::setCurrent(before);
        QVERIFY(started);
        // Compared in canonical form, since a temporary folder may be reached through a symbolic
        // link.
        QCOMPARE(QDir(now).canonicalPath(), QDir(workdir).canonicalPath());
        QCOMPARE(
            f.doc()->GetPathName(),
            QDir::toNativeSeparators(QDir(workdir).absoluteFilePath(QStringLiteral("here.ini"))));
        // The [*] is Qt's placeholder for the modified mark; windowTitle() returns it unreplaced.
        QCOMPARE(f.frame()->windowTitle(), QStringLiteral("here.ini[*] - Dravel"));
    }

    void open_offers_the_task_files_folder_and_keeps_the_answer() {
        EditorFixture f;
        const QString before = QDir::currentPath();
        // The start folder is not the file's: the window says which one relative paths take.
        QVERIFY(QDir().mkpath(QString::fromStdString(f.Path("jobs"))));
        CTask* relative = MakeTask(TaskKind::root, "top", 0, {MakeTask(TaskKind::copy_files, "c")});
        // This one relative path is what makes opening rel.ini raise the question; abs.ini has no
        // paths at all.
        static_cast<CTaskCopyFiles*>(relative->sub_task(0))->target_folder = "app/bin";
        const QString jobs = SaveTree(relative, f.Path("jobs/rel.ini"));
        const QString absolute = SaveTree(MakeTask(TaskKind::root, "top"), f.Path("jobs/abs.ini"));
        QVERIFY(f.Start({"--workdir=" + QString::fromStdString(f.dir.path())}));
        auto* pane = f.frame()->findChild<QLabel*>(QStringLiteral("workingFolderPane"));
        // Read back from the system after start-up rather than built from the fixture's path,
        // because the two may spell the same folder differently.
        const QString start = QDir::toNativeSeparators(QDir::currentPath());
        QCOMPARE(pane->text(), QStringLiteral("Folder: %1").arg(start));

        // No relative paths: nothing to ask.
        f.dialogs.AnswerOpenFiles({absolute});
        f.app().OnFileOpen();
        QVERIFY(f.dialogs.questions().isEmpty());

        // Yes: the file's folder becomes the working folder, and the window shows it.
        f.dialogs.AnswerOpenFiles({jobs});
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        f.app().OnFileOpen();
        // The folder and the pane's text are both taken before the next line changes the folder
        // back.
        const QString moved = QDir::currentPath();
        const QString shown = pane->text();
        // Back to the start folder, so the second open has to move again; otherwise the last
        // comparison would hold even if the answer had been forgotten.
        QDir::setCurrent(start);
        QCOMPARE(f.dialogs.questions().size(), 1);
        QVERIFY2(f.dialogs.questions()[0].startsWith(
                     QStringLiteral("The relative paths of rel.ini are taken from the working "
                                    "folder %1.")
                         .arg(start)),
                 qPrintable(f.dialogs.questions()[0]));
        QCOMPARE(QDir(moved).canonicalPath(), QDir(f.Path("jobs").c_str()).canonicalPath());
        QCOMPARE(shown, QStringLiteral("Folder: %1").arg(QDir::toNativeSeparators(moved)));

        // The answer is kept for that file: the next open does not ask again.
        f.dialogs.AnswerOpenFiles({jobs});
        f.app().OnFileOpen();
        const QString again = QDir::currentPath();
        QDir::setCurrent(before);
        // Still one question in total, although the file was opened twice.
        QCOMPARE(f.dialogs.questions().size(), 1);
        QCOMPARE(QDir(again).canonicalPath(), QDir(moved).canonicalPath());
    }

    void about_opens_the_about_box() {
        EditorFixture f;
        QVERIFY(f.Start());
        f.frame()->Action(QStringLiteral("appAbout"))->trigger();
        QCOMPARE(f.dialogs.asked(ScriptedDialogs::Kind::About).size(), size_t(1));
    }

    void the_window_is_shown_with_the_boxes_set() {
        EditorFixture f;
        CTask* root = MakeTask(TaskKind::root, "top", 0, {MakeTask(TaskKind::execute, "off")});
        // The disabled task must show an empty box while its parent, left enabled, stays checked
        // rather than partly checked.
        root->sub_task(0)->set_enabled(false);
        QVERIFY(f.Start({SaveTree(root, f.Path("t.ini"))}));
        QVERIFY(f.frame()->isVisible());
        QVERIFY(!f.frame()->isMinimized() && !f.frame()->isMaximized());
        QCOMPARE(f.Item(QStringLiteral("off"))->checkState(0), Qt::Unchecked);
        QCOMPARE(f.Item(QStringLiteral("top"))->checkState(0), Qt::Checked);
    }
};

QTEST_MAIN(DravelAppTest)
#include "dravel_test.moc"

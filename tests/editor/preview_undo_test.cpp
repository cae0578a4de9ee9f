// Run / Preview and Run / Undo Last Run: a preview shows in the log pane what a run would do and
// changes nothing; every run keeps a manifest, and the undo puts back what the last run of the
// task file changed, after a question, showing each step.

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include "editor/log_pane.h"
#include "support/qt/editor_fixture.h"

namespace {

using testing_support::file_exists;
using testing_support::files_below;
using testing_support::read_file;
using testing_support::write_file;

// The runs folder and the logs of one test, under its own state folder.
class StateFolder {
public:
    // Builds the path and creates nothing, so the folder may be missing: the preview test takes a
    // missing or an empty folder alike as "no run recorded".
    std::string Runs() const { return folder_ / (std::string(kStateSubfolder) + "/runs"); }

private:
    testing_support::TempDir folder_;
    // Declared after folder_ because its initializer reads folder_.path(), and members are built
    // in the order they are declared. The tests make a StateFolder before the EditorFixture, so
    // the variable is set before the editor exists and holds until the editor is gone.
    testing_support::ScopedEnv state_home_{{kStateHomeVariable, folder_.path()}};
};

// top: "install" copies new.txt and readme.txt into out/ (which holds an old readme.txt),
// then "ask" asks.
QString Update(EditorFixture& f) {
    write_file(f.Path("new.txt"), "new");
    write_file(f.Path("readme.txt"), "the new readme");
    QDir().mkpath(QString::fromStdString(f.Path("out")));
    write_file(f.Path("out/readme.txt"), "the old readme");
    // Priorities 0 and 1 put the copying ahead of the question, so by the time "Go on?" is asked
    // both files are already in out/.
    CTask* install = MakeTask(TaskKind::copy_files, "install", 0);
    auto* copy = static_cast<CTaskCopyFiles*>(install);
    copy->target_folder = f.Path("out");
    copy->files = {f.Path("new.txt"), f.Path("readme.txt")};
    CTask* ask = MakeTask(TaskKind::notification, "ask", 1);
    static_cast<CTaskNotification*>(ask)->text = "Go on?";
    // What comes back is the path of the saved task file, which the tests hand straight to Start.
    return SaveTree(MakeTask(TaskKind::root, "top", 0, {install, ask}), f.Path("update.ini"));
}

// The pane keeps the lines of several runs, so they are picked by run number; the editor's own
// notes are left out, leaving what the run itself said.
QStringList LinesOf(const EditorFixture& f, int run) {
    QStringList lines;
    for (const LogLine& line : f.frame()->Log()->Model()->Lines())
        if (line.run == run && line.mark != LineMark::note)
            lines << line.text;
    return lines;
}

// Takes the number from the newest line. An empty log has no last line to read, so call this after
// something has been logged.
int LastRun(const EditorFixture& f) {
    return f.frame()->Log()->Model()->Lines().back().run;
}

// Finds the label by its object name. Nothing checks the result, so renaming the label makes the
// tests crash here instead of failing with a message.
QString MessagePane(const EditorFixture& f) {
    return f.frame()->findChild<QLabel*>(QStringLiteral("messagePane"))->text();
}

}  // namespace

// Each slot is one test with a state home and an editor of its own, so the records of one test
// cannot be undone by another. Answers to questions are queued before the action that asks them,
// because the run's questions come up while the test is inside WaitForRun.
class PreviewUndoTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test. Without it, closing one test's window could end the
    // application that the next test still needs.
    void init() { QApplication::setQuitOnLastWindowClosed(false); }

    void a_preview_shows_the_plan_and_changes_nothing() {
        StateFolder state;
        EditorFixture f;
        QVERIFY(f.Start({Update(f)}));
        // Taken after Update and Start, so the files of the setup are in it. It lists names, not
        // contents, which is why the old readme is also read back below.
        const std::vector<std::string> before = files_below(f.dir.path());
        f.frame()->Action(QStringLiteral("runPreview"))->trigger();
        QVERIFY(f.WaitForRun());
        const QStringList plan = LinesOf(f, LastRun(f));
        const QString out = QString::fromStdString(f.Path("out"));
        // The plan joins folder and file name with the platform's separator, a backslash on
        // Windows, while the folder is compared just as Path wrote it.
        const QString slash = QDir::toNativeSeparators(QStringLiteral("/"));
        QVERIFY2(plan.contains(QStringLiteral("copy new %1 -> %2%3new.txt")
                                   .arg(QString::fromStdString(f.Path("new.txt")), out, slash)),
                 qPrintable(plan.join('\n')));
        QVERIFY(plan.contains(QStringLiteral("copy replace %1 -> %2%3readme.txt")
                                  .arg(QString::fromStdString(f.Path("readme.txt")), out, slash)));
        // A preview cannot wait for an answer, so the plan assumes Yes and goes on; the text has
        // to tell the reader that this was assumed.
        QVERIFY(plan.contains(QStringLiteral("ask \"Go on?\" (answered Yes in the plan)")));
        // Nothing asked, nothing changed, nothing recorded, no task marked, no closing box.
        QVERIFY(f.dialogs.asked().empty());
        QCOMPARE(files_below(f.dir.path()), before);
        QCOMPARE(read_file(f.Path("out/readme.txt")), std::string("the old readme"));
        QVERIFY(!QDir(QString::fromStdString(state.Runs())).exists() ||
                QDir(QString::fromStdString(state.Runs())).isEmpty());
        // A null mark means the task has none, so a plan cannot be mistaken in the tree for a
        // finished run.
        QVERIFY(f.view()->MarkOf(f.TaskOf(QStringLiteral("install"))) == nullptr);
        QCOMPARE(MessagePane(f), QStringLiteral("Preview done, nothing was changed"));
    }

    void undo_puts_back_what_the_last_run_changed() {
        StateFolder state;
        EditorFixture f;
        QVERIFY(f.Start({Update(f)}));
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);  // "Go on?"
        f.view()->RunTasks();
        QVERIFY(f.WaitForRun());
        QCOMPARE(f.dialogs.messages(), QStringList{"Done"});
        QCOMPARE(read_file(f.Path("out/readme.txt")), std::string("the new readme"));
        QVERIFY(file_exists(f.Path("out/new.txt")));
        // One run gives one .jsonl manifest. The count is taken again after the undo, where it
        // must be 2.
        QCOMPARE(QDir(QString::fromStdString(state.Runs()))
                     .entryList({QStringLiteral("*.jsonl")}, QDir::Files)
                     .size(),
                 1);

        // Asked first; No changes nothing.
        f.dialogs.AnswerQuestion(CDialogs::Answer::No);
        f.frame()->Action(QStringLiteral("runUndo"))->trigger();
        // Checked with no waiting in between: the question is answered inside trigger(), and after
        // a No no worker may have been started.
        QVERIFY(!f.view()->IsRunning());
        QVERIFY(file_exists(f.Path("out/new.txt")));
        const QString question = f.dialogs.questions().last();
        QVERIFY2(question.startsWith(
                     QStringLiteral("Undo the run of %1 begun ").arg(f.doc()->GetPathName())),
                 qPrintable(question));
        // The time in the form the log pane's header has, and No for Enter.
        QVERIFY2(QRegularExpression(
                     QStringLiteral(" begun \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\?"))
                     .match(question)
                     .hasMatch(),
                 qPrintable(question));
        // Enter pressed by habit must not undo a run, so the default has to be No.
        QCOMPARE(f.dialogs.asked(ScriptedDialogs::Kind::Question).back().default_answer,
                 CDialogs::Answer::No);

        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        f.frame()->Action(QStringLiteral("runUndo"))->trigger();
        QVERIFY(f.WaitForRun());
        QCOMPARE(read_file(f.Path("out/readme.txt")), std::string("the old readme"));
        // This file did not exist before the run, so putting things back means removing it, while
        // the readme gets its old contents again.
        QVERIFY(!file_exists(f.Path("out/new.txt")));
        // Each step is in the log pane, and the end is told.
        const QStringList steps = LinesOf(f, LastRun(f));
        QVERIFY2(steps.contains(QStringLiteral("[undo]:Removing %1")
                                    .arg(QString::fromStdString(f.Path("out/new.txt")))),
                 qPrintable(steps.join('\n')));
        // Exactly one restore is expected: of the two copied files, readme.txt alone replaced an
        // older one.
        QVERIFY(steps.filter(QStringLiteral("[undo]:Restoring ")).size() == 1);
        QCOMPARE(MessagePane(f), QStringLiteral("Undone"));
        QCOMPARE(f.dialogs.messages().last(),
                 QStringLiteral("Undone: the log pane shows each step."));
        // The undo kept a record of its own; a second undo of the same run has nothing to do.
        QCOMPARE(QDir(QString::fromStdString(state.Runs()))
                     .entryList({QStringLiteral("*.jsonl")}, QDir::Files)
                     .size(),
                 2);
        // No answer is queued for this one: it has to end in a message, with no run started.
        f.frame()->Action(QStringLiteral("runUndo"))->trigger();
        QVERIFY(!f.view()->IsRunning());
        QVERIFY(f.dialogs.messages().last().endsWith(QStringLiteral("is undone already.")));
    }

    void an_edited_file_is_left_as_it_is() {
        StateFolder state;
        EditorFixture f;
        QVERIFY(f.Start({Update(f)}));
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        f.view()->RunTasks();
        QVERIFY(f.WaitForRun());
        // Changed between the run and its undo, so the file no longer holds what the run wrote,
        // and removing it would lose the edit.
        write_file(f.Path("out/new.txt"), "edited since");
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        f.view()->UndoLastRun();
        QVERIFY(f.WaitForRun());
        QCOMPARE(read_file(f.Path("out/new.txt")), std::string("edited since"));
        // The refused step does not hold up the others: the readme is still restored, and the
        // refusal is counted as the 1 failed step.
        QCOMPARE(read_file(f.Path("out/readme.txt")), std::string("the old readme"));
        QVERIFY(MessagePane(f).startsWith(QStringLiteral("Undone, 1 step failed")));
        const LogModel* log = f.frame()->Log()->Model();
        // Stays false when no line has the text, so a missing line fails the test just as a wrong
        // mark does.
        bool marked = false;
        for (const LogLine& line : log->Lines())
            if (line.text.contains(QStringLiteral("is left as it is")))
                marked = line.mark == LineMark::warning;
        QVERIFY(marked);
    }

    void without_a_run_there_is_nothing_to_undo() {
        StateFolder state;
        EditorFixture f;
        QVERIFY(f.Start({Update(f)}));
        // Nothing is waited for, as no run begins: the message must be there when the call
        // returns.
        f.view()->UndoLastRun();
        QCOMPARE(f.dialogs.messages(),
                 QStringList{QStringLiteral("Nothing to undo: there is no run of %1 to undo")
                                 .arg(f.doc()->GetPathName())});
        QVERIFY(f.dialogs.questions().isEmpty());
    }

    void a_run_without_its_record_does_not_begin() {
        testing_support::TempDir place;
        // A plain file stands where the state folder belongs, so no folder can be made below it
        // and the run's record cannot be created.
        write_file(place / "state", "a file where the state folder should be");
        testing_support::ScopedEnv state_home{{kStateHomeVariable, place / "state"}};
        EditorFixture f;
        QVERIFY(f.Start({Update(f)}));
        f.view()->RunTasks();
        // Put back as soon as RunTasks has returned. The refusal has to be complete by then, as
        // the checks below do not wait.
        state_home.restore();
        QVERIFY(!f.view()->IsRunning());
        QCOMPARE(f.dialogs.messages().size(), 1);
        QVERIFY2(f.dialogs.messages()[0].startsWith(QStringLiteral("The tasks do not run: ")),
                 qPrintable(f.dialogs.messages()[0]));
        // The old contents show that the record comes before the first change: a run that could
        // not be undone must not touch a file.
        QCOMPARE(read_file(f.Path("out/readme.txt")), std::string("the old readme"));
    }
};

QTEST_MAIN(PreviewUndoTest)
#include "preview_undo_test.moc"

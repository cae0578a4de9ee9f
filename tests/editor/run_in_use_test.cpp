// A file in use during RUN: its holders are in the log pane, and with Run / "Ask before moving a
// file in use to backup" a box names them and offers Retry, Continue and Stop.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <memory>

#include "editor/log_pane.h"
#include "support/qt/editor_fixture.h"
#include "support/running_program.h"

namespace {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::RunningProgram;
using testing_support::write_file;

#ifdef _WIN32
const std::string kProgram = "tool.exe";
#else
const std::string kProgram = "tool";
#endif

// A release of one program, which runs from its installed file while the tree is run.
struct Release {
    explicit Release(EditorFixture& f) : fixture(f) {
        QDir().mkpath(QString::fromStdString(f.Path("new")));
        QDir().mkpath(QString::fromStdString(f.Path("app")));
        write_file(f.Path("new/" + kProgram), "the new program");
        running = std::make_unique<RunningProgram>(f.Path("app/" + kProgram));
        old_program = read_file(f.Path("app/" + kProgram));
        CTask* copy = MakeTask(TaskKind::copy_files, "install", 0);
        static_cast<CTaskCopyFiles*>(copy)->target_folder = f.Path("app");
        static_cast<CTaskCopyFiles*>(copy)->files = {f.Path("new/" + kProgram)};
        file = SaveTree(MakeTask(TaskKind::root, "top", 0, {copy}), f.Path("t.ini"));
    }
    std::string Installed() const { return read_file(fixture.Path("app/" + kProgram)); }
    bool BackedUp() const { return file_exists(fixture.Path("app/backup/" + kProgram + "_old0")); }

    EditorFixture& fixture;
    std::unique_ptr<RunningProgram> running;
    std::string old_program;
    QString file;
};

// Windows (and Wine) never lets a running program's file be written: there the test must not
// pass by skipping.
bool Busy(const Release& release) {
    const bool busy = release.running->file_is_busy();
#ifdef _WIN32
    if (!busy)
        QTest::qFail("the running program's file can be written", __FILE__, __LINE__);
    return true;
#else
    return busy;
#endif
}

QAction* AskInUse(const EditorFixture& f) {
    return f.frame()->findChild<QAction*>(QStringLiteral("runAskInUse"));
}

QString MessagePane(const EditorFixture& f) {
    return f.frame()->findChild<QLabel*>(QStringLiteral("messagePane"))->text();
}

bool Logged(const EditorFixture& f, const QString& line) {
    for (const LogLine& logged : f.frame()->Log()->Model()->Lines())
        if (logged.text == line)
            return true;
    return false;
}

}  // namespace

class RunInUseTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QApplication::setQuitOnLastWindowClosed(false); }

    // Off by default: the file goes to backup unasked, and the log pane names who held it.
    void by_default_the_file_goes_to_backup_unasked() {
        EditorFixture f;
        Release release(f);
        if (!Busy(release))
            QSKIP("the system lets a running program be written");
        QVERIFY(f.Start({release.file}));
        QVERIFY(AskInUse(f) != nullptr);
        QVERIFY(AskInUse(f)->isCheckable());
        QVERIFY(!AskInUse(f)->isChecked());
        f.view()->RunTasks();
        QTRY_COMPARE(f.dialogs.messages(), QStringList{"Done"});
        QVERIFY(f.dialogs.asked(ScriptedDialogs::Kind::InUse).empty());
        QVERIFY(release.BackedUp());
        QCOMPARE(release.Installed(), std::string("the new program"));
        QVERIFY(Logged(f, QString::fromStdString(testing_support::running_holder_line(
                              kProgram, release.running->pid()))));
    }

    // The three answers, each on a run of its own. Retry comes after the program was closed:
    // the file is replaced in place, with no backup.
    void the_box_names_the_holders_and_takes_retry_continue_and_stop() {
        struct Case {
            CDialogs::InUseAnswer answer;
            bool backed_up;
            bool replaced;
            QString outcome;
        };
        const Case cases[] = {
            {CDialogs::InUseAnswer::Retry, false, true, QStringLiteral("Done")},
            {CDialogs::InUseAnswer::Continue, true, true, QStringLiteral("Done")},
            {CDialogs::InUseAnswer::Stop, false, false, QStringLiteral("Stopped")},
        };
        for (const Case& c : cases) {
            EditorFixture f;
            Release release(f);
            if (!Busy(release))
                QSKIP("the system lets a running program be written");
            QVERIFY(f.Start({release.file}));
            AskInUse(f)->trigger();
            QVERIFY(AskInUse(f)->isChecked());
            const std::string holder =
                testing_support::running_holder_line(kProgram, release.running->pid());
            if (c.answer == CDialogs::InUseAnswer::Retry) {
                f.dialogs.AnswerInUse(c.answer, [&] { release.running.reset(); });
            } else {
                f.dialogs.AnswerInUse(c.answer);
            }
            f.view()->RunTasks();
            QTRY_VERIFY(MessagePane(f).startsWith(c.outcome));
            const auto asked = f.dialogs.asked(ScriptedDialogs::Kind::InUse);
            QCOMPARE(asked.size(), std::size_t(1));
            QVERIFY(asked[0].gui_thread);
            QVERIFY(asked[0].text.startsWith(QString::fromStdString(f.Path("app/" + kProgram)) +
                                             QStringLiteral(" is in use:\n")));
            // The box lists what the log's line says, without "Warning :".
            QVERIFY(asked[0].text.contains(QString::fromStdString(holder.substr(9))));
            QCOMPARE(release.BackedUp(), c.backed_up);
            QCOMPARE(release.Installed(),
                     c.replaced ? std::string("the new program") : release.old_program);
            const char* answered[] = {"Answered Retry.", "Answered Continue.", "Answered Stop."};
            QVERIFY(Logged(f, QString::fromLatin1(answered[static_cast<int>(c.answer)])));
        }
    }

    // The option is kept in the settings, for the next start.
    void the_option_is_remembered() {
        EditorFixture f;
        QVERIFY(f.Start());
        const QSettings settings(QStringLiteral("Local AppWizard-Generated Applications"),
                                 QStringLiteral("Dravel"));
        QVERIFY(!settings.value(QStringLiteral("Run/AskInUse"), false).toBool());
        AskInUse(f)->trigger();
        QVERIFY(f.view()->AskInUse());
        QVERIFY(settings.value(QStringLiteral("Run/AskInUse")).toBool());
        AskInUse(f)->trigger();
        QVERIFY(!f.view()->AskInUse());
        QVERIFY(!settings.value(QStringLiteral("Run/AskInUse")).toBool());
    }
};

QTEST_MAIN(RunInUseTest)
#include "run_in_use_test.moc"

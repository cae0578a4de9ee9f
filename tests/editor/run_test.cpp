// RUN: the wait cursor while the tasks run, and "Done" or "Error :(" afterwards.

#include <QApplication>
#include <QTest>

#include "support/qt/editor_fixture.h"

namespace {

CTask* Ask(const std::string& name, std::uint32_t priority) {
    CTask* task = MakeTask(TaskKind::notification, name, priority);
    static_cast<CTaskNotification*>(task)->text = name + "?";
    return task;
}

// Three questions; the list order differs from the priority order.
QString Questions(EditorFixture& f) {
    CTask* root =
        MakeTask(TaskKind::root, "top", 0, {Ask("third", 9), Ask("first", 1), Ask("second", 4)});
    return SaveTree(root, f.Path("ask.ini"));
}

}  // namespace

class RunTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QApplication::setQuitOnLastWindowClosed(false); }

    void run_goes_by_priority_and_says_done() {
        EditorFixture f;
        QVERIFY(f.Start({Questions(f)}));
        for (int i = 0; i < 3; ++i)
            f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        QTest::mouseClick(f.Button("run"), Qt::LeftButton);
        QCOMPARE(f.dialogs.questions(), (QStringList{"first?", "second?", "third?"}));
        const auto messages = f.dialogs.asked(ScriptedDialogs::Kind::Message);
        QCOMPARE(messages.size(), size_t(1));
        QCOMPARE(messages[0].text, QStringLiteral("Done"));
        QCOMPARE(messages[0].icon, CDialogs::Icon::Warning);
        for (const auto& question : f.dialogs.asked(ScriptedDialogs::Kind::Question)) {
            QVERIFY(question.wait_cursor);
            QCOMPARE(question.icon, CDialogs::Icon::Stop);
        }
        QVERIFY(!messages[0].wait_cursor);
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(!f.doc()->IsModified());
        // The tree control keeps the order it showed.
        QCOMPARE(f.ChildLabels(QStringLiteral("top")), (QStringList{"first", "second", "third"}));
    }

    void a_no_stops_the_run_with_an_error() {
        EditorFixture f;
        QVERIFY(f.Start({Questions(f)}));
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        f.dialogs.AnswerQuestion(CDialogs::Answer::No);
        f.view()->RunTasks();
        QCOMPARE(f.dialogs.questions(), (QStringList{"first?", "second?"}));
        QCOMPARE(f.dialogs.messages(), QStringList{"Error :("});
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void a_cleared_top_box_runs_nothing_and_is_done() {
        EditorFixture f;
        QVERIFY(f.Start({Questions(f)}));
        QTreeWidgetItem* top = f.tree()->topLevelItem(0);
        top->setCheckState(0, Qt::Unchecked);
        QVERIFY(!f.doc()->root_task->is_enabled());
        f.view()->RunTasks();
        QVERIFY(f.dialogs.questions().isEmpty());
        QCOMPARE(f.dialogs.messages(), QStringList{"Done"});
    }

    void an_empty_tree_is_done() {
        EditorFixture f;
        QVERIFY(f.Start());
        QTest::mouseClick(f.Button("run"), Qt::LeftButton);
        QCOMPARE(f.dialogs.messages(), QStringList{"Done"});
    }
};

QTEST_MAIN(RunTest)
#include "run_test.moc"

// Undo and redo of the edits of the tree: every kind of edit goes back and comes again, the tree
// after all undos is the tree that was opened, and the modified flag follows the undo stack.

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QUndoStack>
#include <functional>

#include "panes/prop_pane.h"
#include "support/qt/editor_fixture.h"
#include "support/task_tree_compare.h"

namespace {

// top: branch (copy files, 0; off) with leaf (execute, on), second (copy files, 1) with inner
QString Tree(EditorFixture& f) {
    // The tree is built with two files and a mixed-case folder so that the list and field edits
    // have something to change. The returned string is what the tests hand to Start, so each test
    // opens a tree read from disk.
    CTask* branch =
        MakeTask(TaskKind::copy_files, "branch", 0, {MakeTask(TaskKind::execute, "leaf")});
    // The unchecked cast holds only because branch was made with the kind copy_files.
    static_cast<CTaskCopyFiles*>(branch)->target_folder = "Out/Bin";
    static_cast<CTaskCopyFiles*>(branch)->files = {"a.txt", "b.txt"};
    CTask* root = MakeTask(TaskKind::root, "top", 0,
                           {branch, MakeTask(TaskKind::copy_files, "second", 1,
                                             {MakeTask(TaskKind::notification, "inner")})});
    // The leaf is set after its parent, so it ends up on whatever the first call does to the tasks
    // below it. The check box edit needs this mix of an off parent and an on child.
    root->sub_task(0)->set_enabled(false);
    root->sub_task(0)->sub_task(0)->set_enabled(true);
    return SaveTree(root, f.Path("t.ini"));
}

// Goes through the frame's action instead of the undo stack, so the test also proves that the
// action is there and enabled at that moment. The name doubles as the failure message.
void Trigger(EditorFixture& f, const char* name) {
    QAction* action = f.frame()->Action(QString::fromLatin1(name));
    QVERIFY2(action && action->isEnabled(), name);
    action->trigger();
}

}  // namespace

class UndoTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before each test function. Fixtures come and go within one process, and
    // closing the last window of one must not quit the application for the next.
    void init() { QApplication::setQuitOnLastWindowClosed(false); }

    void every_edit_goes_back_and_comes_again() {
        struct Edit {
            const char* name;
            std::function<void(EditorFixture&)> make;
        };
        // An entry must change the tree and must amount to exactly one undo step, because the loop
        // below undoes once and then expects nothing left to undo.
        const Edit edits[] = {
            {"add",
             [](EditorFixture& f) {
                 f.Select(QStringLiteral("branch"));
                 f.view()->AddNewTask(TaskKind::execute);
             }},
            {"remove",
             [](EditorFixture& f) {
                 f.Select(QStringLiteral("second"));
                 // The answer has to be in place before OnRemove, which asks for it while it runs.
                 f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
                 f.view()->OnRemove();
             }},
            {"copy",
             [](EditorFixture& f) {
                 f.Select(QStringLiteral("branch"));
                 f.view()->OnCopy();
             }},
            {"move",
             [](EditorFixture& f) {
                 f.Select(QStringLiteral("branch"));
                 f.Select(QStringLiteral("second"));
                 f.view()->OnMoveUp();  // 0, equal to branch: the list order changes too
             }},
            {"rename",
             [](EditorFixture& f) {
                 f.Select(QStringLiteral("leaf"));
                 // Two key presses, yet one undo must take both back, so they have to merge into a
                 // single step.
                 QTest::keyClicks(f.view()->findChild<QLineEdit*>(QStringLiteral("nameEdit")),
                                  QStringLiteral("_x"));
             }},
            {"check box",
             [](EditorFixture& f) {
                 // The branch is off with its leaf on: the box sets both, the undo each back.
                 f.Item(QStringLiteral("branch"))->setCheckState(0, Qt::Checked);
             }},
            {"pane field",
             [](EditorFixture& f) {
                 f.Select(QStringLiteral("branch"));
                 QTest::keyClicks(f.view()->CurrentPane()->findChild<QLineEdit*>(
                                      QStringLiteral("destinationFolder")),
                                  QStringLiteral("/x"));
             }},
            {"file list",
             [](EditorFixture& f) {
                 f.Select(QStringLiteral("branch"));
                 QListWidget* list =
                     f.view()->CurrentPane()->findChild<QListWidget*>(QStringLiteral("fileList"));
                 // The button works on the selected rows, so one of the two files goes and the
                 // other stays.
                 list->item(0)->setSelected(true);
                 QTest::mouseClick(f.view()->CurrentPane()->findChild<QPushButton*>(
                                       QStringLiteral("removeFiles")),
                                   Qt::LeftButton);
             }},
        };
        for (const Edit& edit : edits) {
            EditorFixture f;
            QVERIFY(f.Start({Tree(f)}));
            // A copy is needed because the edit changes the live tree, which would otherwise be
            // compared with itself.
            const TaskPtr opened = f.doc()->root_task->make_copy(false);
            edit.make(f);
            const TaskPtr edited = f.doc()->root_task->make_copy(false);
            // Guards against an edit that does nothing, for which the undo check below would pass
            // without proving anything.
            QVERIFY2(!testing_support::tree_difference(*opened, *edited).empty(), edit.name);
            QVERIFY2(f.doc()->IsModified(), edit.name);

            Trigger(f, "editUndo");
            // An empty text means equal trees. Comparing texts makes a failure print the
            // difference itself.
            QCOMPARE(QString::fromStdString(
                         testing_support::tree_difference(*opened, *f.doc()->root_task)),
                     QString());
            QVERIFY2(!f.doc()->IsModified(), edit.name);  // back at the state opened
            QVERIFY2(!f.frame()->Action(QStringLiteral("editUndo"))->isEnabled(), edit.name);

            Trigger(f, "editRedo");
            QCOMPARE(QString::fromStdString(
                         testing_support::tree_difference(*edited, *f.doc()->root_task)),
                     QString());
            QVERIFY2(f.doc()->IsModified(), edit.name);
            // The tree control shows the tasks as they are: each item's label is its task's name.
            for (const char* name : {"top", "branch", "leaf", "second", "inner"}) {
                // A name can be gone after the redo: remove takes second and inner away, and
                // rename leaves no task called leaf. Such names are skipped.
                const CTask* task = f.TaskOf(QString::fromLatin1(name));
                if (task != nullptr)
                    QCOMPARE(f.Item(QString::fromLatin1(name))->checkState(0),
                             task->is_enabled() ? Qt::Checked : Qt::Unchecked);
            }
        }
    }

    void keystrokes_in_one_field_are_one_step_and_undo_refills_the_field() {
        EditorFixture f;
        QVERIFY(f.Start({Tree(f)}));
        f.Select(QStringLiteral("branch"));
        // The pointer is used again at the end, after another task was selected, so the pane's
        // widgets must outlive the change of selection.
        auto* field =
            f.view()->CurrentPane()->findChild<QLineEdit*>(QStringLiteral("destinationFolder"));
        QTest::keyClicks(field, QStringLiteral("abc"));
        f.Select(QStringLiteral("leaf"));
        QTest::keyClicks(f.view()->findChild<QLineEdit*>(QStringLiteral("nameEdit")),
                         QStringLiteral("yz"));
        // Five key presses in two fields give two steps: abc on the branch, yz on the leaf.
        QCOMPARE(f.view()->UndoStack()->count(), 2);
        Trigger(f, "editUndo");
        QCOMPARE(f.TaskOf(QStringLiteral("leaf"))->get_name(), std::string("leaf"));
        QCOMPARE(f.view()->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->text(),
                 QStringLiteral("leaf"));
        Trigger(f, "editUndo");
        // The undone task is selected and its pane shows the value it has again.
        QCOMPARE(f.view()->SelectedTask(), f.TaskOf(QStringLiteral("branch")));
        QCOMPARE(static_cast<CTaskCopyFiles*>(f.TaskOf(QStringLiteral("branch")))->target_folder,
                 std::string("Out/Bin"));
        // The exact case is checked on the task just above; the field may show the path in another
        // case.
        QVERIFY(field->text().compare(QStringLiteral("Out/Bin"), Qt::CaseInsensitive) == 0);
    }

    void a_removed_branch_comes_back_in_its_place_with_its_items() {
        EditorFixture f;
        QVERIFY(f.Start({Tree(f)}));
        f.tree()->expandAll();
        f.Select(QStringLiteral("second"));
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        f.view()->OnRemove();
        // The child's item must go together with its parent's.
        QVERIFY(f.Item(QStringLiteral("inner")) == nullptr);
        Trigger(f, "editUndo");
        // The lists are compared in order, so second must return behind branch and not merely
        // somewhere under top.
        QCOMPARE(f.ChildLabels(QStringLiteral("top")), (QStringList{"branch", "second"}));
        QCOMPARE(f.ChildLabels(QStringLiteral("second")), QStringList{"inner"});
        QCOMPARE(f.view()->SelectedTask(), f.TaskOf(QStringLiteral("second")));
        // The pane that was bound to it when it went shows it again.
        QCOMPARE(f.view()->CurrentPane()->BoundTask(), f.TaskOf(QStringLiteral("second")));
    }

    void save_is_the_clean_state_and_new_forgets_the_steps() {
        EditorFixture f;
        QVERIFY(f.Start({Tree(f)}));
        f.Select(QStringLiteral("branch"));
        f.view()->OnCopy();
        // Saving moves the clean point from zero steps to one. The undo then leaves it, although
        // the tree is again as it was opened, and the redo returns to it.
        QVERIFY(f.doc()->DoFileSave());
        QVERIFY(!f.doc()->IsModified());
        Trigger(f, "editUndo");
        QVERIFY(f.doc()->IsModified());  // the saved file has the copy
        Trigger(f, "editRedo");
        QVERIFY(!f.doc()->IsModified());
        f.dialogs.AnswerQuestion(CDialogs::Answer::No);
        f.app().OnFileNew();
        // The count includes undone steps too, so zero means there is nothing to redo either.
        QCOMPARE(f.view()->UndoStack()->count(), 0);
        QVERIFY(!f.frame()->Action(QStringLiteral("editUndo"))->isEnabled());
    }
};

// Supplies a main with a QApplication, which widgets need. The moc include has to follow because
// the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(UndoTest)
#include "undo_test.moc"

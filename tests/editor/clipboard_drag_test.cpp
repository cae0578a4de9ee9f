// Cut, copy and paste of branches as task-file text, moving a branch by dragging it, and files
// dropped from a file manager into a file list.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QStatusBar>
#include <QTest>
#include <QUndoStack>
#include <QUrl>

#include "editor/task_clipboard.h"
#include "panes/prop_pane.h"
#include "support/qt/editor_fixture.h"
#include "support/task_tree_compare.h"

namespace {

// top: branch (copy files, 2) with leaf (execute, 5), second (copy files, 7)
QString Tree(EditorFixture& f) {
    // MakeTask takes only kind, name, priority and sub tasks, so the other fields are filled in
    // afterwards. The casts are unchecked and hold only while they match the kinds given here.
    CTask* branch =
        MakeTask(TaskKind::copy_files, "branch", 2, {MakeTask(TaskKind::execute, "leaf", 5)});
    static_cast<CTaskCopyFiles*>(branch)->target_folder = "out";
    // The space in a file name, and the quotes in the parameters below, are there for the text
    // form to carry: a copy that loses either fails the tree comparison.
    static_cast<CTaskCopyFiles*>(branch)->files = {"a b.txt", "c.txt"};
    static_cast<CTaskExecute*>(branch->sub_task(0))->params = "leaf --x \"y z\"";
    CTask* root =
        MakeTask(TaskKind::root, "top", 0, {branch, MakeTask(TaskKind::copy_files, "second", 7)});
    return SaveTree(root, f.Path("t.ini"));
}

// A disabled action would ignore trigger() silently, so it is checked first, with its name as the
// failure message. A failed check returns from this helper only; the calling test goes on and is
// still reported as failed.
void Trigger(EditorFixture& f, const char* name) {
    QAction* action = f.frame()->Action(QString::fromLatin1(name));
    QVERIFY2(action && action->isEnabled(), name);
    action->trigger();
}

// Refusals of the editing commands are read from here, since they show a message in the status bar
// and open no dialog.
QString Note(EditorFixture& f) {
    return f.frame()->statusBar()->currentMessage();
}

}  // namespace

// Each test builds its own fixture and tree, but the clipboard belongs to the whole process, so a
// test that reads it must fill it first.
class ClipboardDragTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function. With Qt's default, closing the last window at the end of one
    // test could ask the application to quit while others are still to run.
    void init() { QApplication::setQuitOnLastWindowClosed(false); }

    void a_branch_goes_through_the_clipboard_as_a_task_file() {
        EditorFixture f;
        QVERIFY(f.Start({Tree(f)}));
        // The edit commands follow the keyboard focus: with a text field focused they would copy
        // its text and not the branch.
        f.tree()->setFocus();
        f.Select(QStringLiteral("branch"));
        Trigger(f, "editCopy");
        const QMimeData* data = QApplication::clipboard()->mimeData();
        QVERIFY(data->hasFormat(QString::fromLatin1(kTaskMimeType)));
        // Plain text a text editor takes as it is: the branch's top task is "main".
        QVERIFY2(data->text().startsWith(QStringLiteral("[main]")), qPrintable(data->text()));
        QVERIFY(data->text().contains(QStringLiteral("leaf")));

        f.Select(QStringLiteral("second"));
        Trigger(f, "editPaste");
        // The paste goes below the selected task. "second" had no sub tasks, so the pasted branch
        // is its number 0.
        CTask* pasted = f.TaskOf(QStringLiteral("second"))->sub_task(0);
        QVERIFY(pasted != nullptr);
        // tree_difference gives an empty text for equal trees. Comparing texts, not a bool, makes
        // a failure print what differs.
        QCOMPARE(QString::fromStdString(testing_support::tree_difference(
                     *f.TaskOf(QStringLiteral("branch")), *pasted)),
                 QString());
        QCOMPARE(f.view()->SelectedTask(), pasted);
        QVERIFY(f.doc()->IsModified());
        Trigger(f, "editUndo");
        // One undo takes back the whole pasted branch, leaf included, and brings the document to
        // its saved state again.
        QCOMPARE(f.TaskOf(QStringLiteral("second"))->sub_task_count(), 0u);
        QVERIFY(!f.doc()->IsModified());
    }

    void text_from_elsewhere_pastes_when_it_is_a_task_file() {
        EditorFixture f;
        QVERIFY(f.Start({Tree(f)}));
        f.Select(QStringLiteral("second"));
        // As a text editor would hand it over: no type of our own.
        QApplication::clipboard()->setText(QStringLiteral(
            "[main]\ntype = notification\ntask_name = \"ask\"\nenabled = true\npriority = 3\n"
            "text = \"Go on?\"\n"));
        // Called directly and not through the action, so the keyboard focus plays no part here.
        f.view()->PasteTasks();
        CTask* asked = f.TaskOf(QStringLiteral("ask"));
        QVERIFY2(asked != nullptr, qPrintable(Note(f)));
        QCOMPARE(static_cast<CTaskNotification*>(asked)->text, std::string("Go on?"));
        QCOMPARE(asked->get_parent(), f.TaskOf(QStringLiteral("second")));

        QApplication::clipboard()->setText(QStringLiteral("just some words"));
        // Counted after the good paste, so a refused paste that still pushed an undo step would
        // show as one more.
        const int steps = f.view()->UndoStack()->count();
        f.view()->PasteTasks();
        QVERIFY2(Note(f).startsWith(QStringLiteral("Nothing to paste: the clipboard's text is no "
                                                   "task file")),
                 qPrintable(Note(f)));
        QCOMPARE(f.view()->UndoStack()->count(), steps);
    }

    void cut_takes_the_branch_without_asking_and_undo_brings_it_back() {
        EditorFixture f;
        QVERIFY(f.Start({Tree(f)}));
        f.tree()->setFocus();
        f.Select(QStringLiteral("branch"));
        Trigger(f, "editCut");
        // Cutting can be undone and leaves the branch on the clipboard; unlike the remove button
        // it must not ask.
        QVERIFY(f.dialogs.questions().isEmpty());
        QVERIFY(f.Item(QStringLiteral("branch")) == nullptr);
        QVERIFY(QApplication::clipboard()->mimeData()->text().contains(QStringLiteral("leaf")));
        Trigger(f, "editUndo");
        QCOMPARE(f.ChildLabels(QStringLiteral("branch")), QStringList{"leaf"});
        // The top task stays.
        f.Select(QStringLiteral("top"));
        // The refusal is told in the status bar.
        f.view()->CutTasks();
        QCOMPARE(Note(f), QStringLiteral("The top task cannot be cut"));
    }

    void in_a_text_field_the_edit_commands_take_its_text() {
        EditorFixture f;
        QVERIFY(f.Start({Tree(f)}));
        f.frame()->activateWindow();
        // Qt gives a widget the focus only in the active window, so without this wait the check of
        // focusWidget() below could fail on a slow desktop.
        QVERIFY(QTest::qWaitForWindowActive(f.frame()));
        f.Select(QStringLiteral("second"));
        auto* name = f.view()->findChild<QLineEdit*>(QStringLiteral("nameEdit"));
        name->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(name));
        name->selectAll();
        Trigger(f, "editCopy");
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("second"));
        // The task format must be absent, or a later paste could take a copied name for a branch.
        QVERIFY(
            !QApplication::clipboard()->mimeData()->hasFormat(QString::fromLatin1(kTaskMimeType)));
    }

    // The drop is played by calling MoveTask with the task, its new parent and the sibling it
    // comes after; a null sibling means first place. The task pointers are kept across moves and
    // undos, so a move must keep the same task object.
    void a_dragged_branch_moves_and_takes_the_priority_of_its_place() {
        EditorFixture f;
        QVERIFY(f.Start({Tree(f)}));
        CTask* second = f.TaskOf(QStringLiteral("second"));
        CTask* branch = f.TaskOf(QStringLiteral("branch"));
        CTask* leaf = f.TaskOf(QStringLiteral("leaf"));
        // Below leaf (5) in branch: second takes 5 and comes after it.
        QVERIFY(f.view()->MoveTask(second, branch, leaf));
        QCOMPARE(second->get_parent(), branch);
        // The priority comes from the neighbour: second goes from 7 to leaf's 5, and by the next
        // move from 5 to branch's 2.
        QCOMPARE(second->priority, 5u);
        QCOMPARE(f.ChildLabels(QStringLiteral("branch")), (QStringList{"leaf", "second"}));
        QCOMPARE(f.ChildLabels(QStringLiteral("top")), QStringList{"branch"});
        // First in the top: the priority of the first there, and before it.
        QVERIFY(f.view()->MoveTask(second, f.doc()->root_task.get(), nullptr));
        QCOMPARE(second->priority, 2u);
        QCOMPARE(f.ChildLabels(QStringLiteral("top")), (QStringList{"second", "branch"}));
        // The task list must agree with the tree, even though second and branch now both have
        // priority 2.
        QCOMPARE(f.doc()->root_task->sub_task(0), second);
        // Never into its own branch, never the top task.
        QVERIFY(!f.view()->MoveTask(branch, leaf, nullptr));
        QVERIFY(!f.view()->MoveTask(f.doc()->root_task.get(), branch, nullptr));

        // Two undos for the two moves that succeeded. Had a refused move pushed a step as well,
        // second would not be back at 7 here.
        Trigger(f, "editUndo");
        Trigger(f, "editUndo");
        QCOMPARE(second->get_parent(), f.doc()->root_task.get());
        QCOMPARE(second->priority, 7u);
        QCOMPARE(f.ChildLabels(QStringLiteral("top")), (QStringList{"branch", "second"}));
        QVERIFY(!f.doc()->IsModified());
    }

    void files_dropped_from_a_file_manager_join_the_list() {
        EditorFixture f;
        QVERIFY(f.Start({Tree(f)}));
        testing_support::write_file(f.Path("one.txt"), "1");
        testing_support::write_file(f.Path("two.txt"), "2");
        f.Select(QStringLiteral("second"));
        auto* list = f.view()->CurrentPane()->findChild<QListWidget*>(QStringLiteral("fileList"));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(f.Path("one.txt"))),
                      QUrl::fromLocalFile(QString::fromStdString(f.Path("two.txt")))});
        // Drag events of a scroll area arrive at its viewport, so both the point and the events
        // below use the viewport and not the list itself.
        const QPoint at = list->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &enter);
        // Qt delivers a drop only after an accepted enter event, so this stage is checked by
        // itself.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &drop);
        QVERIFY(drop.isAccepted());
        const auto& files = static_cast<CTaskCopyFiles*>(f.TaskOf(QStringLiteral("second")))->files;
        QCOMPARE(files, (std::vector<std::string>{f.Path("one.txt"), f.Path("two.txt")}));
        QCOMPARE(list->count(), 2);
        // Both files came in one drop and go with one undo.
        Trigger(f, "editUndo");
        QVERIFY(static_cast<CTaskCopyFiles*>(f.TaskOf(QStringLiteral("second")))->files.empty());

        // A folder or a link of the web is no file to copy: refused whole.
        QMimeData folder;
        folder.setUrls({QUrl::fromLocalFile(QString::fromStdString(f.dir.path()))});
        QDragEnterEvent refused(at, Qt::CopyAction, &folder, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &refused);
        // Refused on entering, so no drop would follow.
        QVERIFY(!refused.isAccepted());
    }
};

// Makes a main() with a QApplication. The moc file is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_MAIN(ClipboardDragTest)
#include "clipboard_drag_test.moc"

// The editor without a mouse and through a screen reader: the tree's keys, the menu of "Add
// new..." under its button, the focus at start and the Tab order, Enter in the log pane, and a
// name for every control a user can reach.

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "editor/log_pane.h"
#include "panes/prop_pane.h"
#include "support/qt/editor_fixture.h"

namespace {

// top: branch (copy files, 0) with leaf (batch execute), second (execute, 1)
QString Tree(EditorFixture& f) {
    // The first number after a name is the task's priority: the tests count on "second" starting
    // at 1. They find items by these names, so a renamed task breaks them. The path that SaveTree
    // returns goes straight into Start.
    CTask* root = MakeTask(
        TaskKind::root, "top", 0,
        {MakeTask(TaskKind::copy_files, "branch", 0, {MakeTask(TaskKind::batch_execute, "leaf")}),
         MakeTask(TaskKind::execute, "second", 1), MakeTask(TaskKind::copy_folder, "folder", 2),
         MakeTask(TaskKind::notification, "ask", 3)});
    return SaveTree(root, f.Path("t.ini"));
}

// Decides what gets reported. An element of another role, such as a pane or a label, is still
// walked through for its children but may stay nameless.
bool Interactive(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton:
        case QAccessible::EditableText:
        case QAccessible::List:
        case QAccessible::Tree:
        case QAccessible::CheckBox:
        case QAccessible::ComboBox:
        case QAccessible::SpinBox:
        case QAccessible::Slider:
        case QAccessible::ProgressBar:
            return true;
        default:
            return false;
    }
}

// Every interactive control below `iface` that a screen reader could not name, as
// "objectName (role)"; a "..." or a name that only repeats a caption of dots counts as none.
void Unnamed(QAccessibleInterface* iface, QStringList& found, int depth = 0) {
    // A null child ends its branch, and the depth limit stops the recursion however deep the
    // interfaces nest; the starting element counts as depth 0.
    if (iface == nullptr || depth > 40)
        return;
    if (Interactive(iface->role())) {
        // Trimming makes a name of blanks count as empty. An entry also carries the parent's
        // object name, which helps to place a control that has no name of its own, and the role
        // prints as its number.
        const QString name = iface->text(QAccessible::Name).trimmed();
        if (name.isEmpty() || name == QStringLiteral("..."))
            found << QStringLiteral("%1 in %2 (%3)")
                         .arg(iface->object() ? iface->object()->objectName() : QString(),
                              iface->object() && iface->object()->parent()
                                  ? iface->object()->parent()->objectName()
                                  : QString())
                         .arg(iface->role());
    }
    // The tree's and the lists' own items are not walked: their text is their name.
    if (iface->role() == QAccessible::Tree || iface->role() == QAccessible::List)
        return;
    // A tree or a list has been checked itself by this point; the return above spares just its
    // children.
    for (int i = 0; i < iface->childCount(); ++i)
        Unnamed(iface->child(i), found, depth + 1);
}

// The widgets Tab visits inside `scope`, from `first` on, in order.
QStringList TabChain(QWidget* scope, QWidget* first) {
    QStringList names;
    // The focus chain is a ring through the whole window, so the walk needs two ends: coming back
    // to `first`, or reaching a widget outside `scope`. `scope` is not its own ancestor and ends
    // the walk too. Testing after the step lets `first` be looked at before it is compared with
    // itself. It must not be null.
    QWidget* at = first;
    do {
        // The bit test lets Qt::StrongFocus through, since that includes Tab, and leaves out
        // widgets that take the focus by click alone. Visibility is not looked at.
        if (at->focusPolicy() & Qt::TabFocus)
            names << at->objectName();
        at = at->nextInFocusChain();
    } while (at != first && scope->isAncestorOf(at));
    return names;
}

}  // namespace

class KeyboardAccessTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init before each test function. The tests open and close their own windows, and
    // closing the last one must not make the application quit while others are still to run.
    void init() { QApplication::setQuitOnLastWindowClosed(false); }

    void the_tree_has_the_focus_and_its_keys() {
        EditorFixture f;
        QVERIFY(f.Start({Tree(f)}));
        f.frame()->activateWindow();
        // The keyboard focus belongs to the active window, so the test waits for activation first
        // and then polls, because the focus arrives through events.
        QVERIFY(QTest::qWaitForWindowActive(f.frame()));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.tree()));

        f.Select(QStringLiteral("second"));
        QTest::keyClick(f.tree(), Qt::Key_D, Qt::ControlModifier);
        QVERIFY(f.Item(QStringLiteral("second_copy")) != nullptr);
        // Selected anew, so that the next keys act on "second" whatever the copying left current.
        f.Select(QStringLiteral("second"));
        QTest::keyClick(f.tree(), Qt::Key_Down, Qt::ControlModifier);
        // Ctrl+Down takes the priority from 1 to 2 and Ctrl+Up back to 1. No selection is made in
        // between, so the second key also shows that the moved task stayed current.
        QCOMPARE(f.TaskOf(QStringLiteral("second"))->priority, 2u);
        QTest::keyClick(f.tree(), Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(f.TaskOf(QStringLiteral("second"))->priority, 1u);
        QCOMPARE(f.tree()->currentItem(), f.Item(QStringLiteral("second")));

        // The answer has to be scripted before the key, because the question is asked while the
        // key is handled. With No the task stays, and the text field part below selects it again.
        f.dialogs.AnswerQuestion(CDialogs::Answer::No);
        QTest::keyClick(f.tree(), Qt::Key_Delete);
        QCOMPARE(f.dialogs.questions(), QStringList{"Remove task second ?"});

        // The menu of "Add new..." opens under its button, for the key as for a click.
        f.dialogs.AnswerMenu(CDravelView::kNotificationTask);
        QTest::keyClick(f.tree(), Qt::Key_Insert);
        const auto menus = f.dialogs.asked(ScriptedDialogs::Kind::AddTaskMenu);
        QCOMPARE(menus.size(), size_t(1));
        QPushButton* add = f.Button("addNew");
        // The point (0, height) in the button's own coordinates is its lower left corner; the
        // menu's position is in screen coordinates, hence the mapping.
        QCOMPARE(menus[0].position, add->mapToGlobal(QPoint(0, add->height())));
        QVERIFY(f.Item(QStringLiteral("new_notification")) != nullptr);

        // In a text field the keys keep their meaning.
        f.Select(QStringLiteral("second"));
        auto* name = f.view()->findChild<QLineEdit*>(QStringLiteral("nameEdit"));
        name->setFocus();
        // With the cursor before the "s", Delete turns "second" into "econd".
        name->setCursorPosition(0);
        QTest::keyClick(name, Qt::Key_Delete);
        QCOMPARE(name->text(), QStringLiteral("econd"));
        // Still the one question from the Delete in the tree: the same key in the field asked for
        // no removal.
        QCOMPARE(f.dialogs.questions().size(), 1);
    }

    void tab_follows_the_layout() {
        EditorFixture f;
        QVERIFY(f.Start({Tree(f)}));
        const QStringList form = TabChain(f.view(), f.tree());
        // Just the first eight names are compared, from the tree to the name field; what follows
        // them is left to the cases below.
        QCOMPARE(form.mid(0, 8), (QStringList{"taskTree", "addNew", "remove", "copy", "moveUp",
                                              "run", "moveDown", "nameEdit"}));
        struct Case {
            const char* task;
            const char* first;
            QStringList chain;
        };
        // A case gives the task to select, the control to start from and the names expected until
        // the focus leaves the pane. Controls before the starting one are not covered.
        const Case cases[] = {
            {"leaf",
             "command",
             {"command", "workingFolder", "browseWorkingFolder", "fileList", "addFiles",
              "removeFiles", "removeAllFiles"}},
            {"second",
             "appName",
             {"appName", "browseAppName", "params", "workingFolder", "browseWorkingFolder"}},
            {"branch",
             "destinationFolder",
             {"destinationFolder", "browseDestinationFolder", "fileList", "addFiles", "removeFiles",
              "removeAllFiles"}},
        };
        for (const Case& c : cases) {
            f.Select(QString::fromLatin1(c.task));
            CPropPane* pane = f.view()->CurrentPane();
            QWidget* first = pane->findChild<QWidget*>(QString::fromLatin1(c.first));
            // The whole list is compared, so a control added after `first` in a pane has to be
            // added to its case too.
            QCOMPARE(TabChain(pane, first), c.chain);
        }
    }

    void enter_on_a_marked_log_line_leads_to_its_task() {
        ScriptedDialogs dialogs;
        LogPane pane(dialogs);
        pane.show();
        // The lines below carry a bare pointer to this task, so it is kept here until the checks
        // are done.
        TaskPtr task = create_task(TaskKind::execute);
        pane.Append({{QStringLiteral("plain"), LineMark::plain, task.get(), 4},
                     {QStringLiteral("Warning :busy"), LineMark::warning, task.get(), 4}});
        QSignalSpy led(&pane, &LogPane::TaskClicked);
        pane.List()->setFocus();
        pane.List()->setCurrentIndex(pane.Model()->index(0));
        QTest::keyClick(pane.List(), Qt::Key_Return);
        // The plain line carries a task as well, so it is the mark that decides whether Enter
        // leads anywhere.
        QCOMPARE(led.count(), 0);
        pane.List()->setCurrentIndex(pane.Model()->index(1));
        QTest::keyClick(pane.List(), Qt::Key_Return);
        // The number of signals is left open, and the last one is compared. It hands back the task
        // and the 4 given with the line.
        QVERIFY(led.count() >= 1);
        QCOMPARE(led.last().at(0).value<const CTask*>(), task.get());
        QCOMPARE(led.last().at(1).toInt(), 4);
    }

    void every_control_a_user_can_reach_has_a_name() {
        EditorFixture f;
        QVERIFY(f.Start({Tree(f)}));
        // Each pane shown once, so that all of them have been laid out.
        for (const char* task : {"branch", "leaf", "second", "folder", "ask"})
            f.Select(QString::fromLatin1(task));
        QStringList unnamed;
        // Starting from the frame takes in the controls around the form as well as the panes. All
        // findings are gathered first, so one failure lists every nameless control.
        Unnamed(QAccessible::queryAccessibleInterface(f.frame()), unnamed);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));

        // The "..." buttons name their field; the fields are named by their labels.
        f.Select(QStringLiteral("folder"));
        CPropPane* pane = f.view()->CurrentPane();
        // Looks only inside the pane that was current when `pane` was set, and the control must
        // exist there, since the interface is used without a check.
        auto name_of = [&](const char* control) {
            QWidget* widget = pane->findChild<QWidget*>(QString::fromLatin1(control));
            return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
        };
        QCOMPARE(name_of("browseSourceFolder"), QStringLiteral("Choose the Source folder"));
        QCOMPARE(name_of("browseDestinationFolder"),
                 QStringLiteral("Choose the Destination folder"));
        QCOMPARE(name_of("sourceFolder"), QStringLiteral("Source folder"));
        // A pane is a part of the form, not a window.
        QCOMPARE(QAccessible::queryAccessibleInterface(pane)->role(), QAccessible::Pane);
        QCOMPARE(QAccessible::queryAccessibleInterface(pane)->text(QAccessible::Name),
                 QStringLiteral("Copy folder task"));
    }

    void a_tree_item_has_a_menu_of_its_commands() {
        EditorFixture f;
        QVERIFY(f.Start({Tree(f)}));
        f.Select(QStringLiteral("second"));
        // The caller owns the menu that ContextMenu returns, hence the unique_ptr.
        std::unique_ptr<QMenu> menu(f.view()->ContextMenu());
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << action->text();
        // Separators have an empty text, so the "" entries check the grouping too; an "&" marks
        // the letter that works as the shortcut.
        QCOMPARE(texts, (QStringList{"Add new", "Remove", "Copy", "", "Cu&t", "Copy to Clip&board",
                                     "&Paste", "", "&Enabled", "", "Move Up", "MoveDown", "",
                                     "&Run this branch"}));
        QMenu* add = menu->findChild<QMenu*>(QStringLiteral("treeMenuAdd"));
        // The count is checked first, so that index 5 below is surely the last entry.
        QCOMPARE(add->actions().size(), 6);
        add->actions()[5]->trigger();  // Notification
        QVERIFY(f.Item(QStringLiteral("new_notification")) != nullptr);
        // Enabled switches the branch off as its box does, one undo step.
        f.Select(QStringLiteral("branch"));
        // A fresh menu is made after the selection has changed, and reset deletes the earlier one.
        menu.reset(f.view()->ContextMenu());
        QAction* enabled = menu->findChild<QAction*>(QStringLiteral("treeMenuEnabled"));
        QVERIFY(enabled->isChecked());
        // Triggering a checkable action flips it, so from checked it goes to off. The leaf goes
        // off with its branch, and a single Undo brings it back.
        enabled->trigger();
        QVERIFY(!f.TaskOf(QStringLiteral("branch"))->is_enabled());
        QVERIFY(!f.TaskOf(QStringLiteral("leaf"))->is_enabled());
        f.view()->Undo();
        QVERIFY(f.TaskOf(QStringLiteral("leaf"))->is_enabled());
    }

    void the_find_field_narrows_the_tree_to_matching_names() {
        EditorFixture f;
        QVERIFY(f.Start({Tree(f)}));
        f.frame()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.frame()));
        f.tree()->setFocus();
        QTest::keyClick(f.tree(), Qt::Key_F, Qt::ControlModifier);
        QLineEdit* find = f.view()->FindField();
        QVERIFY(find->isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(find));
        // The field takes its room above the tree.
        QVERIFY(find->geometry().bottom() < f.tree()->geometry().top());
        // Typed in capitals to show that case does not matter: "LEA" finds "leaf". "branch" and
        // "top" do not match and stay only because they lead to it, while "second" and "ask" are
        // hidden.
        QTest::keyClicks(find, QStringLiteral("LEA"));
        // A closed branch is looked through too; its path stays visible.
        QVERIFY(!f.Item(QStringLiteral("leaf"))->isHidden());
        QVERIFY(!f.Item(QStringLiteral("branch"))->isHidden());
        QVERIFY(f.Item(QStringLiteral("branch"))->isExpanded());
        QVERIFY(!f.Item(QStringLiteral("top"))->isHidden());
        QVERIFY(f.Item(QStringLiteral("second"))->isHidden());
        QVERIFY(f.Item(QStringLiteral("ask"))->isHidden());
        // Escape hides the field and lifts the filter with it, so no item stays hidden without a
        // visible cause.
        QTest::keyClick(find, Qt::Key_Escape);
        QVERIFY(!find->isVisible());
        QVERIFY(!f.Item(QStringLiteral("second"))->isHidden());
    }

    void a_screen_reader_hears_how_each_task_did() {
        EditorFixture f;
        QVERIFY(f.Start({Tree(f)}));
        // SetMark belongs to CTaskTree, and the cast is not checked at run time: the fixture's
        // tree has to be one.
        auto* tree = static_cast<CTaskTree*>(f.tree());
        QTreeWidgetItem* item = f.Item(QStringLiteral("second"));
        QCOMPARE(item->data(0, Qt::AccessibleTextRole).toString(), QStringLiteral("second"));
        TaskMarkChange mark;
        mark.task = f.TaskOf(QStringLiteral("second"));
        mark.mark = RunMark::failed;
        mark.failed_steps = 2;
        tree->SetMark(mark);
        // The name alone becomes the name with the outcome. The two failed steps do not show up in
        // this text.
        QCOMPARE(item->data(0, Qt::AccessibleTextRole).toString(),
                 QStringLiteral("second, failed"));
        // Only the start is compared, with the kind and the priority; the text after the semicolon
        // may change freely.
        QVERIFY(item->data(0, Qt::AccessibleDescriptionRole)
                    .toString()
                    .startsWith(QStringLiteral("execute task, priority 1; ")));
    }
};

// Supplies main with an application object and runs the private slots. The moc file is included
// after it because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(KeyboardAccessTest)
#include "keyboard_access_test.moc"

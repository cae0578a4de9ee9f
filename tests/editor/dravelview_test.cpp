// The tree view and its editing commands, driven through the real main window.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include "panes/prop_pane.h"
#include "support/qt/editor_fixture.h"
#include "ui/pictures.h"

namespace {

// Found by object name, as are the other fields read by these helpers; the names must stay in step
// with those the view sets.
QString TypeText(const EditorFixture& f) {
    return f.view()->findChild<QLabel*>(QStringLiteral("typeText"))->text();
}

QString PriorityText(const EditorFixture& f) {
    return f.view()->findChild<QLabel*>(QStringLiteral("priorityText"))->text();
}

QLineEdit* NameEdit(const EditorFixture& f) {
    return f.view()->findChild<QLineEdit*>(QStringLiteral("nameEdit"));
}

// Clicks the check box in front of an item's label.
void ClickCheckBox(EditorFixture& f, QTreeWidgetItem* item) {
    // The rectangle is in viewport coordinates and is empty for an item inside a closed branch, so
    // such branches must be expanded before clicking. The box is hit 9 pixels right of the item's
    // left edge.
    const QRect rect = f.tree()->visualItemRect(item);
    QTest::mouseClick(f.tree()->viewport(), Qt::LeftButton, {},
                      QPoint(rect.left() + 9, rect.center().y()));
}

// Clicks 60 pixels from the item's left edge, well past the check box, so that only the selection
// is concerned. The modifiers allow a Ctrl+click.
void ClickLabel(EditorFixture& f, QTreeWidgetItem* item,
                Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QRect rect = f.tree()->visualItemRect(item);
    QTest::mouseClick(f.tree()->viewport(), Qt::LeftButton, modifiers,
                      QPoint(rect.left() + 60, rect.center().y()));
}

QString StatusNote(const EditorFixture& f) {
    return f.frame()->statusBar()->currentMessage();
}

// The "..." of the destination folder in the pane now shown.
QPushButton* BrowseButton(const EditorFixture& f) {
    // Searches the current pane only, so a task whose kind has a pane with this button must be
    // selected first.
    return f.view()->CurrentPane()->findChild<QPushButton*>(
        QStringLiteral("browseDestinationFolder"));
}

bool Checked(QTreeWidgetItem* item) {
    return item->checkState(0) == Qt::Checked;
}

// top
//   branch (copy files, 0): leaf_a (execute), leaf_b (notification)
//   second (copy files, 1)
//   gone (delete, 4294967295)
QString StandardTree(EditorFixture& f) {
    // The sub tasks are given in the order 4294967295, 1, 0, against their priorities, so the
    // order branch, second, gone in the tree proves that opening sorts them.
    CTask* root = MakeTask(TaskKind::root, "top", 0,
                           {MakeTask(TaskKind::delete_, "gone", 4294967295u),
                            MakeTask(TaskKind::copy_files, "second", 1),
                            MakeTask(TaskKind::copy_files, "branch", 0,
                                     {MakeTask(TaskKind::execute, "leaf_a", 0),
                                      MakeTask(TaskKind::notification, "leaf_b", 1)})});
    return SaveTree(root, f.Path("tasks.ini"));
}

// Expanding makes the items of each branch. The events are then processed so that the layout is
// done before a test asks for item rectangles.
void Expand(EditorFixture& f) {
    f.tree()->expandAll();
    QApplication::processEvents();
}

}  // namespace

// Each test starts the editor on a tree of its own, acts by mouse, keyboard or direct call, and
// then compares the tree items with the tasks behind them, since a command must change both alike.
class DravelViewTest : public QObject {
    Q_OBJECT

private slots:
    // The fixtures open and close a main window per test, which must not end the application
    // between tests.
    void init() { QApplication::setQuitOnLastWindowClosed(false); }

    void open_shows_one_collapsed_top_item_ordered_by_unsigned_priority() {
        EditorFixture f;
        CTask* root = MakeTask(
            TaskKind::root, "top", 0,
            {MakeTask(TaskKind::execute, "last", 4294967295u),
             MakeTask(TaskKind::execute, "five", 5), MakeTask(TaskKind::execute, "zero", 0),
             MakeTask(TaskKind::execute, "five_again", 5),
             MakeTask(TaskKind::execute, "big", 2147483648u)});
        QVERIFY(f.Start({SaveTree(root, f.Path("t.ini"))}));
        QCOMPARE(f.tree()->topLevelItemCount(), 1);
        QVERIFY(!f.tree()->topLevelItem(0)->isExpanded());
        // As signed numbers 2147483648 and 4294967295 would be negative and come before zero.
        // Compared unsigned they come last, and the two fives keep the order they were given in.
        QCOMPARE(f.ChildLabels(QStringLiteral("top")),
                 (QStringList{"zero", "five", "five_again", "big", "last"}));
        // The top item is selected at once: its texts are shown and the name can be edited.
        QCOMPARE(f.tree()->currentItem(), f.tree()->topLevelItem(0));
        QVERIFY(f.tree()->topLevelItem(0)->isSelected());
        QCOMPARE(f.view()->SelectedTask(), f.doc()->root_task.get());
        QVERIFY(NameEdit(f)->isEnabled());
        QCOMPARE(TypeText(f), QStringLiteral("Task type = root"));
    }

    void every_item_shows_picture_zero() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        // Images are compared because they can be tested pixel by pixel. The icon is asked for at
        // the strip's own size, so that no scaling blurs the result.
        const QImage expected = StripPicture(0).toImage();
        // One item each of the kinds root, copy files, execute and delete, so the picture does not
        // depend on the kind.
        for (const char* name : {"top", "branch", "leaf_a", "gone"}) {
            const QIcon icon = f.Item(QString::fromLatin1(name))->icon(0);
            QCOMPARE(icon.pixmap(kStripPictureWidth, kStripPictureHeight).toImage(), expected);
        }
    }

    void selection_fills_the_texts_and_switches_panes() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        f.Select(QStringLiteral("top"));
        QCOMPARE(TypeText(f), QStringLiteral("Task type = root"));
        QCOMPARE(NameEdit(f)->text(), QStringLiteral("top"));
        QCOMPARE(PriorityText(f), QStringLiteral("Task proirity: 0"));
        // A root task has no pane of its own, but its name can still be edited.
        QVERIFY(f.view()->CurrentPane() == nullptr);
        QVERIFY(NameEdit(f)->isEnabled());

        f.Select(QStringLiteral("branch"));
        // Kept to show below that another task of the same kind is bound to this same pane, and
        // that the pane is hidden when a kind without one is selected.
        CPropPane* pane = f.view()->CurrentPane();
        QVERIFY(pane != nullptr);
        QCOMPARE(pane->Kind(), TaskKind::copy_files);
        QVERIFY(pane->isVisible());
        QCOMPARE(pane->BoundTask(), f.TaskOf(QStringLiteral("branch")));
        // The pane starts 100 pixels from the top and ends 10 above the bottom of the view.
        // QRect::bottom() is the last row inside the rectangle, hence the + 1.
        QCOMPARE(pane->geometry().top(), 100);
        QCOMPARE(pane->geometry().bottom() + 1, f.view()->height() - 10);

        f.Select(QStringLiteral("second"));
        QCOMPARE(f.view()->CurrentPane(), pane);
        QCOMPARE(pane->BoundTask(), f.TaskOf(QStringLiteral("second")));
        QCOMPARE(PriorityText(f), QStringLiteral("Task proirity: 1"));

        f.Select(QStringLiteral("gone"));
        QCOMPARE(TypeText(f), QStringLiteral("Task type = delete"));
        // The priority is kept unsigned but shown as a signed number, so 4294967295 reads -1.
        QCOMPARE(PriorityText(f), QStringLiteral("Task proirity: -1"));
        QVERIFY(f.view()->CurrentPane() == nullptr);
        QVERIFY(!pane->isVisible());
        QCOMPARE(NameEdit(f)->text(), QStringLiteral("gone"));
    }

    void the_label_follows_every_keystroke_of_the_name() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        f.Select(QStringLiteral("second"));
        QVERIFY(!f.doc()->IsModified());
        // The item is held by pointer because a search for the label "second" finds nothing once
        // the first key is typed.
        QTreeWidgetItem* item = f.Item(QStringLiteral("second"));
        QLineEdit* edit = NameEdit(f);
        edit->setFocus();
        // Puts the cursor at the end without selecting, so the key adds to the name and does not
        // replace it.
        edit->end(false);
        QTest::keyClick(edit, Qt::Key_X);
        QCOMPARE(item->text(0), QStringLiteral("secondx"));
        QTest::keyClick(edit, Qt::Key_Y);
        QCOMPARE(item->text(0), QStringLiteral("secondxy"));
        // The task itself is renamed with each key; nothing waits for Enter or for the field to
        // lose the focus.
        QCOMPARE(f.TaskOf(QStringLiteral("secondxy"))->get_name(), std::string("secondxy"));
        QVERIFY(f.doc()->IsModified());
        QVERIFY(f.frame()->isWindowModified());
    }

    void long_names_are_shown_whole_with_a_tooltip() {
        EditorFixture f;
        // 300 letters make the label wider than the tree, which the check of the scroll bar below
        // relies on.
        const std::string name(300, 'n');
        CTask* root = MakeTask(TaskKind::root, name, 0, {MakeTask(TaskKind::execute, "short")});
        QVERIFY(f.Start({SaveTree(root, f.Path("t.ini"))}));
        QTreeWidgetItem* top = f.tree()->topLevelItem(0);
        QCOMPARE(top->text(0), QString::fromStdString(name));
        QCOMPARE(top->toolTip(0), QString::fromStdString(name));
        // Not cut with "...": the column is as wide as the label, and the tree scrolls sideways.
        QApplication::processEvents();
        // Measured in the tree's own font, so the test holds for whatever font the platform gives.
        const int label = f.tree()->fontMetrics().horizontalAdvance(top->text(0));
        QVERIFY2(f.tree()->columnWidth(0) >= label,
                 qPrintable(QStringLiteral("%1 < %2").arg(f.tree()->columnWidth(0)).arg(label)));
        QCOMPARE(f.tree()->textElideMode(), Qt::ElideNone);
        // A maximum above 0 means that some of the content lies outside the viewport and can be
        // scrolled to.
        QVERIFY(f.tree()->horizontalScrollBar()->maximum() > 0);
        // A rename widens the column as it goes.
        f.Select(QString::fromStdString(name));
        NameEdit(f)->setFocus();
        NameEdit(f)->end(false);
        // Four more letters make the label wider than the width measured before; the column and
        // the tooltip must both follow.
        QTest::keyClicks(NameEdit(f), QStringLiteral("more"));
        QApplication::processEvents();
        QVERIFY(f.tree()->columnWidth(0) >=
                f.tree()->fontMetrics().horizontalAdvance(top->text(0)));
        QCOMPARE(top->toolTip(0), top->text(0));
    }

    void a_click_on_a_box_sets_the_whole_branch_and_selects_it() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        // The leaves have no items until their branch is opened, and their boxes are checked
        // below.
        Expand(f);
        QTreeWidgetItem* branch = f.Item(QStringLiteral("branch"));
        ClickCheckBox(f, branch);
        QVERIFY(!Checked(branch));
        QVERIFY(!Checked(f.Item(QStringLiteral("leaf_a"))));
        QVERIFY(!Checked(f.Item(QStringLiteral("leaf_b"))));
        for (const char* name : {"branch", "leaf_a", "leaf_b"})
            QVERIFY(!f.TaskOf(QString::fromLatin1(name))->is_enabled());
        // The change goes down the branch only; the parent keeps its own flag.
        QVERIFY(f.TaskOf(QStringLiteral("top"))->is_enabled());
        QCOMPARE(f.tree()->currentItem(), branch);
        QVERIFY(f.doc()->IsModified());

        // A second click switches the whole branch on again, not just the item clicked.
        ClickCheckBox(f, branch);
        QVERIFY(Checked(f.Item(QStringLiteral("leaf_b"))));
        QVERIFY(f.TaskOf(QStringLiteral("leaf_b"))->is_enabled());
    }

    // The boxes show the tasks' flags; the view hears of a branch's change once per opened
    // branch (a notice per item cost seconds on a branch of 100,000 items), so each box shown
    // is repainted.
    void a_click_on_a_box_tells_the_view_of_every_opened_branch_below_it() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        Expand(f);
        QTreeWidgetItem* top = f.tree()->topLevelItem(0);
        // Set up after expanding and before the click, so it records what the click causes and not
        // the making of the items.
        QSignalSpy changes(f.tree()->model(), &QAbstractItemModel::dataChanged);
        ClickCheckBox(f, top);
        QSet<QTreeWidgetItem*> told;
        // A notice covers a range of rows below one parent. Each range is spread out into its
        // items, and the set joins them whatever way the rows were grouped.
        for (const QList<QVariant>& change : changes) {
            const auto first = change[0].value<QModelIndex>();
            const auto last = change[1].value<QModelIndex>();
            QCOMPARE(first.parent(), last.parent());
            for (int row = first.row(); row <= last.row(); ++row)
                told.insert(f.tree()->itemFromIndex(first.siblingAtRow(row)));
        }
        // The six items stand in three groups: top alone, the three below it, and the two below
        // branch. A limit of 4 leaves room for one more notice, while one per item would give 6
        // and fail.
        QVERIFY(changes.size() <= 4);
        for (const char* name : {"top", "branch", "leaf_a", "leaf_b", "second", "gone"}) {
            QVERIFY2(told.contains(f.Item(QString::fromLatin1(name))), name);
            QVERIFY(!Checked(f.Item(QString::fromLatin1(name))));
        }
    }

    // Items are made when their branch is opened. What is done to a branch meanwhile (a box
    // set on an item above, a name changed) shows in the items made later.
    void a_closed_branch_shows_its_tasks_as_they_are_when_it_is_opened() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        QTreeWidgetItem* top = f.tree()->topLevelItem(0);
        QCOMPARE(top->childCount(), 0);
        // An item without children normally has no expand arrow. This policy draws it all the
        // same, so a branch whose items are not made yet can be opened.
        QCOMPARE(top->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
        ClickCheckBox(f, top);
        QVERIFY(!Checked(top));
        // Walks the tasks level by level: the vector grows while it is read, so the loop goes by
        // index, as push_back may invalidate iterators. The flags must be off on all tasks,
        // although only top has an item.
        std::vector<CTask*> tasks{f.doc()->root_task.get()};
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            QVERIFY(!tasks[i]->is_enabled());
            for (const TaskPtr& sub : tasks[i]->sub_tasks())
                tasks.push_back(sub.get());
        }
        // top, its three sub tasks and the two leaves.
        QCOMPARE(tasks.size(), size_t(6));
        // The leaves are on the deepest level and so fill places 4 and 5. Which is which is
        // decided by name.
        CTask* leaf_b = tasks[5]->get_name() == "leaf_b" ? tasks[5] : tasks[4];
        QCOMPARE(leaf_b->get_name(), std::string("leaf_b"));
        // Zero stands for a task whose item has not been made.
        QCOMPARE(leaf_b->tree_item, TreeItem(0));
        // Renamed on the task directly, with no word to the view; the item made later must still
        // show it.
        leaf_b->set_name("renamed");

        top->setExpanded(true);
        QStringList labels;
        for (int i = 0; i < top->childCount(); ++i) {
            labels << top->child(i)->text(0);
            QVERIFY(!Checked(top->child(i)));
        }
        QCOMPARE(labels, (QStringList{"branch", "second", "gone"}));
        QTreeWidgetItem* branch = top->child(0);
        // Opening makes one level only: branch now has its item, but its leaves wait until branch
        // itself is opened.
        QCOMPARE(branch->childCount(), 0);
        branch->setExpanded(true);
        QCOMPARE(branch->childCount(), 2);
        QCOMPARE(branch->child(1)->text(0), QStringLiteral("renamed"));
        QVERIFY(!Checked(branch->child(1)));
        // Once made, the item is linked from the task, with its pointer stored as a TreeItem.
        QCOMPARE(leaf_b->tree_item, reinterpret_cast<TreeItem>(branch->child(1)));
        QCOMPARE(f.ChildLabels(QStringLiteral("second")), QStringList());
    }

    void a_click_on_the_label_changes_no_box() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        Expand(f);
        QTreeWidgetItem* branch = f.Item(QStringLiteral("branch"));
        ClickLabel(f, branch);
        QCOMPARE(f.tree()->currentItem(), branch);
        QVERIFY(Checked(branch));
        QVERIFY(f.TaskOf(QStringLiteral("branch"))->is_enabled());
        // Selecting is not an edit, so the document stays unmodified.
        QVERIFY(!f.doc()->IsModified());
    }

    void the_space_bar_applies_to_the_branch_too() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        Expand(f);
        f.Select(QStringLiteral("branch"));
        // The key reaches the current item only while the tree has the focus. The effect must be
        // that of a mouse click on the box, leaves included.
        f.tree()->setFocus();
        QTest::keyClick(f.tree(), Qt::Key_Space);
        QVERIFY(!Checked(f.Item(QStringLiteral("branch"))));
        QVERIFY(!Checked(f.Item(QStringLiteral("leaf_a"))));
        QVERIFY(!f.TaskOf(QStringLiteral("leaf_a"))->is_enabled());
        QVERIFY(!f.TaskOf(QStringLiteral("branch"))->is_enabled());
    }

    void add_new_appends_the_chosen_kind_and_selects_it() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        f.Select(QStringLiteral("second"));
        // Answers are queued before the clicks that use them up, one for each time the menu opens.
        f.dialogs.AnswerMenu(CDravelView::kExecuteProcess);
        f.dialogs.AnswerMenu(CDravelView::kExecuteProcess);
        QTest::mouseClick(f.Button("addNew"), Qt::LeftButton);
        // Adding selects the new task. Without going back to second, the next one would be added
        // below the first new task and not beside it.
        f.Select(QStringLiteral("second"));
        QTest::mouseClick(f.Button("addNew"), Qt::LeftButton);

        const auto menus = f.dialogs.asked(ScriptedDialogs::Kind::AddTaskMenu);
        QCOMPARE(menus.size(), size_t(2));
        QStringList texts;
        QList<int> commands;
        for (const CDialogs::MenuItem& item : menus[0].menu) {
            texts << item.text;
            commands << item.command;
        }
        QCOMPARE(texts, (QStringList{"Copy files task", "Copy folder task", "Execute process",
                                     "Batch execute", "Root", "Notification"}));
        // The view acts on these numbers, so each must stay with its text above. They have a gap:
        // 32775 is not offered.
        QCOMPARE(commands, (QList<int>{32771, 32772, 32773, 32774, 32776, 32777}));

        QCOMPARE(f.ChildLabels(QStringLiteral("second")),
                 (QStringList{"new_execute", "new_execute"}));
        CTask* second = f.TaskOf(QStringLiteral("second"));
        QCOMPARE(second->sub_task_count(), 2u);
        // Both new tasks have the same label, so the later one is taken by position and not by
        // name.
        QTreeWidgetItem* added = f.Item(QStringLiteral("second"))->child(1);
        QCOMPARE(f.tree()->currentItem(), added);
        // The parent is opened so that the selected new item can be seen.
        QVERIFY(added->parent()->isExpanded());
        QCOMPARE(f.view()->CurrentPane()->Kind(), TaskKind::execute);
        QCOMPARE(TypeText(f), QStringLiteral("Task type = execute"));
        QVERIFY(f.doc()->IsModified());
    }

    void add_new_goes_last_whatever_its_priority() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        f.Select(QStringLiteral("top"));
        f.dialogs.AnswerMenu(CDravelView::kNotificationTask);
        f.view()->OnAddNew();
        // It stands even behind gone, which has the highest priority number there is. Adding
        // appends and does not sort.
        QCOMPARE(f.ChildLabels(QStringLiteral("top")),
                 (QStringList{"branch", "second", "gone", "new_notification"}));
    }

    void add_new_works_at_once_in_a_new_or_opened_tree() {
        EditorFixture f;
        // Started without a file, the editor has a new tree whose top task is "new_task", already
        // selected, so the button works with no click in the tree.
        QVERIFY(f.Start());
        f.dialogs.AnswerMenu(CDravelView::kRootTask);
        QTest::mouseClick(f.Button("addNew"), Qt::LeftButton);
        QCOMPARE(f.ChildLabels(QStringLiteral("new_task")), QStringList{"new_root"});

        // The task just added has modified the document, so opening another asks about saving
        // first; the answer must be queued before the open.
        f.dialogs.AnswerQuestion(CDialogs::Answer::No);  // "Save changes to Untitled?"
        QVERIFY(f.app().OpenDocumentFile(StandardTree(f)));
        f.dialogs.AnswerMenu(CDravelView::kCopyFilesTask);
        QTest::mouseClick(f.Button("addNew"), Qt::LeftButton);
        QCOMPARE(f.ChildLabels(QStringLiteral("top")).last(), QStringLiteral("new_copy_files"));
    }

    void a_click_in_empty_space_keeps_the_selection() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        f.Select(QStringLiteral("second"));
        QTreeWidgetItem* second = f.Item(QStringLiteral("second"));
        const QPoint below(10, f.tree()->viewport()->height() - 5);
        // Makes sure that the point really is empty. Were the tree longer or the window lower, the
        // click would hit an item and prove nothing.
        QVERIFY(f.tree()->itemAt(below) == nullptr);
        QTest::mouseClick(f.tree()->viewport(), Qt::LeftButton, {}, below);
        QVERIFY(second->isSelected());
        QCOMPARE(f.tree()->currentItem(), second);
        // Ctrl+click on the selected item does not deselect it either.
        ClickLabel(f, second, Qt::ControlModifier);
        // The commands work on the selected task, so neither click may leave the tree without one.
        QVERIFY(second->isSelected());
        QCOMPARE(f.tree()->selectedItems().size(), 1);
        QCOMPARE(f.view()->SelectedTask(), f.TaskOf(QStringLiteral("second")));
    }

    void remove_asks_and_takes_the_whole_branch() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        f.Select(QStringLiteral("branch"));
        // Kept across the removal to check what it is bound to afterwards.
        CPropPane* pane = f.view()->CurrentPane();
        QVERIFY(pane != nullptr);

        // First the refusal: item, tasks and the modified flag must all stay as they were.
        f.dialogs.AnswerQuestion(CDialogs::Answer::No);
        QTest::mouseClick(f.Button("remove"), Qt::LeftButton);
        QVERIFY(f.Item(QStringLiteral("branch")) != nullptr);
        QCOMPARE(f.doc()->root_task->sub_task_count(), 3u);
        QVERIFY(!f.doc()->IsModified());

        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        QTest::mouseClick(f.Button("remove"), Qt::LeftButton);
        const auto questions = f.dialogs.asked(ScriptedDialogs::Kind::Question);
        // Both questions are recorded in order, so number 1 is the one answered with yes.
        QCOMPARE(questions.size(), size_t(2));
        QCOMPARE(questions[1].text, QStringLiteral("Remove task branch ?"));
        QCOMPARE(questions[1].icon, CDialogs::Icon::Warning);
        QVERIFY(!questions[1].with_cancel);
        // Enter must not remove a branch.
        QCOMPARE(questions[1].default_answer, CDialogs::Answer::No);

        // The leaves' items go with the branch, and so does its entry in the task list, which
        // falls from 3 to 2.
        QVERIFY(f.Item(QStringLiteral("branch")) == nullptr);
        QVERIFY(f.Item(QStringLiteral("leaf_a")) == nullptr);
        QCOMPARE(f.doc()->root_task->sub_task_count(), 2u);
        for (const TaskPtr& task : f.doc()->root_task->sub_tasks())
            QVERIFY(task->get_name() != "branch");
        // The next sibling is selected; the pane was bound to the removed task and now is bound
        // to the neighbour of the same kind.
        QCOMPARE(f.tree()->currentItem(), f.Item(QStringLiteral("second")));
        // Otherwise the pane would keep pointing at a task that is no longer in the tree.
        QCOMPARE(pane->BoundTask(), f.TaskOf(QStringLiteral("second")));
        QVERIFY(f.doc()->IsModified());
    }

    void remove_selects_the_previous_sibling_or_the_parent() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        // gone is the last of its siblings, so there is no next one and the choice falls back to
        // the one before.
        f.Select(QStringLiteral("gone"));
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        f.view()->OnRemove();
        QCOMPARE(f.tree()->currentItem(), f.Item(QStringLiteral("second")));

        f.Select(QStringLiteral("leaf_b"));
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        f.view()->OnRemove();
        // With leaf_b gone already, leaf_a is the only child. Removing it leaves no sibling, so
        // the parent is selected.
        f.Select(QStringLiteral("leaf_a"));
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        f.view()->OnRemove();
        QCOMPARE(f.tree()->currentItem(), f.Item(QStringLiteral("branch")));
        QCOMPARE(f.TaskOf(QStringLiteral("branch"))->sub_task_count(), 0u);
    }

    void a_removed_task_leaves_no_binding_behind() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        f.Select(QStringLiteral("leaf_b"));
        CPropPane* pane = f.view()->CurrentPane();
        QCOMPARE(pane->Kind(), TaskKind::notification);
        // top has no pane, so the notification pane is hidden but not released.
        f.Select(QStringLiteral("top"));
        // The hidden pane keeps its binding until its task goes.
        QCOMPARE(pane->BoundTask(), f.TaskOf(QStringLiteral("leaf_b")));
        // The pane is bound to leaf_b, which goes only as part of branch. The release must
        // therefore cover the whole removed branch and not just its top.
        f.Select(QStringLiteral("branch"));
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        f.view()->OnRemove();
        QVERIFY(pane->BoundTask() == nullptr);
    }

    void remove_refuses_the_top_item_and_says_why() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        f.Select(QStringLiteral("top"));
        // Empty beforehand, so the note read at the end can only come from the click.
        QCOMPARE(StatusNote(f), QString());
        QTest::mouseClick(f.Button("remove"), Qt::LeftButton);
        // The refusal comes before any question is asked.
        QVERIFY(f.dialogs.asked().empty());
        QVERIFY(f.doc()->root_task != nullptr);
        QCOMPARE(f.tree()->topLevelItemCount(), 1);
        QCOMPARE(StatusNote(f), QStringLiteral("The top task cannot be removed"));
    }

    void copy_adds_the_branch_with_the_suffix_at_the_end() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        f.Select(QStringLiteral("branch"));
        QTest::mouseClick(f.Button("copy"), Qt::LeftButton);
        QCOMPARE(f.ChildLabels(QStringLiteral("top")),
                 (QStringList{"branch", "second", "gone", "branch_copy"}));
        // Only the top of the copied branch gets the suffix; the leaves keep their names.
        QCOMPARE(f.ChildLabels(QStringLiteral("branch_copy")), (QStringList{"leaf_a", "leaf_b"}));
        // Unlike adding, copying leaves the selection on the original.
        QCOMPARE(f.tree()->currentItem(), f.Item(QStringLiteral("branch")));
        CTask* copy = f.TaskOf(QStringLiteral("branch_copy"));
        QCOMPARE(copy->get_parent(), f.doc()->root_task.get());
        QCOMPARE(copy->sub_task_count(), 2u);
        // The copy must be linked to its own item. If it kept the original's link, a change to one
        // would show on the other.
        QCOMPARE(copy->tree_item,
                 reinterpret_cast<TreeItem>(f.Item(QStringLiteral("branch_copy"))));
        QVERIFY(f.doc()->IsModified());
    }

    void copy_and_moves_do_nothing_on_the_top_item() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        f.Select(QStringLiteral("top"));
        f.view()->OnCopy();
        QCOMPARE(StatusNote(f), QStringLiteral("The top task cannot be copied"));
        f.view()->OnMoveUp();
        QCOMPARE(StatusNote(f), QStringLiteral("The top task has no siblings to move among"));
        f.view()->OnMoveDown();
        // The priority is checked too, since a move is in the first place a change of that number.
        QCOMPARE(f.doc()->root_task->priority, 0u);
        QCOMPARE(f.tree()->topLevelItemCount(), 1);
        QCOMPARE(f.ChildLabels(QStringLiteral("top")).size(), 3);
        QVERIFY(!f.doc()->IsModified());
    }

    void move_up_passes_a_sibling_only_when_its_number_does() {
        EditorFixture f;
        CTask* root =
            MakeTask(TaskKind::root, "top", 0,
                     {MakeTask(TaskKind::execute, "p0", 0), MakeTask(TaskKind::execute, "p3", 3),
                      MakeTask(TaskKind::execute, "p5", 5)});
        QVERIFY(f.Start({SaveTree(root, f.Path("t.ini"))}));
        // Each click lowers the number by one: 5 to 4 passes nobody, 4 to 3 only draws level with
        // p3 and stays behind it, and 3 to 2 passes it.
        f.Select(QStringLiteral("p5"));
        const QStringList unchanged{"p0", "p3", "p5"};
        QTest::mouseClick(f.Button("moveUp"), Qt::LeftButton);
        QCOMPARE(PriorityText(f), QStringLiteral("Task proirity: 4"));
        QCOMPARE(f.ChildLabels(QStringLiteral("top")), unchanged);
        QTest::mouseClick(f.Button("moveUp"), Qt::LeftButton);
        QCOMPARE(f.TaskOf(QStringLiteral("p5"))->priority, 3u);
        QCOMPARE(f.ChildLabels(QStringLiteral("top")), unchanged);
        QTest::mouseClick(f.Button("moveUp"), Qt::LeftButton);
        QCOMPARE(f.ChildLabels(QStringLiteral("top")), (QStringList{"p0", "p5", "p3"}));
        // The task list has to be reordered with the tree, or the run would take the tasks in
        // another order than the one shown.
        QCOMPARE(QString::fromStdString(f.doc()->root_task->sub_tasks()[1]->get_name()),
                 QStringLiteral("p5"));
        QCOMPARE(f.tree()->currentItem(), f.Item(QStringLiteral("p5")));
        QVERIFY(f.doc()->IsModified());
    }

    // Going below 0 would wrap the unsigned number to 4294967295 and throw the task to the end, so
    // moving up stops at 0. As nothing changes, the document is not marked as modified.
    void move_up_at_zero_stays_and_changes_nothing() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        f.Select(QStringLiteral("branch"));
        QTest::mouseClick(f.Button("moveUp"), Qt::LeftButton);
        QCOMPARE(PriorityText(f), QStringLiteral("Task proirity: 0"));
        QCOMPARE(f.TaskOf(QStringLiteral("branch"))->priority, 0u);
        QVERIFY(!f.doc()->IsModified());
    }

    void move_down_wraps_the_highest_number_to_zero() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        f.Select(QStringLiteral("gone"));
        QTest::mouseClick(f.Button("moveDown"), Qt::LeftButton);
        // 4294967295 plus one wraps to 0 in 32 bits. gone then draws level with branch, also at 0,
        // and stands behind it but before second at 1.
        QCOMPARE(f.TaskOf(QStringLiteral("gone"))->priority, 0u);
        QCOMPARE(PriorityText(f), QStringLiteral("Task proirity: 0"));
        QCOMPARE(f.ChildLabels(QStringLiteral("top")), (QStringList{"branch", "gone", "second"}));
    }

    void equal_priorities_stand_as_the_run_takes_them() {
        // A new task goes last in the tree; a run then puts it in priority order in the task
        // list, while the tree keeps showing it last. The next move must show the run's order.
        EditorFixture f;
        CTask* root =
            MakeTask(TaskKind::root, "top", 0,
                     {MakeTask(TaskKind::execute, "a", 0), MakeTask(TaskKind::execute, "b", 1)});
        QVERIFY(f.Start({SaveTree(root, f.Path("t.ini"))}));
        f.Select(QStringLiteral("top"));
        f.view()->AddNewTask(TaskKind::execute);
        QCOMPARE(f.ChildLabels(QStringLiteral("top")), (QStringList{"a", "b", "new_execute"}));
        // Changes the task list without telling the tree, so the two disagree until the next move.
        f.doc()->root_task->sort_sub_tasks();  // as a run does
        f.Select(QStringLiteral("b"));
        QTest::mouseClick(f.Button("moveUp"), Qt::LeftButton);
        // b has gone from 1 to 0 and still stands last, because the list had it behind the new
        // task. The tree's old order would have left new_execute at the end.
        QCOMPARE(f.ChildLabels(QStringLiteral("top")), (QStringList{"a", "new_execute", "b"}));
        QStringList run_order;
        for (const TaskPtr& task : f.doc()->root_task->sub_tasks())
            run_order << QString::fromStdString(task->get_name());
        QCOMPARE(run_order, f.ChildLabels(QStringLiteral("top")));
    }

    void moving_keeps_expansion_and_selection_below() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        Expand(f);
        f.Select(QStringLiteral("branch"));
        // Two steps take branch from 0 to 2, past second at 1 and still before gone.
        QTest::mouseClick(f.Button("moveDown"), Qt::LeftButton);
        QTest::mouseClick(f.Button("moveDown"), Qt::LeftButton);
        QCOMPARE(f.ChildLabels(QStringLiteral("top")), (QStringList{"second", "branch", "gone"}));
        // A QTreeWidget item that is taken out and put in again comes back collapsed, so a move
        // has to restore this state, as well as the selection.
        QVERIFY(f.Item(QStringLiteral("branch"))->isExpanded());
        QCOMPARE(f.tree()->currentItem(), f.Item(QStringLiteral("branch")));
        QCOMPARE(f.ChildLabels(QStringLiteral("branch")), (QStringList{"leaf_a", "leaf_b"}));
    }

    void an_open_resets_the_right_hand_side() {
        EditorFixture f;
        const QString first = StandardTree(f);
        QVERIFY(f.Start({first}));
        f.Select(QStringLiteral("leaf_a"));
        CPropPane* pane = f.view()->CurrentPane();
        QVERIFY(pane != nullptr && pane->isVisible());
        // The same file is opened again over an unmodified document, so no question about saving
        // comes up and none is answered here.
        QVERIFY(f.app().OpenDocumentFile(first));
        // The new top item is selected; nothing of the old tree is bound anywhere.
        QVERIFY(f.view()->CurrentPane() == nullptr);
        QVERIFY(!pane->isVisible());
        // Hidden panes are checked as well, because they keep their binding when another kind is
        // selected.
        for (CPropPane* any : f.view()->Panes())
            QVERIFY(any->BoundTask() == nullptr);
        QCOMPARE(f.view()->SelectedTask(), f.doc()->root_task.get());
        QCOMPARE(f.tree()->currentItem(), f.tree()->topLevelItem(0));
        QCOMPARE(NameEdit(f)->text(), QStringLiteral("top"));
        QCOMPARE(TypeText(f), QStringLiteral("Task type = root"));
        // Typing goes to the new top task.
        NameEdit(f)->setFocus();
        // The cursor goes to the end so that the letters are added to "top". A field still tied to
        // the old tree would leave the new top task's name unchanged.
        NameEdit(f)->end(false);
        QTest::keyClicks(NameEdit(f), QStringLiteral("zz"));
        QCOMPARE(f.doc()->root_task->get_name(), std::string("topzz"));
        QVERIFY(f.Item(QStringLiteral("topzz")) != nullptr);
    }

    void a_picker_answer_goes_to_the_task_bound_when_it_closes() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        f.Select(QStringLiteral("second"));
        // The function given here runs while the picker is open, before its answer is handed over.
        // It selects another task of the same kind, so the same pane changes its task in between.
        f.dialogs.AnswerFolder(true, QStringLiteral("/picked"),
                               [&] { f.Select(QStringLiteral("branch")); });
        QTest::mouseClick(BrowseButton(f), Qt::LeftButton);
        // The answer arrives through the event loop and not during the click, hence the repeated
        // check.
        QTRY_VERIFY(f.dialogs.AllAnswersUsed());
        auto* branch = static_cast<CTaskCopyFiles*>(f.TaskOf(QStringLiteral("branch")));
        auto* second = static_cast<CTaskCopyFiles*>(f.TaskOf(QStringLiteral("second")));
        QCOMPARE(branch->target_folder, std::string("/picked"));
        QCOMPARE(second->target_folder, std::string());
    }

    void a_picker_answer_after_its_task_was_removed_reaches_no_task() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        f.Select(QStringLiteral("second"));
        CPropPane* pane = f.view()->CurrentPane();
        f.dialogs.AnswerFolder(true, QStringLiteral("/picked"), [&] {
            // The removal asks too, so its answer is queued from inside the picker's step, right
            // before the call that needs it.
            f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
            f.view()->OnRemove();
        });
        QTest::mouseClick(BrowseButton(f), Qt::LeftButton);
        QTRY_VERIFY(f.dialogs.AllAnswersUsed());
        QVERIFY(f.Item(QStringLiteral("second")) == nullptr);
        // The next sibling, gone, has no pane, so nothing takes the place of the removed task and
        // the folder has nowhere to go.
        QVERIFY(pane->BoundTask() == nullptr);
        auto* branch = static_cast<CTaskCopyFiles*>(f.TaskOf(QStringLiteral("branch")));
        // branch is of the same kind and would be the likely victim of an answer that went astray.
        QCOMPARE(branch->target_folder, std::string());
    }

    void a_picker_answer_after_an_open_reaches_no_task() {
        EditorFixture f;
        const QString path = StandardTree(f);
        QVERIFY(f.Start({path}));
        f.Select(QStringLiteral("second"));
        // The tree is replaced while the picker is open. The tasks looked up below belong to the
        // new tree, although they have the same names as before.
        f.dialogs.AnswerFolder(true, QStringLiteral("/picked"),
                               [&] { QVERIFY(f.app().OpenDocumentFile(path)); });
        QTest::mouseClick(BrowseButton(f), Qt::LeftButton);
        QTRY_VERIFY(f.dialogs.AllAnswersUsed());
        for (const char* name : {"branch", "second"})
            QCOMPARE(
                static_cast<CTaskCopyFiles*>(f.TaskOf(QString::fromLatin1(name)))->target_folder,
                std::string());
        // A discarded answer must not mark the newly opened document as modified.
        QVERIFY(!f.doc()->IsModified());
    }

    void closing_the_window_closes_an_open_picker() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        f.Select(QStringLiteral("second"));
        // No folder answer is queued, so this picker stays open until something closes it.
        QTest::mouseClick(BrowseButton(f), Qt::LeftButton);
        QCOMPARE(f.dialogs.OpenFolderPickers(), 1);
        // The document is unmodified, so closing needs no answer about saving.
        QVERIFY(f.frame()->close());
        QCOMPARE(f.dialogs.OpenFolderPickers(), 0);
        // Closing gives up the task tree too, so a picker left open would have no task to answer
        // to.
        QVERIFY(f.doc()->root_task == nullptr);
    }

    void refresh_task_checks_sets_the_boxes_from_the_flags() {
        EditorFixture f;
        QVERIFY(f.Start({StandardTree(f)}));
        // Set on the task alone, so the view does not know of it until it is told to refresh. The
        // flag reaches the leaves as well, which is why leaf_b's box is expected to be off.
        f.TaskOf(QStringLiteral("branch"))->set_enabled(false);
        f.view()->refresh_task_checks();
        QVERIFY(!Checked(f.Item(QStringLiteral("branch"))));
        QVERIFY(!Checked(f.Item(QStringLiteral("leaf_b"))));
        QVERIFY(Checked(f.Item(QStringLiteral("second"))));
        // Refreshing only shows the flags again; if it counted as a user's click on the boxes, the
        // document would become modified.
        QVERIFY(!f.doc()->IsModified());
    }
};

// The tests need a QApplication because they drive real widgets, and this macro makes one before
// running them.
QTEST_MAIN(DravelViewTest)
#include "dravelview_test.moc"

// The main frame: menus, shortcuts, the status bar and its panes, the fit to the form.

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include "panes/prop_pane.h"
#include "support/qt/editor_fixture.h"
#include "ui/dialog_template.h"
#include "ui/pictures.h"

namespace {

// Starts the real editor through an EditorFixture and checks its main window from the outside:
// menus, keys, status bar, layout, log pane, file path and icon. Widgets and actions are found by
// object name, so a renamed one shows up here at run time and not when compiling. A test calls
// Start before it touches the frame. Tests of remembered state close the frame and call Start
// again on the same fixture, so the second session reads what the first one left. Items and Menu
// turn a menu into plain values that compare with a list of expected texts.
struct Item {
    QString text;  // empty for a separator
    QList<QKeySequence> keys;
    bool enabled;
};

// Copies each action's state in menu order, so the list is a snapshot that later changes to the
// actions do not reach. A separator gets an empty text whatever its action holds, which lets the
// expected lists mark it with "". The menu must not be null.
QList<Item> Items(QMenu* menu) {
    QList<Item> items;
    for (QAction* action : menu->actions())
        items.append({action->isSeparator() ? QString() : action->text(), action->shortcuts(),
                      action->isEnabled()});
    return items;
}

// findChild searches the whole tree of the frame's children for both the type and the object name,
// and gives null when nothing matches.
QMenu* Menu(EditorFixture& f, const char* name) {
    return f.frame()->findChild<QMenu*>(QString::fromLatin1(name));
}

}  // namespace

class MainFrameTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before each test function. Several tests close the frame and start
    // another one in the same process; without this, closing the last window would ask the
    // application to quit.
    void init() { QApplication::setQuitOnLastWindowClosed(false); }

    // The expected lists fix the order as well as the texts. An item added in the middle of a menu
    // shifts the indexes used below, such as file[5] and run[1], so they have to move with it.
    void menus_in_their_order_with_their_keys() {
        EditorFixture f;
        QVERIFY(f.Start());
        QStringList titles;
        for (QAction* action : f.frame()->menuBar()->actions())
            titles << action->text();
        QCOMPARE(titles, (QStringList{"&File", "&Edit", "&View", "&Run", "&Help"}));

        const QList<Item> file = Items(Menu(f, "fileMenu"));
        const QStringList texts{"&New", "&Open...",    "&Save", "Save &As...",
                                "",     "Recent File", "",      "E&xit"};
        // A failed QCOMPARE returns from the test, so comparing the sizes first keeps the indexing
        // below within both lists.
        QCOMPARE(file.size(), texts.size());
        for (int i = 0; i < texts.size(); ++i)
            QCOMPARE(file[i].text, texts[i]);
        QCOMPARE(file[0].keys, QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl+N"))});
        QCOMPARE(file[1].keys, QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl+O"))});
        QCOMPARE(file[2].keys, QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl+S"))});
        // Index 5 is the "Recent File" entry. With no file opened yet it has nothing to offer, so
        // it is shown disabled.
        QVERIFY(!file[5].enabled);

        const QList<Item> edit = Items(Menu(f, "editMenu"));
        const QStringList edit_texts{"&Undo", "&Redo", "", "Cu&t", "&Copy", "&Paste"};
        // Each string joins one item's shortcuts in their order, the first being the one the menu
        // shows. Swapping the two keys of an item therefore fails the test, even though both would
        // still work.
        const QStringList edit_keys{
            "Ctrl+Z, Alt+Backspace", "Ctrl+Shift+Z, Ctrl+Y", "",
            "Ctrl+X, Shift+Del",     "Ctrl+C, Ctrl+Ins",     "Ctrl+V, Shift+Ins"};
        QCOMPARE(edit.size(), edit_texts.size());
        // Nothing to undo or redo in a fresh tree; Cut, Copy and Paste act on the tree (or the
        // focused field).
        for (int i = 0; i < edit_texts.size(); ++i) {
            QCOMPARE(edit[i].text, edit_texts[i]);
            if (edit_texts[i].isEmpty())
                continue;
            // Indexes 0 and 1 are Undo and Redo, 2 is the separator skipped above, and 3 to 5 are
            // Cut, Copy and Paste, so i > 2 is the expected enabled state.
            QCOMPARE(edit[i].enabled, i > 2);
            QStringList keys;
            for (const QKeySequence& key : edit[i].keys)
                keys << key.toString();
            QCOMPARE(keys.join(QStringLiteral(", ")), edit_keys[i]);
        }
        const QList<Item> view = Items(Menu(f, "viewMenu"));
        QCOMPARE(view.size(), 3);
        QCOMPARE(view[0].text, QStringLiteral("&Toolbar"));
        QCOMPARE(view[1].text, QStringLiteral("&Status Bar"));
        QCOMPARE(view[2].text, QStringLiteral("&Log Pane"));
        const QList<Item> run = Items(Menu(f, "runMenu"));
        const QStringList run_texts{"&Run",
                                    "&Stop",
                                    "",
                                    "&Preview",
                                    "&Undo Last Run...",
                                    "",
                                    "&Ask before moving a file in use to backup",
                                    "",
                                    "Open &Log Folder"};
        QCOMPARE(run.size(), run_texts.size());
        for (int i = 0; i < run_texts.size(); ++i)
            QCOMPARE(run[i].text, run_texts[i]);
        QCOMPARE(run[0].keys, QList<QKeySequence>{QKeySequence(Qt::Key_F5)});
        QVERIFY(run[0].enabled);
        // Stop is disabled while no run is going on, and Run is enabled; the two are checked in
        // the idle state only.
        QVERIFY(!run[1].enabled);
        const QList<Item> help = Items(Menu(f, "helpMenu"));
        QCOMPARE(help.size(), 2);
        QCOMPARE(help[0].text, QStringLiteral("&Manual"));
        QCOMPARE(help[0].keys, QList<QKeySequence>{QKeySequence(Qt::Key_F1)});
        QCOMPARE(help[1].text, QStringLiteral("&About Dravel..."));
        // The fixture's scripted dialogs record the request for the manual, so one entry shows
        // that the command asked for it exactly once. The size_t(1) is needed because QCOMPARE
        // wants both sides to be of the same type.
        f.frame()->Action(QStringLiteral("helpManual"))->trigger();
        QCOMPARE(f.dialogs.asked(ScriptedDialogs::Kind::Manual).size(), size_t(1));
        // The keys that switch panes belong to none of the menu items listed above, so they are
        // read from the frame's own actions.
        QCOMPARE(f.frame()->Action(QStringLiteral("nextPane"))->shortcut(),
                 QKeySequence(Qt::Key_F6));
        QCOMPARE(f.frame()->Action(QStringLiteral("previousPane"))->shortcut(),
                 QKeySequence(Qt::SHIFT | Qt::Key_F6));
    }

    // Sends real key presses to the tree instead of triggering the actions, so the route from key
    // to command is tested too. The tree goes from "top" to "new_task" by New, is saved under a
    // new name, and is "top" again after Open.
    void file_keys_run_their_commands() {
        EditorFixture f;
        CTask* root = MakeTask(TaskKind::root, "top");
        QVERIFY(f.Start({SaveTree(root, f.Path("t.ini"))}));
        f.frame()->activateWindow();
        // Window shortcuts fire only in the active window, and activation is asynchronous. Without
        // the wait the first key press could arrive too early and do nothing.
        QVERIFY(QTest::qWaitForWindowActive(f.frame()));
        f.tree()->setFocus();
        QTest::keyClick(f.tree(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(f.tree()->topLevelItem(0)->text(0), QStringLiteral("new_task"));
        const QString path = QString::fromStdString(f.Path("saved.ini"));
        // The answer must be in place before the key press, because the command asks for its file
        // name while keyClick is still running. The new document has no path yet, so Save has to
        // ask for one.
        f.dialogs.AnswerSaveFile(path);
        QTest::keyClick(f.tree(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(f.doc()->GetPathName(), path);
        f.dialogs.AnswerOpenFiles({QString::fromStdString(f.Path("t.ini"))});
        QTest::keyClick(f.tree(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(f.tree()->topLevelItem(0)->text(0), QStringLiteral("top"));
    }

    // Ctrl+X and Ctrl+Z are keys of the Edit menu and of the text field alike. With the focus in
    // the field they have to change its text: the cut empties it and the undo brings "new_task"
    // back. Acting on the tree would leave the text uncut.
    void edit_keys_reach_the_focused_field() {
        EditorFixture f;
        QVERIFY(f.Start());
        f.Select(QStringLiteral("new_task"));
        auto* edit = f.view()->findChild<QLineEdit*>(QStringLiteral("nameEdit"));
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(edit->text(), QString());
        QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(edit->text(), QStringLiteral("new_task"));
    }

    void status_bar_item_shows_and_hides_the_bar() {
        EditorFixture f;
        QVERIFY(f.Start());
        QAction* status = f.frame()->Action(QStringLiteral("viewStatusBar"));
        QVERIFY(status->isChecked());
        QVERIFY(f.frame()->statusBar()->isVisible());
        // Triggered twice, so both directions are covered, and the check mark must agree with the
        // bar's visibility after each.
        status->trigger();
        QVERIFY(!f.frame()->statusBar()->isVisible());
        QVERIFY(!status->isChecked());
        status->trigger();
        QVERIFY(f.frame()->statusBar()->isVisible());
        QVERIFY(status->isChecked());

        const QSize before = f.frame()->size();
        // The View menu's toolbar item creates no QToolBar, and triggering it must neither resize
        // the window nor disturb the status bar.
        f.frame()->Action(QStringLiteral("viewToolbar"))->trigger();
        QVERIFY(f.frame()->findChildren<QToolBar*>().isEmpty());
        QCOMPARE(f.frame()->size(), before);
        QVERIFY(f.frame()->statusBar()->isVisible());
    }

    void status_bar_shows_ready_prompts_and_blank_lock_keys() {
        EditorFixture f;
        QVERIFY(f.Start());
        auto* ready = f.frame()->findChild<QLabel*>(QStringLiteral("messagePane"));
        QCOMPARE(ready->text(), QStringLiteral("Ready"));
        // showStatusText sends the action's status tip to the frame, as pointing at the menu item
        // would. A temporary message hides the ordinary panes of a QStatusBar, so it is cleared
        // before "Ready" is expected to be visible again.
        f.frame()->Action(QStringLiteral("fileSave"))->showStatusText(f.frame());
        QCOMPARE(f.frame()->statusBar()->currentMessage(),
                 QStringLiteral("Save the active document"));
        f.frame()->statusBar()->clearMessage();
        QVERIFY(ready->isVisible());
        for (const char* name : {"capPane", "numPane", "scrlPane"}) {
            auto* pane = f.frame()->findChild<QLabel*>(QString::fromLatin1(name));
            QVERIFY2(pane, name);
            QVERIFY(pane->isVisible());
            // The offscreen platform cannot tell the keys' state.
            QCOMPARE(pane->text(), QString());
        }
    }

    void the_frame_fits_the_form_once_and_never_shrinks_a_larger_window() {
        EditorFixture f;
        QVERIFY(f.Start());
        const QSize form = f.view()->FormSize();
        // The first start fits the screen-sized window to the form (the offscreen screen may be
        // the smaller of the two).
        const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
        // With a form 900 wide on a screen 800 wide the window is 800 wide; on a screen 1200 wide
        // it is 900.
        QCOMPARE(f.frame()->width(), std::min(form.width(), screen.width()));
        QVERIFY(f.frame()->height() <= screen.height());
        // A screen that holds the fitted window shows the whole form, without scroll bars (the
        // display of the Windows tests does; the offscreen screen is smaller than the form).
        auto* scroller = f.frame()->findChild<QScrollArea*>(QStringLiteral("scroller"));
        // The height test is strict because a window exactly as high as the screen may have been
        // cut to it, and then the form need not fit. The viewport gets its final size only through
        // events, hence QTRY_VERIFY.
        if (form.width() <= screen.width() && f.frame()->height() < screen.height())
            QTRY_VERIFY(scroller->viewport()->width() >= form.width() &&
                        scroller->viewport()->height() >= form.height());
        QVERIFY(f.frame()->LogDock()->isVisible());
        QCOMPARE(f.frame()->dockWidgetArea(f.frame()->LogDock()), Qt::BottomDockWidgetArea);

        // A window the user made larger keeps its size through New and Open.
        const QSize larger(form.width() + 400, form.height() + 400);
        // New and Open both run before the one size check, so a refit by either of them shows up
        // there.
        f.frame()->resize(larger);
        f.app().OnFileNew();
        const QString path = SaveTree(MakeTask(TaskKind::root, "top"), f.Path("t.ini"));
        QVERIFY(f.app().OpenDocumentFile(path));
        QCOMPARE(f.frame()->size(), larger);
    }

    void the_window_comes_back_as_it_was_left_with_the_form_whole() {
        EditorFixture f;
        QVERIFY(f.Start());
        const QSize form = f.view()->FormSize();
        // The extra 450 of height makes room for the log pane of about 380 and leaves some 70 for
        // the menu bar, status bar and borders, so the whole form can still fit above the pane.
        const QSize left(form.width() + 150, form.height() + 450);
        f.frame()->resize(left);
        // An enlarged log pane: the next start must not squeeze the form for it.
        f.frame()->resizeDocks({f.frame()->LogDock()}, {380}, Qt::Vertical);
        // Lets the pending layout take effect before the height is measured; otherwise the value
        // could be the one from before the change.
        QApplication::processEvents();
        const int dock_height = f.frame()->LogDock()->height();
        // The layout need not grant exactly 380, so the height it really gave is what the next
        // session is compared with. This check only makes sure that the pane was clearly enlarged.
        QVERIFY(dock_height > 300);
        QVERIFY(f.frame()->close());
        QVERIFY(f.Start());
        QTRY_COMPARE(f.frame()->size(), left);
        // The restored layout settles through events, and a difference of up to two pixels from
        // the saved height is accepted.
        QTRY_VERIFY(qAbs(f.frame()->LogDock()->height() - dock_height) <= 2);
        auto* scroller = f.frame()->findChild<QScrollArea*>(QStringLiteral("scroller"));
        QVERIFY(scroller->viewport()->height() >= form.height());
    }

    void the_form_keeps_its_proportions() {
        EditorFixture f;
        QVERIFY(f.Start());
        // geometry() is relative to the parent widget, so these rectangles compare meaningfully
        // only between children of the same parent. The named widget must exist.
        auto geometry = [&](const char* name) {
            return f.view()->findChild<QWidget*>(QString::fromLatin1(name))->geometry();
        };
        const QRect tree = geometry("taskTree");
        const QRect add = geometry("addNew");
        const QRect run = geometry("run");
        const QRect name = geometry("nameEdit");
        // QRect::bottom() and right() give the last row and column inside the rectangle, so a
        // strict comparison means that the two do not share even one pixel.
        QVERIFY(add.top() > tree.bottom());
        QVERIFY(run.top() > add.top());
        QCOMPARE(run.left(), add.left());
        QVERIFY(name.left() > tree.right());
        QVERIFY(!f.view()->findChild<QWidget*>(QStringLiteral("placeholder"))->isVisible());
        // The tree takes 207 of the form's 509 horizontal units.
        QVERIFY(qAbs(tree.width() * 509 / 207 - f.view()->FormSize().width()) <= 3);
    }

    // Measures everything at the form's own size first, then enlarges, maximises and finally
    // shrinks the window, comparing each stage with those first rectangles. They must therefore be
    // taken before the first resize.
    void the_tree_and_the_pane_grow_with_the_window() {
        EditorFixture f;
        CTask* root = MakeTask(TaskKind::root, "top", 0, {MakeTask(TaskKind::copy_files, "copy")});
        QVERIFY(f.Start({SaveTree(root, f.Path("t.ini"))}));
        f.Select(QStringLiteral("copy"));
        auto geometry = [&](QWidget* in, const char* name) {
            return in->findChild<QWidget*>(QString::fromLatin1(name))->geometry();
        };
        // This pointer serves only the steps before OnFileNew, which replaces the document that
        // the pane belongs to.
        CPropPane* pane = f.view()->CurrentPane();
        const QRect tree = geometry(f.view(), "taskTree");
        const QRect shown = pane->geometry();
        const QRect edit = geometry(pane, "destinationFolder");
        const QRect list = geometry(pane, "fileList");
        const QRect browse = geometry(pane, "browseDestinationFolder");
        const QRect run = geometry(f.view(), "run");
        // At the form's own size the pane's controls stand where the template puts them.
        const CDialogUnits units(pane->font());
        // The template's coordinates start inside the pane's frame, while geometry() counts from
        // its outer edge, so each expected rectangle is moved by the frame's width in both
        // directions.
        const int inside = pane->frameWidth();
        QCOMPARE(edit, units.Rect(89, 7, 129, 12).translated(inside, inside));
        QCOMPARE(browse, units.Rect(222, 7, 17, 13).translated(inside, inside));
        QCOMPARE(list, units.Rect(7, 31, 172, 105).translated(inside, inside));

        f.frame()->resize(f.frame()->width() + 500, f.frame()->height() + 300);
        // Waits for 400 and not 500 because the window may start narrower than the form on a small
        // screen. If it starts 80 short, a gain of 500 leaves the view only 420 wider than the
        // form.
        QTRY_VERIFY(f.view()->width() >= f.view()->FormSize().width() + 400);
        // The growth is measured on the view itself, since not all that the window gained need
        // reach it.
        const int dx = f.view()->width() - f.view()->FormSize().width();
        const int dy = f.view()->height() - f.view()->FormSize().height();
        // The tree and the pane share the width; both take the height.
        QVERIFY(geometry(f.view(), "taskTree").width() > tree.width() + dx / 4);
        QCOMPARE(geometry(f.view(), "taskTree").height(), tree.height() + dy);
        QVERIFY(pane->width() > shown.width() + dx / 4);
        QCOMPARE(pane->height(), shown.height() + dy);
        QVERIFY(pane->geometry().left() > geometry(f.view(), "taskTree").right());
        // The margin to the right of the pane must stay the same. With a form 600 wide and the
        // pane ending at 589 the margin is 10, so in a view 1000 wide the pane must end at 989.
        QCOMPARE(pane->geometry().right(),
                 f.view()->width() - 1 - (f.view()->FormSize().width() - 1 - shown.right()));
        // Inside the pane the fields and the list grow, and the buttons keep beside them.
        QVERIFY(geometry(pane, "destinationFolder").width() > edit.width());
        QVERIFY(geometry(pane, "fileList").height() > list.height());
        // Compares the gap between field and button with the gap at the start, so the button has
        // to move by as much as the field's right edge does.
        QCOMPARE(geometry(pane, "browseDestinationFolder").left() -
                     geometry(pane, "destinationFolder").right(),
                 browse.left() - edit.right());
        // The buttons stay below the tree.
        QCOMPARE(geometry(f.view(), "run").top(), run.top() + dy);

        // A new document keeps a maximised window as it is.
        f.frame()->showMaximized();
        // Maximising is up to the window system and may take effect later, so the size is read
        // only once the state has arrived.
        QTRY_VERIFY(f.frame()->isMaximized());
        const QSize maximised = f.frame()->size();
        f.app().OnFileNew();
        QCOMPARE(f.frame()->size(), maximised);
        QVERIFY(f.frame()->isMaximized());

        // Smaller than the form, the form keeps its size and the window scrolls.
        f.frame()->showNormal();
        f.frame()->resize(200, 150);
        QTRY_COMPARE(f.view()->size(), f.view()->FormSize());
        // The tree is back at exactly its first rectangle, so growing and shrinking leave no
        // rounding drift behind.
        QCOMPARE(geometry(f.view(), "taskTree"), tree);
    }

    void the_log_pane_is_where_it_was_left() {
        EditorFixture f;
        QVERIFY(f.Start());
        QDockWidget* dock = f.frame()->LogDock();
        QVERIFY(dock->isVisible());
        QCOMPARE(f.frame()->dockWidgetArea(dock), Qt::BottomDockWidgetArea);
        f.frame()->addDockWidget(Qt::RightDockWidgetArea, dock);
        QVERIFY(f.frame()->close());
        QVERIFY(f.Start());
        // Fetched again after Start, so the checks read the dock of the new session and not a
        // pointer from the closed one.
        dock = f.frame()->LogDock();
        QCOMPARE(f.frame()->dockWidgetArea(dock), Qt::RightDockWidgetArea);
        QVERIFY(dock->isVisible());
        // Hidden from the View menu, it stays hidden.
        QAction* toggle = f.frame()->Action(QStringLiteral("viewLogPane"));
        QVERIFY(toggle->isChecked());
        toggle->trigger();
        QVERIFY(!dock->isVisible());
        QVERIFY(f.frame()->close());
        QVERIFY(f.Start());
        QVERIFY(!f.frame()->LogDock()->isVisible());
        // The menu item has to follow the restored state too; a check mark beside a hidden pane
        // would make the next trigger do the wrong thing.
        QVERIFY(!f.frame()->Action(QStringLiteral("viewLogPane"))->isChecked());
    }

    void the_window_knows_the_whole_path_of_its_file() {
        EditorFixture f;
        QVERIFY(f.Start());
        // An untitled document has no file, so the path is empty and not some default name.
        QCOMPARE(f.frame()->windowFilePath(), QString());
        CTask* root = MakeTask(TaskKind::root, "top");
        const QString path = SaveTree(root, f.Path("tasks.ini"));
        QVERIFY(f.app().OpenDocumentFile(path));
        QCOMPARE(f.frame()->windowFilePath(), path);
        // The title shows the name; the recent list shows the whole path.
        QCOMPARE(f.frame()->windowTitle(), QStringLiteral("tasks.ini[*] - Dravel"));
        // Uses contains because the menu text may hold more than the path.
        QVERIFY(f.frame()->Action(QStringLiteral("recentFile1"))->text().contains(path));
    }

    void the_title_bar_shows_the_installed_icon_in_every_size() {
        EditorFixture f;
        QVERIFY(f.Start());
        const QIcon icon = f.frame()->windowIcon();
        for (int size : kAppIconSizes) {
            const QImage installed(
                (QString::fromUtf8(DRAVEL_ICON_DIR) + QStringLiteral("/dravel-%1.png")).arg(size));
            // A file that is missing or unreadable gives a null image; the message then names the
            // size concerned.
            QVERIFY2(!installed.isNull(), qPrintable(QString::number(size)));
            // A QIcon may answer with a scaled pixmap when it lacks a size. Comparing every pixel
            // with the installed file catches that.
            const QImage shown = icon.pixmap(size, size).toImage();
            // Both images are brought to one format because QImage compares formats as well as
            // pixels. Premultiplying also turns every fully transparent pixel into zero, so a
            // colour hidden under it makes no difference.
            QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                     installed.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
    }
};

// Supplies main with a QApplication. The moc output is included below it because a Q_OBJECT class
// defined in a .cpp file needs its meta-object code in the same unit.
QTEST_MAIN(MainFrameTest)
#include "mainfrm_test.moc"

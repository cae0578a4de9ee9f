// The document through the GUI: new, open, save, save as, the question about unsaved edits,
// failed opens and saves, the title and the recent-file list.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QTest>

#include "support/forwarding_platform.h"
#include "support/qt/editor_fixture.h"
#include "support/task_tree_compare.h"
#include "tasks/task_file.h"

namespace {

// Writes a small tree with a leaf, "copy", and a nested pair, "ask" holding "run", and returns the
// path it was saved under. `top` names the root, so a test can tell from the label or the file
// which version it is looking at. Calling it again with the same file name replaces the file
// behind the editor's back, which is how the disk tests play another program.
QString Tree(EditorFixture& f, const std::string& file, const std::string& top = "top") {
    CTask* root = MakeTask(
        TaskKind::root, top, 0,
        {MakeTask(TaskKind::copy_files, "copy", 2),
         MakeTask(TaskKind::notification, "ask", 1, {MakeTask(TaskKind::execute, "run", 7)})});
    return SaveTree(root, f.Path(file));
}

// Drops the error text, so it suits checks of a file that is expected to load; tests that want to
// print the reason call open_task_file themselves.
TaskPtr open_tree(const std::string& path) {
    std::string error;
    return open_task_file(path, error);
}

// Runs a command through its action, found by object name. The work is done by the time trigger()
// returns, so scripted dialog answers have to be queued before this call. When the name is
// missing, the failure is recorded and the return leaves this helper, not the test that called it.
void Trigger(EditorFixture& f, const char* action) {
    QAction* found = f.frame()->Action(QString::fromLatin1(action));
    QVERIFY2(found, action);
    found->trigger();
}

// Needs a tree with at least one item: topLevelItem(0) is null when there is none.
QString TopLabel(EditorFixture& f) {
    return f.tree()->topLevelItem(0)->text(0);
}

// Returns the recent-file entries in menu order, with their "&" marks as stored. The prefix
// matches the numbered actions and also the plain "recentFile" placeholder, so an empty list reads
// as one text, "Recent File".
QStringList RecentMenuTexts(EditorFixture& f) {
    QStringList texts;
    auto* menu = f.frame()->findChild<QMenu*>(QStringLiteral("fileMenu"));
    for (QAction* action : menu->actions())
        if (action->objectName().startsWith(QStringLiteral("recentFile")))
            texts << action->text();
    return texts;
}

}  // namespace

// Qt Test runs the private slots as tests, in the order they are declared. They share no state:
// each builds its own EditorFixture, queues answers on its scripted dialogs, drives the frame,
// document or view, and then reads back what was asked and shown.
class DravelDocTest : public QObject {
    Q_OBJECT

private slots:
    // Called by Qt Test before each test function. Several tests close their frame, and by default
    // the last window to close makes the application quit, which must not happen while other tests
    // are still to run.
    void init() { QApplication::setQuitOnLastWindowClosed(false); }

    void new_gives_one_untitled_new_task() {
        EditorFixture f;
        QVERIFY(f.Start());
        QCOMPARE(f.tree()->topLevelItemCount(), 1);
        QCOMPARE(TopLabel(f), QStringLiteral("new_task"));
        QCOMPARE(f.tree()->topLevelItem(0)->childCount(), 0);
        QCOMPARE(f.doc()->root_task->get_kind(), TaskKind::root);
        // "[*]" is Qt's placeholder for the modified mark; windowTitle() returns it unreplaced, so
        // the mark itself is checked through isWindowModified().
        QCOMPARE(f.frame()->windowTitle(), QStringLiteral("Untitled[*] - Dravel"));
        QVERIFY(!f.frame()->isWindowModified());
    }

    // Saves a loaded tree under a second name, goes back to the first file, and compares the tree
    // in memory with the copy on disk.
    void save_as_and_open_give_the_same_tree() {
        EditorFixture f;
        const QString first = Tree(f, "first.ini");
        QVERIFY(f.Start({first}));
        QCOMPARE(f.frame()->windowTitle(), QStringLiteral("first.ini[*] - Dravel"));
        const QString copy = QString::fromStdString(f.Path("copy.ini"));
        f.dialogs.AnswerSaveFile(copy);
        Trigger(f, "fileSaveAs");
        QVERIFY(f.dialogs.AllAnswersUsed());
        QCOMPARE(f.doc()->GetPathName(), copy);
        QCOMPARE(f.frame()->windowTitle(), QStringLiteral("copy.ini[*] - Dravel"));

        // Opening the original again puts its own tree in the document, so the comparison below is
        // between two files and not between the copy and the tree it was written from.
        f.dialogs.AnswerOpenFiles({first});
        Trigger(f, "fileOpen");
        QCOMPARE(f.doc()->GetPathName(), first);
        std::string error;
        TaskPtr saved = open_task_file(copy.toStdString(), error);
        QVERIFY2(saved, error.c_str());
        // The helper returns a description of the difference, so an empty text means the trees are
        // equal, and a failure prints what differs.
        const std::string diff = testing_support::tree_difference(*saved, *f.doc()->root_task);
        QVERIFY2(diff.empty(), diff.c_str());
    }

    void save_writes_edits_to_the_documents_file() {
        EditorFixture f;
        const QString path = Tree(f, "t.ini");
        QVERIFY(f.Start({path}));
        f.Select(QStringLiteral("copy"));
        // OnAddNew takes the kind of the new task from a menu, so the choice must be waiting
        // before the call. The new task becomes a child of the selected one, "copy".
        f.dialogs.AnswerMenu(CDravelView::kBatchExecute);
        f.view()->OnAddNew();
        QVERIFY(f.frame()->isWindowModified());
        Trigger(f, "fileSave");
        // The document already has a path, so a plain save must not bring up the file dialog.
        QVERIFY(f.dialogs.asked(ScriptedDialogs::Kind::SaveFile).empty());
        QVERIFY(!f.doc()->IsModified());
        QVERIFY(!f.frame()->isWindowModified());

        // Opening the same path again replaces the tree with what is on the disk, which shows that
        // the edit was written and not just unmarked. The document is unmodified by now, so no
        // question about unsaved edits needs an answer.
        QVERIFY(f.app().OpenDocumentFile(path));
        QCOMPARE(f.ChildLabels(QStringLiteral("copy")), QStringList{"new_batch_execute"});
    }

    void save_of_an_untitled_tree_asks_for_a_path() {
        EditorFixture f;
        QVERIFY(f.Start());
        // An empty path stands for a cancelled file dialog. The document must then stay untitled,
        // so that the next save asks again.
        f.dialogs.AnswerSaveFile(QString());
        Trigger(f, "fileSave");
        QCOMPARE(f.dialogs.asked(ScriptedDialogs::Kind::SaveFile).size(), size_t(1));
        QVERIFY(f.doc()->GetPathName().isEmpty());

        const QString path = QString::fromStdString(f.Path("new.ini"));
        f.dialogs.AnswerSaveFile(path);
        Trigger(f, "fileSave");
        QVERIFY(testing_support::file_exists(path.toStdString()));
        QCOMPARE(f.doc()->GetPathName(), path);
    }

    void unsaved_edits_are_asked_about_before_they_are_dropped() {
        struct Case {
            CDialogs::Answer answer;
            bool replaced;
            bool saved;
        };
        // Cancel leaves "edited" on the screen and "top" in the file; No shows "new_task" and
        // leaves "top" in the file; Yes shows "new_task" with "edited" saved first.
        const Case cases[] = {{CDialogs::Answer::Cancel, false, false},
                              {CDialogs::Answer::No, true, false},
                              {CDialogs::Answer::Yes, true, true}};
        for (const Case& c : cases) {
            // A new fixture for each case starts with an unedited file and no recorded questions,
            // which the count of one below relies on.
            EditorFixture f;
            const QString path = Tree(f, "t.ini");
            QVERIFY(f.Start({path}));
            f.Select(QStringLiteral("top"));
            f.view()->SetTaskName(f.TaskOf(QStringLiteral("top")), "edited");
            f.doc()->SetModifiedFlag(true);
            f.dialogs.AnswerQuestion(c.answer);
            Trigger(f, "fileNew");
            const auto asked = f.dialogs.asked(ScriptedDialogs::Kind::Question);
            QCOMPARE(asked.size(), size_t(1));
            QCOMPARE(asked[0].text, QStringLiteral("Save changes to t.ini?"));
            QCOMPARE(asked[0].icon, CDialogs::Icon::Warning);
            QVERIFY(asked[0].with_cancel);
            QCOMPARE(TopLabel(f),
                     c.replaced ? QStringLiteral("new_task") : QStringLiteral("edited"));
            // Read from the file itself, since the document may already hold the new tree and
            // cannot tell whether the old one was saved.
            std::string error;
            TaskPtr on_disk = open_task_file(path.toStdString(), error);
            QVERIFY(on_disk);
            QCOMPARE(on_disk->get_name(), c.saved ? std::string("edited") : std::string("top"));
        }
    }

    void open_and_exit_ask_too_and_cancel_keeps_everything() {
        EditorFixture f;
        QVERIFY(f.Start());
        f.doc()->SetModifiedFlag(true);
        f.dialogs.AnswerQuestion(CDialogs::Answer::Cancel);
        Trigger(f, "fileOpen");
        // The question about unsaved edits comes before the file dialog, so Cancel there means the
        // dialog is not reached.
        QVERIFY(f.dialogs.asked(ScriptedDialogs::Kind::OpenFiles).empty());
        QCOMPARE(f.dialogs.questions(), QStringList{"Save changes to Untitled?"});

        f.dialogs.AnswerQuestion(CDialogs::Answer::Cancel);
        // close() returns false when the window refuses to close; the tree must still be there
        // afterwards, because the user goes on working with it.
        QVERIFY(!f.frame()->close());
        QVERIFY(f.doc()->root_task != nullptr);

        // Yes on an untitled tree asks for a path; cancelling that keeps the window open.
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        f.dialogs.AnswerSaveFile(QString());
        QVERIFY(!f.frame()->close());
        QVERIFY(f.doc()->root_task != nullptr);

        // E&xit closes the window the same way, after the same question.
        f.dialogs.AnswerQuestion(CDialogs::Answer::No);
        Trigger(f, "appExit");
        QVERIFY(!f.frame()->isVisible());
        // A close that goes through releases the tree, in contrast to the refused ones above.
        QVERIFY(f.doc()->root_task == nullptr);
        // One question for Open, two for the refused closes and one for Exit; the path dialog is
        // recorded under another kind and does not count here.
        QCOMPARE(f.dialogs.questions().size(), 4);
        QVERIFY(f.dialogs.AllAnswersUsed());
    }

    void a_recent_file_asks_before_it_replaces_unsaved_edits() {
        EditorFixture f;
        const QString listed = Tree(f, "listed.ini", "listed_top");
        QVERIFY(f.Start({listed}));
        // The newest file comes first, so "other.ini" takes entry 1 and pushes "listed.ini" to
        // entry 2, the one triggered below.
        QVERIFY(f.app().OpenDocumentFile(Tree(f, "other.ini")));
        f.view()->SetTaskName(f.TaskOf(QStringLiteral("top")), "edited");
        f.doc()->SetModifiedFlag(true);

        f.dialogs.AnswerQuestion(CDialogs::Answer::Cancel);
        f.frame()->Action(QStringLiteral("recentFile2"))->trigger();
        QCOMPARE(f.dialogs.questions(), QStringList{"Save changes to other.ini?"});
        QCOMPARE(TopLabel(f), QStringLiteral("edited"));
        QVERIFY(f.doc()->IsModified());

        // The cancelled attempt must have left the entry in place, since the same action is used
        // again. With No the edits are dropped, and the listed file arrives unmodified.
        f.dialogs.AnswerQuestion(CDialogs::Answer::No);
        f.frame()->Action(QStringLiteral("recentFile2"))->trigger();
        QCOMPARE(f.dialogs.questions().size(), 2);
        QCOMPARE(f.doc()->GetPathName(), listed);
        QCOMPARE(TopLabel(f), QStringLiteral("listed_top"));
        QVERIFY(!f.doc()->IsModified());
        QVERIFY(f.dialogs.AllAnswersUsed());
    }

    void a_failed_open_keeps_the_tree_and_says_why() {
        EditorFixture f;
        QVERIFY(f.Start({Tree(f, "good.ini")}));
        f.Select(QStringLiteral("copy"));
        // The address of the tree on show. Comparing it after each failed open proves that the
        // very same object was kept, not an equal one loaded again.
        CTask* shown = f.doc()->root_task.get();

        // This file lacks the enabled and priority lines. The next one has them, so there it is
        // the type that must be refused, and its message has to name it.
        testing_support::write_file(f.Path("broken.ini"), "[main]\ntype = root\ntask_name = x\n");
        testing_support::write_file(f.Path("unknown.ini"),
                                    "[main]\ntype = teleport\ntask_name = x\nenabled = true\n"
                                    "priority = 0\n");
        struct Case {
            std::string file;
            QString message_part;
        };
        // The last case passes the fixture's folder itself: a path that exists but is not a file.
        const Case cases[] = {{f.Path("missing.ini"), QStringLiteral("missing.ini was not found.")},
                              {f.Path("broken.ini"), QStringLiteral("broken.ini")},
                              {f.Path("unknown.ini"), QStringLiteral("teleport")},
                              {f.dir.path(), QString::fromStdString(f.dir.path())}};
        for (const Case& c : cases) {
            // Forgets the messages of the round before, so that exactly one is expected in every
            // round.
            f.dialogs.clear();
            QVERIFY(!f.app().OpenDocumentFile(QString::fromStdString(c.file)));
            const QStringList messages = f.dialogs.messages();
            QCOMPARE(messages.size(), 1);
            QVERIFY2(messages[0].contains(c.message_part), qPrintable(messages[0]));
            QCOMPARE(f.doc()->root_task.get(), shown);
            QCOMPARE(TopLabel(f), QStringLiteral("top"));
            QCOMPARE(f.frame()->windowTitle(), QStringLiteral("good.ini[*] - Dravel"));
            // The selection must survive as well; rebuilding the tree view after a failed open
            // would lose it.
            QCOMPARE(f.view()->SelectedTask(), f.TaskOf(QStringLiteral("copy")));
        }
    }

    void a_main_of_any_kind_opens() {
        EditorFixture f;
        // The usual nesting is turned round: an execute task is at the top and a root task inside
        // it. The loader must take the main section's kind as written.
        CTask* root =
            MakeTask(TaskKind::execute, "exec_top", 0, {MakeTask(TaskKind::root, "inner")});
        QVERIFY(f.Start({SaveTree(root, f.Path("exec.ini"))}));
        QCOMPARE(f.doc()->root_task->get_kind(), TaskKind::execute);
        QCOMPARE(TopLabel(f), QStringLiteral("exec_top"));
    }

    void a_failed_save_is_reported_and_stays_modified() {
        EditorFixture f;
        QVERIFY(f.Start({Tree(f, "t.ini")}));
        f.doc()->SetModifiedFlag(true);
        // The parent folders do not exist, so the file cannot be created there.
        const QString target = QString::fromStdString(f.Path("no/such/folder/out.ini"));
        f.dialogs.AnswerSaveFile(target);
        Trigger(f, "fileSaveAs");
        QCOMPARE(f.dialogs.messages().size(), 1);
        QVERIFY2(f.dialogs.messages()[0].contains(QStringLiteral("out.ini")),
                 qPrintable(f.dialogs.messages()[0]));
        QCOMPARE(f.dialogs.asked(ScriptedDialogs::Kind::Message)[0].icon, CDialogs::Icon::Warning);
        QVERIFY(f.doc()->IsModified());
        // The document keeps its old path after the failed Save As; taking the new one early would
        // send the next plain save to a file that was not written.
        QVERIFY(f.doc()->GetPathName().endsWith(QStringLiteral("t.ini")));

        // A save that fails while closing keeps the window and the tree.
        const QString own = f.doc()->GetPathName();
        QVERIFY(QFile::remove(own));
        // A folder now has the file's name, so saving to that path must fail even after the user
        // agrees to overwrite.
        QVERIFY(QDir().mkdir(own));
        // Answers are used up in the order they are queued: first the question on closing, then
        // the one from the save about the changed path.
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);  // save the changes
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);  // over what another program left
        QVERIFY(!f.frame()->close());
        // The list of messages keeps growing: one came from the failed Save As and one from this
        // save.
        QCOMPARE(f.dialogs.messages().size(), 2);
        QVERIFY(f.doc()->root_task != nullptr);
        QVERIFY(f.doc()->IsModified());
    }

    void recent_files_list_newest_first_and_drop_what_fails() {
        EditorFixture f;
        // The "&" is there on purpose: menu texts use it to mark a shortcut letter, so one in a
        // path has to be doubled to be shown.
        const QString a = Tree(f, "a&b.ini");
        const QString b = Tree(f, "b.ini");
        QVERIFY(f.Start());
        QCOMPARE(RecentMenuTexts(f), QStringList{"Recent File"});
        QVERIFY(!f.frame()->Action(QStringLiteral("recentFile"))->isEnabled());

        QVERIFY(f.app().OpenDocumentFile(a));
        QVERIFY(f.app().OpenDocumentFile(b));
        // Opening a listed file again moves it to the front instead of adding a second entry: a,
        // b, a gives a list of two, with a first.
        QVERIFY(f.app().OpenDocumentFile(a));
        QString doubled = a;
        doubled.replace(QStringLiteral("&"), QStringLiteral("&&"));
        QCOMPARE(RecentMenuTexts(f), (QStringList{"&1 " + doubled, "&2 " + b}));
        QSettings settings(QStringLiteral("Local AppWizard-Generated Applications"),
                           QStringLiteral("Dravel"));
        // The settings hold the plain path; the number and the doubled "&" belong to the menu text
        // alone.
        QCOMPARE(settings.value(QStringLiteral("Recent File List/File1")).toString(), a);
        QCOMPARE(settings.value(QStringLiteral("Recent File List/File2")).toString(), b);
#ifdef _WIN32
        // In the registry, where Windows programs keep their recent files.
        QSettings registry(QStringLiteral("HKEY_CURRENT_USER\\Software\\Local AppWizard-Generated "
                                          "Applications\\Dravel\\Recent File List"),
                           QSettings::NativeFormat);
        QCOMPARE(registry.value(QStringLiteral("File1")).toString(), a);
        QCOMPARE(registry.value(QStringLiteral("File2")).toString(), b);
#endif

        QVERIFY(QFile::remove(b));
        // The file behind entry 2 is gone, so the open fails with a message, the entry is dropped
        // and the open document stays as it was.
        f.frame()->Action(QStringLiteral("recentFile2"))->trigger();
        QCOMPARE(f.dialogs.messages().size(), 1);
        QVERIFY(f.dialogs.messages()[0].endsWith(QStringLiteral("was not found.")));
        QCOMPARE(RecentMenuTexts(f), QStringList{"&1 " + doubled});
        QCOMPARE(f.doc()->GetPathName(), a);

        f.frame()->Action(QStringLiteral("recentFile1"))->trigger();
        QCOMPARE(f.doc()->GetPathName(), a);
    }

    void a_change_on_the_disk_is_asked_about() {
        EditorFixture f;
        const QString path = Tree(f, "t.ini");
        QVERIFY(f.Start({path}));
        // Our own save is no change.
        QVERIFY(f.doc()->DoFileSave());
        QCOMPARE(f.doc()->CheckDisk(), CDravelDoc::DiskState::same);

        // Another program writes the file: asked a moment later; Yes opens it again.
        Tree(f, "t.ini", "theirs");
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        // QTRY_COMPARE keeps the event loop running until the values match or time runs out. The
        // change is noticed from that loop, so a plain comparison here would still see the old
        // label.
        QTRY_COMPARE(TopLabel(f), QStringLiteral("theirs"));
        const auto asked = f.dialogs.asked(ScriptedDialogs::Kind::Question);
        QCOMPARE(asked.size(), size_t(1));
        QVERIFY2(asked[0].text.startsWith(path + QStringLiteral(" has been changed on the disk")),
                 qPrintable(asked[0].text));
        QCOMPARE(asked[0].default_answer, CDialogs::Answer::Yes);
        QVERIFY(!f.doc()->IsModified());

        // With edits of its own, No is the default, and No keeps the tree, now modified.
        f.doc()->SetModifiedFlag(true);
        Tree(f, "t.ini", "third");
        f.dialogs.AnswerQuestion(CDialogs::Answer::No);
        // No leaves the label as it was, so there is nothing on the screen to wait for; the number
        // of questions is what shows that the change was noticed. Questions add up within a
        // fixture, hence two, and index 1 for the newest.
        QTRY_COMPARE(f.dialogs.asked(ScriptedDialogs::Kind::Question).size(), size_t(2));
        QCOMPARE(f.dialogs.asked(ScriptedDialogs::Kind::Question)[1].default_answer,
                 CDialogs::Answer::No);
        QCOMPARE(TopLabel(f), QStringLiteral("theirs"));
        QVERIFY(f.doc()->IsModified());
        // That answer stands: Save writes over the file without asking again.
        QVERIFY(f.doc()->DoFileSave());
        QCOMPARE(f.dialogs.asked(ScriptedDialogs::Kind::Question).size(), size_t(2));

        // Removed: the tree stays, modified, so that Save writes it again.
        QVERIFY(QFile::remove(path));
        // A removal is told by a message and not asked as a question, so no answer is queued for
        // it.
        QTRY_COMPARE(f.dialogs.messages().size(), 1);
        QVERIFY(f.dialogs.messages()[0].contains(QStringLiteral("removed from the disk")));
        QVERIFY(f.doc()->IsModified());
        QVERIFY(f.doc()->DoFileSave());
        QVERIFY(QFile::exists(path));
    }

    void a_save_over_a_file_changed_elsewhere_asks_first() {
        // Two windows on one file: the later save must not silently win.
        EditorFixture f;
        const QString path = Tree(f, "t.ini");
        QVERIFY(f.Start({path}));
        Tree(f, "t.ini", "theirs");
        f.doc()->SetModifiedFlag(true);
        // The save is called straight after the file changes, without waiting on the event loop,
        // so the question checked here is the one the save itself asks.
        f.dialogs.AnswerQuestion(CDialogs::Answer::No);
        QVERIFY(!f.doc()->DoFileSave());
        QVERIFY(f.dialogs.questions()[0].endsWith(QStringLiteral("Overwrite it?")));
        QCOMPARE(f.dialogs.asked(ScriptedDialogs::Kind::Question)[0].default_answer,
                 CDialogs::Answer::No);
        QVERIFY(f.doc()->IsModified());
        // Reads the file back to show that the declined save wrote nothing: the other program's
        // root name is still there.
        TaskPtr kept = open_tree(path.toStdString());
        QCOMPARE(kept->get_name(), std::string("theirs"));
        f.dialogs.AnswerQuestion(CDialogs::Answer::Yes);
        QVERIFY(f.doc()->DoFileSave());
        // After Yes the document's own tree, whose root is "top", has replaced "theirs".
        QCOMPARE(open_tree(path.toStdString())->get_name(), std::string("top"));
    }

    void a_file_that_cannot_be_written_is_shown_read_only() {
        // Root writes anything: the denial comes from a platform that refuses the task file.
        class Refusing : public testing_support::ForwardingPlatform {
        public:
            std::string refused;
            // Refuses one path and passes the others on, so that "copy.ini" can still be written
            // in the second half of the test.
            bool probe_write(const std::string& path) override {
                return path != refused && ForwardingPlatform::probe_write(path);
            }
        } refusing;
        // Declared before the fixture and so destroyed after it: the replaced platform stays in
        // place for as long as the editor exists.
        platform::ScopedPlatform scoped(refusing);
        EditorFixture f;
        const QString path = Tree(f, "t.ini");
        // The path is known once the fixture has made its folder, and it must be set before Start,
        // which opens the file and decides whether it is read-only.
        refusing.refused = path.toStdString();
        QVERIFY(f.Start({path}));
        QCOMPARE(f.frame()->windowTitle(), QStringLiteral("t.ini (read-only)[*] - Dravel"));
        auto* pane = f.frame()->findChild<QLabel*>(QStringLiteral("readOnlyPane"));
        QVERIFY(pane->isVisible());
        // Saved elsewhere, it is writable again.
        f.dialogs.AnswerSaveFile(QString::fromStdString(f.Path("copy.ini")));
        QVERIFY(f.doc()->DoSaveAs());
        QCOMPARE(f.frame()->windowTitle(), QStringLiteral("copy.ini[*] - Dravel"));
        QVERIFY(!pane->isVisible());
    }

    void the_recent_list_holds_ten() {
        EditorFixture f;
        QVERIFY(f.Start());
        // Opens f0 to f11, two more than the list holds. The newest, f11, ends up first, f0 and f1
        // fall off the end, and f2 is the last one left.
        for (int i = 0; i < 12; ++i)
            QVERIFY(f.app().OpenDocumentFile(Tree(f, "f" + std::to_string(i) + ".ini")));
        const QStringList texts = RecentMenuTexts(f);
        QCOMPARE(texts.size(), 10);
        QVERIFY(texts.first().endsWith(QStringLiteral("f11.ini")));
        QVERIFY(texts.last().endsWith(QStringLiteral("f2.ini")));
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include goes with it
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(DravelDocTest)
#include "draveldoc_test.moc"

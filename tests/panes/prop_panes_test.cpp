// The property panes on their own: made by CreatePropPanes in a plain form, bound to tasks from
// the factory, driven with keystrokes and clicks, their dialogs answered by script.

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <memory>

#include "core/debug.h"
#include "panes/prop_panes.h"
#include "support/qt/scripted_dialogs.h"
#include "support/test_support.h"
#include "ui/dialog_template.h"
#include "ui/narrow_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

// Checks the traffic between a pane's controls and the task bound to it: SetTask fills the
// controls, an edit or a folder answer writes the shown texts back, and the Modified signal tells
// that the task changed. init builds a new form, panes and scripted dialogs for each test and
// cleanup takes them down again, so a test starts with unbound panes. A typical test makes a task
// with Make, gives it to Keep to own, binds it to the pane that Pane returns and then drives
// controls by their numeric ids. Dialog answers are either queued before the click or delivered
// later through FinishFolderPickers, which lets a test change the binding in between.
Q_DECLARE_METATYPE(TaskKind)

namespace {

// The class and the kind are passed separately and have to agree, for example CTaskExecute with
// TaskKind::execute. The result is a bare pointer, so the task has no owner until Keep() takes it.
template <typename Task>
Task* Make(TaskKind kind, const char* name) {
    auto task = create_task_as<Task>(kind);
    task->set_name(name);
    return task.release();  // Keep() takes it
}

// Reads the rows from top to bottom, so a comparison with the result checks the order of the
// entries and their duplicates as well as their texts.
QStringList Lines(QListWidget* list) {
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

// The call's parentheses keep the commas of the list away from the preprocessor, so Strings({"a",
// "b"}) can stand inside QCOMPARE as one argument. A bare braced list would be split there, which
// is why the QStringList and vector literals with several entries are wrapped in parentheses.
std::vector<std::string> Strings(std::initializer_list<const char*> texts) {
    return std::vector<std::string>(texts.begin(), texts.end());
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. The helpers further down are
// ordinary members, not slots, so they are not taken for tests.
class PropPanesTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void makesFivePanesInTableOrder();
    // Qt Test pairs the two slots by name: the one ending in _data fills a table and the other
    // runs once for each row, with init and cleanup around every run. Renaming one without the
    // other breaks the pair, and QFETCH then finds no data.
    void templatesPlaceTheirControls_data();
    void templatesPlaceTheirControls();
    void batchLegendIsFixed();
    void fieldsTellTheRulesOfTheRun();

    void bindingShowsFieldsAndStoresNothing_data();
    void bindingShowsFieldsAndStoresNothing();
    void oneKeystrokeStoresAllFields_data();
    void oneKeystrokeStoresAllFields();
    void emptyingAFieldStoresEmptyText();
    void longTextsAreNotCut();
    void bindingRefusesAnotherKind();

    void pickerAnswerIsStoredWithTheShownTexts_data();
    void pickerAnswerIsStoredWithTheShownTexts();
    void programButtonUsesTheOpenFileDialog();
    void cancelThatStoresTheSameTextsIsNoChange();

    void fileListOperations_data();
    void fileListOperations();
    void addFilesAppendsInOrderWithDuplicates();

    void rebindingLeavesNothingOfThePreviousTask();
    void pickerAnswerGoesToTheTaskBoundWhenItCloses();
    void taskRemovedWhilePickerIsOpen();
    void taskRemovedWhileOpenFileDialogIsOpen();
    void paneGoneWhilePickerIsOpen();
    void pickerStartsAtTheFieldsFolderOrTheTaskFilesOrHome();
    void aSecondBrowseOfAFieldOpensNoOtherPicker();
    void aReadOnlyPaneChangesNothing();
#ifdef _WIN32
    void pathsAreInTheWindowsCodePage();
#endif

private:
    CTaskPropPane* Pane(TaskKind kind) const;
    /// Sets the lower-casing rule of every pane, to check both on one machine (init makes the
    /// panes anew with the platform's rule).
    void LowerCasePaths(bool lower);
    // An id means something only together with its pane. 1007 is the file list of the copy files
    // pane but the destination field of the copy folder pane, and 1014 adds files in the first and
    // browses for the destination in the second.
    QLineEdit* Edit(CPropPane* pane, int id) const;
    QPushButton* Button(CPropPane* pane, int id) const;
    QListWidget* List(CPropPane* pane, int id) const;
    /// Keeps a task until the test ends.
    template <typename Task>
    Task* Keep(Task* task) {
        // The vector owns the task from here on. It may move its owning pointers when it grows,
        // but the task itself stays where it is, so the returned pointer remains good while later
        // tasks are kept.
        tasks_.emplace_back(task);
        return task;
    }
    // For tests that take the kind from a data row and so have no static task class to name. It
    // gives up the smart pointer and goes through the template above, so both ways end in the same
    // vector.
    CTask* Keep(TaskPtr task) {
        return Keep(task.release());
    }
    /// Destroys a kept task before the test ends.
    void Destroy(CTask* task) {
        for (TaskPtr& kept : tasks_) {
            if (kept.get() == task)
                destroy_task(kept);
        }
    }

    // Parent of the panes, so resetting it destroys them too; paneGoneWhilePickerIsOpen relies on
    // that.
    std::unique_ptr<QWidget> form_;
    // Plain pointers to children of form_. They are stale once form_ is reset, and nothing may use
    // them until init fills the vector anew.
    std::vector<CPropPane*> panes_;
    // Owns the kept tasks. The panes only point at them, so it is cleared after the form is gone.
    std::vector<TaskPtr> tasks_;
    // Handed to the panes by reference in init, so it has to outlive them.
    std::unique_ptr<ScriptedDialogs> dialogs_;
};

// The dialogs are made first because CreatePropPanes needs them. The form is shown only after the
// panes exist: Qt shows children together with their parent unless they were hidden explicitly, so
// a pane that is invisible afterwards was really made hidden.
void PropPanesTest::init() {
    dialogs_ = std::make_unique<ScriptedDialogs>();
    form_ = std::make_unique<QWidget>();
    form_->resize(800, 600);
    panes_ = CreatePropPanes(form_.get(), *dialogs_);
    form_->show();
}

// The order matters: the panes go first, while the tasks and the dialogs they refer to still
// exist. Left to the members' own destruction it would run the other way round, with dialogs_
// first. Resetting form_ a second time, after a test that has already done so, does nothing.
void PropPanesTest::cleanup() {
    form_.reset();
    tasks_.clear();
    dialogs_.reset();
}

// More than a lookup: it also places the pane at 600 by 400 inside the 800 by 600 form and shows
// it, so that clicks and geometry checks work on a laid-out widget. Panes fetched earlier stay
// visible in the same spot. A test that needs a pane still hidden has to go through panes_
// instead. An unknown kind gives null.
CTaskPropPane* PropPanesTest::Pane(TaskKind kind) const {
    for (CPropPane* pane : panes_) {
        if (pane->Kind() == kind) {
            pane->setGeometry(10, 10, 600, 400);
            pane->show();
            return static_cast<CTaskPropPane*>(pane);
        }
    }
    return nullptr;
}

// Call it before SetTask: the tests count on the rule being in force when the fields are filled.
// It changes the panes of the current test only, since init makes new ones.
void PropPanesTest::LowerCasePaths(bool lower) {
    for (CPropPane* pane : panes_)
        static_cast<CTaskPropPane*>(pane)->SetLowerCasePaths(lower);
}

// A wrong id, or an id of another kind of control, ends the whole test program through qFatal with
// the id in the message. Callers can therefore use the result without a null check.
QLineEdit* PropPanesTest::Edit(CPropPane* pane, int id) const {
    auto* edit = qobject_cast<QLineEdit*>(static_cast<CTaskPropPane*>(pane)->Control(id));
    if (!edit)
        qFatal("no edit field %d", id);
    return edit;
}

// Same contract as Edit(): the result is never null, because a failed cast stops the program.
QPushButton* PropPanesTest::Button(CPropPane* pane, int id) const {
    auto* button = qobject_cast<QPushButton*>(static_cast<CTaskPropPane*>(pane)->Control(id));
    if (!button)
        qFatal("no button %d", id);
    return button;
}

// Same contract as Edit(), for the file lists: 1007 in the copy files pane and 1034 in the batch
// pane.
QListWidget* PropPanesTest::List(CPropPane* pane, int id) const {
    auto* list = qobject_cast<QListWidget*>(static_cast<CTaskPropPane*>(pane)->Control(id));
    if (!list)
        qFatal("no list %d", id);
    return list;
}

// Construction and templates ----------------------------------------------------------------

void PropPanesTest::makesFivePanesInTableOrder() {
    // The order of the rows is part of the test: panes_[i] is compared with row i, so a new pane
    // has to be entered at the place where CreatePropPanes puts it.
    const struct {
        TaskKind kind;
        const char* class_name;
        int template_id;
    } expected[] = {
        {TaskKind::copy_files, "CCopyFilesTaskPropDlg", 130},
        {TaskKind::copy_folder, "CCopyFolderDlgProp", 131},
        {TaskKind::execute, "CExecAppTaskDlgProp", 134},
        {TaskKind::batch_execute, "CBatchTaskDlgProp", 135},
        {TaskKind::notification, "CNotifyTaskPropDlg", 138},
    };
    // Compared first because a failed QCOMPARE returns from the test, which keeps the loop below
    // from indexing past the end of the table.
    QCOMPARE(panes_.size(), std::size(expected));
    for (std::size_t i = 0; i < panes_.size(); ++i) {
        // Taken straight from panes_ and not through Pane(), which would show the pane and defeat
        // the visibility check.
        auto* pane = static_cast<CTaskPropPane*>(panes_[i]);
        QCOMPARE(pane->Kind(), expected[i].kind);
        QCOMPARE(pane->metaObject()->className(), expected[i].class_name);
        QCOMPARE(pane->TemplateId(), expected[i].template_id);
        QCOMPARE(pane->parentWidget(), form_.get());
        QVERIFY(!pane->isVisible());  // made hidden; the view shows them
        QVERIFY(!pane->BoundTask());
        QCOMPARE(pane->font().pointSize(), 8);
    }
}

void PropPanesTest::templatesPlaceTheirControls_data() {
    // Each row lists the complete contents of a pane, so adding, renaming or reordering a control
    // in a template needs the same change here. The label texts are compared letter by letter,
    // spacing and spelling included.
    QTest::addColumn<TaskKind>("kind");
    // Texts and names of the controls in tab order; "edit:NAME", "list:NAME", "button:NAME:text",
    // "label:text".
    QTest::addColumn<QStringList>("order");
    QTest::newRow("copy files") << TaskKind::copy_files
                                << QStringList{"label:Destination folder",
                                               "edit:destinationFolder",
                                               "list:fileList",
                                               "label:Files:",
                                               "button:browseDestinationFolder:...",
                                               "button:addFiles:Add file(s)",
                                               "button:removeFiles:Remove file(s)",
                                               "button:removeAllFiles:Remove all"};
    QTest::newRow("copy folder") << TaskKind::copy_folder
                                 << QStringList{"label:Source folder",
                                                "edit:sourceFolder",
                                                "button:browseSourceFolder:...",
                                                "label:Destination folder",
                                                "edit:destinationFolder",
                                                "button:browseDestinationFolder:..."};
    QTest::newRow("execute") << TaskKind::execute
                             << QStringList{"label:App name",
                                            "edit:appName",
                                            "label:Params",
                                            "edit:params",
                                            "button:browseAppName:...",
                                            "label:Working folder",
                                            "edit:workingFolder",
                                            "button:browseWorkingFolder:..."};
    QTest::newRow("batch execute")
        << TaskKind::batch_execute
        << QStringList{"label:formatted command",
                       "edit:command",
                       "list:fileList",
                       "label:Files:",
                       "button:addFiles:Add file(s)",
                       "button:removeFiles:Remove file(s)",
                       "button:removeAllFiles:Remove all",
                       "label:$dir$  -directory",
                       "label:$file$ -file name",
                       "label:$ext$  -file extention",
                       "label:$full_file_name$ -given full file name with path",
                       "label:Working folder",
                       "edit:workingFolder",
                       "button:browseWorkingFolder:..."};
    QTest::newRow("notification") << TaskKind::notification
                                  << QStringList{"edit:notificationText", "label:Text to notify"};
}

void PropPanesTest::templatesPlaceTheirControls() {
    QFETCH(TaskKind, kind);
    QFETCH(QStringList, order);
    CTaskPropPane* pane = Pane(kind);
    QList<QWidget*> controls;
    // children() holds the children in the order they were added, which stands for the template's
    // order here. It also changes when a widget is raised or lowered, so the check needs a pane
    // whose controls have not been restacked. Children that are no widgets are skipped.
    for (QObject* child : pane->children())
        if (child->isWidgetType())
            controls << static_cast<QWidget*>(child);

    QStringList actual;
    // Turns each control into a line of the form used in the data table, for example
    // "button:addFiles:Add file(s)". Labels are identified by text alone, edits and lists by
    // object name alone.
    for (QWidget* control : controls) {
        if (auto* label = qobject_cast<QLabel*>(control))
            actual << "label:" + label->text();
        else if (auto* button = qobject_cast<QPushButton*>(control))
            actual << "button:" + control->objectName() + ":" + button->text();
        else if (qobject_cast<QListWidget*>(control))
            actual << "list:" + control->objectName();
        else if (qobject_cast<QLineEdit*>(control))
            actual << "edit:" + control->objectName();
    }
    QCOMPARE(actual, order);

    // The focus chain visits every focusable control once (in the order they stand, row by
    // row: keyboard_access_test has the orders).
    QList<QWidget*> focusable;
    for (QWidget* control : controls)
        if (control->focusPolicy() & Qt::TabFocus)
            focusable << control;
    QList<QWidget*> visited;
    QWidget* at = focusable.isEmpty() ? nullptr : focusable.first();
    // The focus chain is a ring through the whole window, so it also passes labels and the
    // controls of other panes, and it has no end to stop at. The limit of ten steps per focusable
    // control ends the walk: with six focusable controls in the copy files pane it makes 60 steps.
    // A pane without focusable controls starts at null and skips the loop.
    for (int step = 0; at != nullptr && step < 10 * focusable.size(); ++step) {
        if (focusable.contains(at) && !visited.contains(at))
            visited << at;
        at = at->nextInFocusChain();
    }
    // Each control enters visited once at most, so equal sizes mean that none was left out of the
    // chain.
    QCOMPARE(visited.size(), focusable.size());
    for (QWidget* control : controls) {
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            QVERIFY(!button->autoDefault());  // Enter in a pane presses nothing
            QVERIFY(button->focusPolicy() & Qt::TabFocus);
        }
    }

    // What the user sees: every label's text fits its box, no text runs into another control,
    // and no two controls other than labels share a pixel. Every "..." stands right of an edit
    // field on the same line.
    for (QWidget* control : controls) {
        // Geometry is relative to the parent, and the controls are direct children of the pane, so
        // their rectangles can be compared with each other and with the pane without mapping.
        QVERIFY2(pane->contentsRect().contains(control->geometry()),
                 qPrintable(control->objectName()));
        if (auto* label = qobject_cast<QLabel*>(control)) {
            const QFontMetrics metrics(label->font());
            // Measures the text and not the label's box. A box may reach under a neighbour as long
            // as the letters themselves stay clear of it.
            const QRect text(label->pos(),
                             QSize(metrics.horizontalAdvance(label->text()), metrics.height()));
            QVERIFY2(text.width() <= label->width(), qPrintable(label->text()));
            // Allows the font's line height to exceed the box by two pixels, as line height
            // includes room above and below the letters.
            QVERIFY2(metrics.height() <= label->height() + 2, qPrintable(label->text()));
            for (QWidget* other : controls) {
                if (other != control && !qobject_cast<QLabel*>(other))
                    QVERIFY2(!text.intersects(other->geometry()),
                             qPrintable(label->text() + " runs into " + other->objectName()));
            }
            // Labels are done here: the checks below are for controls that take input, where even
            // overlapping boxes would cover something clickable.
            continue;
        }
        for (QWidget* other : controls) {
            if (other != control && !qobject_cast<QLabel*>(other))
                QVERIFY2(!control->geometry().intersects(other->geometry()),
                         qPrintable(control->objectName() + " overlaps " + other->objectName()));
        }
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            const int text_width = button->fontMetrics().horizontalAdvance(button->text());
            // Asks for four pixels beyond the text's width, so the caption does not fill the
            // button from edge to edge.
            QVERIFY2(text_width + 4 <= button->width(), qPrintable(button->text()));
            if (button->text() == "...") {
                // True if some edit field ends left of the button and their tops differ by two
                // pixels at most. QRect::right() is the last pixel inside the rectangle, so a
                // field at x = 10 with width 100 ends at 109 and a button at 110 still counts as
                // beside it.
                const bool beside_edit =
                    std::any_of(controls.begin(), controls.end(), [button](QWidget* other) {
                        return qobject_cast<QLineEdit*>(other) &&
                               other->geometry().right() < button->x() &&
                               std::abs(other->y() - button->y()) <= 2;
                    });
                QVERIFY2(beside_edit, qPrintable(button->objectName()));
            }
        }
    }
}

void PropPanesTest::fieldsTellTheRulesOfTheRun() {
    // What a run does with the field and a user cannot guess, on its tooltip and for a screen
    // reader: the program's own name comes first, and a question is asked switched off or not.
    const struct {
        TaskKind kind;
        const char* field;
        const char* rule;
    } cases[] = {
        {TaskKind::execute, "params", "the parameters begin with the program's own name"},
        {TaskKind::execute, "params", "\"--version\" alone gives it the name --version"},
        {TaskKind::notification, "notificationText",
         "every time it comes to this task, its "
         "box checked or not"},
    };
    for (const auto& entry : cases) {
        // Looks the field up by object name instead of id, so these names are relied on here as
        // well as in the template table.
        auto* field = Pane(entry.kind)->findChild<QLineEdit*>(QString::fromLatin1(entry.field));
        QVERIFY(field != nullptr);
        QVERIFY2(field->toolTip().contains(QString::fromLatin1(entry.rule)),
                 qPrintable(field->toolTip()));
        // The same wording has to reach both readers, so a change to the tooltip must be made to
        // the accessible description too.
        QCOMPARE(field->accessibleDescription(), field->toolTip());
    }
}

void PropPanesTest::batchLegendIsFixed() {
    CTaskPropPane* pane = Pane(TaskKind::batch_execute);
    auto* task = Keep(Make<CTaskBatchExecute>(TaskKind::batch_execute, "batch"));
    // A placeholder in the task's own command must not leak into the legend: the label texts
    // looked up below have to be the fixed ones, even with this task bound.
    task->params = "$dir$ changed";
    pane->SetTask(task);
    // Finds a label by its exact text, as the legend labels are told apart by nothing else here.
    // qFatal does not return, so the lambda needs no return after it.
    auto label = [pane](const QString& text) {
        for (QLabel* l : pane->findChildren<QLabel*>())
            if (l->text() == text)
                return l;
        qFatal("no label %s", qPrintable(text));
    };
    QLabel* dir = label("$dir$  -directory");
    QLabel* file = label("$file$ -file name");
    QLabel* ext = label("$ext$  -file extention");
    QLabel* full = label("$full_file_name$ -given full file name with path");
    // Two columns at the top: dir above file on the left, ext above full on the right.
    QVERIFY(dir->y() < file->y());
    QVERIFY(ext->y() < full->y());
    QVERIFY(dir->geometry().right() < ext->x());
    QVERIFY(file->geometry().right() < full->x());
    // The lower line of the legend ends above the command field, so the explanation stands over
    // the text it explains.
    QVERIFY(file->geometry().bottom() < Edit(pane, 1030)->y());
}

// Binding and write-back --------------------------------------------------------------------

void PropPanesTest::bindingShowsFieldsAndStoresNothing_data() {
    QTest::addColumn<bool>("platform_rule");
    QTest::addColumn<bool>("lower");
#ifdef _WIN32
    const bool platform_lowers = true;
#else
    const bool platform_lowers = false;  // a lower-cased path would name another file
#endif
    // This row leaves the panes as CreatePropPanes made them and so checks the built-in default.
    // The two others set the rule by hand, which covers both outcomes on any platform.
    QTest::newRow("this platform's rule") << true << platform_lowers;
    QTest::newRow("paths keep their case") << false << false;
    QTest::newRow("paths lower-cased") << false << true;
}

void PropPanesTest::bindingShowsFieldsAndStoresNothing() {
    QFETCH(bool, platform_rule);
    QFETCH(bool, lower);
    if (!platform_rule)
        LowerCasePaths(lower);
    // Builds the expected text of a path field under the row's rule: "D:\Work" stays as it is, or
    // becomes "d:\work" when lower is set. Fields that ignore the rule are compared with plain
    // literals below.
    auto shown = [lower](const char* path) {
        return lower ? QString::fromUtf8(path).toLower() : QString::fromUtf8(path);
    };

    auto* copy_files = Keep(Make<CTaskCopyFiles>(TaskKind::copy_files, "cf"));
    copy_files->target_folder = "D:\\Out\\Bin";
    copy_files->files = Strings({"D:\\Src\\A.DLL", "D:\\Src\\b.Exe"});
    auto* copy_folder = Keep(Make<CTaskCopyFolder>(TaskKind::copy_folder, "cd"));
    copy_folder->source_folder = "D:\\Data\\In";
    copy_folder->target_folder = "E:\\Backup";
    auto* execute = Keep(Make<CTaskExecute>(TaskKind::execute, "ex"));
    execute->app_name = "D:\\Tools\\Run.EXE";
    execute->params = "/Q /X";
    execute->working_folder = "D:\\Work";
    auto* batch = Keep(Make<CTaskBatchExecute>(TaskKind::batch_execute, "bx"));
    batch->params = "Tool.EXE $Full_File_Name$ $dir$";
    batch->working_folder = "D:\\Work";
    batch->files = Strings({"D:\\F1.TXT"});
    auto* notify = Keep(Make<CTaskNotification>(TaskKind::notification, "nt"));
    notify->text = "Insert The DISK";

    // The spies are attached before the first SetTask, so a Modified signal sent while binding
    // would be counted.
    std::vector<QSignalSpy*> spies;
    for (CPropPane* pane : panes_)
        spies.push_back(new QSignalSpy(pane, &CPropPane::Modified));
    Pane(TaskKind::copy_files)->SetTask(copy_files);
    Pane(TaskKind::copy_folder)->SetTask(copy_folder);
    Pane(TaskKind::execute)->SetTask(execute);
    Pane(TaskKind::batch_execute)->SetTask(batch);
    Pane(TaskKind::notification)->SetTask(notify);

    CPropPane* pane = Pane(TaskKind::copy_files);
    QCOMPARE(pane->BoundTask(), copy_files);
    QCOMPARE(Edit(pane, 1006)->text(), shown("D:\\Out\\Bin"));
    // File entries are shown as stored, whatever the rule.
    QCOMPARE(Lines(List(pane, 1007)), (QStringList{"D:\\Src\\A.DLL", "D:\\Src\\b.Exe"}));
    pane = Pane(TaskKind::copy_folder);
    QCOMPARE(Edit(pane, 1018)->text(), shown("D:\\Data\\In"));
    QCOMPARE(Edit(pane, 1007)->text(), shown("E:\\Backup"));
    pane = Pane(TaskKind::execute);
    QCOMPARE(Edit(pane, 1022)->text(), shown("D:\\Tools\\Run.EXE"));
    // Parameters are no path, so they keep their case under either rule: "/Q /X" may mean
    // something else to a program than "/q /x".
    QCOMPARE(Edit(pane, 1023)->text(), QStringLiteral("/Q /X"));
    QCOMPARE(Edit(pane, 1024)->text(), shown("D:\\Work"));
    pane = Pane(TaskKind::batch_execute);
    // The command holds a program name and placeholders, and it is shown as stored even when paths
    // are lower-cased.
    QCOMPARE(Edit(pane, 1030)->text(), QStringLiteral("Tool.EXE $Full_File_Name$ $dir$"));
    // The batch pane's working folder does not follow the rule, unlike the execute pane's field
    // with the same id. With lower set, "D:\Work" is shown as "d:\work" there and unchanged here.
    QCOMPARE(Edit(pane, 1024)->text(), QStringLiteral("D:\\Work"));
    QCOMPARE(Lines(List(pane, 1034)), QStringList{"D:\\F1.TXT"});
    QCOMPARE(Edit(Pane(TaskKind::notification), 1039)->text(), QStringLiteral("Insert The DISK"));

    // Binding stores nothing: the tasks keep their texts until an edit.
    QCOMPARE(copy_files->target_folder, std::string("D:\\Out\\Bin"));
    QCOMPARE(copy_folder->source_folder, std::string("D:\\Data\\In"));
    QCOMPARE(execute->app_name, std::string("D:\\Tools\\Run.EXE"));
    QCOMPARE(execute->working_folder, std::string("D:\\Work"));
    for (QSignalSpy* spy : spies) {
        QCOMPARE(spy->count(), 0);
        delete spy;
    }
}

void PropPanesTest::oneKeystrokeStoresAllFields_data() {
    QTest::addColumn<bool>("lower");
    QTest::newRow("paths keep their case") << false;
    QTest::newRow("paths lower-cased") << true;
}

void PropPanesTest::oneKeystrokeStoresAllFields() {
    QFETCH(bool, lower);
    LowerCasePaths(lower);

    auto* execute = Keep(Make<CTaskExecute>(TaskKind::execute, "ex"));
    execute->app_name = "D:\\Tools\\Run.EXE";
    execute->params = "/Q /X";
    execute->working_folder = "D:\\Work";
    CPropPane* pane = Pane(TaskKind::execute);
    pane->SetTask(execute);
    QSignalSpy modified(pane, &CPropPane::Modified);
    // Only the parameters are typed into, yet the other two fields are written back as well, in
    // the form in which they are shown. With lower set, that turns the stored "D:\Tools\Run.EXE"
    // into "d:\tools\run.exe" although nobody touched that field.
    QTest::keyClicks(Edit(pane, 1023), " /Y");
    QCOMPARE(execute->params, std::string("/Q /X /Y"));
    QCOMPARE(execute->app_name, std::string(lower ? "d:\\tools\\run.exe" : "D:\\Tools\\Run.EXE"));
    QCOMPARE(execute->working_folder, std::string(lower ? "d:\\work" : "D:\\Work"));
    // One signal for each of the three typed characters, and none extra for the other fields
    // stored along with the first.
    QCOMPARE(modified.count(), 3);

    auto* copy_folder = Keep(Make<CTaskCopyFolder>(TaskKind::copy_folder, "cd"));
    copy_folder->source_folder = "D:\\Data\\In";
    copy_folder->target_folder = "E:\\Out";
    pane = Pane(TaskKind::copy_folder);
    pane->SetTask(copy_folder);
    // The rule applies when the text is shown, not when it is stored: "E:\Out" appears as "e:\out"
    // and the typed "2" makes it "e:\out2".
    QTest::keyClicks(Edit(pane, 1007), "2");
    QCOMPARE(copy_folder->target_folder, std::string(lower ? "e:\\out2" : "E:\\Out2"));
    QCOMPARE(copy_folder->source_folder, std::string(lower ? "d:\\data\\in" : "D:\\Data\\In"));

    auto* copy_files = Keep(Make<CTaskCopyFiles>(TaskKind::copy_files, "cf"));
    copy_files->files = Strings({"A"});
    pane = Pane(TaskKind::copy_files);
    pane->SetTask(copy_files);
    QTest::keyClicks(Edit(pane, 1006), "D:\\Dest");
    QCOMPARE(copy_files->target_folder, std::string("D:\\Dest"));  // typed text as typed
    // Storing the edit field must not disturb the file list, which is changed by its own buttons
    // only.
    QCOMPARE(copy_files->files, Strings({"A"}));

    auto* batch = Keep(Make<CTaskBatchExecute>(TaskKind::batch_execute, "bx"));
    batch->params = "Copy $Full_File_Name$ X:\\$File$$Ext$";
    pane = Pane(TaskKind::batch_execute);
    pane->SetTask(batch);
    // Typing the folder stores the command too. The next check shows that the mixed-case
    // placeholders come through that round trip unchanged, whichever rule is set.
    QTest::keyClicks(Edit(pane, 1024), "W:\\Dir");
    QCOMPARE(batch->working_folder, std::string("W:\\Dir"));
    QCOMPARE(batch->params, std::string("Copy $Full_File_Name$ X:\\$File$$Ext$"));
    QTest::keyClicks(Edit(pane, 1030), " $Dir$");
    QCOMPARE(batch->params, std::string("Copy $Full_File_Name$ X:\\$File$$Ext$ $Dir$"));

    auto* notify = Keep(Make<CTaskNotification>(TaskKind::notification, "nt"));
    notify->text = "Go On?";
    pane = Pane(TaskKind::notification);
    pane->SetTask(notify);
    QTest::keyClicks(Edit(pane, 1039), " NOW");
    QCOMPARE(notify->text, std::string("Go On? NOW"));
}

void PropPanesTest::emptyingAFieldStoresEmptyText() {
    auto* notify = Keep(Make<CTaskNotification>(TaskKind::notification, "nt"));
    notify->text = "Ask";
    CPropPane* pane = Pane(TaskKind::notification);
    pane->SetTask(notify);
    QLineEdit* edit = Edit(pane, 1039);
    // Selecting the whole text makes a single Backspace empty the field, so the test goes from
    // "Ask" to nothing in one edit.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(notify->text, std::string());
    // Undo is an edit as well and stores the text back.
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(notify->text, std::string("Ask"));
}

void PropPanesTest::longTextsAreNotCut() {
    auto* notify = Keep(Make<CTaskNotification>(TaskKind::notification, "nt"));
    // Longer than QLineEdit's default limit of 32767 characters, so the pane has to raise that
    // limit or binding would shorten the text.
    notify->text = std::string(40000, 'q');
    CPropPane* pane = Pane(TaskKind::notification);
    pane->SetTask(notify);
    QCOMPARE(Edit(pane, 1039)->text().size(), 40000);
    // Puts the cursor behind the last character without selecting, so that the "!" is appended.
    Edit(pane, 1039)->end(false);
    QTest::keyClicks(Edit(pane, 1039), "!");
    QCOMPARE(notify->text, std::string(40000, 'q') + "!");
}

void PropPanesTest::bindingRefusesAnotherKind() {
    auto* execute = Keep(Make<CTaskExecute>(TaskKind::execute, "ex"));
    auto* notify = Keep(Make<CTaskNotification>(TaskKind::notification, "nt"));
    CPropPane* pane = Pane(TaskKind::execute);
    pane->SetTask(execute);
    // The refusal is reported as a failed check through Debug. The counter is shared by the whole
    // program, so the test compares it with its earlier value and not with zero.
    const unsigned failed = Debug.failed_count();
    pane->SetTask(notify);
    QCOMPARE(Debug.failed_count(), failed + 1);
    // The refused call leaves the earlier binding in place; it does not unbind the pane.
    QCOMPARE(pane->BoundTask(), execute);
}

// Browse buttons ----------------------------------------------------------------------------

void PropPanesTest::pickerAnswerIsStoredWithTheShownTexts_data() {
    QTest::addColumn<TaskKind>("kind");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("stored");  // the task's texts afterwards, in field order
    const QString picked = QStringLiteral("/Picked/Folder");
    // Under the Windows rule the shown texts are lower-cased; the picked path keeps its case.
    QTest::newRow("copy files ok") << TaskKind::copy_files << 1013 << true << QStringList{picked};
    // Cancelling stores the shown texts too, so "D:\Out" becomes "d:\out" even though no folder
    // was picked.
    QTest::newRow("copy files cancel")
        << TaskKind::copy_files << 1013 << false << QStringList{"d:\\out"};
    QTest::newRow("copy folder source ok")
        << TaskKind::copy_folder << 1019 << true << QStringList{picked, "d:\\out"};
    QTest::newRow("copy folder target ok")
        << TaskKind::copy_folder << 1014 << true << QStringList{"d:\\data\\in", picked};
    QTest::newRow("copy folder cancel")
        << TaskKind::copy_folder << 1019 << false << QStringList{"d:\\data\\in", "d:\\out"};
    QTest::newRow("execute working folder ok")
        << TaskKind::execute << 1026 << true << QStringList{"d:\\tools\\run.exe", "/Q /X", picked};
    QTest::newRow("execute cancel") << TaskKind::execute << 1026 << false
                                    << QStringList{"d:\\tools\\run.exe", "/Q /X", "d:\\work"};
    QTest::newRow("batch working folder ok")
        << TaskKind::batch_execute << 1037 << true << QStringList{"Run $File$", picked};
}

void PropPanesTest::pickerAnswerIsStoredWithTheShownTexts() {
    QFETCH(TaskKind, kind);
    QFETCH(int, button);
    QFETCH(bool, ok);
    QFETCH(QStringList, stored);
    // Needed for the cancel rows: lower-casing makes the shown texts differ from the stored ones,
    // so even a cancelled picker changes the task and sends the signal waited for below.
    LowerCasePaths(true);

    CTask* task = Keep(create_task(kind));
    // Points at the task's own strings, in the same order as the "stored" column. They are read
    // only after the dialog has answered, so they give the values written by the pane.
    std::vector<std::string*> fields;
    if (auto* files = dynamic_cast<CTaskCopyFiles*>(task)) {
        files->target_folder = "D:\\Out";
        fields = {&files->target_folder};
    } else if (auto* folder = dynamic_cast<CTaskCopyFolder*>(task)) {
        folder->source_folder = "D:\\Data\\In";
        folder->target_folder = "D:\\Out";
        fields = {&folder->source_folder, &folder->target_folder};
    } else if (auto* execute = dynamic_cast<CTaskExecute*>(task)) {
        execute->app_name = "D:\\Tools\\Run.EXE";
        execute->params = "/Q /X";
        execute->working_folder = "D:\\Work";
        fields = {&execute->app_name, &execute->params, &execute->working_folder};
    } else if (auto* batch = dynamic_cast<CTaskBatchExecute*>(task)) {
        batch->params = "Run $File$";
        batch->working_folder = "D:\\Work";
        fields = {&batch->params, &batch->working_folder};
    }
    CPropPane* pane = Pane(kind);
    pane->SetTask(task);
    // Queued before the click, so that the picker finds its answer ready when it opens.
    dialogs_->AnswerFolder(ok, ok ? QStringLiteral("/Picked/Folder") : QString());
    QSignalSpy modified(pane, &CPropPane::Modified);
    QTest::mouseClick(Button(pane, button), Qt::LeftButton);
    QCOMPARE(dialogs_->asked(ScriptedDialogs::Kind::BrowseFolder).size(), std::size_t(1));
    // The answer need not have arrived when mouseClick returns, so the check keeps processing
    // events until the signal comes or the time runs out. One answer may change several fields, as
    // when "copy folder source ok" also lower-cases the destination, and still counts as one
    // modification.
    QTRY_COMPARE(modified.count(), 1);
    QStringList actual;
    for (std::string* field : fields)
        actual << QString::fromStdString(*field);
    QCOMPARE(actual, stored);
}

void PropPanesTest::programButtonUsesTheOpenFileDialog() {
    LowerCasePaths(true);
    auto* execute = Keep(Make<CTaskExecute>(TaskKind::execute, "ex"));
    execute->app_name = "D:\\Tools\\Run.EXE";
    execute->params = "/Q";
    execute->working_folder = "D:\\Work";
    CPropPane* pane = Pane(TaskKind::execute);
    pane->SetTask(execute);

    // The open-file answer is checked directly after the click, with no waiting, in contrast to
    // the folder pickers.
    dialogs_->AnswerOpenFiles({QStringLiteral("/Opt/New Tool/Go.EXE")});
    QTest::mouseClick(Button(pane, 1025), Qt::LeftButton);
    const auto asked = dialogs_->asked(ScriptedDialogs::Kind::OpenFiles);
    QCOMPARE(asked.size(), std::size_t(1));
    QVERIFY(!asked[0].multiple);
    QCOMPARE(Edit(pane, 1022)->text(), QStringLiteral("/Opt/New Tool/Go.EXE"));
    QCOMPARE(execute->app_name, std::string("/Opt/New Tool/Go.EXE"));
    QCOMPARE(execute->working_folder, std::string("d:\\work"));

    // Cancelled: the three shown texts are stored all the same.
    execute->working_folder = "D:\\Work";
    // Binding again fills the fields from the task, which lower-cases the path picked a moment
    // ago. That is why the cancelled dialog below stores "/opt/new tool/go.exe".
    pane->SetTask(execute);
    dialogs_->AnswerOpenFiles({});
    QTest::mouseClick(Button(pane, 1025), Qt::LeftButton);
    QCOMPARE(execute->app_name, std::string("/opt/new tool/go.exe"));
    QCOMPARE(execute->params, std::string("/Q"));
    QCOMPARE(execute->working_folder, std::string("d:\\work"));
}

void PropPanesTest::cancelThatStoresTheSameTextsIsNoChange() {
    // With the case kept, the shown texts equal the stored ones, so writing them back after a
    // cancel changes nothing and must send no signal.
    LowerCasePaths(false);
    auto* copy_folder = Keep(Make<CTaskCopyFolder>(TaskKind::copy_folder, "cd"));
    copy_folder->source_folder = "/Data/In";
    copy_folder->target_folder = "/Out";
    CPropPane* pane = Pane(TaskKind::copy_folder);
    pane->SetTask(copy_folder);
    QSignalSpy modified(pane, &CPropPane::Modified);
    dialogs_->AnswerFolder(false, QString());
    QTest::mouseClick(Button(pane, 1019), Qt::LeftButton);
    QTRY_VERIFY(dialogs_->AllAnswersUsed());
    // A signal that should not come cannot be waited for. The line above waits until the answer is
    // used, and this one lets events still in the queue run before the count is taken.
    QCoreApplication::processEvents();
    QCOMPARE(modified.count(), 0);
    QCOMPARE(copy_folder->source_folder, std::string("/Data/In"));
}

// File list ---------------------------------------------------------------------------------

void PropPanesTest::fileListOperations_data() {
    QTest::addColumn<TaskKind>("kind");
    QTest::addColumn<int>("list");
    QTest::addColumn<int>("remove");
    QTest::addColumn<int>("remove_all");
    // The three numbers are the ids of the list, the remove button and the remove-all button in
    // that pane.
    QTest::newRow("copy files") << TaskKind::copy_files << 1007 << 1015 << 1016;
    QTest::newRow("batch execute") << TaskKind::batch_execute << 1034 << 1032 << 1033;
}

void PropPanesTest::fileListOperations() {
    QFETCH(TaskKind, kind);
    QFETCH(int, list);
    QFETCH(int, remove);
    QFETCH(int, remove_all);
    CTask* task = Keep(create_task(kind));
    task->set_name("Update Bin");
    // A reference into the task, so the checks below see what the pane has done to it. Any kind
    // other than copy_files is cast to CTaskBatchExecute, so a new data row needs a branch of its
    // own here.
    std::vector<std::string>& files = kind == TaskKind::copy_files
                                          ? static_cast<CTaskCopyFiles*>(task)->files
                                          : static_cast<CTaskBatchExecute*>(task)->files;
    files = Strings({"f0", "f1", "f2", "f3"});
    CPropPane* pane = Pane(kind);
    pane->SetTask(task);
    QListWidget* lines = List(pane, list);
    QSignalSpy modified(pane, &CPropPane::Modified);
    testing_support::LogCapture log;

    // Nothing selected: nothing removed, nothing logged.
    QTest::mouseClick(Button(pane, remove), Qt::LeftButton);
    QCOMPARE(files, Strings({"f0", "f1", "f2", "f3"}));
    QVERIFY(log.lines().empty());
    QCOMPARE(modified.count(), 0);

    // A click toggles one line; lines 0 and 2 end up selected.
    for (int line : {0, 1, 2, 1}) {
        const QRect rect = lines->visualItemRect(lines->item(line));
        QTest::mouseClick(lines->viewport(), Qt::LeftButton, {}, rect.center());
    }
    QCOMPARE(lines->selectedItems().size(), 2);
    QTest::mouseClick(Button(pane, remove), Qt::LeftButton);
    // The logged index is the position before anything was removed: f2 is reported as 2, although
    // it would be at 1 once f0 is gone.
    QCOMPARE(log.lines(),
             (std::vector<std::string>{"Removed file f0 index=0 from task Update Bin",
                                       "Removed file f2 index=2 from task Update Bin"}));
    QCOMPARE(files, Strings({"f1", "f3"}));
    QCOMPARE(Lines(lines), (QStringList{"f1", "f3"}));
    QCOMPARE(lines->selectedItems().size(), 0);
    // Two files went in one click, and that counts as one modification.
    QCOMPARE(modified.count(), 1);

    log.clear();
    QTest::mouseClick(Button(pane, remove_all), Qt::LeftButton);
    QVERIFY(files.empty());
    QCOMPARE(lines->count(), 0);
    QVERIFY(log.lines().empty());
    QCOMPARE(modified.count(), 2);
    QTest::mouseClick(Button(pane, remove_all), Qt::LeftButton);
    QCOMPARE(modified.count(), 2);                       // already empty: no change
    QCOMPARE(dialogs_->asked().size(), std::size_t(0));  // no question asked
}

void PropPanesTest::addFilesAppendsInOrderWithDuplicates() {
    LowerCasePaths(true);
    auto* copy_files = Keep(Make<CTaskCopyFiles>(TaskKind::copy_files, "cf"));
    copy_files->target_folder = "D:\\Dest";
    copy_files->files = Strings({"/Src/A.DLL"});
    CPropPane* pane = Pane(TaskKind::copy_files);
    pane->SetTask(copy_files);
    QSignalSpy modified(pane, &CPropPane::Modified);

    // The second file is already in the list. The result has it twice, in the order of the
    // dialog's answer: A.DLL, then Z.EXE, then A.DLL again, neither sorted nor merged.
    dialogs_->AnswerOpenFiles({"/Src/Z.EXE", "/Src/A.DLL"});
    QTest::mouseClick(Button(pane, 1014), Qt::LeftButton);
    QCOMPARE(copy_files->files, Strings({"/Src/A.DLL", "/Src/Z.EXE", "/Src/A.DLL"}));
    QCOMPARE(Lines(List(pane, 1007)), (QStringList{"/Src/A.DLL", "/Src/Z.EXE", "/Src/A.DLL"}));
    QVERIFY(dialogs_->asked(ScriptedDialogs::Kind::OpenFiles)[0].multiple);
    QCOMPARE(modified.count(), 1);
    // The list buttons leave the edit fields alone, lower-cased as they are shown.
    QCOMPARE(copy_files->target_folder, std::string("D:\\Dest"));

    // An empty list stands for a cancelled dialog: the three entries stay and the signal count
    // remains at 1.
    dialogs_->AnswerOpenFiles({});
    QTest::mouseClick(Button(pane, 1014), Qt::LeftButton);
    QCOMPARE(copy_files->files.size(), std::size_t(3));
    QCOMPARE(modified.count(), 1);
}

// Rebinding and dangling bindings -----------------------------------------------------------

void PropPanesTest::rebindingLeavesNothingOfThePreviousTask() {
    auto* first = Keep(Make<CTaskBatchExecute>(TaskKind::batch_execute, "first"));
    first->params = "cmd $file$";
    first->working_folder = "/w";
    first->files = Strings({"a", "b"});
    auto* second = Keep(Make<CTaskBatchExecute>(TaskKind::batch_execute, "second"));
    CPropPane* pane = Pane(TaskKind::batch_execute);
    pane->SetTask(first);
    // A selected line makes the old list carry more state than its texts when the next task is
    // bound.
    List(pane, 1034)->item(0)->setSelected(true);
    pane->SetTask(second);
    QCOMPARE(Edit(pane, 1030)->text(), QString());
    QCOMPARE(Edit(pane, 1024)->text(), QString());
    QCOMPARE(List(pane, 1034)->count(), 0);

    // One keystroke stores the other fields as well, so a command left over from the first task
    // would now land in the second. The checks below look for that in both directions.
    QTest::keyClicks(Edit(pane, 1024), "x");
    QCOMPARE(second->working_folder, std::string("x"));
    QCOMPARE(second->params, std::string());
    QCOMPARE(first->working_folder, std::string("/w"));
    QCOMPARE(first->params, std::string("cmd $file$"));
    QCOMPARE(first->files.size(), std::size_t(2));
}

void PropPanesTest::pickerAnswerGoesToTheTaskBoundWhenItCloses() {
    auto* first = Keep(Make<CTaskCopyFiles>(TaskKind::copy_files, "first"));
    first->target_folder = "/one";
    auto* second = Keep(Make<CTaskCopyFiles>(TaskKind::copy_files, "second"));
    second->target_folder = "/two";
    CPropPane* pane = Pane(TaskKind::copy_files);
    pane->SetTask(first);
    // No answer is queued here, so the picker stays open until FinishFolderPickers is called,
    // which leaves time to bind the second task.
    QTest::mouseClick(Button(pane, 1013), Qt::LeftButton);
    QCOMPARE(dialogs_->OpenFolderPickers(), 1);
    pane->SetTask(second);  // another task of the kind is selected meanwhile
    dialogs_->FinishFolderPickers(true, QStringLiteral("/picked"));
    QCOMPARE(second->target_folder, std::string("/picked"));
    QCOMPARE(first->target_folder, std::string("/one"));
}

void PropPanesTest::taskRemovedWhilePickerIsOpen() {
    auto* execute = Make<CTaskExecute>(TaskKind::execute, "doomed");
    execute->working_folder = "/w";
    CPropPane* pane = Pane(TaskKind::execute);
    pane->SetTask(execute);
    QSignalSpy modified(pane, &CPropPane::Modified);
    dialogs_->AnswerFolder(true, QStringLiteral("/picked"), [&] {
        // The view drops the binding before the task is destroyed.
        pane->ClearTask();
        Destroy(execute);
    });
    QTest::mouseClick(Button(pane, 1026), Qt::LeftButton);
    QTRY_VERIFY(dialogs_->AllAnswersUsed());
    QCoreApplication::processEvents();
    // The picked folder comes back to a pane without a task, so it is dropped: no signal, and the
    // field stays as empty as ClearTask left it.
    QCOMPARE(modified.count(), 0);
    QVERIFY(!pane->BoundTask());
    QCOMPARE(Edit(pane, 1024)->text(), QString());
    // Typing in the unbound pane reaches no task either.
    QTest::keyClicks(Edit(pane, 1022), "x");
    QCOMPARE(modified.count(), 0);
}

void PropPanesTest::taskRemovedWhileOpenFileDialogIsOpen() {
    auto* copy_files = Make<CTaskCopyFiles>(TaskKind::copy_files, "doomed");
    CPropPane* pane = Pane(TaskKind::copy_files);
    pane->SetTask(copy_files);
    QSignalSpy modified(pane, &CPropPane::Modified);
    dialogs_->AnswerOpenFiles({"/a"}, [&] {
        pane->ClearTask();
        Destroy(copy_files);
    });
    QTest::mouseClick(Button(pane, 1014), Qt::LeftButton);
    // The answer "/a" arrives when no task is bound any more, so it is neither appended to the
    // list nor reported.
    QCOMPARE(modified.count(), 0);
    QCOMPARE(List(pane, 1007)->count(), 0);
}

void PropPanesTest::paneGoneWhilePickerIsOpen() {
    auto* copy_folder = Keep(Make<CTaskCopyFolder>(TaskKind::copy_folder, "cd"));
    copy_folder->source_folder = "/s";
    CPropPane* pane = Pane(TaskKind::copy_folder);
    pane->SetTask(copy_folder);
    QTest::mouseClick(Button(pane, 1019), Qt::LeftButton);
    // The picker is still open at this point, and its answer on the next line finds no pane to go
    // to. The task is owned by tasks_ and not by the form, so it can still be read afterwards.
    form_.reset();  // the view and its panes are destroyed
    dialogs_->FinishFolderPickers(true, QStringLiteral("/picked"));
    QCOMPARE(copy_folder->source_folder, std::string("/s"));
}

void PropPanesTest::pickerStartsAtTheFieldsFolderOrTheTaskFilesOrHome() {
    LowerCasePaths(false);  // where the picker starts, not how the field shows it
    testing_support::TempDir temp;
    const std::string field = temp / "field";
    const std::string document = temp / "document";
    std::filesystem::create_directory(field);
    std::filesystem::create_directory(document);
    // The picker is expected to get its start folder with the platform's own separators, so the
    // paths from TempDir are converted before they are compared.
    auto native = [](const std::string& path) {
        return QDir::toNativeSeparators(QString::fromStdString(path));
    };
    CTaskPropPane* pane = Pane(TaskKind::copy_folder);
    auto* task = Keep(Make<CTaskCopyFolder>(TaskKind::copy_folder, "f"));
    task->source_folder = field;
    // This folder is never created, so the destination field holds a path that leads nowhere and
    // the picker has to start elsewhere.
    task->target_folder = temp / "missing";
    pane->SetTask(task);
    pane->SetDocumentFolder(native(document));
    QTest::mouseClick(Button(pane, 1019), Qt::LeftButton);
    QTest::mouseClick(Button(pane, 1014), Qt::LeftButton);
    // Takes away the second choice, the task file's folder, so that the last click can only fall
    // back to the home folder.
    pane->SetDocumentFolder(QString());
    QTest::mouseClick(Button(pane, 1014), Qt::LeftButton);  // raises the open one: not asked
    // Closes the open pickers. Without this the next click would meet the destination picker that
    // is still open and not start a new one.
    dialogs_->FinishFolderPickers(false, {});
    QTest::mouseClick(Button(pane, 1014), Qt::LeftButton);
    dialogs_->FinishFolderPickers(false, {});

    const auto asked = dialogs_->asked(ScriptedDialogs::Kind::BrowseFolder);
    // There were four clicks and the script recorded a request for each, including the one made
    // while the destination picker was open. That is request 2, so the fallback to the home folder
    // is found at index 3.
    QCOMPARE(asked.size(), size_t(4));
    QCOMPARE(asked[0].folder.field, QStringLiteral("Source folder"));
    QCOMPARE(asked[0].folder.start, native(field));
    QCOMPARE(asked[1].folder.field, QStringLiteral("Destination folder"));
    QCOMPARE(asked[1].folder.start, native(document));  // the field names no folder
    QCOMPARE(asked[3].folder.start, QDir::toNativeSeparators(QDir::homePath()));
    for (const auto& request : asked)
        QCOMPARE(request.folder.parent, pane->window());
    // Different fields have different keys, so their pickers can be open side by side, while a
    // second click on the same field is recognised by its equal key.
    QVERIFY(asked[0].folder.key != asked[1].folder.key);
}

void PropPanesTest::aSecondBrowseOfAFieldOpensNoOtherPicker() {
    CTaskPropPane* pane = Pane(TaskKind::copy_files);
    pane->SetTask(Keep(Make<CTaskCopyFiles>(TaskKind::copy_files, "c")));
    QTest::mouseClick(Button(pane, 1013), Qt::LeftButton);
    // The second click still sends a request, as the two entries in asked show. Its key equals the
    // first one's, and the number of open pickers stays at one.
    QTest::mouseClick(Button(pane, 1013), Qt::LeftButton);
    QCOMPARE(dialogs_->OpenFolderPickers(), 1);
    const auto asked = dialogs_->asked(ScriptedDialogs::Kind::BrowseFolder);
    QCOMPARE(asked.size(), size_t(2));
    QCOMPARE(asked[0].folder.key, asked[1].folder.key);
    dialogs_->FinishFolderPickers(false, {});
}

void PropPanesTest::aReadOnlyPaneChangesNothing() {
    CTaskPropPane* pane = Pane(TaskKind::batch_execute);
    auto* task = Keep(Make<CTaskBatchExecute>(TaskKind::batch_execute, "b"));
    task->params = "echo $file$";
    task->files = Strings({"a", "b"});
    pane->SetTask(task);
    QSignalSpy modified(pane, &CPropPane::Modified);
    pane->SetReadOnly(true);
    QLineEdit* command = Edit(pane, 1030);
    QVERIFY(command->isReadOnly());
    command->setFocus();
    QTest::keyClicks(command, QStringLiteral("x"));
    // These are the pane's four buttons: add, remove, remove all and browse for the working
    // folder.
    for (int id : {1031, 1032, 1033, 1037})
        QVERIFY(!Button(pane, id)->isEnabled());
    // A click on a disabled button has no effect, so both files stay. Remove all is the button to
    // try, as it would act without a selection.
    QTest::mouseClick(Button(pane, 1033), Qt::LeftButton);
    QCOMPARE(task->params, std::string("echo $file$"));
    QCOMPARE(task->files, Strings({"a", "b"}));
    QCOMPARE(List(pane, 1034)->count(), 2);
    QCOMPARE(modified.count(), 0);
    QVERIFY(dialogs_->asked().empty());

    // Shown read-only, a task of the same kind can still be looked at.
    auto* other = Keep(Make<CTaskBatchExecute>(TaskKind::batch_execute, "o"));
    other->params = "other";
    pane->SetTask(other);
    QCOMPARE(command->text(), QStringLiteral("other"));

    // Lifting the lock restores editing for the task bound meanwhile: the "x" goes to the second
    // task and gives "otherx".
    pane->SetReadOnly(false);
    QTest::keyClicks(command, QStringLiteral("x"));
    QCOMPARE(other->params, std::string("otherx"));
    QVERIFY(Button(pane, 1031)->isEnabled());
}

#ifdef _WIN32
// A task file's paths are bytes of the Windows code page: the pane shows them as their letters,
// lower-cased by the code page's own rule (CharLowerBuff: "\xc9" is É, "\xe9" é), and typed
// text is written back in the code page's bytes.
void PropPanesTest::pathsAreInTheWindowsCodePage() {
    // The byte 0xC9 is É only in some code pages. On a machine with another one the expected
    // letters would be wrong, so the test is skipped there and does not fail.
    if (GetACP() != 1252)
        QSKIP("written for the code page 1252");
    LowerCasePaths(true);
    auto* task = Keep(Make<CTaskCopyFiles>(TaskKind::copy_files, "cf"));
    // A hex escape takes in as many hex digits as follow it. The backslash ends this one, but a
    // letter from a to f directly after it would become part of the number.
    task->target_folder = "D:\\CAF\xc9\\Bin";
    CTaskPropPane* pane = Pane(TaskKind::copy_files);
    pane->SetTask(task);
    QLineEdit* edit = Edit(pane, 1006);
    QCOMPARE(edit->text(), QStringLiteral("d:\\caf\u00e9\\bin"));
    // Lower-casing has changed the shown text only; the task keeps its original bytes until an
    // edit.
    QCOMPARE(task->target_folder, std::string("D:\\CAF\xc9\\Bin"));
    edit->clear();
    // Typed: key events that carry the letters (QTest's key names are ASCII only).
    for (const QChar letter : QStringLiteral("E:\\\u00c9t\u00e9")) {
        // The letter travels as the event's text, which is what the edit field inserts, so no key
        // code is needed.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(letter));
        QApplication::sendEvent(edit, &press);
    }
    QCOMPARE(task->target_folder, std::string("E:\\\xc9t\xe9"));  // typed text as typed
}
#endif

QTEST_MAIN(PropPanesTest)
#include "prop_panes_test.moc"

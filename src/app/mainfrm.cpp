/*
 * Builds the main window around the editor view and keeps its commands, status bar and title in
 * step with the document and with a run. The constructor makes the view, the log dock, the menus
 * and the status bar before it connects the view's signals, because later steps use pointers set
 * by earlier ones. During a run the view's signals drive the window: the start disables commands
 * that would interfere, output goes to the log pane and the status bar, and the end enables the
 * commands again. Closing waits for a run to stop, and the window's layout is kept in the settings
 * between sessions.
 */
#include "app/mainfrm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QUndoStack>

#include "app/lock_keys.h"
#include "document/draveldoc.h"
#include "editor/dravelview.h"
#include "editor/log_pane.h"
#include "editor/run_session.h"
#include "exec/retention.h"
#include "ui/dialogs.h"
#include "ui/pictures.h"

namespace {

// The lock keys are polled, so a key pressed can take up to a quarter of a second to show in its
// pane.
constexpr int kIndicatorInterval = 250;  // ms
constexpr int kStatusNoteTime = 10000;   // ms a note of the view stays in the status bar

QSettings Settings() {
    // The two names decide where the platform keeps the values, so changing either one leaves the
    // stored settings behind. QSettings cannot be copied; the object is built directly in the
    // caller, and what was set is written out at the latest when it is destroyed there.
    return QSettings(QStringLiteral("Local AppWizard-Generated Applications"),
                     QStringLiteral("Dravel"));
}
// A stored value is found by these exact strings. After a rename the old value is no longer read
// and the default applies.
const char* const kWindowStateKey = "Window/State";
const char* const kWindowGeometryKey = "Window/Geometry";
const char* const kAskInUseKey = "Run/AskInUse";
const char* const kKeepCopiesKey = "Run/KeepCopies";
const char* const kIndicatorTexts[3] = {"CAP", "NUM", "SCRL"};

QString MenuPath(const QString& path) {
    // A single & in a menu text marks the next letter as the mnemonic and is not shown. Doubled,
    // it shows as itself: C:\R&D\a.txt becomes C:\R&&D\a.txt and is displayed with one &.
    QString text = path;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

CMainFrame::CMainFrame(CDravelDoc* document, CDialogs& dialogs)
    : document_(document), dialogs_(dialogs) {
    setObjectName(QStringLiteral("mainFrame"));
    setWindowIcon(AppIcon());
    scroller_ = new QScrollArea(this);
    scroller_->setObjectName(QStringLiteral("scroller"));
    scroller_->setFrameShape(QFrame::NoFrame);
    // The view is stretched to fill the area when there is room; the scroll bars appear when the
    // area is smaller than the view's minimum size.
    scroller_->setWidgetResizable(true);
    // The form's own controls take the focus, not the area around them.
    scroller_->setFocusPolicy(Qt::NoFocus);
    view_ = new CDravelView(document_, dialogs_, scroller_);
    scroller_->setWidget(view_);
    setCentralWidget(scroller_);
    // The order matters. The menus take the toggle action of the log dock and the undo stack of
    // the view, and ConnectView needs the log pane and the labels of the status bar as receivers.
    CreateLogPane();
    CreateMenus();
    CreateStatusBar();
    ConnectView();
    // Starts as large as the screen allows, as a frame does before its first document; the
    // first initial update shrinks it to the form, unless the window's own size and place from
    // the last session are restored.
    const QScreen* screen = QGuiApplication::primaryScreen();
    resize(screen ? screen->availableGeometry().size() : QSize(1024, 768));
    // Comes after the docks are made, since restoreState finds a dock by its object name, and
    // after the resize, so that a stored geometry replaces the screen's size.
    RestoreWindowState();
    connect(document_, &CDravelDoc::TitleChanged, this, &CMainFrame::UpdateTitle);
    // The signal tells of later changes only; the title for the document as it is now has to be
    // set by hand.
    UpdateTitle();
}

// The widgets, actions and the timer are children of the window and go with it through Qt's parent
// tree. The document and the dialogs are not deleted here.
CMainFrame::~CMainFrame() = default;

QAction* CMainFrame::AddCommand(QMenu* menu, const char* name, const QString& text,
                                const char* prompt, const QList<QKeySequence>& keys) {
    // The object name is the handle by which Action finds the command later, so it has to be
    // unique within the window. The window context lets the keys work wherever the focus is in
    // this window, without the menu being open.
    QAction* action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    action->setStatusTip(QString::fromLatin1(prompt));
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    return action;
}

QAction* CMainFrame::Action(const QString& name) const {
    // Searches the children at every depth, so it reaches actions owned by the menus. An unknown
    // name gives null, which SetRunning does not check: a command renamed in AddCommand has to be
    // renamed there as well.
    return findChild<QAction*>(name);
}

void CMainFrame::CreateMenus() {
    file_menu_ = menuBar()->addMenu(QStringLiteral("&File"));
    file_menu_->setObjectName(QStringLiteral("fileMenu"));
    connect(AddCommand(file_menu_, "fileNew", QStringLiteral("&New"), "Create a new document",
                       {QKeySequence(Qt::CTRL | Qt::Key_N)}),
            &QAction::triggered, this, &CMainFrame::NewRequested);
    connect(AddCommand(file_menu_, "fileOpen", QStringLiteral("&Open..."),
                       "Open an existing document", {QKeySequence(Qt::CTRL | Qt::Key_O)}),
            &QAction::triggered, this, &CMainFrame::OpenRequested);
    connect(AddCommand(file_menu_, "fileSave", QStringLiteral("&Save"), "Save the active document",
                       {QKeySequence(Qt::CTRL | Qt::Key_S)}),
            &QAction::triggered, document_, &CDravelDoc::DoFileSave);
    connect(AddCommand(file_menu_, "fileSaveAs", QStringLiteral("Save &As..."),
                       "Save the active document with a new name"),
            &QAction::triggered, document_, &CDravelDoc::DoSaveAs);
    file_menu_->addSeparator();
    recent_anchor_ = file_menu_->addSeparator();
    connect(AddCommand(file_menu_, "appExit", QStringLiteral("E&xit"),
                       "Quit the application; prompts to save documents"),
            &QAction::triggered, this, &QWidget::close);
    // Puts the disabled placeholder in until a list is given. It needs recent_anchor_, which is
    // set above, as the place to insert before.
    SetRecentFiles({});

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("editMenu"));
    // Undo and Redo take back and redo the edits of the tree; a text field with the focus
    // keeps its own Ctrl+Z (each of its changes is an edit of the tree all the same).
    QAction* undo =
        AddCommand(edit, "editUndo", QStringLiteral("&Undo"), "Undo the last action",
                   {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)});
    QAction* redo = AddCommand(
        edit, "editRedo", QStringLiteral("&Redo"), "Redo the action undone",
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    connect(undo, &QAction::triggered, view_, &CDravelView::Undo);
    connect(redo, &QAction::triggered, view_, &CDravelView::Redo);
    QUndoStack* stack = view_->UndoStack();
    // The signals connected below report changes only, so the state at the start is read from the
    // stack.
    undo->setEnabled(stack->canUndo());
    redo->setEnabled(stack->canRedo());
    // The test of IsRunning keeps a change of the stack during a run from enabling the command
    // again. SetRunning reads the stack anew when the run is over, so nothing is lost by ignoring
    // the change here.
    connect(stack, &QUndoStack::canUndoChanged, undo,
            [this, undo](bool can) { undo->setEnabled(can && !view_->IsRunning()); });
    connect(stack, &QUndoStack::canRedoChanged, redo,
            [this, redo](bool can) { redo->setEnabled(can && !view_->IsRunning()); });
    // What would be undone, in the status bar.
    connect(stack, &QUndoStack::undoTextChanged, undo, [undo](const QString& text) {
        undo->setStatusTip(text.isEmpty() ? QStringLiteral("Undo the last action")
                                          : QStringLiteral("Undo: %1").arg(text));
    });
    connect(stack, &QUndoStack::redoTextChanged, redo, [redo](const QString& text) {
        redo->setStatusTip(text.isEmpty() ? QStringLiteral("Redo the action undone")
                                          : QStringLiteral("Redo: %1").arg(text));
    });
    edit->addSeparator();
    const QList<QAction*> edit_items = {
        AddCommand(edit, "editCut", QStringLiteral("Cu&t"),
                   "Cut the selection and put it on the Clipboard",
                   {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)}),
        AddCommand(edit, "editCopy", QStringLiteral("&Copy"),
                   "Copy the selection and put it on the Clipboard",
                   {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)}),
        AddCommand(edit, "editPaste", QStringLiteral("&Paste"), "Insert Clipboard contents",
                   {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)}),
    };
    // In a text field they cut, copy and paste its text; elsewhere they act on the tree's
    // selected branch (as task-file text on the clipboard).
    auto in_field = [] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); };
    // The cast gives null both when another kind of widget has the focus and when none has it, and
    // the tree is acted on in either case. The focus is looked up at the moment of the command,
    // not when the menu is built.
    connect(edit_items[0], &QAction::triggered, this, [this, in_field] {
        if (QLineEdit* field = in_field())
            field->cut();
        else
            view_->CutTasks();
    });
    connect(edit_items[1], &QAction::triggered, this, [this, in_field] {
        if (QLineEdit* field = in_field())
            field->copy();
        else
            view_->CopyTasks();
    });
    connect(edit_items[2], &QAction::triggered, this, [this, in_field] {
        if (QLineEdit* field = in_field())
            field->paste();
        else
            view_->PasteTasks();
    });

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("viewMenu"));
    AddCommand(view, "viewToolbar", QStringLiteral("&Toolbar"), "Show or hide the toolbar");
    QAction* status = AddCommand(view, "viewStatusBar", QStringLiteral("&Status Bar"),
                                 "Show or hide the status bar");
    status->setCheckable(true);
    // Checked before the signal is connected, so that setting the start value does not call
    // setVisible.
    status->setChecked(true);
    connect(status, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });

    // The dock owns this action and keeps its check mark in step with its own visibility, also
    // when the user closes the dock by its title bar. That is why CreateLogPane has to run before
    // the menus are made.
    QAction* log = log_dock_->toggleViewAction();
    log->setText(QStringLiteral("&Log Pane"));
    log->setObjectName(QStringLiteral("viewLogPane"));
    log->setStatusTip(QStringLiteral("Show or hide the log of the runs"));
    view->addAction(log);

    CreateRunMenu();

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    connect(AddCommand(help, "helpManual", QStringLiteral("&Manual"),
                       "Show the manual of the program", {QKeySequence(Qt::Key_F1)}),
            &QAction::triggered, this, [this] { dialogs_.ShowManual(this); });
    connect(AddCommand(help, "appAbout", QStringLiteral("&About Dravel..."),
                       "Display program information, version number and copyright"),
            &QAction::triggered, this, &CMainFrame::AboutRequested);

    // Next and previous pane: the frame has a single pane, so they do nothing.
    auto* next_pane = new QAction(this);
    next_pane->setObjectName(QStringLiteral("nextPane"));
    next_pane->setShortcut(QKeySequence(Qt::Key_F6));
    auto* previous_pane = new QAction(this);
    previous_pane->setObjectName(QStringLiteral("previousPane"));
    previous_pane->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6));
    addActions({next_pane, previous_pane});
}

void CMainFrame::CreateRunMenu() {
    QMenu* run = menuBar()->addMenu(QStringLiteral("&Run"));
    run->setObjectName(QStringLiteral("runMenu"));
    connect(AddCommand(run, "runStart", QStringLiteral("&Run"), "Run the task tree",
                       {QKeySequence(Qt::Key_F5)}),
            &QAction::triggered, view_, &CDravelView::RunTasks);
    QAction* stop = AddCommand(run, "runStop", QStringLiteral("&Stop"),
                               "Stop the run after the current file or command",
                               {QKeySequence(Qt::SHIFT | Qt::Key_F5)});
    // Stop is the reverse of the other commands here: SetRunning enables it only while a run goes.
    stop->setEnabled(false);
    // The lambda drops the checked flag that triggered carries. StopRun accepts an argument, as
    // the call in closeEvent shows, and a direct connection would pass the flag to it.
    connect(stop, &QAction::triggered, view_, [this] { view_->StopRun(); });
    run->addSeparator();
    connect(AddCommand(run, "runPreview", QStringLiteral("&Preview"),
                       "Show what a run would do, changing nothing",
                       {QKeySequence(Qt::CTRL | Qt::Key_F5)}),
            &QAction::triggered, view_, &CDravelView::PreviewRun);
    connect(AddCommand(run, "runUndo", QStringLiteral("&Undo Last Run..."),
                       "Put back what the last run of this task file changed"),
            &QAction::triggered, view_, &CDravelView::UndoLastRun);
    run->addSeparator();
    // Off unless the user turned it on: a file in use goes to backup unasked, as it always has.
    QAction* ask_in_use =
        AddCommand(run, "runAskInUse", QStringLiteral("&Ask before moving a file in use to backup"),
                   "Show who holds a file in use and offer Retry, Continue and Stop");
    ask_in_use->setCheckable(true);
    // The box is set before toggled is connected, so reading the setting does not write it back.
    // The view therefore has to be told the value by the separate call that follows.
    ask_in_use->setChecked(Settings().value(QString::fromLatin1(kAskInUseKey), false).toBool());
    view_->SetAskInUse(ask_in_use->isChecked());
    // As dravel-run's --keep-copies: the newest N runs keep what they replaced, 0 all of them.
    bool number = false;
    // A missing value or one that is no number leaves the flag false, and a negative one fails the
    // second test; both give kDefaultKeptRuns. So "5" gives 5, "0" gives 0, and "-1" or "abc"
    // gives the default. The test also keeps a negative number from turning into a huge
    // std::size_t.
    const int keep = Settings().value(QString::fromLatin1(kKeepCopiesKey)).toInt(&number);
    view_->SetKeepCopies(number && keep >= 0 ? static_cast<std::size_t>(keep)
                                             : exec::kDefaultKeptRuns);
    // A change takes effect in the view at once and is stored at once, without waiting for the
    // window to close.
    connect(ask_in_use, &QAction::toggled, this, [this](bool on) {
        view_->SetAskInUse(on);
        Settings().setValue(QString::fromLatin1(kAskInUseKey), on);
    });
    run->addSeparator();
    connect(AddCommand(run, "runOpenLogFolder", QStringLiteral("Open &Log Folder"),
                       "Show the folder with the log of every run"),
            &QAction::triggered, this, &CMainFrame::OpenLogFolder);
}

void CMainFrame::CreateLogPane() {
    log_dock_ = new QDockWidget(QStringLiteral("Log"), this);
    // saveState and restoreState identify the dock by this name. With another name, a layout
    // stored earlier would no longer apply to it.
    log_dock_->setObjectName(QStringLiteral("logDock"));
    log_pane_ = new LogPane(dialogs_, log_dock_);
    log_dock_->setAccessibleName(QStringLiteral("Log"));
    log_dock_->setWidget(log_pane_);
    addDockWidget(Qt::BottomDockWidgetArea, log_dock_);
}

void CMainFrame::ConnectView() {
    // The view does not know the frame; what it wants from the window arrives through these
    // signals. The receivers are created earlier in the constructor, as a connection to a null
    // receiver would fail.
    connect(view_, &CDravelView::FitFrameToForm, this, &CMainFrame::FitToForm);
    connect(view_, &CDravelView::StatusMessage, this,
            [this](const QString& text) { statusBar()->showMessage(text, kStatusNoteTime); });
    connect(view_, &CDravelView::RunStarted, this, &CMainFrame::OnRunStarted);
    connect(view_, &CDravelView::RunLines, log_pane_, &LogPane::Append);
    connect(view_, &CDravelView::RunProgressed, run_progress_, &QLabel::setText);
    connect(view_, &CDravelView::RunEnded, this, &CMainFrame::OnRunEnded);
    connect(view_, &CDravelView::MarksCleared, this,
            [this] { message_pane_->setText(QStringLiteral("Ready")); });
    // The one path back from the log: a click on a logged task selects it in the tree.
    connect(log_pane_, &LogPane::TaskClicked, view_, &CDravelView::SelectLoggedTask);
}

void CMainFrame::SetRunning(bool running) {
    // Copying and the question about files in use are not listed and stay available during a run.
    // Each name has to exist as an action, because the result of Action is used without a test.
    for (const char* name : {"fileNew", "fileOpen", "fileSave", "fileSaveAs", "runStart",
                             "runPreview", "runUndo", "editCut", "editPaste"})
        Action(QString::fromLatin1(name))->setEnabled(!running);
    // The placeholder of an empty list is named recentFile, real entries recentFile1, recentFile2
    // and so on. The comparison keeps the placeholder disabled when the run ends, as it has no
    // file to open.
    for (QAction* entry : recent_actions_)
        entry->setEnabled(!running && entry->objectName() != QStringLiteral("recentFile"));
    Action(QStringLiteral("runStop"))->setEnabled(running);
    // Both conditions count: after a run the command comes back only if the stack has something to
    // undo, instead of being enabled regardless.
    Action(QStringLiteral("editUndo"))->setEnabled(!running && view_->UndoStack()->canUndo());
    Action(QStringLiteral("editRedo"))->setEnabled(!running && view_->UndoStack()->canRedo());
    // If a note is on show when the run starts, the progress stays hidden; the messageChanged
    // handler in CreateStatusBar brings it up when the note goes.
    run_progress_->setVisible(running && statusBar()->currentMessage().isEmpty());
    busy_->setVisible(running);
}

void CMainFrame::OnRunStarted(int number, const QString& title) {
    SetRunning(true);
    message_pane_->setText(QStringLiteral("Running"));
    // Takes away the last text of the previous run, which would otherwise stand there until the
    // first progress arrives.
    run_progress_->clear();
    const QString when = ShownTime(QDateTime::currentDateTime());
    const QString folder = QDir::toNativeSeparators(QDir::currentPath());
    // Heads the run's lines in the log. The folder is recorded because relative paths depend on it
    // and it can be another one by the next run.
    log_pane_->Append(
        {LogLine{QStringLiteral("%1 (%2), working folder %3").arg(title, when, folder),
                 LineMark::note, nullptr, number}});
}

void CMainFrame::OnRunEnded(const QString& outcome) {
    SetRunning(false);
    message_pane_->setText(outcome);
    // Set by closeEvent when the user agreed to stop the run and exit. It is reset first, so that
    // a close that is then cancelled, for instance at the question about saving, does not make the
    // end of a later run close the window.
    if (close_after_run_) {
        close_after_run_ = false;
        // Queued rather than called directly, so that the view finishes emitting its signal before
        // closing begins.
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void CMainFrame::OpenLogFolder() {
    const QString folder = QDir::toNativeSeparators(RunLogFolder());
    // Before the first run the folder may not be there yet, and a file manager could not show it.
    // If none can be started, the message below at least tells the path.
    QDir().mkpath(folder);
    if (dialogs_.OpenFolder(folder)) {
        statusBar()->showMessage(
            QStringLiteral("The log folder %1 is opened in the file manager").arg(folder),
            kStatusNoteTime);
        return;
    }
    dialogs_.Message(this,
                     QStringLiteral("No file manager could be started to show the log folder. "
                                    "The log of every run is in:\n%1")
                         .arg(folder),
                     CDialogs::Icon::Information);
}

void CMainFrame::RestoreWindowState() {
    QSettings settings = Settings();
    // On the first start both values are empty, placed_ stays false, and the first FitToForm
    // shrinks the window. The geometry goes first, so that the docks are laid out within the
    // restored size.
    const QByteArray geometry =
        settings.value(QString::fromLatin1(kWindowGeometryKey)).toByteArray();
    const QByteArray state = settings.value(QString::fromLatin1(kWindowStateKey)).toByteArray();
    // The size and place the user gave the window last time; the window is never fitted then.
    if (!geometry.isEmpty() && restoreGeometry(geometry))
        placed_ = true;
    // A dock restored without the window's size (settings of an older version) has a size
    // the fit cannot know before the window is shown: the window keeps the screen's size then,
    // rather than squeeze the form.
    if (!state.isEmpty() && restoreState(state))
        placed_ = true;
}

void CMainFrame::SaveWindowState() const {
    QSettings settings = Settings();
    // The key names have to be the ones RestoreWindowState reads. Only closeEvent calls this, once
    // closing can no longer be refused.
    settings.setValue(QString::fromLatin1(kWindowStateKey), saveState());
    settings.setValue(QString::fromLatin1(kWindowGeometryKey), saveGeometry());
}

void CMainFrame::SetRecentFiles(const QStringList& paths) {
    // The menu owns the old entries as their parent but would keep them until it is destroyed
    // itself, so they are taken out and deleted here before the new ones are made.
    for (QAction* action : recent_actions_) {
        file_menu_->removeAction(action);
        delete action;
    }
    recent_actions_.clear();
    // An empty list still gets one disabled entry, so the section of the menu is never empty; the
    // loop below then does nothing.
    if (paths.isEmpty()) {
        auto* placeholder = new QAction(QStringLiteral("Recent File"), file_menu_);
        placeholder->setObjectName(QStringLiteral("recentFile"));
        placeholder->setStatusTip(QStringLiteral("Open this document"));
        placeholder->setEnabled(false);
        recent_actions_.append(placeholder);
    }
    for (int i = 0; i < paths.size(); ++i) {
        const QString& path = paths[i];
        // The number counts from 1 and its first digit is the mnemonic: the first path becomes "&1
        // C:\a.txt" and opens with the key 1 in the menu.
        auto* entry =
            new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(MenuPath(path)), file_menu_);
        entry->setObjectName(QStringLiteral("recentFile%1").arg(i + 1));
        entry->setStatusTip(QStringLiteral("Open this document"));
        // The path is captured by value, as the list belongs to the caller and the entry can be
        // chosen long after this returns.
        connect(entry, &QAction::triggered, this, [this, path] { emit RecentFileRequested(path); });
        recent_actions_.append(entry);
    }
    // Inserted before the anchor in list order, so the entries stay between the two separators
    // however often the list is replaced.
    file_menu_->insertActions(recent_anchor_, recent_actions_);
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("statusBar"));
    message_pane_ = new QLabel(QStringLiteral("Ready"), bar);
    message_pane_->setObjectName(QStringLiteral("messagePane"));
    // A normal widget with all the stretch: it fills the left side and is covered while
    // showMessage shows a temporary text. The permanent widgets added below stay visible beside
    // such a text, which is why the progress has to be hidden explicitly.
    bar->addWidget(message_pane_, 1);
    message_pane_->setAccessibleName(QStringLiteral("Status"));
    // During a run: where it is, and a busy bar, since no total is known beforehand.
    run_progress_ = new QLabel(bar);
    run_progress_->setObjectName(QStringLiteral("runProgress"));
    run_progress_->setAccessibleName(QStringLiteral("Run progress"));
    run_progress_->hide();
    bar->addPermanentWidget(run_progress_);
    // A note of the view (why a command did nothing) takes the room of the progress while it
    // is shown, so that it is never cut off by it.
    connect(bar, &QStatusBar::messageChanged, this, [this](const QString& note) {
        // Called with an empty text when the note times out or is cleared; the progress then
        // returns, provided the run is still going.
        run_progress_->setVisible(view_->IsRunning() && note.isEmpty());
    });
    read_only_pane_ = new QLabel(QStringLiteral("Read-only"), bar);
    read_only_pane_->setObjectName(QStringLiteral("readOnlyPane"));
    read_only_pane_->setToolTip(QStringLiteral(
        "The task file cannot be written here: Save fails, Save As writes it elsewhere"));
    // A tooltip needs the mouse; the description gives the same text to assistive technology.
    read_only_pane_->setAccessibleDescription(read_only_pane_->toolTip());
    read_only_pane_->hide();
    bar->addPermanentWidget(read_only_pane_);
    folder_pane_ = new QLabel(bar);
    folder_pane_->setObjectName(QStringLiteral("workingFolderPane"));
    folder_pane_->setToolTip(
        QStringLiteral("The working folder: relative paths of the tasks are taken from it"));
    bar->addPermanentWidget(folder_pane_);
    // The label has to exist by now. It reads the current folder once, and later changes need
    // another call.
    UpdateWorkingFolder();
    busy_ = new QProgressBar(bar);
    busy_->setObjectName(QStringLiteral("runBusy"));
    busy_->setAccessibleName(QStringLiteral("Tasks running"));
    busy_->setAccessibleDescription(
        QStringLiteral("The tasks are running; the status bar tells where the run is"));
    // Equal limits of 0 make the bar show movement instead of a percentage.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setMaximumWidth(100);
    busy_->hide();
    bar->addPermanentWidget(busy_);
    const QFontMetrics metrics(bar->font());
    for (int i = 0; i < 3; ++i) {
        auto* pane = new QLabel(bar);
        // The names come out as capPane, numPane and scrlPane.
        pane->setObjectName(QString::fromLatin1(kIndicatorTexts[i]).toLower() + "Pane");
        pane->setAlignment(Qt::AlignCenter);
        pane->setFrameShape(QFrame::Panel);
        pane->setFrameShadow(QFrame::Sunken);
        // The width is fixed for a text of four letters plus a margin, so the bar does not shift
        // when a text appears or goes.
        pane->setFixedWidth(metrics.horizontalAdvance(QStringLiteral("SCRL")) + 12);
        // Has to keep the order of kIndicatorTexts and of the array in UpdateIndicators: caps,
        // num, scroll. The index alone links the three.
        static const char* const kLockNames[3] = {"Caps Lock", "Num Lock", "Scroll Lock"};
        pane->setAccessibleName(QString::fromLatin1(kLockNames[i]));
        bar->addPermanentWidget(pane);
        indicators_[i] = pane;
    }
    indicator_timer_ = new QTimer(this);
    connect(indicator_timer_, &QTimer::timeout, this, &CMainFrame::UpdateIndicators);
    indicator_timer_->start(kIndicatorInterval);
    // Fills the panes now instead of at the first timeout. It writes to each entry of indicators_,
    // so it has to come after the loop.
    UpdateIndicators();
}

void CMainFrame::UpdateIndicators() {
    const LockKeys keys = ReadLockKeys();
    // A key that is off leaves its pane empty but in place; with only Num Lock on, the texts are
    // "", "NUM" and "".
    const bool on[3] = {keys.caps, keys.num, keys.scroll};
    for (int i = 0; i < 3; ++i)
        indicators_[i]->setText(on[i] ? QString::fromLatin1(kIndicatorTexts[i]) : QString());
}

void CMainFrame::UpdateWorkingFolder() {
    // Takes the folder of the process, so it has to be called after that has changed; nothing here
    // watches it.
    const QString folder = QDir::toNativeSeparators(QDir::currentPath());
    folder_pane_->setText(QStringLiteral("Folder: %1").arg(folder));
    folder_pane_->setAccessibleName(QStringLiteral("Working folder"));
    folder_pane_->setAccessibleDescription(folder);
}

void CMainFrame::FitToForm(const QSize& form) {
    // Fitted once: a window restored from the last session, or one the user has resized or
    // maximised since, keeps its size.
    if (placed_ || isMaximized() || isFullScreen())
        return;
    // Set even if the size turns out not to change. The return above for a maximised window leaves
    // it as it was, so a later call can still fit the window once it is back to normal size.
    placed_ = true;
    // Carries out pending layout work, so that the sizes read below are current.
    if (QLayout* frame_layout = layout())
        frame_layout->activate();
    // Around the form: the menu bar, the status bar and the log pane where it is docked. A
    // window not shown yet has not placed its dock: its wanted size counts then.
    int width = form.width();
    // The window's layout gives the menu bar its height for the width (a pixel more than its
    // size hint under Windows' style).
    const int menu_height = menuBar()->heightForWidth(std::min(this->width(), width));
    // The larger of the two heights counts, so the form is not cut short whichever the layout
    // uses.
    int height = form.height() + std::max(menu_height, menuBar()->sizeHint().height());
    if (!statusBar()->isHidden())
        height += statusBar()->sizeHint().height();
    if (!log_dock_->isHidden() && !log_dock_->isFloating()) {
        // A hidden or floating dock takes no room in the window and is skipped. At the top or
        // bottom it adds to the height, at the sides to the width, each time with the separator
        // between dock and form.
        const QSize dock = isVisible() ? log_dock_->size() : log_dock_->sizeHint();
        const int gap = style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, this);
        const Qt::DockWidgetArea area = dockWidgetArea(log_dock_);
        if (area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea)
            height += dock.height() + gap;
        else if (area != Qt::NoDockWidgetArea)
            width += dock.width() + gap;
    }
    // The current size is the upper limit, so the window only shrinks. With a form of 600 x 400, a
    // menu bar of 22, a status bar of 20 and a dock of 150 with a gap of 6 below, the wanted size
    // is 600 x 598. A window of 1024 x 768 becomes that; one of 1024 x 500 becomes 600 x 500.
    const QSize fitted(std::min(this->width(), width), std::min(this->height(), height));
    if (fitted != size())
        resize(fitted);
}

void CMainFrame::UpdateTitle() {
    const bool read_only = document_->IsReadOnly();
    // Qt replaces [*] by its mark for unsaved changes, or by nothing, according to
    // setWindowModified below. The placeholder has to be in the title for that to work.
    setWindowTitle(document_->GetTitle() +
                   (read_only ? QStringLiteral(" (read-only)") : QString()) +
                   QStringLiteral("[*] - Dravel"));
    read_only_pane_->setVisible(read_only);
    setWindowModified(document_->IsModified());
    // The whole path, for the window system (and its tooltip) where the title shows a name only.
    setWindowFilePath(document_->GetPathName());
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (view_->IsRunning()) {
        // Refused at once: the window cannot go while the run uses the view, whatever the answer.
        // A yes leads to a new close later.
        event->ignore();
        if (close_after_run_)
            return;  // stopping already; the window closes when the run has ended
        if (dialogs_.Question(this, QStringLiteral("The tasks are running. Stop them and exit?"),
                              CDialogs::Icon::Warning, false,
                              CDialogs::Answer::No) != CDialogs::Answer::Yes)
            return;
        // The run may have ended while the question was open.
        if (!view_->IsRunning()) {
            // The end of the run found close_after_run_ still false and so did not close the
            // window. The user has agreed by now, so the close is asked for again here.
            QTimer::singleShot(0, this, &QWidget::close);
            return;
        }
        // Set before the stop is requested, so that OnRunEnded finds it even if the run ends
        // within that call.
        close_after_run_ = true;
        view_->StopRun(false);
        return;
    }
    // False means that closing must not go on. Nothing has been torn down or stored up to here, so
    // the window simply stays as it was.
    if (!document_->SaveModified()) {
        event->ignore();
        return;
    }
    dialogs_.CloseFolderPicker();
    // Stored while the window and its docks are still in place, before the document is closed.
    SaveWindowState();
    document_->OnCloseDocument();
    event->accept();
}

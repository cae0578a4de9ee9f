#include "app/mainfrm.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>

#include "app/dialogs.h"
#include "app/dravel.h"
#include "app/draveldoc.h"
#include "app/lock_keys.h"
#include "app/pictures.h"
#include "editor/dravelview.h"

namespace {

constexpr int kIndicatorInterval = 250;  // ms
const char* const kIndicatorTexts[3] = {"CAP", "NUM", "SCRL"};

QString MenuPath(const QString& path) {
    QString text = path;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

CMainFrame::CMainFrame(CDravelApp* app, CDravelDoc* document) : app_(app), document_(document) {
    setObjectName(QStringLiteral("main_frame"));
    setWindowIcon(AppIcon());
    scroller_ = new QScrollArea(this);
    scroller_->setObjectName(QStringLiteral("scroller"));
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setWidgetResizable(true);
    view_ = new CDravelView(document_, scroller_);
    scroller_->setWidget(view_);
    setCentralWidget(scroller_);
    CreateMenus();
    CreateStatusBar();
    // Starts as large as the screen allows, as a frame does before its first document; the
    // initial update shrinks it to the form.
    const QScreen* screen = QGuiApplication::primaryScreen();
    resize(screen ? screen->availableGeometry().size() : QSize(1024, 768));
    connect(document_, &CDravelDoc::TitleChanged, this, &CMainFrame::UpdateTitle);
    UpdateTitle();
}

CMainFrame::~CMainFrame() = default;

QAction* CMainFrame::AddCommand(QMenu* menu, const char* name, const QString& text,
                                const char* prompt, const QList<QKeySequence>& keys) {
    QAction* action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    action->setStatusTip(QString::fromLatin1(prompt));
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    return action;
}

QAction* CMainFrame::Action(const QString& name) const {
    return findChild<QAction*>(name);
}

void CMainFrame::CreateMenus() {
    file_menu_ = menuBar()->addMenu(QStringLiteral("&File"));
    file_menu_->setObjectName(QStringLiteral("file_menu"));
    connect(AddCommand(file_menu_, "file_new", QStringLiteral("&New"), "Create a new document",
                       {QKeySequence(Qt::CTRL | Qt::Key_N)}),
            &QAction::triggered, app_, &CDravelApp::OnFileNew);
    connect(AddCommand(file_menu_, "file_open", QStringLiteral("&Open..."),
                       "Open an existing document", {QKeySequence(Qt::CTRL | Qt::Key_O)}),
            &QAction::triggered, app_, &CDravelApp::OnFileOpen);
    connect(AddCommand(file_menu_, "file_save", QStringLiteral("&Save"), "Save the active document",
                       {QKeySequence(Qt::CTRL | Qt::Key_S)}),
            &QAction::triggered, document_, &CDravelDoc::DoFileSave);
    connect(AddCommand(file_menu_, "file_save_as", QStringLiteral("Save &As..."),
                       "Save the active document with a new name"),
            &QAction::triggered, document_, &CDravelDoc::DoSaveAs);
    file_menu_->addSeparator();
    recent_anchor_ = file_menu_->addSeparator();
    connect(AddCommand(file_menu_, "app_exit", QStringLiteral("E&xit"),
                       "Quit the application; prompts to save documents"),
            &QAction::triggered, this, &QWidget::close);
    SetRecentFiles({});

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("edit_menu"));
    // No command of the editor handles these: they stay disabled, and their keys reach the
    // focused field as usual.
    const QList<QAction*> edit_items = {
        AddCommand(edit, "edit_undo", QStringLiteral("&Undo"), "Undo the last action",
                   {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)}),
        AddCommand(edit, "edit_cut", QStringLiteral("Cu&t"),
                   "Cut the selection and put it on the Clipboard",
                   {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)}),
        AddCommand(edit, "edit_copy", QStringLiteral("&Copy"),
                   "Copy the selection and put it on the Clipboard",
                   {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)}),
        AddCommand(edit, "edit_paste", QStringLiteral("&Paste"), "Insert Clipboard contents",
                   {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)}),
    };
    for (QAction* item : edit_items)
        item->setEnabled(false);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("view_menu"));
    AddCommand(view, "view_toolbar", QStringLiteral("&Toolbar"), "Show or hide the toolbar");
    QAction* status = AddCommand(view, "view_status_bar", QStringLiteral("&Status Bar"),
                                 "Show or hide the status bar");
    status->setCheckable(true);
    status->setChecked(true);
    connect(status, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("help_menu"));
    connect(AddCommand(help, "app_about", QStringLiteral("&About Dravel..."),
                       "Display program information, version number and copyright"),
            &QAction::triggered, app_, &CDravelApp::OnAppAbout);

    // Next and previous pane: the frame has a single pane, so they do nothing.
    auto* next_pane = new QAction(this);
    next_pane->setObjectName(QStringLiteral("next_pane"));
    next_pane->setShortcut(QKeySequence(Qt::Key_F6));
    auto* previous_pane = new QAction(this);
    previous_pane->setObjectName(QStringLiteral("previous_pane"));
    previous_pane->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6));
    addActions({next_pane, previous_pane});
}

void CMainFrame::SetRecentFiles(const QStringList& paths) {
    for (QAction* action : recent_actions_) {
        file_menu_->removeAction(action);
        delete action;
    }
    recent_actions_.clear();
    if (paths.isEmpty()) {
        auto* placeholder = new QAction(QStringLiteral("Recent File"), file_menu_);
        placeholder->setObjectName(QStringLiteral("recent_file"));
        placeholder->setStatusTip(QStringLiteral("Open this document"));
        placeholder->setEnabled(false);
        recent_actions_.append(placeholder);
    }
    for (int i = 0; i < paths.size(); ++i) {
        const QString path = paths[i];
        auto* entry =
            new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(MenuPath(path)), file_menu_);
        entry->setObjectName(QStringLiteral("recent_file_%1").arg(i + 1));
        entry->setStatusTip(QStringLiteral("Open this document"));
        connect(entry, &QAction::triggered, app_, [this, path] { app_->OnOpenRecentFile(path); });
        recent_actions_.append(entry);
    }
    file_menu_->insertActions(recent_anchor_, recent_actions_);
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("status_bar"));
    auto* ready = new QLabel(QStringLiteral("Ready"), bar);
    ready->setObjectName(QStringLiteral("message_pane"));
    bar->addWidget(ready, 1);
    const QFontMetrics metrics(bar->font());
    for (int i = 0; i < 3; ++i) {
        auto* pane = new QLabel(bar);
        pane->setObjectName(QString::fromLatin1(kIndicatorTexts[i]).toLower() + "_pane");
        pane->setAlignment(Qt::AlignCenter);
        pane->setFrameShape(QFrame::Panel);
        pane->setFrameShadow(QFrame::Sunken);
        pane->setFixedWidth(metrics.horizontalAdvance(QStringLiteral("SCRL")) + 12);
        bar->addPermanentWidget(pane);
        indicators_[i] = pane;
    }
    indicator_timer_ = new QTimer(this);
    connect(indicator_timer_, &QTimer::timeout, this, &CMainFrame::UpdateIndicators);
    indicator_timer_->start(kIndicatorInterval);
    UpdateIndicators();
}

void CMainFrame::UpdateIndicators() {
    const LockKeys keys = ReadLockKeys();
    const bool on[3] = {keys.caps, keys.num, keys.scroll};
    for (int i = 0; i < 3; ++i)
        indicators_[i]->setText(on[i] ? QString::fromLatin1(kIndicatorTexts[i]) : QString());
}

void CMainFrame::FitToForm(const QSize& form) {
    if (QLayout* frame_layout = layout())
        frame_layout->activate();
    int height = form.height() + menuBar()->sizeHint().height();
    if (!statusBar()->isHidden())
        height += statusBar()->sizeHint().height();
    const QSize fitted(std::min(width(), form.width()), std::min(this->height(), height));
    if (fitted != size())
        resize(fitted);
}

void CMainFrame::UpdateTitle() {
    setWindowTitle(document_->GetTitle() + QStringLiteral("[*] - Dravel"));
    setWindowModified(document_->IsModified());
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (!document_->SaveModified()) {
        event->ignore();
        return;
    }
    dialogs().CloseFolderPicker();
    document_->OnCloseDocument();
    event->accept();
}

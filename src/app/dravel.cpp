#include "app/dravel.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "app/draveldoc.h"
#include "app/mainfrm.h"
#include "app/qt_dialogs.h"
#include "core/log.h"
#include "editor/dravelview.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "tasks/upd_task.h"
#include "ui/dialogs.h"
#include "ui/narrow_text.h"

namespace {

const char* const kOrganisation = "Local AppWizard-Generated Applications";
const char* const kApplication = "Dravel";
const char* const kRecentGroup = "Recent File List";

#ifdef _WIN32
constexpr bool kSlashSwitches = true;
const char* const kWorkingFolder = "x:\\updater";
#else
constexpr bool kSlashSwitches = false;
const char* const kWorkingFolder = nullptr;
#endif

bool IsSwitch(const QString& argument) {
    return argument.startsWith(QLatin1Char('-')) ||
           (kSlashSwitches && argument.startsWith(QLatin1Char('/')));
}

// Only "-run" asks for the run; "/run" is a switch on Windows too, but not this one.
bool IsRunSwitch(const QString& argument) {
    return argument.compare(QStringLiteral("-run"), Qt::CaseInsensitive) == 0;
}

QSettings Settings() {
    return QSettings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
}

QString Absolute(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath());
}

}  // namespace

// CRecentFileList

void CRecentFileList::Load() {
    QSettings settings = Settings();
    settings.beginGroup(QString::fromLatin1(kRecentGroup));
    paths_.clear();
    for (int i = 1; i <= kSize; ++i) {
        const QString path = settings.value(QStringLiteral("File%1").arg(i)).toString();
        if (!path.isEmpty() && !paths_.contains(path))
            paths_.append(path);
    }
}

void CRecentFileList::Save() const {
    QSettings settings = Settings();
    settings.beginGroup(QString::fromLatin1(kRecentGroup));
    for (int i = 1; i <= kSize; ++i) {
        const QString key = QStringLiteral("File%1").arg(i);
        if (i <= paths_.size())
            settings.setValue(key, paths_[i - 1]);
        else
            settings.remove(key);
    }
}

void CRecentFileList::Add(const QString& path) {
    paths_.removeAll(path);
    paths_.prepend(path);
    while (paths_.size() > kSize)
        paths_.removeLast();
}

void CRecentFileList::Remove(const QString& path) {
    paths_.removeAll(path);
}

// Command line

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine line;
    for (const QString& argument : arguments) {
        if (IsRunSwitch(argument))
            line.run = true;
        else if (argument.startsWith(QStringLiteral("--workdir=")))
            line.workdir = argument.mid(10);
        else if (!IsSwitch(argument) && line.file.isEmpty())
            line.file = argument;
    }
    return line;
}

// CDravelApp

CDravelApp::CDravelApp() {
    set_default_dialogs(qt_dialogs());
}

CDravelApp::~CDravelApp() {
    frame_.reset();
    document_.reset();
    FlushLog();
    core_destroy();
    platform::close_console();
}

void CDravelApp::EnterWorkingFolder(const QString& workdir) {
    // A folder that cannot be entered leaves the process where it started, as it was asked.
    if (!workdir.isEmpty())
        platform::platform().set_current_folder(ToNarrow(workdir));
    else if (kWorkingFolder != nullptr)
        platform::platform().set_current_folder(kWorkingFolder);
}

bool CDravelApp::InitInstance(const QStringList& arguments) {
    platform::open_console();
    const CommandLine line = ParseCommandLine(arguments);
    EnterWorkingFolder(line.workdir);
    core_initialize(kApplication, log_to_console);
    recent_.Load();

    document_ = std::make_unique<CDravelDoc>();
    frame_ = std::make_unique<CMainFrame>(document_.get());
    document_->SetWindow(frame_.get());
    connect(document_.get(), &CDravelDoc::FileUsed, this, &CDravelApp::OnFileUsed);
    connect(frame_.get(), &CMainFrame::NewRequested, this, &CDravelApp::OnFileNew);
    connect(frame_.get(), &CMainFrame::OpenRequested, this, &CDravelApp::OnFileOpen);
    connect(frame_.get(), &CMainFrame::RecentFileRequested, this, &CDravelApp::OnOpenRecentFile);
    connect(frame_.get(), &CMainFrame::AboutRequested, this, &CDravelApp::OnAppAbout);
    frame_->SetRecentFiles(recent_.Paths());

    bool opened = false;
    if (!line.file.isEmpty())
        opened = document_->OnOpenDocument(Absolute(line.file));
    // A file that cannot be opened leaves a new document, and nothing runs: an empty tree
    // would report "Done" for a run that never happened.
    if (!opened && !document_->OnNewDocument())
        return false;

    frame_->showNormal();
    frame_->repaint();
    CDravelView* view = frame_->View();
    view->refresh_task_checks();
    if (line.run && (opened || line.file.isEmpty()))
        view->run_tasks_unattended();
    return true;
}

void CDravelApp::OnFileUsed(const QString& path) {
    recent_.Add(path);
    recent_.Save();
    frame_->SetRecentFiles(recent_.Paths());
}

void CDravelApp::OnFileNew() {
    if (document_->SaveModified())
        document_->OnNewDocument();
}

void CDravelApp::OnFileOpen() {
    if (!document_->SaveModified())
        return;
    const QStringList chosen = dialogs().OpenFiles(frame_.get(), false);
    if (!chosen.isEmpty())
        document_->OnOpenDocument(Absolute(chosen.first()));
}

bool CDravelApp::OpenDocumentFile(const QString& path) {
    if (!document_->SaveModified())
        return false;
    return document_->OnOpenDocument(Absolute(path));
}

void CDravelApp::OnOpenRecentFile(const QString& path) {
    if (!document_->SaveModified())
        return;
    if (document_->OnOpenDocument(path))
        return;
    // An entry that cannot be opened leaves the list.
    recent_.Remove(path);
    recent_.Save();
    frame_->SetRecentFiles(recent_.Paths());
}

void CDravelApp::OnAppAbout() {
    dialogs().About(frame_.get());
}

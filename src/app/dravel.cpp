/*
 * Ties the document, the main window and the per-user settings together. InitInstance() builds
 * them in order, connects their signals to the handlers here and opens the file of the command
 * line. From then on the handlers react to menu requests and to changes on the disk, and those
 * that replace the tree at the user's request first pass through SaveModified(). Opened files flow
 * back through OnFileUsed() into the recent list, which is saved and shown again at once.
 */
#include "app/dravel.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>

#include "app/mainfrm.h"
#include "core/log.h"
#include "document/draveldoc.h"
#include "editor/dravelview.h"
#include "platform/console.h"
#include "platform/path.h"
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
const char* const kWorkingFolder = "";  // none: the process stays where it started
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
    // QSettings cannot be copied; returning the temporary directly builds it in the caller's
    // variable.
    return QSettings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
}

const char* const kFolderChoiceGroup = "Working Folder";

bool IsRelative(const std::string& path) {
    // An empty field names no path, so it does not count as relative.
    return !path.empty() && !platform::is_absolute(path);
}

// True when some path of the tree depends on the working folder. Parameters, commands and
// question texts are the program's own business.
bool UsesRelativePaths(CTask& task) {
    // Goes depth first and stops at the first hit: the task's own fields, then its sub-tasks. Text
    // fields hold one value, the other forms a list whose entries are tested one by one.
    for (const TaskField& field : task_fields(task.get_kind())) {
        const std::string key = field.key;
        if (field.form == TaskField::Form::text) {
            if (key != "params" && key != "text" && IsRelative(field.text(task)))
                return true;
            continue;
        }
        for (const std::string& entry : field.list(task))
            if (IsRelative(entry))
                return true;
    }
    for (const TaskPtr& sub : task.sub_tasks())
        if (UsesRelativePaths(*sub))
            return true;
    return false;
}

// A settings key per task file: its path, with the separators that keys may not hold escaped.
QString FolderChoiceKey(const QString& path) {
    // Both kinds of slash are escaped, so the whole path is one key and not a chain of groups:
    // "/a/b" becomes "%2Fa%2Fb". The result is pure ASCII, which makes the Latin-1 conversion
    // lossless.
    return QString::fromLatin1(QUrl::toPercentEncoding(path));
}

QString Absolute(const QString& path) {
    // Relative paths are resolved against the current folder at the time of the call: with "/w"
    // current, "a" gives "/w/a". Call this only after the working folder is set.
    return QDir::toNativeSeparators(QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath());
}

}  // namespace

// CRecentFileList

void CRecentFileList::Load() {
    QSettings settings = Settings();
    settings.beginGroup(QString::fromLatin1(kRecentGroup));
    paths_.clear();
    // Slots run from File1 to File10. Empty and repeated entries are skipped, so the list closes
    // up over gaps: File1 and File3 alone load as two neighbouring entries.
    for (int i = 1; i <= kSize; ++i) {
        const QString path = settings.value(QStringLiteral("File%1").arg(i)).toString();
        if (!path.isEmpty() && !paths_.contains(path))
            paths_.append(path);
    }
}

void CRecentFileList::Save() const {
    QSettings settings = Settings();
    settings.beginGroup(QString::fromLatin1(kRecentGroup));
    // Visits all ten slots, not just the used ones. With three paths, File4 to File10 are removed;
    // otherwise entries dropped from the list would come back at the next Load().
    for (int i = 1; i <= kSize; ++i) {
        const QString key = QStringLiteral("File%1").arg(i);
        if (i <= paths_.size())
            settings.setValue(key, paths_[i - 1]);
        else
            settings.remove(key);
    }
}

void CRecentFileList::Add(const QString& path) {
    // Removing before prepending keeps each path unique. The comparison is by exact text, so two
    // spellings of one file are two entries.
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
    // "--workdir=" is ten characters long, hence mid(10): "--workdir=/w" gives "/w". A later
    // --workdir replaces an earlier one, while the first plain argument stays the file and further
    // ones are ignored, as are unknown switches.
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

CDravelApp::CDravelApp(CDialogs& dialogs) : dialogs_(dialogs) {}

CDravelApp::~CDravelApp() {
    // The window was built on a raw pointer to the document, so it goes first. Both are reset by
    // hand because the members would otherwise be destroyed only after this body, when the core
    // services have already ended.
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
    else if (*kWorkingFolder != '\0')
        platform::platform().set_current_folder(kWorkingFolder);
}

bool CDravelApp::InitInstance(const QStringList& arguments) {
    platform::open_console();
    const CommandLine line = ParseCommandLine(arguments);
    // Has to precede Absolute(line.file) below, so that a relative file is looked for in the new
    // folder.
    EnterWorkingFolder(line.workdir);
    core_initialize(kApplication, log_to_console);
    recent_.Load();

    document_ = std::make_unique<CDravelDoc>(dialogs_);
    frame_ = std::make_unique<CMainFrame>(document_.get(), dialogs_);
    document_->SetWindow(frame_.get());
    // Connected before the first open, so that a file given on the command line reaches the recent
    // list too.
    connect(document_.get(), &CDravelDoc::FileUsed, this, &CDravelApp::OnFileUsed);
    connect(frame_.get(), &CMainFrame::NewRequested, this, &CDravelApp::OnFileNew);
    connect(frame_.get(), &CMainFrame::OpenRequested, this, &CDravelApp::OnFileOpen);
    connect(frame_.get(), &CMainFrame::RecentFileRequested, this, &CDravelApp::OnOpenRecentFile);
    connect(frame_.get(), &CMainFrame::AboutRequested, this, &CDravelApp::OnAppAbout);
    connect(document_.get(), &CDravelDoc::ChangedOnDisk, this, &CDravelApp::OnChangedOnDisk);
    // Picks up a disk change that was held back during the run. The zero timer defers it to the
    // event loop, after the view has finished emitting its signal.
    connect(frame_->View(), &CDravelView::RunEnded, this, [this] {
        if (disk_change_waits_)
            QTimer::singleShot(0, this, &CDravelApp::OnChangedOnDisk);
    });
    frame_->SetRecentFiles(recent_.Paths());

    bool opened = false;
    if (!line.file.isEmpty())
        opened = document_->OnOpenDocument(Absolute(line.file));
    // A file that cannot be opened leaves a new document, and nothing runs: an empty tree
    // would report "Done" for a run that never happened.
    if (!opened && !document_->OnNewDocument())
        return false;

    frame_->showNormal();
    // The event loop has not started yet; repaint() draws at once, so the window has content
    // before the checks and a possible run begin.
    frame_->repaint();
    CDravelView* view = frame_->View();
    // The keys act on the tree from the start.
    view->Tree()->setFocus();
    view->refresh_task_checks();
    // "-run" without a file runs the new tree; with a file it runs only if that file was opened.
    if (line.run && (opened || line.file.isEmpty()))
        view->run_tasks_unattended();
    return true;
}

void CDravelApp::OnFileUsed(const QString& path) {
    recent_.Add(path);
    recent_.Save();
    frame_->SetRecentFiles(recent_.Paths());
}

void CDravelApp::OnChangedOnDisk() {
    // Not while the tasks run (the tree is theirs), and one question at a time.
    if (frame_->View()->IsRunning() || disk_question_open_) {
        // The change is remembered, not dropped: either RunEnded or the end of the call that has
        // the question open starts this again.
        disk_change_waits_ = true;
        return;
    }
    // Cleared before the disk is looked at, so a change that arrives during the question below
    // sets it anew and gets its own turn.
    disk_change_waits_ = false;
    const CDravelDoc::DiskState state = document_->CheckDisk();
    if (state == CDravelDoc::DiskState::same)
        return;
    // A modal box runs its own event loop, which can deliver ChangedOnDisk again; this flag turns
    // such a nested call away. No path returns between here and the reset below.
    disk_question_open_ = true;
    const QString path = document_->GetPathName();
    if (state == CDravelDoc::DiskState::removed) {
        dialogs_.Message(frame_.get(),
                         QStringLiteral("%1 has been removed from the disk by another program. "
                                        "The tree stays open: Save writes the file again.")
                             .arg(path),
                         CDialogs::Icon::Warning);
        document_->AcceptDiskState();
        document_->SetModifiedFlag(true);
        // No undo makes the tree what the disk holds now.
        frame_->View()->UndoStack()->resetClean();
    } else {
        const bool modified = document_->IsModified();
        QString question =
            QStringLiteral("%1 has been changed on the disk by another program. Open it again?")
                .arg(path);
        if (modified)
            question += QStringLiteral(" The changes made here since it was saved are lost then.");
        // Reloading over unsaved edits destroys them: Enter keeps them.
        const CDialogs::Answer answer =
            dialogs_.Question(frame_.get(), question, CDialogs::Icon::Warning, false,
                              modified ? CDialogs::Answer::No : CDialogs::Answer::Yes);
        // The file is read again only after Yes. A refusal and a failed reload end alike: the tree
        // stays and counts as modified.
        if (answer != CDialogs::Answer::Yes || !document_->OnOpenDocument(path)) {
            // The tree in the window is no longer what the file holds.
            document_->AcceptDiskState();
            document_->SetModifiedFlag(true);
            frame_->View()->UndoStack()->resetClean();
        }
    }
    disk_question_open_ = false;
    if (disk_change_waits_)
        QTimer::singleShot(0, this, &CDravelApp::OnChangedOnDisk);
}

void CDravelApp::OnFileNew() {
    // False means that the user cancelled or the save failed; the present tree then stays.
    if (document_->SaveModified())
        document_->OnNewDocument();
}

void CDravelApp::OnFileOpen() {
    if (!document_->SaveModified())
        return;
    const QStringList chosen = dialogs_.OpenFiles(frame_.get(), false);
    if (chosen.isEmpty())
        return;
    const QString path = Absolute(chosen.first());
    if (document_->OnOpenDocument(path))
        OfferTaskFileFolder(path);
}

void CDravelApp::OfferTaskFileFolder(const QString& path) {
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    const QString current = QDir::toNativeSeparators(QDir::currentPath());
    // No offer when the folder is already current, or when no path in the tree would change its
    // meaning.
    if (folder == current || document_->root_task == nullptr ||
        !UsesRelativePaths(*document_->root_task))
        return;
    QSettings settings = Settings();
    settings.beginGroup(QString::fromLatin1(kFolderChoiceGroup));
    const QString key = FolderChoiceKey(path);
    QString choice = settings.value(key).toString();
    // An empty value means this file was never asked about. Both answers are stored, "file" or
    // "keep", so a No also ends the asking.
    if (choice.isEmpty()) {
        const QString question =
            QStringLiteral(
                "The relative paths of %1 are taken from the working folder %2.\n\nMake the task "
                "file's folder %3 the working folder? The answer is kept for this file.")
                .arg(QFileInfo(path).fileName(), current, folder);
        const bool yes = dialogs_.Question(frame_.get(), question, CDialogs::Icon::Information,
                                           false) == CDialogs::Answer::Yes;
        choice = yes ? QStringLiteral("file") : QStringLiteral("keep");
        settings.setValue(key, choice);
    }
    if (choice != QStringLiteral("file"))
        return;
    // On failure the stored choice remains "file", so the next open tries the folder again without
    // asking.
    if (!platform::platform().set_current_folder(ToNarrow(folder)))
        dialogs_.Message(frame_.get(),
                         QStringLiteral("The working folder cannot be changed to %1.").arg(folder),
                         CDialogs::Icon::Warning);
    frame_->UpdateWorkingFolder();
}

bool CDravelApp::OpenDocumentFile(const QString& path) {
    // Unlike the menu handlers, this route does not offer the task file's folder.
    if (!document_->SaveModified())
        return false;
    return document_->OnOpenDocument(Absolute(path));
}

void CDravelApp::OnOpenRecentFile(const QString& path) {
    if (!document_->SaveModified())
        return;
    // Used as it stands, without Absolute(): the list stores the path that FileUsed reported.
    // Cancelling above leaves the entry in place; only a failed open removes it.
    if (document_->OnOpenDocument(path)) {
        OfferTaskFileFolder(path);
        return;
    }
    // An entry that cannot be opened leaves the list.
    recent_.Remove(path);
    recent_.Save();
    frame_->SetRecentFiles(recent_.Paths());
}

void CDravelApp::OnAppAbout() {
    dialogs_.About(frame_.get());
}

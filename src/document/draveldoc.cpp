#include "document/draveldoc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include "core/sha256.h"
#include "platform/platform.h"
#include "tasks/task_file.h"
#include "tasks/upd_task.h"
#include "ui/dialogs.h"

namespace {

std::string Local(const QString& text) {
    return text.toLocal8Bit().toStdString();
}
QString FromLocal(const std::string& text) {
    return QString::fromLocal8Bit(text.c_str());
}

// An editor writes a file in several steps (or through a new file renamed over it): the change
// is looked at once it has been quiet this long.
constexpr int kSettleTime = 300;  // ms

// The file's content digest; empty when it cannot be read. The project's SHA-256 (the
// processor's SHA extensions where it has them) takes a tenth of the time Qt's takes: an open of a
// large task file hashes it whole.
QByteArray Digest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Sha256 hash;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0)
            return {};
        if (got == 0)
            break;
        hash.update(block.constData(), static_cast<std::size_t>(got));
    }
    return QByteArray::fromStdString(hash.hex_digest());
}

}  // namespace

CDravelDoc::CDravelDoc(CDialogs& dialogs, QObject* parent)
    : QObject(parent),
      dialogs_(dialogs),
      watcher_(new QFileSystemWatcher(this)),
      settle_(new QTimer(this)) {
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleTime);
    connect(watcher_, &QFileSystemWatcher::fileChanged, settle_, qOverload<>(&QTimer::start));
    connect(settle_, &QTimer::timeout, this, [this] {
        const DiskState state = CheckDisk();
        if (state != DiskState::same)
            emit ChangedOnDisk(state);
    });
}

void CDravelDoc::UpdateReadOnly() {
    bool read_only = false;
    if (!path_.isEmpty() && QFileInfo::exists(path_)) {
        // The save writes a new file beside the old one and renames it over it: both the file
        // and its folder must take writes.
        platform::Platform& system = platform::platform();
        const std::string folder = Local(QDir::toNativeSeparators(QFileInfo(path_).absolutePath()));
        read_only = !system.probe_write(Local(path_)) || !system.probe_write(folder);
    }
    if (read_only == read_only_)
        return;
    read_only_ = read_only;
    emit TitleChanged();
}

void CDravelDoc::Watch(const QString& path) {
    if (!watcher_->files().isEmpty())
        watcher_->removePaths(watcher_->files());
    settle_->stop();
    known_.clear();
    known_exists_ = false;
    if (path.isEmpty())
        return;
    watcher_->addPath(path);
    known_ = Digest(path);
    known_exists_ = QFileInfo::exists(path);
}

CDravelDoc::DiskState CDravelDoc::CheckDisk() {
    if (path_.isEmpty() || !known_exists_)
        return DiskState::same;
    // A file replaced by a rename is a new file: the watcher lost the old one.
    const bool exists = QFileInfo::exists(path_);
    if (exists && !watcher_->files().contains(path_))
        watcher_->addPath(path_);
    if (!exists)
        return DiskState::removed;
    return Digest(path_) == known_ ? DiskState::same : DiskState::changed;
}

void CDravelDoc::AcceptDiskState() {
    UpdateReadOnly();
    known_ = Digest(path_);
    known_exists_ = QFileInfo::exists(path_);
    if (known_exists_ && !watcher_->files().contains(path_))
        watcher_->addPath(path_);
}

bool CDravelDoc::MayOverwrite(const QString& path) {
    if (path != path_ || CheckDisk() != DiskState::changed)
        return true;
    const QString text = QStringLiteral(
                             "%1 has been changed on the disk by another program since it was "
                             "opened. Overwrite it?")
                             .arg(GetTitle());
    return dialogs_.Question(window_, text, CDialogs::Icon::Warning, false, CDialogs::Answer::No) ==
           CDialogs::Answer::Yes;
}

CDravelDoc::~CDravelDoc() {
    destroy_task(root_task);
}

void CDravelDoc::SetModifiedFlag(bool modified) {
    if (modified_ == modified)
        return;
    modified_ = modified;
    emit TitleChanged();
}

QString CDravelDoc::GetTitle() const {
    return path_.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(path_).fileName();
}

void CDravelDoc::Report(const QString& text) const {
    dialogs_.Message(window_, text, CDialogs::Icon::Warning);
}

void CDravelDoc::ReplaceTree(TaskPtr fresh, const QString& path) {
    TaskPtr old = std::move(root_task);
    root_task = std::move(fresh);
    path_ = path;
    modified_ = false;
    Watch(path);
    read_only_ = false;
    UpdateReadOnly();
    // The view lets go of every item, selection and pane binding of the old tree here, before
    // that tree is destroyed.
    emit TreeReplaced();
    destroy_task(old);
    emit TitleChanged();
}

bool CDravelDoc::OnNewDocument() {
    TaskPtr fresh = create_task(TaskKind::root);
    if (fresh == nullptr)
        return false;
    fresh->set_name("new_task");
    ReplaceTree(std::move(fresh), QString());
    return true;
}

bool CDravelDoc::OnOpenDocument(const QString& path) {
    const std::string file = Local(path);
    if (platform::platform().probe(file).kind == platform::PathKind::missing) {
        Report(QStringLiteral("%1 was not found.").arg(path));
        return false;
    }
    std::string error;
    TaskPtr fresh = open_task_file(file, error);
    if (fresh == nullptr) {
        Report(FromLocal(error));
        return false;
    }
    ReplaceTree(std::move(fresh), path);
    emit FileUsed(path);
    return true;
}

bool CDravelDoc::OnSaveDocument(const QString& path) {
    if (root_task == nullptr)
        return false;
    if (!MayOverwrite(path))
        return false;
    std::string error;
    if (!save_task_file(*root_task, Local(path), error)) {
        Report(FromLocal(error));
        return false;
    }
    path_ = path;
    modified_ = false;
    Watch(path);
    UpdateReadOnly();
    emit Saved();
    emit TitleChanged();
    emit FileUsed(path);
    return true;
}

void CDravelDoc::OnCloseDocument() {
    if (root_task == nullptr)
        return;
    emit TreeClosing();
    Watch(QString());
    destroy_task(root_task);
}

bool CDravelDoc::SaveModified() {
    if (!modified_)
        return true;
    const QString text = QStringLiteral("Save changes to %1?").arg(GetTitle());
    switch (dialogs_.Question(window_, text, CDialogs::Icon::Warning, true)) {
        case CDialogs::Answer::Yes:
            return DoFileSave();
        case CDialogs::Answer::No:
            return true;
        case CDialogs::Answer::Cancel:
            break;
    }
    return false;
}

bool CDravelDoc::DoFileSave() {
    if (path_.isEmpty())
        return DoSaveAs();
    return OnSaveDocument(path_);
}

bool CDravelDoc::DoSaveAs() {
    const QString suggested = path_.isEmpty() ? QStringLiteral("Dravel") : path_;
    const QString chosen = dialogs_.SaveFile(window_, suggested);
    if (chosen.isEmpty())
        return false;
    return OnSaveDocument(QDir::toNativeSeparators(QFileInfo(chosen).absoluteFilePath()));
}

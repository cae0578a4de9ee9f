/*
 * Moves a task tree between memory and its file and tells listeners by signals. New and Open first
 * build a complete tree and then hand it to ReplaceTree(), the one place where trees are swapped.
 * Save and Save As both end in OnSaveDocument(), and SaveModified() guards the tree by going
 * through them. Questions and failures are shown through dialogs(), owned by the window set here.
 */
#include "app/draveldoc.h"

#include <QDir>
#include <QFileInfo>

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

}  // namespace

CDravelDoc::CDravelDoc(QObject* parent) : QObject(parent) {}

CDravelDoc::~CDravelDoc() {
    destroy_task(root_task);
}

void CDravelDoc::SetModifiedFlag(bool modified) {
    // Returning early keeps TitleChanged to real changes of the mark.
    if (modified_ == modified)
        return;
    modified_ = modified;
    emit TitleChanged();
}

QString CDravelDoc::GetTitle() const {
    return path_.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(path_).fileName();
}

void CDravelDoc::Report(const QString& text) const {
    dialogs().Message(window_, text, CDialogs::Icon::Warning);
}

void CDravelDoc::ReplaceTree(TaskPtr fresh, const QString& path) {
    // The old tree is held in a local until the listeners of TreeReplaced have returned, while
    // root_task and path_ already show the new state to them. modified_ is set directly so that
    // the title signal comes once, at the end.
    TaskPtr old = std::move(root_task);
    root_task = std::move(fresh);
    path_ = path;
    modified_ = false;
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
    std::string error;
    if (!save_task_file(*root_task, Local(path), error)) {
        Report(FromLocal(error));
        return false;
    }
    // Taken over only after a successful write: a failed Save As keeps the former path and the
    // modified mark.
    path_ = path;
    modified_ = false;
    emit TitleChanged();
    emit FileUsed(path);
    return true;
}

void CDravelDoc::OnCloseDocument() {
    if (root_task == nullptr)
        return;
    emit TreeClosing();
    destroy_task(root_task);
}

bool CDravelDoc::SaveModified() {
    if (!modified_)
        return true;
    const QString text = QStringLiteral("Save changes to %1?").arg(GetTitle());
    switch (dialogs().Question(window_, text, CDialogs::Icon::Warning, true)) {
        case CDialogs::Answer::Yes:
            // A failed or cancelled save gives false, which stops the caller from dropping the
            // tree.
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
    const QString chosen = dialogs().SaveFile(window_, suggested);
    if (chosen.isEmpty())
        return false;
    // Made absolute, so a later change of the working folder cannot redirect Save.
    return OnSaveDocument(QDir::toNativeSeparators(QFileInfo(chosen).absoluteFilePath()));
}

#pragma once

// The document: one task file held as a tree of tasks. It owns the root task, makes a fresh
// tree for New, reads one for Open, writes it for Save and destroys it at close. A tree is only
// replaced once its successor is whole, so a failed open keeps what is shown.

#include <QByteArray>
#include <QObject>
#include <QString>

#include "tasks/upd_task.h"

class CDialogs;

class QFileSystemWatcher;
class QTimer;
class QWidget;

class CDravelDoc : public QObject {
    Q_OBJECT
public:
    /// Its questions and the save dialog are `dialogs`', which outlive the document.
    explicit CDravelDoc(CDialogs& dialogs, QObject* parent = nullptr);
    ~CDravelDoc() override;

    /// A fresh tree: one root task named "new_task".
    bool OnNewDocument();
    /// Reads `path`; on failure tells the user why and keeps the tree it had.
    bool OnOpenDocument(const QString& path);
    /// Writes the tree to `path`; on failure tells the user why and stays modified.
    bool OnSaveDocument(const QString& path);
    /// Destroys the tree.
    void OnCloseDocument();

    /// Before a modified tree is dropped: "Save changes to %1?". False when the user cancels or
    /// the save does not happen.
    bool SaveModified();
    /// Save: to the document's file, or through the save dialog when it has none.
    bool DoFileSave();
    /// Save As: asks for a path first.
    bool DoSaveAs();

    TaskPtr root_task;

    bool IsModified() const { return modified_; }
    /// Marks unsaved edits; the window title shows the mark.
    void SetModifiedFlag(bool modified = true);
    /// The file, absolute and native; empty while untitled.
    const QString& GetPathName() const { return path_; }
    /// "Untitled" or the file's name.
    QString GetTitle() const;
    /// The file (or its folder, where a save writes beside it) cannot be written: Save fails,
    /// Save As may write elsewhere. Looked at when the file is opened, saved or changes.
    bool IsReadOnly() const { return read_only_; }
    /// The window that owns the document's message boxes.
    void SetWindow(QWidget* window) { window_ = window; }

    /// How the file on the disk stands to what was last opened or saved.
    enum class DiskState { same, changed, removed };
    /// Looks at the file now (the watcher does it by itself, a moment after each change).
    DiskState CheckDisk();
    /// The file as it is on the disk now is taken as known: the user keeps the tree as it is,
    /// and Save writes over the file without asking again.
    void AcceptDiskState();

signals:
    /// A new tree is in place (new or open); the old one is destroyed right after.
    void TreeReplaced();
    /// The tree is about to be destroyed at close.
    void TreeClosing();
    /// The title or the modified mark changed.
    void TitleChanged();
    /// The tree was written to its file: what it holds now is the saved state.
    void Saved();
    /// A file was opened or saved (for the recent-file list).
    void FileUsed(const QString& path);
    /// Another program changed or removed the file since it was opened or saved.
    void ChangedOnDisk(CDravelDoc::DiskState state);

private:
    void ReplaceTree(TaskPtr fresh, const QString& path);
    void Report(const QString& text) const;
    /// Watches `path` (empty: nothing) and takes its content as known.
    void Watch(const QString& path);
    void UpdateReadOnly();
    /// Before a save over the document's own file that another program has changed meanwhile:
    /// false when the user keeps that file.
    bool MayOverwrite(const QString& path);

    QString path_;
    bool modified_ = false;
    CDialogs& dialogs_;
    QWidget* window_ = nullptr;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* settle_ = nullptr;  // a change is looked at once the writer is done
    QByteArray known_;          // digest of the file as last read or written; empty: none
    bool known_exists_ = false;
    bool read_only_ = false;
};

#pragma once

// The document: one task file held as a tree of tasks. It owns the root task, makes a fresh
// tree for New, reads one for Open, writes it for Save and destroys it at close. A tree is only
// replaced once its successor is whole, so a failed open keeps what is shown.

#include <QObject>
#include <QString>

#include "tasks/upd_task.h"

class QWidget;

class CDravelDoc : public QObject {
    Q_OBJECT
public:
    explicit CDravelDoc(QObject* parent = nullptr);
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
    /// The window that owns the document's message boxes.
    void SetWindow(QWidget* window) { window_ = window; }

signals:
    /// A new tree is in place (new or open); the old one is destroyed right after.
    void TreeReplaced();
    /// The tree is about to be destroyed at close.
    void TreeClosing();
    /// The title or the modified mark changed.
    void TitleChanged();
    /// A file was opened or saved (for the recent-file list).
    void FileUsed(const QString& path);

private:
    void ReplaceTree(TaskPtr fresh, const QString& path);
    void Report(const QString& text) const;

    QString path_;
    bool modified_ = false;
    QWidget* window_ = nullptr;
};

#pragma once

// The folder picker of the panes' "..." buttons: a tree of the file system's folders, the title
// "Current Selection" above it and a status line with the highlighted folder's path, shortened
// to fit. OK is offered only while a folder of the file system is highlighted.
//
// The picker is a non-modal child of the window it is opened for: it stays above it while the
// editor stays usable. Start() opens it without blocking and reports the result when it closes;
// Browse() waits for the answer (without making the picker modal) for callers that want it at
// once. OK returns only a folder the user chose: the initial folder (pre-selected) or one the
// user highlighted; a folder the picker merely opens at (ShowFolder) is not chosen.

#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "ui/dialogs.h"

class QDialog;
class QDialogButtonBox;
class QFileSystemModel;
class QLabel;
class QWidget;
class CFolderTree;

class CFolderDialog {
public:
    enum Result { kOk = 1, kCancel = 2 };
    /// The flag that gives the picker its status line; always added to the caller's flags.
    static constexpr std::uint32_t kStatusTextFlag = 0x0004;
    /// The most bytes of a path the status line shows before "...".
    static constexpr std::size_t kStatusMaxBytes = 35;

    explicit CFolderDialog(const char* initial_folder = nullptr, std::uint32_t flags = 0,
                           QWidget* parent = nullptr);
    virtual ~CFolderDialog();
    CFolderDialog(const CFolderDialog&) = delete;
    CFolderDialog& operator=(const CFolderDialog&) = delete;

    /// Shows the picker and waits until it closes: kOk or kCancel.
    virtual int Browse();
    /// Shows the picker and returns at once; `done` runs with kOk or kCancel when it closes.
    /// The object must live until then.
    void Start(std::function<void(int result)> done);
    /// Where the picker opens when it has no initial folder: the folder is shown and highlighted
    /// but not chosen, so OK waits until the user picks a folder.
    void ShowFolder(const std::string& folder) { shown_folder_ = folder; }
    /// The picker's title names the field it fills ("Destination folder").
    void SetField(const QString& field) { field_ = field; }
    /// Brings an open picker to the front.
    void Raise();
    /// Closes an open picker as cancelled.
    void Close();

    /// The chosen folder in narrow text; meaningful after a result of kOk.
    std::string SelectedFolder() const { return folder_path; }
    std::uint32_t Flags() const { return flags_; }
    bool IsOpen() const;
    /// The picker's window while it is open (tests drive it); nullptr otherwise.
    QDialog* Window() const;

    /// A text longer than 35 bytes becomes its first 35 bytes and "..."; shorter texts stay.
    /// Where narrow text is UTF-8 the cut moves back to the start of a character.
    static std::string ShortenForStatus(const std::string& text);

protected:
    virtual void OnBrowseInitialized();
    virtual void OnBrowseSelChanged(const QModelIndex& item);

private:
    void BuildWindow();
    void ReleaseWindow();
    void Finish(int qt_result);
    bool IsFileSystemFolder(const QModelIndex& item) const;
    void SetStatusText(const std::string& text);

    void ShowAt(const std::string& folder);

    std::string initial_folder;
    std::string folder_path;
    std::uint32_t flags_;
    QPointer<QWidget> parent_;
    std::string shown_folder_;
    QString field_;
    // True once the highlighted folder is one the user chose (or the initial folder).
    bool chosen_ = false;
    // The user has moved in the tree: the picker no longer scrolls by itself.
    bool chosen_by_user_ = false;

    // Owned; a QPointer, since the parent window deletes its children when it goes first.
    QPointer<QDialog> picker_window;
    QFileSystemModel* model_ = nullptr;
    CFolderTree* tree_ = nullptr;
    QLabel* status_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    std::function<void(int)> done_;
    int result_ = kCancel;
};

// The pickers the editor's "..." buttons open: each lives until it closes, one per field, and
// closing the main window closes those still open.

/// Opens a picker for `request` without blocking; `done` runs when it closes. A picker already
/// open for the request's key is raised instead, and `done` is dropped.
void ShowFolderPicker(const CDialogs::FolderRequest& request, CDialogs::FolderDone done);
/// Closes every open picker; their `done` hears cancel.
void CloseFolderPickers();

#pragma once

// Every modal interaction of the editor goes through this interface: message boxes, questions,
// the open and save dialogs, the add-task popup, the About box and the folder picker. The
// application is made with the Qt implementation and hands it to each window it makes; tests
// hand over scripted answers in its place, so no test waits on a real dialog.

#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

class CDialogs {
public:
    enum class Icon { None, Information, Warning, Stop };
    enum class Answer { Yes, No, Cancel };
    /// The answers for a file in use: try again (its programs were closed), move it to backup
    /// and go on, or stop the run.
    enum class InUseAnswer { Retry, Continue, Stop };

    /// One entry of a popup menu: the command it sends and its text.
    struct MenuItem {
        int command = 0;
        QString text;
    };

    /// What a folder picker is opened for.
    struct FolderRequest {
        /// The window the picker stays above (it does not block it).
        QWidget* parent = nullptr;
        /// The name of the field it fills, shown in its title ("Destination folder").
        QString field;
        /// The folder it opens at; it is shown, not chosen, unless `start_is_value`.
        QString start;
        /// `start` is the field's own folder: OK may hand it back as it is.
        bool start_is_value = false;
        /// The field itself: a second request with the same key raises the picker already open
        /// for it instead of opening another one.
        const void* key = nullptr;
    };

    using FolderDone = std::function<void(bool ok, const QString& folder)>;

    virtual ~CDialogs() = default;

    /// A message with one OK button, captioned "Dravel".
    virtual void Message(QWidget* parent, const QString& text, Icon icon) = 0;
    /// A message with a second, smaller text under the first one (how a run went in detail).
    virtual void MessageWithDetail(QWidget* parent, const QString& text, const QString& detail,
                                   Icon icon) {
        (void)detail;
        Message(parent, text, icon);
    }
    /// A question with Yes and No (and Cancel when `with_cancel`), captioned "Dravel". Enter
    /// gives `default_answer`: Yes, or No for a question whose Yes destroys something; Esc and
    /// the close box answer No, or Cancel where there is one. Every override repeats the default.
    virtual Answer Question(QWidget* parent, const QString& text, Icon icon, bool with_cancel,
                            Answer default_answer = Answer::Yes) = 0;
    /// The box for a destination in use: `text` names the file and the processes that hold
    /// it; Retry, Continue and Stop, captioned "Dravel". Retry is the default; Esc and the close
    /// box answer Stop, as does this default, for dialogs that show no box.
    virtual InUseAnswer InUse(QWidget* parent, const QString& text) {
        (void)parent;
        (void)text;
        return InUseAnswer::Stop;
    }
    /// The open-file dialog over all files; the chosen paths in native form, none on cancel.
    virtual QStringList OpenFiles(QWidget* parent, bool multiple) = 0;
    /// The save dialog over all files; the chosen path in native form, empty on cancel.
    virtual QString SaveFile(QWidget* parent, const QString& suggested) = 0;
    /// A popup menu of `items` with its top-left corner at a screen position; the chosen
    /// command, 0 when none was chosen.
    virtual int AddTaskMenu(QWidget* parent, const QPoint& global_pos,
                            const QList<MenuItem>& items) = 0;
    /// The modal About box.
    virtual void About(QWidget* parent) = 0;
    /// The program's manual in a window of its own (it does not block).
    virtual void ShowManual(QWidget* parent) { (void)parent; }
    /// Starts the folder picker without blocking; `done` runs when it closes, with true and the
    /// folder for OK, false for cancel. A request for a field whose picker is open raises that
    /// picker, and its `done` is never called.
    virtual void BrowseFolder(const FolderRequest& request, FolderDone done) = 0;
    /// Closes every open folder picker (the main window closes).
    virtual void CloseFolderPicker() {}
    /// Shows a folder in the desktop's file manager (it opens beside the editor); false when no
    /// file manager could be asked to.
    virtual bool OpenFolder(const QString& folder) = 0;
};

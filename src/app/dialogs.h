#pragma once

// Every modal interaction of the editor goes through this interface: message boxes, questions,
// the open and save dialogs, the add-task popup, the About box and the folder picker. The
// application uses the Qt implementation; tests put scripted answers in its place, so no test
// waits on a real dialog.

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

    /// One entry of a popup menu: the command it sends and its text.
    struct MenuItem {
        int command = 0;
        QString text;
    };

    using FolderDone = std::function<void(bool ok, const QString& folder)>;

    virtual ~CDialogs() = default;

    /// A message with one OK button, captioned "Dravel".
    virtual void Message(QWidget* parent, const QString& text, Icon icon) = 0;
    /// A question with Yes and No (and Cancel when `with_cancel`), captioned "Dravel". Yes is the
    /// default; Esc and the close box answer No, or Cancel where there is one.
    virtual Answer Question(QWidget* parent, const QString& text, Icon icon, bool with_cancel) = 0;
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
    /// Starts the folder picker without blocking, with no owner; `done` runs when it closes,
    /// with true and the folder for OK, false for cancel.
    virtual void BrowseFolder(FolderDone done) = 0;
    /// Closes an open folder picker (the main window closes).
    virtual void CloseFolderPicker() {}
};

/// The dialogs in force: the Qt ones unless a test installed its own.
CDialogs& dialogs();
/// Installs `replacement` (nullptr puts the Qt dialogs back); gives the previous one.
CDialogs* set_dialogs(CDialogs* replacement);
/// The Qt implementation.
CDialogs* qt_dialogs();

// The folder picker itself lives with the panes (src/panes/folderdialog); the Qt dialogs start
// and close it through these two functions.

/// Opens a picker without an owner and without blocking; `done` runs when it closes.
void ShowFolderPicker(CDialogs::FolderDone done);
/// Closes every open picker; their `done` hears cancel.
void CloseFolderPickers();

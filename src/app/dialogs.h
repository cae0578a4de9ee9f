#pragma once

// Every modal interaction of the editor goes through this interface: message boxes, questions,
// the open and save dialogs, the add-task popup and the folder picker. The application uses the
// Qt implementation; tests put scripted answers in its place, so no test waits on a real dialog.

#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

class CDialogs {
public:
    enum class Icon { None, Information, Warning, Stop };
    enum class Answer { Yes, No, Cancel };

    virtual ~CDialogs() = default;

    /// A message with one OK button, captioned "Dravel".
    virtual void Message(QWidget* parent, const QString& text, Icon icon) = 0;
    /// A question with Yes and No (and Cancel when `with_cancel`), captioned "Dravel". Esc and
    /// the close box answer No, or Cancel where there is one.
    virtual Answer Question(QWidget* parent, const QString& text, Icon icon,
                            bool with_cancel) = 0;
    /// The open-file dialog over all files; the chosen paths in native form, none on cancel.
    virtual QStringList OpenFiles(QWidget* parent, bool multiple) = 0;
    /// The save dialog over all files; the chosen path, empty on cancel.
    virtual QString SaveFile(QWidget* parent, const QString& suggested) = 0;
    /// The add-task popup at a screen position; the chosen command id, 0 when none.
    virtual int AddTaskMenu(QWidget* parent, const QPoint& global_pos) = 0;
    /// Starts the folder picker without blocking; `done` runs when it closes, with true and the
    /// folder for OK, false for cancel.
    virtual void BrowseFolder(std::function<void(bool ok, const QString& folder)> done) = 0;
    /// Closes an open folder picker (the main window closes).
    virtual void CloseFolderPicker() {}
};

/// The dialogs in force: the Qt ones unless a test installed its own.
CDialogs& dialogs();
/// Installs `replacement` (nullptr puts the Qt dialogs back); gives the previous one.
CDialogs* set_dialogs(CDialogs* replacement);

#pragma once

// The dialogs of the editor with preset answers, for tests. Handed to the application (or to a
// document, view or pane made on its own) in place of the Qt dialogs, it answers each kind of
// dialog from its own queue ("the next question answers No", "the next open-file dialog returns
// these paths") and records everything that was asked. An answer may carry an action that runs
// before it is given, so a test can change the tree while a dialog is "open".

#include <QPoint>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "ui/dialogs.h"

class ScriptedDialogs : public CDialogs {
public:
    using Action = std::function<void()>;

    enum class Kind {
        Message,
        Question,
        OpenFiles,
        SaveFile,
        AddTaskMenu,
        About,
        BrowseFolder,
        OpenFolder,
        InUse,
        Manual
    };

    /// One dialog that was asked for.
    struct Asked {
        Kind kind = Kind::Message;
        QString text;                         // message and question text, suggested save name
        QString detail;                       // the detail under a message's text
        Answer default_answer = Answer::Yes;  // what Enter gives in a question
        Icon icon = Icon::None;
        bool with_cancel = false;
        bool multiple = false;
        QList<MenuItem> menu;
        QPoint position;           // AddTaskMenu: where its top-left corner was asked for
        bool wait_cursor = false;  // the wait (or busy) cursor was on while it was asked
        bool scripted = true;      // false: no answer was queued, the safe default was given
        bool gui_thread = true;    // asked on the thread of the application's windows
        FolderRequest folder;      // BrowseFolder: what the picker was opened for
    };

    ScriptedDialogs();
    ~ScriptedDialogs() override;
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    // Queued answers, used in order per kind.
    void AnswerQuestion(Answer answer, Action before = {});
    /// The answer of the next box for a file in use (unscripted: Stop, as Esc).
    void AnswerInUse(InUseAnswer answer, Action before = {});
    void AnswerOpenFiles(const QStringList& paths, Action before = {});
    void AnswerSaveFile(const QString& path, Action before = {});
    /// The command chosen in the next popup menu (0: closed without a choice).
    void AnswerMenu(int command, Action before = {});
    /// The next folder picker closes with this answer on the next turn of the event loop; the
    /// action runs just before its answer is delivered.
    void AnswerFolder(bool ok, const QString& folder, Action before = {});
    /// Whether the next request to show a folder in the file manager succeeds (default: yes).
    void AnswerOpenFolder(bool opened) { open_folder_result_ = opened; }
    /// Runs `action` when the next message is shown (messages need no answer).
    void OnMessage(Action action);

    const std::vector<Asked>& asked() const { return asked_; }
    /// The entries of one kind, in order.
    std::vector<Asked> asked(Kind kind) const;
    /// The texts of every message shown, in order.
    QStringList messages() const;
    QStringList questions() const;
    /// Dialogs asked without a queued answer (questions, file dialogs, menus, pickers).
    int unscripted() const;
    /// True when every queued answer was used (and every folder answer delivered).
    bool AllAnswersUsed() const;
    /// Folder pickers that were started without a queued answer and are still open (one per
    /// field: a second request for an open field raises it, as the real pickers do).
    int OpenFolderPickers() const { return static_cast<int>(open_pickers_.size()); }
    /// Closes the pickers left open with this answer.
    void FinishFolderPickers(bool ok, const QString& folder);
    void clear() { asked_.clear(); }

    void Message(QWidget* parent, const QString& text, Icon icon) override;
    void MessageWithDetail(QWidget* parent, const QString& text, const QString& detail,
                           Icon icon) override;
    Answer Question(QWidget* parent, const QString& text, Icon icon, bool with_cancel,
                    Answer default_answer = Answer::Yes) override;
    InUseAnswer InUse(QWidget* parent, const QString& text) override;
    QStringList OpenFiles(QWidget* parent, bool multiple) override;
    QString SaveFile(QWidget* parent, const QString& suggested) override;
    int AddTaskMenu(QWidget* parent, const QPoint& global_pos,
                    const QList<MenuItem>& items) override;
    void About(QWidget* parent) override;
    void ShowManual(QWidget* parent) override;
    void BrowseFolder(const FolderRequest& request, FolderDone done) override;
    void CloseFolderPicker() override;
    bool OpenFolder(const QString& folder) override;

private:
    template <typename T>
    struct Scripted {
        T value;
        Action before;
    };
    struct Folder {
        bool ok;
        QString folder;
    };

    Asked& Record(Kind kind, const QString& text = {});
    template <typename T>
    bool Take(std::deque<Scripted<T>>& queue, T& value);

    std::vector<Asked> asked_;
    std::deque<Scripted<Answer>> questions_;
    std::deque<Scripted<InUseAnswer>> in_use_;
    std::deque<Scripted<QStringList>> open_files_;
    std::deque<Scripted<QString>> save_files_;
    std::deque<Scripted<int>> menus_;
    std::deque<Scripted<Folder>> folders_;
    std::deque<Action> message_actions_;
    struct OpenPicker {
        const void* key;
        FolderDone done;
    };
    std::vector<OpenPicker> open_pickers_;
    int delivering_ = 0;  // folder answers on their way
    bool open_folder_result_ = true;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

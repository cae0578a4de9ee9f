/*
 * Stands in for the editor's dialogs in tests, with preset answers kept in one queue per kind. A
 * call that needs an answer first records itself in asked_, then takes the front of its queue;
 * when the queue is empty it gives a fixed fallback and marks its entry as not scripted. Folder
 * pickers answer through a callback instead: a queued answer is delivered by a timer from the
 * event loop, while a picker without one waits in open_pickers_ until FinishFolderPickers closes
 * it.
 */
#include "support/qt/scripted_dialogs.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

ScriptedDialogs::ScriptedDialogs() = default;

ScriptedDialogs::~ScriptedDialogs() = default;

void ScriptedDialogs::AnswerQuestion(Answer answer, Action before) {
    questions_.push_back({answer, std::move(before)});
}

void ScriptedDialogs::AnswerInUse(InUseAnswer answer, Action before) {
    in_use_.push_back({answer, std::move(before)});
}

void ScriptedDialogs::AnswerOpenFiles(const QStringList& paths, Action before) {
    open_files_.push_back({paths, std::move(before)});
}

void ScriptedDialogs::AnswerSaveFile(const QString& path, Action before) {
    save_files_.push_back({path, std::move(before)});
}

void ScriptedDialogs::AnswerMenu(int command, Action before) {
    menus_.push_back({command, std::move(before)});
}

void ScriptedDialogs::AnswerFolder(bool ok, const QString& folder, Action before) {
    folders_.push_back({Folder{ok, folder}, std::move(before)});
}

// An empty action still uses up its turn: the message that pops it runs nothing. So a test can let
// the first message pass and act on the second.
void ScriptedDialogs::OnMessage(Action action) {
    message_actions_.push_back(std::move(action));
}

std::vector<ScriptedDialogs::Asked> ScriptedDialogs::asked(Kind kind) const {
    std::vector<Asked> result;
    for (const Asked& entry : asked_)
        if (entry.kind == kind)
            result.push_back(entry);
    return result;
}

QStringList ScriptedDialogs::messages() const {
    QStringList result;
    for (const Asked& entry : asked(Kind::Message))
        result << entry.text;
    return result;
}

QStringList ScriptedDialogs::questions() const {
    QStringList result;
    for (const Asked& entry : asked(Kind::Question))
        result << entry.text;
    return result;
}

// Messages, About, the manual and OpenFolder keep scripted at true, so they never count here. Nor
// does a repeated request for a folder picker that is already open.
int ScriptedDialogs::unscripted() const {
    int count = 0;
    for (const Asked& entry : asked_)
        count += entry.scripted ? 0 : 1;
    return count;
}

// The queue of folders alone is not enough: after one AnswerFolder and one BrowseFolder, folders_
// is empty, but delivering_ stays 1 until the timer has delivered the answer.
bool ScriptedDialogs::AllAnswersUsed() const {
    return questions_.empty() && in_use_.empty() && open_files_.empty() && save_files_.empty() &&
           menus_.empty() && folders_.empty() && message_actions_.empty() && delivering_ == 0;
}

// The returned reference points into asked_, so the next Record or a clear() can invalidate it.
// Callers fill in their fields before any scripted action runs, since an action may open further
// dialogs.
ScriptedDialogs::Asked& ScriptedDialogs::Record(Kind kind, const QString& text) {
    Asked entry;
    entry.kind = kind;
    entry.text = text;
    const QCursor* cursor = QApplication::overrideCursor();
    entry.wait_cursor =
        cursor && (cursor->shape() == Qt::WaitCursor || cursor->shape() == Qt::BusyCursor);
    entry.gui_thread = QThread::currentThread() == QCoreApplication::instance()->thread();
    asked_.push_back(entry);
    return asked_.back();
}

// On an empty queue it returns false and leaves value alone, so the fallback that the caller put
// there becomes the answer.
template <typename T>
bool ScriptedDialogs::Take(std::deque<Scripted<T>>& queue, T& value) {
    if (queue.empty())
        return false;
    // The entry leaves the queue before its action runs. If the first of two queued questions has
    // an action that asks another question, that inner one gets the second answer, and the outer
    // one still returns the first.
    Scripted<T> next = std::move(queue.front());
    queue.pop_front();
    if (next.before)
        next.before();
    value = std::move(next.value);
    return true;
}

void ScriptedDialogs::Message(QWidget* parent, const QString& text, Icon icon) {
    MessageWithDetail(parent, text, QString(), icon);
}

void ScriptedDialogs::MessageWithDetail(QWidget*, const QString& text, const QString& detail,
                                        Icon icon) {
    Asked& entry = Record(Kind::Message, text);
    entry.icon = icon;
    entry.detail = detail;
    if (message_actions_.empty())
        return;
    // Popped before it runs, so a message shown by the action takes the next action in the queue
    // rather than starting this one again.
    Action action = std::move(message_actions_.front());
    message_actions_.pop_front();
    if (action)
        action();
}

CDialogs::Answer ScriptedDialogs::Question(QWidget*, const QString& text, Icon icon,
                                           bool with_cancel, Answer default_answer) {
    Asked& entry = Record(Kind::Question, text);
    entry.icon = icon;
    entry.default_answer = default_answer;
    entry.with_cancel = with_cancel;
    // Unasked questions get the answer of Esc: the safe side.
    Answer answer = with_cancel ? Answer::Cancel : Answer::No;
    // Used only when Take found no answer. No action has run in that case, so the index still
    // names the entry recorded above.
    const size_t index = asked_.size() - 1;
    if (!Take(questions_, answer))
        asked_[index].scripted = false;
    return answer;
}

CDialogs::InUseAnswer ScriptedDialogs::InUse(QWidget*, const QString& text) {
    Record(Kind::InUse, text);
    InUseAnswer answer = InUseAnswer::Stop;
    const size_t index = asked_.size() - 1;
    if (!Take(in_use_, answer))
        asked_[index].scripted = false;
    return answer;
}

QStringList ScriptedDialogs::OpenFiles(QWidget*, bool multiple) {
    Record(Kind::OpenFiles).multiple = multiple;
    const size_t index = asked_.size() - 1;
    QStringList paths;
    if (!Take(open_files_, paths))
        asked_[index].scripted = false;
    return paths;
}

QString ScriptedDialogs::SaveFile(QWidget*, const QString& suggested) {
    Record(Kind::SaveFile, suggested);
    const size_t index = asked_.size() - 1;
    QString path;
    if (!Take(save_files_, path))
        asked_[index].scripted = false;
    return path;
}

int ScriptedDialogs::AddTaskMenu(QWidget*, const QPoint& global_pos, const QList<MenuItem>& items) {
    Asked& entry = Record(Kind::AddTaskMenu);
    entry.menu = items;
    entry.position = global_pos;
    const size_t index = asked_.size() - 1;
    int command = 0;
    if (!Take(menus_, command))
        asked_[index].scripted = false;
    return command;
}

void ScriptedDialogs::About(QWidget*) {
    Record(Kind::About);
}

void ScriptedDialogs::ShowManual(QWidget*) {
    Record(Kind::Manual);
}

void ScriptedDialogs::BrowseFolder(const FolderRequest& request, FolderDone done) {
    Record(Kind::BrowseFolder, request.field).folder = request;
    // A repeated request for an open picker is recorded, but its callback is dropped and no queued
    // answer is spent. A null key skips this check, so each such request is handled as a new
    // picker.
    if (request.key != nullptr) {
        for (const OpenPicker& open : open_pickers_)
            if (open.key == request.key)
                return;  // raised, not opened again
    }
    if (folders_.empty()) {
        asked_.back().scripted = false;
        open_pickers_.push_back({request.key, std::move(done)});
        return;
    }
    Scripted<Folder> next = std::move(folders_.front());
    folders_.pop_front();
    ++delivering_;
    // The timer is not tied to this object's lifetime and can fire after it is gone. The weak
    // pointer expires together with alive_, so the callback can tell before it touches any member.
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, [this, alive, next = std::move(next), done = std::move(done)] {
        // A test that ended before the answer came has nothing left to answer.
        if (alive.expired())
            return;
        if (next.before)
            next.before();
        done(next.value.ok, next.value.folder);
        --delivering_;
    });
}

void ScriptedDialogs::FinishFolderPickers(bool ok, const QString& folder) {
    // Swapped out first, because a callback may start another picker. That one lands in the now
    // empty open_pickers_ and stays open, and the loop's own vector does not change under it.
    std::vector<OpenPicker> pickers;
    pickers.swap(open_pickers_);
    for (OpenPicker& open : pickers)
        open.done(ok, folder);
}

// Closes every picker still waiting, as cancelled. An answer already handed to the timer is not
// held back by this.
void ScriptedDialogs::CloseFolderPicker() {
    FinishFolderPickers(false, QString());
}

// The result is a setting, not a queue: it holds for all later calls until AnswerOpenFolder
// changes it.
bool ScriptedDialogs::OpenFolder(const QString& folder) {
    Record(Kind::OpenFolder, folder);
    return open_folder_result_;
}

/*
 * Turns each edit of the task tree into an undo step that the view carries out in both directions.
 * The steps come in two sorts: those built on DoneCommand record a change that was already made,
 * while an add, a remove and a move make their change in their first redo, when they are pushed.
 * The steps point to tasks by plain pointers, and a task taken out of the tree is held by the step
 * that took it, so the same object comes back and the pointers of other steps still fit. Each undo
 * or redo counts on the tree standing as the neighbouring step left it, so steps run only in stack
 * order.
 */
#include "editor/edit_commands.h"

#include <QUndoCommand>

#include "editor/dravelview.h"
#include "ui/narrow_text.h"

// Texts and lists go into two separate vectors, each in the order of the kind's field table. A
// kind with the fields text, list, text gives texts[0], lists[0], texts[1].
TaskValues TaskValues::Of(CTask& task) {
    TaskValues values;
    for (const TaskField& field : task_fields(task.get_kind())) {
        if (field.form == TaskField::Form::text)
            values.texts.push_back(field.text(task));
        else
            values.lists.push_back(field.list(task));
    }
    return values;
}

// Walks the field table in the same order as Of, with one counter for each vector, so the values
// must come from a task of the same kind. When there are fewer values than fields, the remaining
// fields keep what they hold.
void TaskValues::ApplyTo(CTask& task) const {
    std::size_t text = 0;
    std::size_t list = 0;
    for (const TaskField& field : task_fields(task.get_kind())) {
        if (field.form == TaskField::Form::text) {
            if (text < texts.size())
                field.text(task) = texts[text++];
        } else if (list < lists.size()) {
            field.list(task) = lists[list++];
        }
    }
}

// Walks the branch with its own stack instead of recursion, the branch's top task first.
BranchFlags FlagsOf(CTask& branch) {
    BranchFlags flags;
    std::vector<CTask*> pending{&branch};
    while (!pending.empty()) {
        CTask* task = pending.back();
        pending.pop_back();
        flags.emplace_back(task, task->is_enabled());
        const std::vector<TaskPtr>& subs = task->sub_tasks();
        // Pushed in reverse so that the first sub-task is popped first. For A with the sub-tasks B
        // and C, and D below B, the result is A, B, D, C. A parent must come before its sub-tasks
        // because writing its flag back also overwrites theirs.
        for (auto it = subs.rbegin(); it != subs.rend(); ++it)
            pending.push_back(it->get());
    }
    return flags;
}

// The pointers own nothing; they only record who stood where.
std::vector<CTask*> OrderOf(const CTask& parent) {
    std::vector<CTask*> order;
    order.reserve(parent.sub_tasks().size());
    for (const TaskPtr& sub : parent.sub_tasks())
        order.push_back(sub.get());
    return order;
}

namespace edit_commands {
namespace {

// The stack offers two steps for merging only when their ids are equal and not -1, the default
// that the other commands keep. The casts in mergeWith rely on no two classes sharing an id.
enum Id { kValues = 1, kRename = 2 };

// A command whose change was made before it was pushed: its first redo has nothing to do.
class DoneCommand : public QUndoCommand {
public:
    explicit DoneCommand(const QString& text) { setText(text); }
    // Pushing a command calls its redo at once, and that call is the one swallowed here. A command
    // that is then merged into the one before it has used up only its own first call.
    void redo() override {
        if (first_) {
            first_ = false;
            return;
        }
        Redo();
    }

protected:
    virtual void Redo() = 0;

private:
    bool first_ = true;
};

// The task changes hands: held_ owns it before the first redo and after each undo, and is null
// while the task is in the tree.
class AddCommand : public QUndoCommand {
public:
    AddCommand(CDravelView& view, CTask* parent, std::size_t index, TaskPtr task,
               const QString& text, bool select)
        : view_(view), parent_(parent), index_(index), held_(std::move(task)), select_(select) {
        setText(text);
    }
    // Runs before held_ itself is destroyed, so the view can still walk the branch while it drops
    // its references. The view must therefore still be there when its commands are deleted.
    ~AddCommand() override {
        if (held_ != nullptr)
            view_.ForgetTasks(*held_);  // undone: the log may still refer to the task
    }
    void redo() override {
        task_ = view_.PutTask(parent_, index_, std::move(held_), item_index_, select_);
        // Later redos put it back where it was, and select it.
        select_ = true;
    }
    // Overwrites the place asked for with the place where the task really stood, so the -1 (last)
    // of the first redo becomes a real item index for the next one.
    void undo() override { held_ = view_.TakeTask(task_, &index_, &item_index_); }

private:
    CDravelView& view_;
    CTask* parent_;
    std::size_t index_;
    int item_index_ = -1;
    TaskPtr held_;
    CTask* task_ = nullptr;
    bool select_;
};

class RemoveCommand : public QUndoCommand {
public:
    // The parent is read here, while the task is still in the tree, because undo needs it after
    // the task was taken out.
    RemoveCommand(CDravelView& view, CTask* task, const QString& text)
        : view_(view), parent_(task->get_parent()), task_(task) {
        setText(text);
    }
    ~RemoveCommand() override {
        if (held_ != nullptr)
            view_.ForgetTasks(*held_);
    }
    // The removal itself happens here, on the push, and fills in the two places that undo puts the
    // branch back to.
    void redo() override { held_ = view_.TakeTask(task_, &index_, &item_index_); }
    void undo() override { view_.PutTask(parent_, index_, std::move(held_), item_index_, true); }

private:
    CDravelView& view_;
    CTask* parent_;
    CTask* task_;
    std::size_t index_ = 0;
    int item_index_ = -1;
    TaskPtr held_;
};

class ValuesCommand : public DoneCommand {
public:
    ValuesCommand(CDravelView& view, CTask* task, TaskValues before, TaskValues after)
        : DoneCommand(QStringLiteral("Edit %1").arg(FromNarrow(task->get_name()))),
          view_(view),
          task_(task),
          before_(std::move(before)),
          after_(std::move(after)) {}
    int id() const override { return kValues; }
    // Takes over only the newer step's after_ and keeps its own before_: edits from a to b and
    // from b to c become one step from a to c. An edit of another task stays a step of its own.
    bool mergeWith(const QUndoCommand* other) override {
        const auto* next = static_cast<const ValuesCommand*>(other);
        if (next->task_ != task_)
            return false;
        after_ = next->after_;
        return true;
    }
    void undo() override { view_.SetTaskValues(task_, before_); }

protected:
    void Redo() override { view_.SetTaskValues(task_, after_); }

private:
    CDravelView& view_;
    CTask* task_;
    TaskValues before_;
    TaskValues after_;
};

class RenameCommand : public DoneCommand {
public:
    // The label uses the old name, since the task already carries the new one. The base class is
    // initialised first, so `before` is read for the label before it is moved into before_.
    RenameCommand(CDravelView& view, CTask* task, std::string before, std::string after)
        : DoneCommand(QStringLiteral("Rename %1").arg(FromNarrow(before))),
          view_(view),
          task_(task),
          before_(std::move(before)),
          after_(std::move(after)) {}
    int id() const override { return kRename; }
    bool mergeWith(const QUndoCommand* other) override {
        const auto* next = static_cast<const RenameCommand*>(other);
        if (next->task_ != task_)
            return false;
        // Typing "Copy1" and then "Copy12" over "Copy" leaves one step, and its undo goes straight
        // back to "Copy".
        after_ = next->after_;
        return true;
    }
    void undo() override { view_.SetTaskName(task_, before_); }

protected:
    void Redo() override { view_.SetTaskName(task_, after_); }

private:
    CDravelView& view_;
    CTask* task_;
    std::string before_;
    std::string after_;
};

class EnableCommand : public DoneCommand {
public:
    EnableCommand(CDravelView& view, CTask* task, BranchFlags before, bool checked)
        : DoneCommand(checked ? QStringLiteral("Switch on %1").arg(FromNarrow(task->get_name()))
                              : QStringLiteral("Switch off %1").arg(FromNarrow(task->get_name()))),
          view_(view),
          task_(task),
          before_(std::move(before)),
          checked_(checked) {}
    // Needs the flag of every task in the branch, because the box set them all alike. With P off,
    // A on and B off before, switching P on sets all three; undo writes P off, which also reaches
    // A and B, then A on, then B off.
    void undo() override { view_.SetTaskFlags(task_, before_); }

protected:
    // One pair is enough, as the flag set on the task reaches the whole branch below it.
    void Redo() override { view_.SetTaskFlags(task_, {{task_, checked_}}); }

private:
    CDravelView& view_;
    CTask* task_;
    BranchFlags before_;
    bool checked_;
};

class PriorityCommand : public DoneCommand {
public:
    // The sibling order is kept beside the number because siblings may share a priority, and the
    // number alone would not tell which of them stood first.
    PriorityCommand(CDravelView& view, CTask* task, std::uint32_t before,
                    std::vector<CTask*> order_before, std::uint32_t after,
                    std::vector<CTask*> order_after)
        : DoneCommand(QStringLiteral("Move %1").arg(FromNarrow(task->get_name()))),
          view_(view),
          task_(task),
          before_(before),
          after_(after),
          order_before_(std::move(order_before)),
          order_after_(std::move(order_after)) {}
    void undo() override { view_.SetTaskPriority(task_, before_, order_before_); }

protected:
    void Redo() override { view_.SetTaskPriority(task_, after_, order_after_); }

private:
    CDravelView& view_;
    CTask* task_;
    std::uint32_t before_;
    std::uint32_t after_;
    std::vector<CTask*> order_before_;
    std::vector<CTask*> order_after_;
};

class MoveCommand : public QUndoCommand {
public:
    // Must be built before anything moves: the old parent and the old priority are read from the
    // task here.
    MoveCommand(CDravelView& view, CTask* task, CTask* parent, CTask* after, std::uint32_t priority)
        : view_(view),
          task_(task),
          old_parent_(task->get_parent()),
          old_priority_(task->priority),
          parent_(parent),
          after_(after),
          priority_(priority) {
        setText(QStringLiteral("Move %1").arg(FromNarrow(task->get_name())));
    }
    // The task is taken out first and the target place worked out afterwards. Moving T after B in
    // the list A, T, B leaves A, B; B is then at 1 and T goes to 2. Counted beforehand, the index
    // would be 3, past the end. `after_` must be a sub-task of parent_ other than the task itself.
    void redo() override {
        TaskPtr held = view_.TakeTask(task_, &old_index_, &old_item_index_);
        held->priority = priority_;
        // Where `after` stands once the task is out of the list.
        const std::size_t index = after_ != nullptr ? parent_->index_of_sub_task(after_) + 1 : 0;
        const int item_index = after_ != nullptr ? view_.ItemIndexOf(after_) + 1 : 0;
        // ItemIndexOf gives -1 for a sibling without an item, which the + 1 turns into 0. That
        // would mean first, so it is turned back into -1, last; a real 0 comes only from a null
        // `after_`.
        view_.PutTask(parent_, index, std::move(held),
                      after_ != nullptr && item_index == 0 ? -1 : item_index, true);
    }
    // The place the task is taken from is not kept, since redo works it out again from `after_`.
    // The old priority is set before the task is put back, so it is inserted with the number it
    // had there.
    void undo() override {
        std::size_t index = 0;
        int item_index = -1;
        TaskPtr held = view_.TakeTask(task_, &index, &item_index);
        held->priority = old_priority_;
        view_.PutTask(old_parent_, old_index_, std::move(held), old_item_index_, true);
    }

private:
    CDravelView& view_;
    CTask* task_;
    CTask* old_parent_;
    std::uint32_t old_priority_;
    std::size_t old_index_ = 0;
    int old_item_index_ = -1;
    CTask* parent_;
    CTask* after_;
    std::uint32_t priority_;
};

}  // namespace

// Nothing moves until the returned command is pushed; the caller owns it until then.
QUndoCommand* Move(CDravelView& view, CTask* task, CTask* parent, CTask* after,
                   std::uint32_t priority) {
    return new MoveCommand(view, task, parent, after, priority);
}

QUndoCommand* Add(CDravelView& view, CTask* parent, std::size_t index, TaskPtr task,
                  const QString& text, bool select) {
    return new AddCommand(view, parent, index, std::move(task), text, select);
}

QUndoCommand* Remove(CDravelView& view, CTask* task, const QString& text) {
    return new RemoveCommand(view, task, text);
}

// The new values must already be in the task: the first redo is skipped, so values not yet stored
// would not show until an undo and a redo.
QUndoCommand* Values(CDravelView& view, CTask* task, TaskValues before, TaskValues after) {
    return new ValuesCommand(view, task, std::move(before), std::move(after));
}

QUndoCommand* Rename(CDravelView& view, CTask* task, std::string before, std::string after) {
    return new RenameCommand(view, task, std::move(before), std::move(after));
}

QUndoCommand* Enable(CDravelView& view, CTask* task, BranchFlags before, bool checked) {
    return new EnableCommand(view, task, std::move(before), checked);
}

QUndoCommand* Priority(CDravelView& view, CTask* task, std::uint32_t before,
                       std::vector<CTask*> order_before, std::uint32_t after,
                       std::vector<CTask*> order_after) {
    return new PriorityCommand(view, task, before, std::move(order_before), after,
                               std::move(order_after));
}

}  // namespace edit_commands

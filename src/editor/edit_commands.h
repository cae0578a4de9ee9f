#pragma once

// The edits of the tree as undo commands. Each command holds what it needs to go both ways; a
// task it takes out of the tree (a remove, an add undone) is held by the command, so that every
// command of the stack refers to tasks that are alive. The view does the work (items, panes,
// selection); a command only says what to do.

#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "tasks/upd_task.h"

class CDravelView;
class QUndoCommand;

/// The stored values of a task's own kind (its texts and lists), as a save writes them.
struct TaskValues {
    std::vector<std::string> texts;
    std::vector<std::vector<std::string>> lists;

    static TaskValues Of(CTask& task);
    void ApplyTo(CTask& task) const;
    bool operator==(const TaskValues& other) const {
        return texts == other.texts && lists == other.lists;
    }
    bool operator!=(const TaskValues& other) const { return !(*this == other); }
};

/// The enabled flags of a branch, parents before their sub-tasks.
using BranchFlags = std::vector<std::pair<CTask*, bool>>;
BranchFlags FlagsOf(CTask& branch);

/// A sub-task list's order.
std::vector<CTask*> OrderOf(const CTask& parent);

namespace edit_commands {

/// Puts `task` under `parent` at `index` (its item at `item_index`, -1: last); `select` makes it
/// the selected task.
QUndoCommand* Add(CDravelView& view, CTask* parent, std::size_t index, TaskPtr task,
                  const QString& text, bool select);
/// Takes `task` with its branch out of the tree.
QUndoCommand* Remove(CDravelView& view, CTask* task, const QString& text);
/// A pane's edit of a task: its values before and after (already stored). Consecutive edits of
/// one task merge into one step.
QUndoCommand* Values(CDravelView& view, CTask* task, TaskValues before, TaskValues after);
/// A rename (already stored); consecutive keystrokes on one task merge.
QUndoCommand* Rename(CDravelView& view, CTask* task, std::string before, std::string after);
/// A check box: the branch's flags before, and the state it was set to (already set).
QUndoCommand* Enable(CDravelView& view, CTask* task, BranchFlags before, bool checked);
/// Move Up or MoveDown (already done): the priority and the parent's order before and after.
QUndoCommand* Priority(CDravelView& view, CTask* task, std::uint32_t before,
                       std::vector<CTask*> order_before, std::uint32_t after,
                       std::vector<CTask*> order_after);

/// Moves `task` with its branch under `parent`, right after `after` (nullptr: first), with
/// the priority `priority` there.
QUndoCommand* Move(CDravelView& view, CTask* task, CTask* parent, CTask* after,
                   std::uint32_t priority);

}  // namespace edit_commands

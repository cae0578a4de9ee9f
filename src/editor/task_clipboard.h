#pragma once

// A branch of tasks on the clipboard: the text of a task file whose "main" is the branch's top
// task, so that it can be pasted into another window, into a text editor and back.

#include <QString>

#include "tasks/upd_task.h"

class QMimeData;

/// The clipboard's own type for a branch; its text is the same task file.
extern const char* const kTaskMimeType;

/// The branch of `task` as task-file text; empty, with the reason in `error`, when a value of
/// it cannot be stored in a task file.
QByteArray TaskFileText(const CTask& task, QString* error);
/// The branch as clipboard data (the task file as text and as the branch's own type); nullptr,
/// with the reason in `error`, when it cannot be written.
QMimeData* TasksToMime(const CTask& task, QString* error);
/// The branch that clipboard data hold: its own type, else a text that is a task file; nothing,
/// with the reason in `error`, when they hold none.
TaskPtr TasksFromMime(const QMimeData* data, QString* error);

#pragma once

// Opening and saving a whole task file: the tree of the section "main".

#include <string>

#include "tasks/upd_task.h"

/// Reads the tree of `path`. Gives the root, or nothing with one message in `error` that names
/// the file and, where known, the section and the key; nothing of a broken file is kept.
TaskPtr open_task_file(const std::string& path, std::string& error);

/// Writes the tree to `path` atomically. False with the reason in `error`; the old file is then
/// left whole.
bool save_task_file(const CTask& root, const std::string& path, std::string& error);

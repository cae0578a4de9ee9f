#pragma once

// Putting one file in place: read-only destinations are made writable, and a destination that
// is in use (a running program's own file) is moved aside into a "backup" folder beside it
// before the copy is tried again. Every step is logged.

#include <string>

/// Copies `source` into `folder`; `dst_file_name` is the name the copy gets there. True when the
/// file is in place. The copy is retried at most kMaxCopyRetries times after a backup.
bool copy_file_with_backup(const std::string& source, const std::string& folder,
                           const std::string& dst_file_name);
/// Moves the existing file `path` to backup/NAME.EXT_oldN in its own folder, with the first free
/// N below kMaxBackupNames. True when it was moved.
bool make_backup_copy(const std::string& path);
/// True when `from` now bears the name `to`; a failure is logged in a WARNING block.
bool rename_with_warning(const std::string& from, const std::string& to);
/// False only when an existing read-only path cannot be made writable.
bool clear_read_only(const std::string& path);
/// True when a file or folder of that name exists.
bool path_exists(const std::string& path);

/// Copies every file below `source` to the same relative place below `target`, each through
/// copy_file_with_backup. Links to folders are not followed, and neither `target` nor a folder
/// made for it is walked, so a target inside the source is no endless copy.
void copy_folder_tree(const std::string& source, const std::string& target);

constexpr int kMaxCopyRetries = 3;
constexpr int kMaxBackupNames = 1000;

#include "exec/copy_routines.h"

#include "core/log.h"
#include "exec/file_op_engine.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "tasks/upd_task.h"

#include <vector>

bool copy_file_with_backup(const std::string& source, const std::string& folder,
                           const std::string& dst_file_name) {
    for (int retry = 0;; ++retry) {
        // One look at the folder spares making each folder on the way when it is there.
        platform::PathKind folder_kind = platform::platform().probe(folder).kind;
        if (folder_kind != platform::PathKind::folder)
            create_path_folders(dst_file_name);
        if (!clear_read_only(dst_file_name))
            return false;
        Msg("Copying...");
        CFileOpEngine& engine = file_op_engine();
        // The engine copies a file onto a file; here the destination is meant to be a folder,
        // and a file of that name must not be overwritten by a copy meant to go inside it.
        if (folder_kind == platform::PathKind::file) {
            engine.RecordError(folder + " is not a folder");
        } else if (engine.CopyPath(source, folder)) {
            Msg("Done.");
            return true;
        }
        Msg("Warning :%s", engine.ErrorText().c_str());
        // Only a destination in use is worth moving aside; and a source that stays locked
        // would make every retry fail the same way, so the retries are few.
        if (!engine.ErrorIsInUse() || retry == kMaxCopyRetries)
            return false;
        if (!make_backup_copy(dst_file_name))
            return false;
    }
}

bool make_backup_copy(const std::string& path) {
    Msg("Creating backup copy for %s", path.c_str());
    platform::PathParts parts = platform::split_path(path);
    std::string folder = parts.drive + parts.dir + "backup" + platform::kSeparator;
    for (int number = 0; number < kMaxBackupNames; ++number) {
        std::string new_file_name =
            concat_strings(folder, parts.file_name, parts.ext, "_old", std::to_string(number));
        if (path_exists(new_file_name))
            continue;
        create_path_folders(new_file_name);
        if (rename_with_warning(path, new_file_name))
            return true;
        // The file to move is gone, or the backup folder could not be made: another number
        // cannot help.
        if (file_op_engine().ErrorIsNotFound())
            return false;
    }
    return false;
}

bool rename_with_warning(const std::string& from, const std::string& to) {
    clear_read_only(to);
    CFileOpEngine& engine = file_op_engine();
    if (engine.RenamePath(from, to)) {
        Msg("Done.");
        return true;
    }
    Msg("-----------------WARNING----------------------------");
    Msg("Cann't rename  file %s to %s.", from.c_str(), to.c_str());
    Msg("the error is: %s", engine.ErrorText().c_str());
    Msg("----------------------------------------------------");
    return false;
}

bool clear_read_only(const std::string& path) {
    platform::Platform& system = platform::platform();
    platform::PathInfo info = system.probe(path);
    // Only files and folders have their attributes changed; a device or a pipe is left alone
    // and refused by the copy itself.
    bool changeable =
        info.kind == platform::PathKind::file || info.kind == platform::PathKind::folder;
    if (!changeable || !info.read_only)
        return true;
    Msg("Warning: File %s has read-only attribute, trying to uncheck RO", path.c_str());
    if (!system.clear_read_only(path)) {
        // Recorded, so that the caller's ERROR block names this cause and no older one.
        file_op_engine().RecordError(system.last_error());
        Msg("Error: Cannot change file read-only attribute");
        return false;
    }
    Msg("Done.");
    return true;
}

bool path_exists(const std::string& path) {
    return platform::platform().probe(path).kind != platform::PathKind::missing;
}

namespace {

// The folders a folder copy must not walk: the target, and those of its parents that do not
// exist yet, since the copy makes them. They are compared as folders, not as texts, when the
// walk meets them, so "a/./b" and a folder reached through a link count too.
class WalkGuard {
public:
    explicit WalkGuard(const std::string& target) {
        avoid_.push_back(target);
        std::string folder = target;
        while (!path_exists(folder)) {
            std::size_t sep = folder.find_last_of("\\/");
            if (sep == std::string::npos || sep == 0)
                break;
            folder.erase(sep);
            if (!path_exists(folder))
                avoid_.push_back(folder);
        }
    }

    bool avoids(const std::string& folder) const {
        for (const std::string& avoided : avoid_) {
            if (platform::platform().same_entry(folder, avoided))
                return true;
        }
        return false;
    }

private:
    std::vector<std::string> avoid_;
};

void walk_folder(const std::string& source, const std::string& target, const WalkGuard& guard) {
    std::vector<platform::DirEntry> entries;
    if (!platform::platform().list_folder(source, entries))
        return;
    std::string source_prefix = source;
    append_backslash(source_prefix);
    std::string target_prefix = target;
    append_backslash(target_prefix);
    for (const platform::DirEntry& entry : entries) {
        std::string path = source_prefix + entry.name;
        if (entry.kind == platform::EntryKind::folder_link)
            continue;
        if (entry.kind == platform::EntryKind::folder) {
            if (!guard.avoids(path))
                walk_folder(path, target_prefix + entry.name, guard);
            continue;
        }
        platform::PathParts parts = platform::split_path(path);
        copy_file_with_backup(path, target, target_prefix + parts.file_name + parts.ext);
    }
}

}  // namespace

void copy_folder_tree(const std::string& source, const std::string& target) {
    WalkGuard guard(target);
    walk_folder(source, target, guard);
}

#pragma once

// Putting one file in place: read-only destinations are made writable, and a destination that
// is in use (a running program's own file) is moved aside into a "backup" folder beside it
// before the copy is tried again. Every step is an event of the run (and so a log line).

#include <memory>
#include <string>

#include "exec/in_use.h"
#include "exec/run_context.h"
#include "platform/holders.h"

namespace exec {

class FileCopier;

/// What was seen of a copy's folder before its first try, by whoever prepared the copy.
struct FolderCheck {
    /// The folder was looked at, and made where it was missing; false: the try looks itself.
    bool done = false;
    /// What it was when looked at.
    platform::PathKind kind = platform::PathKind::missing;
    /// It was missing and was made just now for the files of a tree that go into it, by whoever
    /// prepared the copy: a name in it is free unless one of the run's own copies took it, so
    /// the copy does not look at its destination first.
    bool made = false;
};

/// How one try of a copy ended.
enum class CopyTry {
    done,
    failed,
    in_use,  // the destination is in use: it is to be moved to backup and the copy tried again
};

/// What one copy of a file knows across its tries: its way and what it found.
struct FileCopyState {
    /// The copy gets the name dst_file_name; otherwise it goes into the folder under its own.
    bool named = false;
    /// The source is given up to the copy (with `named`): its file may become the copy.
    bool give_source = false;
    /// A folder's listing showed the source as a file (it is copied without a look first).
    bool listed_file = false;
    /// The source is a symbolic link, copied as a link.
    bool as_link = false;
    /// The destination had the source's bytes and got its attributes and time, not a copy.
    std::shared_ptr<const AttributeChange> attributes;
    /// The destination as the first try found it.
    platform::PathInfo before;
    /// `before` was found by a try that is being made again (the first try, on another thread,
    /// found the system short of room): it stays as that try found it.
    bool before_known = false;
    /// The name the destination was moved to, when it was in use.
    std::string backup;
    /// Who held the destination when it was last found in use.
    std::shared_ptr<const HolderReport> holders;
    /// The copy has waited for the destination to be free once already.
    bool waited = false;
};

class CopyRoutines {
public:
    explicit CopyRoutines(const RunContext& context) : context_(context) {}

    /// Copies `source` into `folder`; `dst_file_name` is the name the copy gets there. True when
    /// the file is in place. The copy is retried at most kMaxCopyRetries times after a backup.
    /// Ends with a copy_finished event that tells how (unless the run was asked to stop).
    bool copy_file_with_backup(const std::string& source, const std::string& folder,
                               const std::string& dst_file_name);
    /// The same for one file that gets the name `dst_file_name`, whatever its own name is.
    bool copy_file_to(const std::string& source, const std::string& dst_file_name);
    /// The folder that copy_file_to() copies into for `dst_file_name`.
    static std::string folder_of(const std::string& dst_file_name);
    /// copy_file_with_backup up to its first try: `in_use` when the destination was found in
    /// use and the run goes on, so that copy_after_in_use() is to follow with the same `state`.
    /// `checked` tells what was already seen of the folder.
    CopyTry copy_first_try(const std::string& source, const std::string& folder,
                           const std::string& dst_file_name, const FolderCheck& checked,
                           FileCopyState& state);
    /// The rest of the copy after a first try that found the destination in use: its holders
    /// named, then as the run's in-use policy says, the backups (or the wait, or the question)
    /// and the tries after them. False at once when the run was asked to stop.
    bool copy_after_in_use(const std::string& source, const std::string& folder,
                           const std::string& dst_file_name, FileCopyState& state);
    /// Looks at the folder of a copy and makes it (the folders of `dst_file_name`) when it is
    /// no folder, as a first try does.
    FolderCheck check_folder(const std::string& folder, const std::string& dst_file_name);
    /// Moves the existing file `path` to backup/NAME.EXT_oldN in its own folder, with the first
    /// free N below kMaxBackupNames. True when it was moved; `moved_to` receives the new name.
    bool make_backup_copy(const std::string& path, std::string* moved_to = nullptr);
    /// True when `from` now bears the name `to`; a failure is logged in a WARNING block.
    bool rename_with_warning(const std::string& from, const std::string& to);
    /// False only when an existing read-only path cannot be made writable. `found`, when
    /// given, receives what the path was before.
    bool clear_read_only(const std::string& path, platform::PathInfo* found = nullptr);
    /// True when a file or folder of that name exists.
    bool path_exists(const std::string& path);

    /// Hands every file below `source` to `files`, to go to the same relative place below
    /// `target` (each through copy_file_with_backup); a file that cannot be put in place is a
    /// failed step of the run. Links to folders are not followed, and neither `target` nor a
    /// folder made for it is walked, so a target inside the source is no endless copy. Stops
    /// between files when the run is asked to stop. The caller finishes `files`.
    void copy_folder_tree(const std::string& source, const std::string& target, FileCopier& files);

    static constexpr int kMaxCopyRetries = 3;
    static constexpr int kMaxBackupNames = 1000;

private:
    class WalkGuard;
    /// What follows a try that found the destination in use.
    enum class InUseStep { backup, try_again, fail, stop };
    /// Names the holders of `dst_file_name` and decides, as the in-use policy says.
    InUseStep settle_in_use(const std::string& dst_file_name, FileCopyState& state);
    /// Tells who holds `dst_file_name`, from the look of this task's copies at the processes
    /// (taken at its first file in use, and again when it names nobody).
    std::shared_ptr<const HolderReport> name_holders(const std::string& dst_file_name);
    /// Waits until `dst_file_name` can be written, at most `seconds`; false when it is still in
    /// use then, or the run was asked to stop.
    bool wait_until_free(const std::string& dst_file_name, int seconds);
    bool put_in_place(const std::string& source, const std::string& folder,
                      const std::string& dst_file_name, bool named);
    /// One try: `retry` is its number (0 for the first).
    CopyTry try_copy(const std::string& source, const std::string& folder,
                     const std::string& dst_file_name, const FolderCheck& checked, int retry,
                     FileCopyState& state);
    void report_finished(const std::string& source, const std::string& dst_file_name,
                         CopyResult result, const FileCopyState& state) const;
    /// The copy_finished event of a copy that failed, telling why as far as it can be seen.
    void report_failure(const std::string& source, const std::string& dst_file_name,
                        const FileCopyState& state) const;
    void walk_folder(const std::string& source, const std::string& target, const WalkGuard& guard,
                     bool below_backup, FileCopier& files);
    /// True, with a failed step, when the destination `target` of the source folder `source`
    /// is a symbolic link.
    bool target_is_link(const std::string& target, const std::string& source, FileCopier& files);
    /// Copies the source entry `path` (`name` in the folder `folder`), a symbolic link, as the
    /// link rules say; false when it is to be copied as the file it leads to.
    bool copies_link(const std::string& path, const std::string& name, const std::string& folder,
                     const std::string& target, const WalkGuard& guard, bool below_backup,
                     FileCopier& files);
    /// Makes the folders of a path, telling of each one made; true when the folder that holds
    /// the path's last part was made.
    bool create_path_folders(const std::string& path);

    const RunContext& context_;
    std::unique_ptr<platform::HolderLookup> holder_lookup_;
};

}  // namespace exec

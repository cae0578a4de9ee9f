#pragma once

// The retention of what runs keep for an undo, and of backups. The runs folder keeps the files
// that the newest runs replaced (kDefaultKeptRuns of them unless asked otherwise), so that it
// does not grow without end. Backups: after a file is moved to backup, only the newest N backups of
// that file stay in its backup folder. A backup that a manifest of the runs folder still needs for
// an undo is never removed, nor one that is in use (a running program's old image). The newest are
// told by the time their manifests recorded them; backups that no manifest knows count as older
// than every known one, and among themselves by the modification time of what they hold.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "exec/run_context.h"

namespace exec {

/// How many runs keep the files they replaced (their keep folders) when nothing else is asked.
constexpr std::size_t kDefaultKeptRuns = 10;

/// The retention of the runs folder's keep folders: the newest `keep_runs` manifests of `folder`
/// (runs and undos alike) keep their folders; an older one's goes, unless an undo of its run
/// that has not gone through (cut off) may still need it. Its manifest stays, so the run is
/// still listed, and an undo of it says which files are gone. Every folder removed goes to
/// `removed`. Nothing is removed when some manifest cannot be read (what it needs is not
/// known): false, with the reason in `error`, as on the first folder that cannot be removed.
bool prune_keep_folders(platform::Platform& system, const std::string& folder,
                        std::size_t keep_runs, std::vector<std::string>& removed,
                        std::string& error);

class BackupRetention : public BackupListener {
public:
    /// Keeps `keep` backups of each file; the manifests of `runs_folder` say which are needed.
    BackupRetention(std::size_t keep, std::string runs_folder);
    void after_backup(const RunContext& context, const std::string& path,
                      const std::string& backup) override;

private:
    struct Candidate;
    /// Reads what the kept manifests say of backups, once.
    void learn(platform::Platform& system);

    std::size_t keep_;
    std::string runs_folder_;
    bool learned_ = false;
    std::map<std::string, std::string> recorded_;  // backup (key) -> when a manifest made it
    std::set<std::string> needed_;                 // backups (keys) a kept manifest needs
};

}  // namespace exec

#pragma once

// The retention of backups: after a file is moved to backup, only the newest N backups of that
// file stay in its backup folder. A backup that a manifest of the runs folder still needs for an
// undo is never removed, nor one that is in use (a running program's old image). The newest are
// told by the time their manifests recorded them; backups that no manifest knows count as older
// than every known one, and among themselves by the modification time of what they hold.

#include <cstddef>
#include <map>
#include <set>
#include <string>

#include "exec/run_context.h"

namespace exec {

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

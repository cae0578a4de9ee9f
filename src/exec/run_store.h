#pragma once

// The runs folder: one manifest per run, named by the time it began (UTC) and its task file
// ("20261222-104737-123-update.jsonl"), so that their names sort by age, and beside each the
// folder that keeps the files it replaced ("....keep"). Reading manifests back, the newest
// runs, and pruning the old ones.

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "exec/json_read.h"
#include "platform/platform.h"

namespace exec {

/// STATE/dravel/runs on POSIX, STATE\Dravel\runs on Windows, STATE being the user's state
/// folder (platform::state_folder()); empty when there is none.
std::string default_runs_folder();

/// The name of a new manifest for a run of `task_file` (for an undo, of "undo-" and the name of
/// the run undone) that begins at `time`.
std::string manifest_file_name(std::chrono::system_clock::time_point time,
                               const std::string& label);
/// The folder beside a manifest that keeps the files its run replaced.
std::string keep_folder_of(const std::string& manifest);

/// A manifest read back.
struct ManifestFile {
    std::string path;
    std::vector<JsonRecord> records;

    /// The "run" record: what the run was (empty when the file has none).
    const JsonRecord& header() const;
    /// True when the run's "end" record is there (a killed run has none).
    bool finished() const;
    /// The result of the run's "end" record; "killed" without one.
    std::string result() const;
    /// True for the manifest of an undo.
    bool is_undo() const { return !header().text("undo_of").empty(); }
    /// The manifests of the undos of this run, in order.
    std::vector<std::string> undone_by() const;
    /// True when an undo of this run went through to its end without leaving anything undone.
    bool undone_completely() const;

private:
    static const JsonRecord kNone;
};

/// Reads a manifest; false with a message naming the file (and the line) when it cannot be read
/// or is no manifest. A last line cut off by a killed run is left out.
bool read_manifest(platform::Platform& system, const std::string& path, ManifestFile& out,
                   std::string& error);

/// The manifests in `folder`, newest first; none when the folder is missing.
std::vector<std::string> manifests_in(platform::Platform& system, const std::string& folder);

/// The records of `manifest` that its undos have undone already (by their "undoes" numbers).
std::set<std::uint64_t> records_undone(platform::Platform& system, const ManifestFile& manifest);

/// Removes every manifest of `folder` but the newest `keep`, each with its keep folder. The
/// paths removed go to `removed`; false, with the reason in `error`, on the first failure.
bool prune_runs(platform::Platform& system, const std::string& folder, std::size_t keep,
                std::vector<std::string>& removed, std::string& error);

/// Removes a folder with everything below it; false on the first failure (the system's code is
/// then the platform's last error).
bool remove_tree(platform::Platform& system, const std::string& folder);

}  // namespace exec

#pragma once

// What dravel-run keeps of its runs: the manifest each run writes (into the runs folder, or
// where --manifest says), the list of recent runs, the undo of a run, and pruning old runs.

#include <memory>
#include <string>

#include "cli/options.h"
#include "cli/outputs.h"
#include "exec/manifest.h"
#include "exec/output_file.h"
#include "platform/platform.h"
#include "platform/stop_token.h"

/// The manifest of one run or undo with the folder that keeps the files it replaces.
class RunManifest {
public:
    RunManifest() = default;
    ~RunManifest();
    RunManifest(const RunManifest&) = delete;
    RunManifest& operator=(const RunManifest&) = delete;

    /// Opens a new manifest: `path` when given, else a new file in the runs folder named after
    /// `label` (a task file, or what an undo undoes). Its header is made here but for the
    /// fields the caller fills in `header`. False, with the reason in `error`, when it cannot
    /// be opened; the run must not begin then.
    bool open(platform::Platform& system, const std::string& path, const std::string& label,
              exec::ManifestHeader header, std::string& error);
    exec::ManifestWriter& writer() { return *writer_; }
    exec::KeepStore& keep() { return *keep_; }
    const std::string& path() const { return path_; }
    /// After the run: false, with the reason and the records lost in `error`, when the
    /// manifest could not be written whole.
    bool finish(std::string& error);

private:
    std::unique_ptr<exec::OutputFile> file_;
    platform::Platform* system_ = nullptr;
    std::string marker_;
    std::string path_;
    std::unique_ptr<exec::KeepFolder> keep_;
    std::unique_ptr<exec::ManifestWriter> writer_;
};

/// Removes the staged copies that runs of the runs folder which were cut off (killed, or by a
/// power cut) left behind, unless such a run is still under way; a line on standard error for
/// each run cleaned up.
void remove_leftovers_of_cut_runs(platform::Platform& system, const std::string& own_manifest);

/// The header of the manifest of a run of the task file `task_file`.
exec::ManifestHeader run_header(platform::Platform& system, const std::string& task_file);

/// --list-runs: the runs of the runs folder, newest first, one line each, on standard output.
int list_runs(platform::Platform& system);
/// --prune-runs=N: keeps the newest N manifests of the runs folder.
/// A stop request ends it between files (the next prune finishes what it began).
int prune_runs(platform::Platform& system, long keep, const platform::StopToken& stop);
/// After a run or an undo: the copies that runs keep for an undo stay for the newest `keep`
/// runs (--keep-copies=N; -1: the default, 0: all). Each folder removed is told on standard
/// error; a failure is told there too, and changes nothing of the run's outcome.
void prune_keep_copies(platform::Platform& system, long keep);
/// --undo=MANIFEST: undoes the run of a manifest (with --dry-run, shows how).
int undo_run(const RunOptions& options, platform::Platform& real, platform::StopToken& stop);

#pragma once

// What dravel-run keeps of its runs: the manifest each run writes (into the runs folder, or
// where --manifest says), the list of recent runs, the undo of a run, and pruning old runs.

#include <memory>
#include <string>

#include "cli/options.h"
#include "cli/outputs.h"
#include "exec/manifest.h"
#include "exec/run_record.h"
#include "platform/platform.h"
#include "platform/stop_token.h"

/// Opens the record of a run or an undo (exec::RunRecord::open): `path` is --manifest's; a
/// failure is told in dravel-run's words in `error`.
bool open_record(exec::RunRecord& record, platform::Platform& system, const std::string& path,
                 const std::string& label, exec::ManifestHeader header, std::string& error);

/// Removes the staged copies that runs of the runs folder which were cut off (killed, or by a
/// power cut) left behind, unless such a run is still under way; a line on standard error for
/// each run cleaned up.
void remove_leftovers_of_cut_runs(platform::Platform& system, const std::string& own_manifest);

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

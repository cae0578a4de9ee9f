#pragma once

// The locks dravel-run takes before it writes: the folders of a run or an undo, and the runs
// folder (shared by runs, exclusive for a prune).

#include <string>
#include <vector>

#include "cli/options.h"
#include "exec/run_lock.h"
#include "platform/stop_token.h"

/// Takes the locks of `lock` for a run of `task_file`, waiting (and saying so on standard error)
/// while another run holds one, unless --no-wait. kExitDone once they are held; else the exit
/// status to end with (kExitLocked, kExitFileError, or 128 + N when stopped by signal N), the
/// message written.
int take_locks(exec::RunLock& lock, const std::string& task_file, const RunOptions& options,
               const platform::StopToken& stop);

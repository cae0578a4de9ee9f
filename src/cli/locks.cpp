/*
 * Takes the locks of a run and turns the lock's result into an exit status; kExitDone means the
 * caller holds them.
 */
#include "cli/locks.h"

#include "cli/run_outputs.h"
#include "core/log.h"

int take_locks(exec::RunLock& lock, const std::string& task_file, const RunOptions& options,
               const platform::StopToken& stop) {
    // Names the holder when the result is busy, and gives the reason when it is failed.
    std::string message;
    auto waiting = [](const std::string& holder) {
        // Pending log lines go out first, so the waiting message follows them on a shared
        // terminal.
        FlushLog();
        std::fputs(("dravel-run: waiting: the destination is locked by " + holder + "\n").c_str(),
                   stderr);
    };
    exec::RunLock::Result result =
        lock.take(exec::note_of_this_run(task_file), !options.no_wait, stop, waiting, message);
    switch (result) {
        case exec::RunLock::Result::taken:
            return kExitDone;
        case exec::RunLock::Result::busy:
            return fail("the destination is locked by " + message, kExitLocked);
        case exec::RunLock::Result::stopped:
            // Stopped by signal 2 (SIGINT), this gives 130.
            return 128 + stop.signal();
        case exec::RunLock::Result::failed:
            break;
    }
    return fail(message, kExitFileError);
}

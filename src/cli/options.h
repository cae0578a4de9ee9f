#pragma once

// The command line of dravel-run. Only "-" begins a switch, since "/" begins every absolute
// path on POSIX; a value is given in the same argument ("--workdir=DIR").

#include <string>
#include <vector>

#include "exec/in_use.h"

/// How notifications are answered.
enum class Answer {
    ask,  // on the terminal; No when standard input is none
    yes,  // --yes
    no,   // --no
};

struct RunOptions {
    bool help = false;
    bool version = false;
    bool check = false;           // load and validate only
    std::string save_as;          // non-empty: load and write the tree there, do not run
    std::string workdir;          // non-empty: change to this folder first
    std::string log_file;         // non-empty: the log's lines are appended there too
    std::string report;           // non-empty: the JSON report goes there ("-": standard output)
    bool verbose = false;         // each task's time on standard error
    bool skip_unchanged = false;  // leave destinations alone that equal their source
    bool checksum = false;        // ... comparing their contents, not size and time
    unsigned jobs = 0;            // threads that copy a task's files; 0: the default
    Answer answer = Answer::ask;
    bool dry_run = false;    // plan the run: change nothing, start nothing
    bool no_wait = false;    // another run holds the destination: end at once (exit 4)
    std::string manifest;    // non-empty: the run's manifest goes there, not to the runs folder
    bool list_runs = false;  // list the runs of the runs folder, run nothing
    std::string undo;        // non-empty: undo the run of this manifest ("last": the newest)
    long keep_backups = -1;  // >= 0: after a backup, keep only that many backups of the file
    long prune_runs = -1;    // >= 0: keep only that many manifests in the runs folder
    long keep_copies = -1;   // >= 0: the runs that keep the files they replaced (0: all);
                             // -1: exec::kDefaultKeptRuns
    exec::InUseMode in_use = exec::InUseMode::backup;          // --in-use: a destination in use
    int in_use_wait = exec::InUsePolicy::kDefaultWaitSeconds;  // --in-use=wait:SECONDS
    bool in_use_given = false;
    std::string file;  // the task file
};

/// The most threads --jobs takes.
constexpr unsigned kMaxJobs = 64;

/// Exit codes of dravel-run.
constexpr int kExitDone = 0;
constexpr int kExitStopped = 1;      // "Error :(": a notification was answered No
constexpr int kExitFileError = 2;    // a file could not be opened, read or written
constexpr int kExitFailedSteps = 3;  // done, but some steps failed
constexpr int kExitLocked = 4;       // another run holds the destination (--no-wait)
constexpr int kExitUsage = 64;

/// Parses the arguments after the program's name. False with a one-line reason in `error` for a
/// usage error.
bool parse_options(const std::vector<std::string>& args, RunOptions& out, std::string& error);

/// The text of --help.
std::string usage_text();

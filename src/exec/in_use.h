#pragma once

// A destination in use: who holds it, and what the copy does about it. By default the old file
// is moved to backup and the copy tried again; a run may instead wait for the file to be free,
// ask the operator (Retry, Continue, Stop), or fail the copy.

#include <functional>
#include <string>
#include <vector>

#include "platform/holders.h"

namespace exec {

/// The holders of one destination in use, as one look at the processes saw them.
struct HolderReport {
    std::vector<platform::Holder> holders;
    /// Processes of other users could not be looked at: one of them may hold it unnamed.
    bool others_unreadable = false;
};

/// "dravel-helper (pid 4242, user ops, running it)": what is known of one holder.
std::string holder_text(const platform::Holder& holder);
/// The log's lines for a destination in use, each after "Warning :": one per holder, or
/// "in use, holder unknown"; then a line when other users' processes could not be read.
std::vector<std::string> holder_lines(const HolderReport& report);
/// The holders' texts joined by "; " ("holder unknown" for none), for the manifest.
std::string holders_list(const HolderReport& report);
/// The holders as a JSON array of objects (name, pid, user, how, kind), for the report and the
/// manifest.
std::string holders_json(const HolderReport& report);
/// "how" in the report: "running", "mapped", "open"; empty when unknown.
const char* hold_name(platform::HoldKind how);
/// "kind" in the report: "gui", "console", "service", "explorer", "critical"; empty when unknown.
const char* program_kind_name(platform::ProgramKind kind);

enum class InUseMode {
    backup,  // move it to backup and copy again
    wait,    // wait until it is free (at most wait_seconds), then copy; still in use: backup
    ask,     // ask the operator
    fail,    // the copy fails
};

/// The operator's answer for a destination in use.
enum class InUseAnswer {
    retry,   // the holders were closed: try the copy again
    backup,  // Continue: move it to backup
    stop,    // stop the run
};
/// "Retry", "Continue", "Stop".
const char* in_use_answer_name(InUseAnswer answer);

/// Asks the operator, on the thread that runs the tree. An answer of Stop is given after the
/// asker has asked the run's stop token to stop.
using InUseQuestion =
    std::function<InUseAnswer(const std::string& destination, const HolderReport& holders)>;

struct InUsePolicy {
    static constexpr int kDefaultWaitSeconds = 60;
    InUseMode mode = InUseMode::backup;
    int wait_seconds = kDefaultWaitSeconds;
    /// For InUseMode::ask; without one, the file is moved to backup.
    InUseQuestion ask;
};

/// Reads "backup", "wait", "wait:SECONDS" (1 to 86400), "ask" or "fail" into `policy`'s mode
/// and wait. False, with the reason in `error`.
bool parse_in_use_mode(const std::string& text, InUsePolicy& policy, std::string& error);

/// The question the operator is asked, with the holders listed one a line.
std::string in_use_question(const std::string& destination, const HolderReport& holders);

}  // namespace exec

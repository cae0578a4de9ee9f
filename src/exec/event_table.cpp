/*
 * Holds the constant table that gives each event type its name in the report, the fields the
 * report writes for it and, where it has one, the function that writes its console lines. A report
 * field pairs a key with a writer, and the writers share one signature, so templates over a member
 * of the event, header or summary can stand in a row beside functions written by hand. The writers
 * keep no state: they read the event and the header and write to the JsonFields or LineSink they
 * are given. describe() and event_name() use the type's number as the index of its row, so the
 * rows must stand in the order of EventType, which is checked at compile time.
 */
#include "exec/event_table.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/debug.h"
#include "exec/in_use.h"

namespace exec {

namespace {

// How a value of each form is written.
void write_value(JsonFields& o, const char* key, const std::string& value) {
    // The type of the value picks the overload. A const char* would pick the bool one, because
    // pointer to bool is a built-in conversion and beats making a std::string, so such text has to
    // go to o.text directly, as compared() does.
    o.text(key, value);
}
void write_value(JsonFields& o, const char* key, bool value) {
    o.flag(key, value);
}
// The number types are matched exactly. A member of type unsigned, say, would not compile, as its
// conversions to bool, int, double and std::uint64_t rank alike.
void write_value(JsonFields& o, const char* key, std::uint64_t value) {
    o.number(key, value);
}
void write_value(JsonFields& o, const char* key, int value) {
    o.integer(key, value);
}
// Each double goes out through seconds(), so a double that is no length of time needs a writer of
// its own instead of field<>.
void write_value(JsonFields& o, const char* key, double value) {
    o.seconds(key, value);
}
void write_value(JsonFields& o, const char* key, const std::vector<std::string>& value) {
    o.texts(key, value);
}

// The writers of the report's fields.

/// A member of the event, always written.
template <auto member>
void field(JsonFields& o, const char* key, const Event& e, const ReportHeader& /*header*/) {
    // The member is a template argument, so each use is a separate plain function whose address
    // can stand in a constexpr ReportField. The member's type then selects the write_value
    // overload.
    write_value(o, key, e.*member);
}
/// A text of the event, written when it is not empty.
template <auto member>
void field_if_set(JsonFields& o, const char* key, const Event& e, const ReportHeader& header) {
    // Works only for members that have empty(). An empty one leaves the key out of the report
    // altogether, so a reader must take a missing key as "none".
    if (!(e.*member).empty())
        field<member>(o, key, e, header);
}
/// A member of the event written only for a shell command, or only for a program.
template <auto member>
void of_shell(JsonFields& o, const char* key, const Event& e, const ReportHeader& header) {
    // Paired with of_program in one row, this gives one key or the other. For command_started, a
    // shell command writes "command", while a program writes "program", "command_line" and
    // "arguments"; "shell" and "working_folder" are written for both.
    if (e.shell)
        field<member>(o, key, e, header);
}
// Event::command serves both kinds: for a shell command it is the whole command, for a program it
// is the text that follows the program's name.
template <auto member>
void of_program(JsonFields& o, const char* key, const Event& e, const ReportHeader& header) {
    if (!e.shell)
        field<member>(o, key, e, header);
}
/// What the report says of the run before its first event.
template <auto member>
void of_header(JsonFields& o, const char* key, const Event& /*e*/, const ReportHeader& header) {
    // Reads the header and ignores the event, so the event needs to carry none of these values.
    write_value(o, key, header.*member);
}
template <auto member>
void of_header_if_set(JsonFields& o, const char* key, const Event& e, const ReportHeader& header) {
    if (!(header.*member).empty())
        of_header<member>(o, key, e, header);
}
/// A count of the run's summary, when the event has one.
template <auto member>
void of_summary(JsonFields& o, const char* key, const Event& e, const ReportHeader& /*header*/) {
    // The summary must be tested before it is dereferenced. A run_finished event without one still
    // gets its "elapsed" field, and the other keys are left out.
    if (e.summary)
        write_value(o, key, (*e.summary).*member);
}
void summary_result(JsonFields& o, const char* key, const Event& e, const ReportHeader&) {
    if (e.summary)
        o.text(key, result_name(*e.summary));
}
void task_status(JsonFields& o, const char* key, const Event& e, const ReportHeader&) {
    o.text(key, status_name(e.status));
}
void copy_result(JsonFields& o, const char* key, const Event& e, const ReportHeader&) {
    o.text(key, copy_result_name(e.result));
}
void compared(JsonFields& o, const char* key, const Event& e, const ReportHeader&) {
    o.text(key, e.by_content ? "content" : "size_and_time");
}
// Written only as true; a missing key means that no attributes were set.
void attributes_set(JsonFields& o, const char* key, const Event& e, const ReportHeader&) {
    if (e.attributes)
        o.flag(key, true);
}
/// A dry run neither starts programs nor asks questions: it takes an exit code of 0 and a Yes.
void assumed(JsonFields& o, const char* key, const Event&, const ReportHeader& header) {
    // Depends on the header alone, so in a dry run each command_exited and question_answered
    // record carries the key, and in a real run none does.
    if (header.dry_run)
        o.flag(key, true);
}
/// The holders of a destination found in use, where the copy's end tells them.
void holders_if_known(JsonFields& o, const char* key, const Event& e, const ReportHeader&) {
    if (e.holders)
        o.raw(key, holders_json(*e.holders));
}
void holders_incomplete_if_known(JsonFields& o, const char* key, const Event& e,
                                 const ReportHeader&) {
    // The pointer is tested first, as an event may come without a holder report. The key appears
    // only when it is true, unlike in holders_incomplete().
    if (e.holders && e.holders->others_unreadable)
        o.flag(key, true);
}
/// ... and where the look for them tells them: always.
void holders(JsonFields& o, const char* key, const Event& e, const ReportHeader&) {
    // Without a holder report an empty JSON list is written, so the key is there for each
    // holders_found event.
    o.raw(key, e.holders ? holders_json(*e.holders) : "[]");
}
// Gives false both for a complete report and for no report at all; this field does not tell the
// two apart.
void holders_incomplete(JsonFields& o, const char* key, const Event& e, const ReportHeader&) {
    o.flag(key, e.holders && e.holders->others_unreadable);
}

// The console's lines.

std::string prefixed(const Event& event, const std::string& text) {
    // No blank follows the colon: a task named "files" and the text "Done." give "[files]:Done.".
    return "[" + event.task_name() + "]:" + text;
}
// Closes a step whose opening line came from an earlier event, such as "Copying..." before
// copy_done. It has no task prefix.
void done_line(const Event& /*event*/, LineSink& out) {
    out.line("Done.");
}

// Fields used by several rows. The key need not match the member: "destination" and "path" both
// read Event::destination, and "source" and "from" both read Event::source. Whoever fills an event
// must therefore go by the member, not by the key.
constexpr ReportField kSource{"source", field<&Event::source>};
constexpr ReportField kDestination{"destination", field<&Event::destination>};
constexpr ReportField kFolder{"folder", field<&Event::folder>};
constexpr ReportField kError{"error", field<&Event::error>};
constexpr ReportField kPath{"path", field<&Event::destination>};
constexpr ReportField kFrom{"from", field<&Event::source>};
constexpr ReportField kText{"text", field<&Event::text>};
constexpr ReportField kShell{"shell", field<&Event::shell>};
constexpr ReportField kCommand{"command", of_shell<&Event::command>};
constexpr ReportField kProgram{"program", of_program<&Event::program>};
// Carries the exit code of a command. Other rows read the same member under other keys, "signal"
// for run_stopped and "seconds" for in_use_waiting.
constexpr ReportField kCode{"code", field<&Event::code>};
constexpr ReportField kElapsed{"elapsed", field<&Event::elapsed>};

// One row a type, in the order of EventType.
constexpr EventDescription kEvents[] = {
    {EventType::run_started,
     "run_started",
     {{"task_file", of_header<&ReportHeader::task_file>},
      {"user", of_header<&ReportHeader::user>},
      {"host", of_header<&ReportHeader::host>},
      {"version", of_header<&ReportHeader::program_version>},
      {"dry_run", of_header<&ReportHeader::dry_run>},
      {"manifest", of_header_if_set<&ReportHeader::manifest>}}},
    {EventType::run_finished,
     "run_finished",
     {{"result", summary_result},
      {"signal", of_summary<&RunSummary::signal>},
      {"files_copied", of_summary<&RunSummary::files_copied>},
      {"files_created", of_summary<&RunSummary::files_created>},
      {"files_skipped", of_summary<&RunSummary::files_skipped>},
      {"bytes_copied", of_summary<&RunSummary::bytes_copied>},
      {"backups", of_summary<&RunSummary::backups>},
      {"commands", of_summary<&RunSummary::commands>},
      {"failed_steps", of_summary<&RunSummary::failed_step_count>},
      kElapsed},
     nullptr,
     true},
    {EventType::task_started, "task_started"},
    {EventType::task_finished,
     "task_finished",
     {{"status", task_status}, kElapsed, {"failed_steps", field<&Event::failed_steps>}},
     nullptr,
     true},
    {EventType::task_skipped, "task_skipped"},
    {EventType::files_entry,
     "files_entry",
     {kSource, kFolder},
     [](const Event& e, LineSink& out) {
         // The line ends in a blank, as it always has.
         out.line(prefixed(e, "Copying " + e.source + " to " + e.folder + " "));
     }},
    {EventType::folder_copy_started,
     "folder_copy_started",
     {kSource, kFolder},
     [](const Event& e, LineSink& out) {
         out.line(prefixed(e, "Copying folder " + e.source + " to " + e.folder + " "));
     }},
    {EventType::copy_started,
     "copy_started",
     {kSource, kDestination, kFolder},
     [](const Event&, LineSink& out) { out.line("Copying..."); }},
    {EventType::copy_done, "copy_done", {kSource, kDestination}, done_line},
    {EventType::copy_failed,
     "copy_failed",
     {kSource, kDestination, kError, {"in_use", field<&Event::in_use>}},
     [](const Event& e, LineSink& out) { out.line("Warning :" + e.error); }},
    {EventType::file_copied,
     "file_copied",
     {kSource,
      kDestination,
      {"bytes", field<&Event::bytes>},
      {"created", field<&Event::created>},
      {"kept", field_if_set<&Event::kept>},
      {"link", field_if_set<&Event::link>}}},
    {EventType::file_skipped,
     "file_skipped",
     {kSource,
      kDestination,
      {"bytes", field<&Event::bytes>},
      {"compared", compared},
      {"attributes_set", attributes_set}},
     [](const Event& e, LineSink& out) {
         // In place of "Copying..." and "Done."; the files of a folder copied as a whole have no
         // lines of their own.
         if (e.attributes) {
             // Attributes are tested first, so this line is written even when the event has no
             // folder. With neither attributes nor a folder the console stays silent, though the
             // report still gets its record.
             out.line("Mode and time of " + e.destination + " set.");
         } else if (!e.folder.empty()) {
             out.line("Unchanged.");
         }
     }},
    {EventType::folder_created, "folder_created", {kPath}},
    {EventType::read_only_found,
     "read_only_found",
     {kPath},
     [](const Event& e, LineSink& out) {
         out.line("Warning: File " + e.destination +
                  " has read-only attribute, trying to uncheck RO");
     }},
    {EventType::read_only_cleared, "read_only_cleared", {kPath}, done_line},
    {EventType::read_only_failed,
     "read_only_failed",
     {kPath, kError},
     [](const Event&, LineSink& out) {
         out.line("Error: Cannot change file read-only attribute");
     }},
    {EventType::backup_started,
     "backup_started",
     {kPath},
     [](const Event& e, LineSink& out) { out.line("Creating backup copy for " + e.destination); }},
    {EventType::moved_to_backup,
     "moved_to_backup",
     {{"path", field<&Event::source>}, {"backup", field<&Event::backup>}},
     done_line},
    {EventType::rename_failed,
     "rename_failed",
     {kFrom, {"to", field<&Event::destination>}, kError},
     [](const Event& e, LineSink& out) {
         // The block is four separate lines to the sink, with the old name from Event::source and
         // the new one from Event::destination.
         out.line("-----------------WARNING----------------------------");
         out.line("Cann't rename  file " + e.source + " to " + e.destination + ".");
         out.line("the error is: " + e.error);
         out.line("----------------------------------------------------");
     }},
    {EventType::entry_failed,
     "entry_failed",
     {kSource, kFolder, kError},
     [](const Event& e, LineSink& out) {
         // Names the folder the entry was to go into, not a destination file, as the event's
         // report fields do.
         out.line("-------------------ERROR-----------------------------------");
         out.line("unable to copy file " + e.source + " to " + e.folder);
         out.line("the error is " + e.error);
         out.line("-----------------------------------------------------------");
     }},
    {EventType::command_started,
     "command_started",
     {kShell,
      kCommand,
      kProgram,
      {"command_line", of_program<&Event::command>},
      {"arguments", of_program<&Event::arguments>},
      {"working_folder", field<&Event::working_folder>}},
     [](const Event& e, LineSink& out) {
         // A program "tool" with the command text "-v" gives "Running tool -v" after the prefix; a
         // shell command is shown as it stands.
         if (e.shell) {
             out.line(prefixed(e, "Executing " + e.command));
         } else {
             out.line(prefixed(e, "Running " + e.program + " " + e.command));
         }
     },
     true},
    {EventType::command_output,
     "command_output",
     {kText},
     [](const Event& e, LineSink& out) { out.line(prefixed(e, "> " + e.text)); }},
    {EventType::command_exited,
     "command_exited",
     {kShell, kCommand, kProgram, kCode, {"assumed", assumed}},
     [](const Event& e, LineSink& out) {
         // Success is silent on the console, while the report has the code in either case.
         if (e.code != 0)
             out.line(prefixed(e, "Exit code " + std::to_string(e.code)));
     }},
    {EventType::command_not_started,
     "command_not_started",
     {kShell, kCommand, kProgram, kError},
     [](const Event& e, LineSink& out) {
         // The inner parentheses are needed, because + binds tighter than ?: and would otherwise
         // take e.shell as its operand.
         out.line(
             prefixed(e, "Cannot start " + (e.shell ? e.command : e.program) + ": " + e.error));
     }},
    {EventType::command_done,
     "command_done",
     {},
     [](const Event& e, LineSink& out) { out.line(prefixed(e, "Done.")); }},
    {EventType::question_asked, "question_asked", {kText}, nullptr, true},
    {EventType::question_answered,
     "question_answered",
     {kText, {"answer", field<&Event::answer>}, {"assumed", assumed}}},
    {EventType::warning,
     "warning",
     {kText},
     [](const Event& e, LineSink& out) { out.line("Warning :" + e.text); }},
    {EventType::step_failed, "step_failed", {{"what", field<&Event::source>}, kError}},
    {EventType::run_stopped,
     "run_stopped",
     {{"signal", field<&Event::code>}},
     [](const Event&, LineSink& out) {
         // The signal's number goes only to the report, where it is read from Event::code.
         out.line("Warning :the run was asked to stop; no further task runs");
     },
     true},
    {EventType::copy_finished,
     "copy_finished",
     {kSource,
      kDestination,
      {"result", copy_result},
      {"link", field_if_set<&Event::link>},
      {"backup", field_if_set<&Event::backup>},
      {"error", field_if_set<&Event::error>},
      {"holders", holders_if_known},
      {"holders_incomplete", holders_incomplete_if_known}}},
    {EventType::restore_started,
     "restore_started",
     {kFrom, kPath},
     [](const Event& e, LineSink& out) {
         out.line(prefixed(e, "Restoring " + e.destination + " from " + e.source));
     }},
    {EventType::file_removed,
     "file_removed",
     {kPath, {"kept", field_if_set<&Event::kept>}},
     [](const Event& e, LineSink& out) {
         // One event writes both the opening line and its "Done.", so it has to be sent after the
         // file is gone, not before.
         out.line(prefixed(e, "Removing " + e.destination));
         out.line("Done.");
     }},
    {EventType::remove_failed,
     "remove_failed",
     {kPath, kError},
     [](const Event& e, LineSink& out) {
         // The same opening line as for file_removed, followed by the reason in place of "Done.".
         out.line(prefixed(e, "Removing " + e.destination));
         out.line("Warning :" + e.error);
     }},
    {EventType::folder_removed,
     "folder_removed",
     {kPath},
     [](const Event& e, LineSink& out) {
         out.line(prefixed(e, "Removing folder " + e.destination));
         out.line("Done.");
     }},
    {EventType::file_moved,
     "file_moved",
     {kFrom, kPath},
     [](const Event& e, LineSink& out) {
         // Event::source is the place the file was moved from and Event::destination the place it
         // is back in.
         out.line(prefixed(e, "Moving " + e.source + " back to " + e.destination));
         out.line("Done.");
     }},
    {EventType::read_only_set,
     "read_only_set",
     {kPath},
     [](const Event& e, LineSink& out) {
         out.line(prefixed(e, "Setting the read-only attribute of " + e.destination));
         out.line("Done.");
     }},
    {EventType::undo_refused,
     "undo_refused",
     {kPath, kError},
     [](const Event& e, LineSink& out) {
         out.line("Warning :" + e.destination + " is left as it is: " + e.error);
     }},
    {EventType::command_not_undone,
     "command_not_undone",
     {kShell, kCommand, kProgram, kCode},
     [](const Event& e, LineSink& out) {
         // The whole of program, blank and command belongs to the second branch. A program "tool"
         // with the command "-x" and code 3 gives "Not undone: tool -x (it ended with exit code
         // 3)".
         out.line(prefixed(e, "Not undone: " + (e.shell ? e.command : e.program + " " + e.command) +
                                  " (it ended with exit code " + std::to_string(e.code) + ")"));
     }},
    {EventType::backup_removed,
     "backup_removed",
     {kPath},
     [](const Event& e, LineSink& out) {
         out.line("Removing old backup copy " + e.destination);
         out.line("Done.");
     }},
    {EventType::holders_found,
     "holders_found",
     {kPath, {"holders", holders}, {"holders_incomplete", holders_incomplete}},
     [](const Event& e, LineSink& out) {
         // Without a holder report nothing is printed, while the report's "holders" is still
         // written as an empty list.
         if (e.holders) {
             for (const std::string& line : holder_lines(*e.holders))
                 out.line("Warning :" + line);
         }
     }},
    {EventType::in_use_waiting,
     "in_use_waiting",
     {kPath, {"seconds", field<&Event::code>}},
     [](const Event& e, LineSink& out) {
         // Event::code holds the limit in seconds here, not an exit code.
         out.line("Waiting up to " + std::to_string(e.code) + " s for " + e.destination +
                  " to be free");
     }},
    {EventType::in_use_wait_over,
     "in_use_wait_over",
     {kPath, {"in_use", field<&Event::in_use>}},
     [](const Event& e, LineSink& out) {
         // The seconds come from Event::code again, but only the console shows them: this row's
         // report fields are the path and "in_use".
         if (e.in_use) {
             out.line("Warning :" + e.destination + " is still in use after " +
                      std::to_string(e.code) + " s");
         } else {
             out.line("Done.");
         }
     }},
    {EventType::in_use_answered,
     "in_use_answered",
     {kPath, {"answer", field<&Event::text>}},
     [](const Event& e, LineSink& out) { out.line("Answered " + e.text + "."); }},
};

// Runs in the compiler only, through the static_assert below. It compares each row's type with its
// position, so a swapped, doubled or left out row is found.
constexpr bool rows_follow_the_types() {
    std::size_t index = 0;
    for (const EventDescription& row : kEvents) {
        // The index moves on after the comparison, so it ends as the number of rows. If the row of
        // type 3 stood at position 2, 3 != 2 would end the check with false.
        if (static_cast<std::size_t>(row.type) != index++)
            return false;
    }
    // Rows missing at the end pass the loop, since those before them are in place; only the count
    // shows them.
    return index == kEventTypeCount;
}
// A new type needs its row at the matching position, not just anywhere in the table, or the build
// stops here.
static_assert(rows_follow_the_types(), "kEvents has one row a type, in the order of EventType");

}  // namespace

// Returns a reference to constant data that lives as long as the program, so callers may keep it.
// For a type outside the table they get a row named "unknown", with no fields and no console
// function, whose type reads as warning.
const EventDescription& describe(EventType type) {
    static constexpr EventDescription kUnknown{EventType::warning, "unknown"};
    const auto index = static_cast<std::size_t>(type);
    // The check comes before the index is used. A negative value turns into a huge std::size_t and
    // so fails the same single comparison.
    return DRAVEL_CHECK(index < kEventTypeCount) ? kEvents[index] : kUnknown;
}

// Makes the range test itself instead of calling describe(), so a type outside the table gives
// "unknown" without going through DRAVEL_CHECK.
const char* event_name(EventType type) {
    const auto index = static_cast<std::size_t>(type);
    return index < kEventTypeCount ? kEvents[index].name : "unknown";
}

}  // namespace exec

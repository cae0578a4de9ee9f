#include "exec/console_log.h"

#include "core/log.h"
#include "exec/in_use.h"

namespace exec {

namespace {

std::string prefixed(const Event& event, const std::string& text) {
    return "[" + event.task_name() + "]:" + text;
}

}  // namespace

void render_lines(const Event& event, LineSink& out) {
    switch (event.type) {
        case EventType::files_entry:
            // The line ends in a blank, as it always has.
            out.line(prefixed(event, "Copying " + event.source + " to " + event.folder + " "));
            break;
        case EventType::folder_copy_started:
            out.line(
                prefixed(event, "Copying folder " + event.source + " to " + event.folder + " "));
            break;
        case EventType::copy_started:
            out.line("Copying...");
            break;
        case EventType::copy_done:
        case EventType::read_only_cleared:
        case EventType::moved_to_backup:
            out.line("Done.");
            break;
        case EventType::file_skipped:
            // In place of "Copying..." and "Done."; the files of a folder copied as a whole have
            // no lines of their own.
            if (event.attributes) {
                out.line("Mode and time of " + event.destination + " set.");
            } else if (!event.folder.empty()) {
                out.line("Unchanged.");
            }
            break;
        case EventType::copy_failed:
            out.line("Warning :" + event.error);
            break;
        case EventType::read_only_found:
            out.line("Warning: File " + event.destination +
                     " has read-only attribute, trying to uncheck RO");
            break;
        case EventType::read_only_failed:
            out.line("Error: Cannot change file read-only attribute");
            break;
        case EventType::backup_started:
            out.line("Creating backup copy for " + event.destination);
            break;
        case EventType::holders_found:
            if (event.holders) {
                for (const std::string& line : holder_lines(*event.holders))
                    out.line("Warning :" + line);
            }
            break;
        case EventType::in_use_waiting:
            out.line("Waiting up to " + std::to_string(event.code) + " s for " + event.destination +
                     " to be free");
            break;
        case EventType::in_use_wait_over:
            if (event.in_use) {
                out.line("Warning :" + event.destination + " is still in use after " +
                         std::to_string(event.code) + " s");
            } else {
                out.line("Done.");
            }
            break;
        case EventType::in_use_answered:
            out.line("Answered " + event.text + ".");
            break;
        case EventType::rename_failed:
            out.line("-----------------WARNING----------------------------");
            out.line("Cann't rename  file " + event.source + " to " + event.destination + ".");
            out.line("the error is: " + event.error);
            out.line("----------------------------------------------------");
            break;
        case EventType::entry_failed:
            out.line("-------------------ERROR-----------------------------------");
            out.line("unable to copy file " + event.source + " to " + event.folder);
            out.line("the error is " + event.error);
            out.line("-----------------------------------------------------------");
            break;
        case EventType::command_started:
            if (event.shell) {
                out.line(prefixed(event, "Executing " + event.command));
            } else {
                out.line(prefixed(event, "Running " + event.program + " " + event.command));
            }
            break;
        case EventType::command_output:
            out.line(prefixed(event, "> " + event.text));
            break;
        case EventType::command_exited:
            if (event.code != 0)
                out.line(prefixed(event, "Exit code " + std::to_string(event.code)));
            break;
        case EventType::command_not_started:
            out.line(prefixed(event, "Cannot start " +
                                         (event.shell ? event.command : event.program) + ": " +
                                         event.error));
            break;
        case EventType::command_done:
            out.line(prefixed(event, "Done."));
            break;
        case EventType::warning:
            out.line("Warning :" + event.text);
            break;
        case EventType::run_stopped:
            out.line("Warning :the run was asked to stop; no further task runs");
            break;
        case EventType::restore_started:
            out.line(prefixed(event, "Restoring " + event.destination + " from " + event.source));
            break;
        case EventType::file_removed:
            out.line(prefixed(event, "Removing " + event.destination));
            out.line("Done.");
            break;
        case EventType::remove_failed:
            out.line(prefixed(event, "Removing " + event.destination));
            out.line("Warning :" + event.error);
            break;
        case EventType::folder_removed:
            out.line(prefixed(event, "Removing folder " + event.destination));
            out.line("Done.");
            break;
        case EventType::file_moved:
            out.line(prefixed(event, "Moving " + event.source + " back to " + event.destination));
            out.line("Done.");
            break;
        case EventType::read_only_set:
            out.line(prefixed(event, "Setting the read-only attribute of " + event.destination));
            out.line("Done.");
            break;
        case EventType::undo_refused:
            out.line("Warning :" + event.destination + " is left as it is: " + event.error);
            break;
        case EventType::command_not_undone:
            out.line(prefixed(
                event, "Not undone: " +
                           (event.shell ? event.command : event.program + " " + event.command) +
                           " (it ended with exit code " + std::to_string(event.code) + ")"));
            break;
        case EventType::backup_removed:
            out.line("Removing old backup copy " + event.destination);
            out.line("Done.");
            break;
        case EventType::run_started:
        case EventType::run_finished:
        case EventType::task_started:
        case EventType::task_finished:
        case EventType::task_skipped:
        case EventType::file_copied:
        case EventType::folder_created:
        case EventType::question_asked:
        case EventType::question_answered:
        case EventType::step_failed:
        case EventType::copy_finished:
            break;
    }
}

void ConsoleLines::line(const std::string& text) {
    log_to_console(text.c_str());
}

void ConsoleLines::flush() {
    FlushLog();
}

void ConsoleLog::on_event(const Event& event) {
    render_lines(event, out_);
    switch (event.type) {
        case EventType::command_started:
        case EventType::question_asked:
        case EventType::task_finished:
        case EventType::run_finished:
        case EventType::run_stopped:
            out_.flush();
            break;
        case EventType::run_started:
        case EventType::task_started:
        case EventType::task_skipped:
        case EventType::files_entry:
        case EventType::folder_copy_started:
        case EventType::copy_started:
        case EventType::copy_done:
        case EventType::copy_failed:
        case EventType::file_copied:
        case EventType::file_skipped:
        case EventType::folder_created:
        case EventType::read_only_found:
        case EventType::read_only_cleared:
        case EventType::read_only_failed:
        case EventType::backup_started:
        case EventType::moved_to_backup:
        case EventType::rename_failed:
        case EventType::entry_failed:
        case EventType::command_output:
        case EventType::command_exited:
        case EventType::command_not_started:
        case EventType::command_done:
        case EventType::question_answered:
        case EventType::warning:
        case EventType::step_failed:
        case EventType::copy_finished:
        case EventType::restore_started:
        case EventType::file_removed:
        case EventType::remove_failed:
        case EventType::folder_removed:
        case EventType::file_moved:
        case EventType::read_only_set:
        case EventType::undo_refused:
        case EventType::command_not_undone:
        case EventType::backup_removed:
        case EventType::holders_found:
        case EventType::in_use_waiting:
        case EventType::in_use_wait_over:
        case EventType::in_use_answered:
            break;
    }
}

}  // namespace exec

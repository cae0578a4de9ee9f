/*
 * Turns the enum values of a run into fixed texts and tallies its events into a RunSummary.
 * SummaryCounter sits in front of another sink: an event updates the counts first and then goes on
 * to that sink unchanged. result_name() later reduces the summary to one word, partly from
 * failed_step_count, so it gives the final result only once the events have passed.
 */
#include "exec/events.h"

namespace exec {

// task_name() and section() return references, so an event without a label needs a string that
// outlives the call; a temporary would dangle.
const std::string Event::kNoText;

const char* copy_result_name(CopyResult result) {
    switch (result) {
        case CopyResult::none:
            return "none";
        case CopyResult::new_file:
            return "new";
        case CopyResult::replaced:
            return "replace";
        case CopyResult::replaced_read_only:
            return "replace_read_only";
        case CopyResult::in_use:
            return "in_use";
        case CopyResult::folder:
            return "folder";
        case CopyResult::unchanged:
            return "unchanged";
        case CopyResult::same_file:
            return "same_file";
        case CopyResult::missing_source:
            return "missing_source";
        case CopyResult::failed:
            return "failed";
    }
    // Reached only by a value that is no enumerator. With no default case, the compiler can warn
    // when a new result lacks a name.
    return "unknown";
}

// The order of the tests is the precedence: a stopped run with 3 failed steps is "stopped", not
// "failed_steps".
const char* result_name(const RunSummary& summary) {
    if (summary.stopped)
        return "stopped";
    if (summary.answered_no)
        return "answered_no";
    return summary.failed_step_count > 0 ? "failed_steps" : "done";
}

const char* status_name(TaskStatus status) {
    switch (status) {
        case TaskStatus::done:
            return "done";
        case TaskStatus::failed:
            return "failed";
        case TaskStatus::answered_no:
            return "answered_no";
        case TaskStatus::stopped:
            return "stopped";
        case TaskStatus::skipped:
            return "skipped";
    }
    return "unknown";
}

void SummaryCounter::on_event(const Event& event) {
    switch (event.type) {
        case EventType::file_copied:
            ++summary.files_copied;
            // A replaced file counts as copied but not as created: a new file of 10 bytes and a
            // replaced one of 20 give 2 copied, 1 created, 30 bytes.
            summary.files_created += event.created ? 1 : 0;
            summary.bytes_copied += event.bytes;
            break;
        case EventType::file_skipped:
            ++summary.files_skipped;
            break;
        case EventType::moved_to_backup:
            ++summary.backups;
            break;
        case EventType::command_started:
            ++summary.commands;
            break;
        case EventType::step_failed:
            ++summary.failed_step_count;
            // The cap bounds the memory of a run with many failures: the 101st raises the count to
            // 101, and the list stays at 100.
            if (summary.failed_steps.size() < RunSummary::kMaxListedSteps)
                summary.failed_steps.push_back({event.task_name(), event.source, event.error});
            break;
        // These leave the summary alone, even run_stopped and question_answered: `stopped` and
        // `answered_no` are not set here.
        case EventType::run_started:
        case EventType::run_finished:
        case EventType::task_started:
        case EventType::task_finished:
        case EventType::task_skipped:
        case EventType::files_entry:
        case EventType::folder_copy_started:
        case EventType::copy_started:
        case EventType::copy_done:
        case EventType::copy_failed:
        case EventType::folder_created:
        case EventType::read_only_found:
        case EventType::read_only_cleared:
        case EventType::read_only_failed:
        case EventType::backup_started:
        case EventType::rename_failed:
        case EventType::entry_failed:
        case EventType::command_output:
        case EventType::command_exited:
        case EventType::command_not_started:
        case EventType::command_done:
        case EventType::question_asked:
        case EventType::question_answered:
        case EventType::warning:
        case EventType::run_stopped:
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
    // Counting comes first, so a sink behind this one that reads the summary finds the current
    // event included.
    next_.on_event(event);
}

}  // namespace exec

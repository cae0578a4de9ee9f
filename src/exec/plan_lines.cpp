/*
 * Turns the events of a run into the text lines of a plan, passing each through line(), which also
 * counts it. Most events become one line at once, but some only leave state for a later one: a
 * cleared read-only mark waits for the next event, the files of a copy wait for its copy_finished,
 * and a restore silences the ordinary line of its own copy. Problems already told are remembered
 * so that step_failed does not repeat them. The result therefore depends on events arriving in the
 * order in which they happened.
 */
#include "exec/plan_lines.h"

#include "exec/in_use.h"
#include "exec/json_write.h"

namespace exec {

namespace {

// The word after "copy" in a line. The result none shares "failed" with a real failure.
// copy_line() writes the in-use line and the lines of a folder with words of its own, not through
// this function.
const char* copy_word(CopyResult result) {
    switch (result) {
        case CopyResult::new_file:
            return "new";
        case CopyResult::replaced:
            return "replace";
        case CopyResult::replaced_read_only:
            return "replace-read-only";
        case CopyResult::in_use:
            return "in-use";
        case CopyResult::unchanged:
            return "unchanged";
        case CopyResult::same_file:
            return "same-file";
        case CopyResult::missing_source:
            return "missing-source";
        case CopyResult::folder:
            return "folder";
        case CopyResult::none:
        case CopyResult::failed:
            break;
    }
    return "failed";
}

std::string folder_text(const std::string& folder) {
    return folder.empty() ? "." : folder;
}

// ", held by NAME (pid N, ...), ..." for a copy whose destination was found in use.
std::string holders_text(const Event& event) {
    // No report adds nothing to the line, while a report without holders says that the holder is
    // unknown.
    if (!event.holders)
        return std::string();
    const HolderReport& report = *event.holders;
    if (report.holders.empty())
        return ", holder unknown";
    std::string text = ", held by ";
    for (std::size_t i = 0; i < report.holders.size(); ++i)
        text += (i > 0 ? ", " : "") + holder_text(report.holders[i]);
    return text;
}

}  // namespace

// Quotes a word only if it is empty or has a space, tab or quote in it; only then are backslashes
// doubled. So C:\a\b stays as it is, C:\my dir becomes "C:\\my dir", and an empty word becomes ""
// and stays visible.
std::string plan_word(const std::string& word) {
    // Backslashes alone need no quotes: Windows paths stay readable.
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos)
        return word;
    std::string quoted = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Every line counts as one action, warnings and failures included; a folder's copy counts once for
// each file told.
void PlanLines::line(const std::string& text) {
    out_.line(text);
    ++actions_;
}

// Settles the held path before the next event is handled. If that event starts the copy to the
// same destination, the path is dropped without a line; otherwise its "writable" line comes out
// first, which keeps the lines in the order of the events.
void PlanLines::flush_writable(const Event& next) {
    if (writable_.empty())
        return;
    // A destination made writable for its copy is told by the copy's own line.
    bool its_copy = next.type == EventType::copy_started && next.destination == writable_;
    if (!its_copy)
        line("writable " + writable_);
    writable_.clear();
}

void PlanLines::copy_line(const Event& event) {
    std::string arrow = event.source + " -> " + event.destination;
    if (!event.link.empty())
        arrow += " (as the link " + event.link + ")";
    if (event.attributes)
        arrow += " (its mode and time set)";
    switch (event.result) {
        case CopyResult::folder:
            // A folder named as an entry of a copy files task: one line for each of its files.
            for (const Event& file : files_of_copy_) {
                // A skipped file is unchanged whatever its created flag says; the flag only tells
                // new from replaced among the copied ones. A folder for which no file was
                // collected gets no line at all.
                const char* word = file.type == EventType::file_skipped ? "unchanged "
                                   : file.created                       ? "new "
                                                                        : "replace ";
                line(std::string("copy ") + word + file.source + " -> " + file.destination);
            }
            break;
        case CopyResult::in_use:
            line("copy in-use " + arrow + " (backup: " + event.backup + ")" + holders_text(event));
            break;
        case CopyResult::new_file:
        case CopyResult::replaced:
        case CopyResult::replaced_read_only:
        case CopyResult::unchanged:
            line(std::string("copy ") + copy_word(event.result) + " " + arrow);
            break;
        case CopyResult::none:
        case CopyResult::same_file:
        case CopyResult::missing_source:
        case CopyResult::failed:
            line(std::string("copy ") + copy_word(event.result) + " " + arrow + ": " + event.error +
                 holders_text(event));
            // A step_failed that names the same source then adds no second line.
            last_problem_ = event.source;
            break;
    }
    files_of_copy_.clear();
}

// A shell command is shown as its text, a program as its name and its list of arguments. An empty
// working folder is shown as ".".
void PlanLines::command_line(const Event& event) {
    std::string text;
    if (event.shell) {
        text = "shell " + event.command;
    } else {
        // The words exactly as the program gets them, its own name first: a parameter text
        // that forgot the name shows its first argument in that place.
        text = "run " + plan_word(event.program) + " argv: [";
        for (std::size_t i = 0; i < event.arguments.size(); ++i)
            text += (i == 0 ? "" : ", ") + json_string(event.arguments[i]);
        text += "]";
    }
    line(text + " (in " + folder_text(event.working_folder) + ")");
}

void PlanLines::on_event(const Event& event) {
    // Must come before the switch: a second read_only_cleared in a row would otherwise overwrite
    // the first path before it was told.
    flush_writable(event);
    switch (event.type) {
        case EventType::copy_started:
            files_of_copy_.clear();
            break;
        case EventType::file_copied:
            // Kept until copy_finished, because only its result tells whether the files get lines
            // of their own (a folder) or are dropped in favour of the copy's single line.
            files_of_copy_.push_back(event);
            break;
        case EventType::file_skipped:
            // A file the copy routines left alone has its copy_finished line; one of a folder
            // copied as a whole (no folder of its own) is told with the folder's files.
            if (event.folder.empty())
                files_of_copy_.push_back(event);
            break;
        case EventType::copy_finished:
            // An undo's restore is told by its own line; only a move aside or a failure adds to it.
            if (event.destination != restoring_ || event.result == CopyResult::in_use ||
                event.result >= CopyResult::same_file) {
                // After restore_started for D, a copy to D that ends as replaced writes nothing
                // here, while one that ends as in_use or failed does. The >= relies on the order
                // in which CopyResult declares its values: whatever stands from same_file on gets
                // a line, so a value added there changes what is told.
                copy_line(event);
            }
            files_of_copy_.clear();
            // Forgotten with the copy it belongs to, so that a later plain copy to the same
            // destination gets its line again.
            restoring_.clear();
            break;
        case EventType::folder_created:
            line("mkdir " + event.destination);
            break;
        case EventType::read_only_cleared:
            // Writes nothing yet: flush_writable() decides at the next event.
            writable_ = event.destination;
            break;
        case EventType::command_started:
            command_line(event);
            ++commands_;
            break;
        case EventType::command_not_started:
            line("fail " + (event.shell ? event.command : event.program) +
                 ": cannot start: " + event.error);
            last_problem_ = event.shell ? event.command : event.program;
            break;
        case EventType::question_answered:
            ++questions_;
            line("ask \"" + event.text + "\" (" +
                 (event.answer ? "answered Yes in the plan" : "answered No: the run ends here") +
                 ")");
            break;
        case EventType::warning:
            line("warning " + event.text);
            last_warning_ = event.text;
            break;
        case EventType::step_failed:
            // Told only if neither its source nor its error has been told before. After a failed
            // copy of a.txt, a step_failed with the source a.txt stays silent, as does one whose
            // error repeats the last warning's text. Both memories are then cleared, so that the
            // same problem in a later step is told again.
            if (event.source != last_problem_ && event.error != last_warning_)
                line("fail " + event.source + ": " + event.error);
            last_problem_.clear();
            last_warning_.clear();
            break;
        case EventType::backup_removed:
            line("remove-backup " + event.destination);
            break;
        case EventType::restore_started:
            line("restore " + event.destination + " from " + event.source);
            restoring_ = event.destination;
            break;
        case EventType::file_removed:
            line("remove " + event.destination);
            break;
        case EventType::remove_failed:
            line("fail remove " + event.destination + ": " + event.error);
            break;
        case EventType::folder_removed:
            line("rmdir " + event.destination);
            break;
        case EventType::file_moved:
            line("move-back " + event.source + " -> " + event.destination);
            break;
        case EventType::read_only_set:
            line("read-only " + event.destination);
            break;
        case EventType::undo_refused:
            line("refuse " + event.destination + ": " + event.error);
            // Here the destination is remembered, to be compared with the source of a following
            // step_failed.
            last_problem_ = event.destination;
            break;
        case EventType::command_not_undone:
            line("not-undone " + (event.shell ? event.command : event.program) + " (exit code " +
                 std::to_string(event.code) + ")");
            break;
        // These add no line, though they still release a held "writable" line above. They are
        // listed instead of covered by a default, so that a compiler that checks switches over
        // enums can point out a new event type.
        case EventType::run_started:
        case EventType::run_finished:
        case EventType::task_started:
        case EventType::task_finished:
        case EventType::task_skipped:
        case EventType::files_entry:
        case EventType::folder_copy_started:
        case EventType::copy_done:
        case EventType::copy_failed:
        case EventType::read_only_found:
        case EventType::read_only_failed:
        case EventType::backup_started:
        case EventType::moved_to_backup:
        case EventType::rename_failed:
        case EventType::entry_failed:
        case EventType::command_output:
        case EventType::command_exited:
        case EventType::command_done:
        case EventType::question_asked:
        case EventType::run_stopped:
        case EventType::holders_found:
        case EventType::in_use_waiting:
        case EventType::in_use_wait_over:
        case EventType::in_use_answered:
            break;
    }
}

}  // namespace exec

#pragma once

// The readable form of a dry run: one line for each thing the run would do, in run order, made
// from the run's events. The lines are plain and stable, for people and for scripts:
//
//   copy new SOURCE -> DEST
//   copy replace SOURCE -> DEST
//   copy replace-read-only SOURCE -> DEST
//   copy in-use SOURCE -> DEST (backup: BACKUP)
//   copy unchanged SOURCE -> DEST
//   copy same-file|missing-source|failed SOURCE -> DEST: WHY
//   mkdir FOLDER
//   writable FOLDER
//   run PROGRAM argv: ["NAME", "WORD", ...] (in FOLDER)
//   shell COMMAND (in FOLDER)
//   ask "TEXT" (answered Yes in the plan)
//   warning TEXT
//   fail WHAT: WHY
//   remove-backup PATH
//
// and for the plan of an undo: restore PATH from OLD, remove PATH, rmdir FOLDER,
// move-back BACKUP -> PATH, read-only PATH, refuse PATH: WHY, not-undone COMMAND (exit code N).
// A program that holds a blank or a quote, or is empty, is written in double quotes with \" and
// \\ inside; the words it gets are a JSON list, its own name (the first word of the parameter
// text) first.

#include <string>
#include <vector>

#include "exec/console_log.h"
#include "exec/events.h"

namespace exec {

class PlanLines : public EventSink {
public:
    explicit PlanLines(LineSink& out) : out_(out) {}
    void on_event(const Event& event) override;

    /// How many lines were written.
    std::size_t actions() const { return actions_; }
    /// How many programs and commands, and how many questions, the plan takes as answered.
    std::size_t commands() const { return commands_; }
    std::size_t questions() const { return questions_; }

private:
    void line(const std::string& text);
    void copy_line(const Event& event);
    void command_line(const Event& event);
    /// A folder made writable that no copy of its own follows.
    void flush_writable(const Event& next);

    LineSink& out_;
    std::size_t actions_ = 0;
    std::size_t commands_ = 0;
    std::size_t questions_ = 0;
    std::vector<Event> files_of_copy_;  // file_copied events since the last copy_started
    std::string writable_;              // a read-only path made writable, not told yet
    std::string last_problem_;          // what the last failure line named
    std::string last_warning_;          // the text of the last warning line
    std::string restoring_;             // the destination of an undo's restore under way
};

/// A word of a command line as the plan writes it: as it is, or in double quotes.
std::string plan_word(const std::string& word);

}  // namespace exec

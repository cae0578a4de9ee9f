#pragma once

// Everything a run or an undo of dravel-run tells, as its options ask: the console's log (or,
// in a dry run, the plan's lines in its place), the log file, the JSON report, the progress line
// on a terminal and each task's time; and how it ends: its last line and its exit status.

#include <memory>
#include <string>

#include "cli/options.h"
#include "cli/outputs.h"
#include "core/log.h"
#include "exec/console_log.h"
#include "exec/events.h"
#include "exec/json_report.h"
#include "exec/plan_lines.h"
#include "platform/platform.h"

/// Writes a line of the log to standard error (the core's log, when standard output is taken).
void log_to_standard_error(const char* line);

/// The log on standard error, for a run whose report or plan takes standard output.
class ErrorLines : public exec::LineSink {
public:
    void line(const std::string& text) override { log_to_standard_error(text.c_str()); }
};

class RunOutputs {
public:
    RunOutputs() = default;
    RunOutputs(const RunOutputs&) = delete;
    RunOutputs& operator=(const RunOutputs&) = delete;

    /// Opens the log file that `options` ask for, with its first line naming `task_file`
    /// (nothing when none is asked for). A run opens it before it reads the task file, so that
    /// the file holds the lines of the load too. False, with the reason in `error`.
    bool open_log_file(const RunOptions& options, const std::string& task_file,
                       platform::Platform& system, std::string& error);
    /// Opens what `options` ask for (the log file unless it is open already); `task_file` is
    /// named in the log file's first line and the report. False, with the reason in `error`,
    /// when a file cannot be opened.
    bool open(const RunOptions& options, const std::string& task_file, platform::Platform& system,
              std::string& error);
    /// Where the events go.
    exec::EventSink& sinks() { return sinks_; }
    /// Names the manifest of the run in the report (before the run begins).
    void set_manifest(const std::string& path) {
        if (report_)
            report_->set_manifest(path);
    }
    /// The last line of the console and the log file ("Done", "Error :(", "Stopped"), or for a
    /// dry run a word on standard error of what the plan is; then the exit status, with the
    /// failed steps listed on standard error.
    int finish(const exec::RunSummary& summary);

    /// While one lives, every line of the core's log goes into the log file as well as to its
    /// callback: the lines logged before the run's own outputs exist ("Loading ..."). They are
    /// written out when it ends.
    class LoadLines {
    public:
        explicit LoadLines(RunOutputs& outputs);
        ~LoadLines();
        LoadLines(const LoadLines&) = delete;
        LoadLines& operator=(const LoadLines&) = delete;

    private:
        LogCallback previous_ = nullptr;
        bool active_ = false;
    };

private:
    bool dry_run_ = false;
    exec::EventFanOut sinks_;
    exec::FileLines log_file_{platform::platform()};
    bool has_log_file_ = false;
    exec::FileLines report_file_{platform::platform()};
    std::unique_ptr<exec::JsonReport> report_;
    exec::ConsoleLines standard_output_;
    ErrorLines standard_error_;
    exec::LineSink* console_lines_ = &standard_output_;
    std::unique_ptr<ProgressLine> progress_;
    std::unique_ptr<exec::ConsoleLog> console_;
    std::unique_ptr<exec::ConsoleLog> log_file_lines_;
    std::unique_ptr<exec::PlanLines> plan_;
    TaskTimes times_;
};

/// A message of dravel-run on standard error ("dravel-run: ..."), after the log's lines so far.
int fail(const std::string& message, int code);

#include "cli/run_outputs.h"

#include <cstdio>

#include "core/log.h"
#include "platform/console.h"
#include "platform/path.h"
#include "platform/system_info.h"

namespace {

/// The end of a run with failed steps: how many, and the first few with their task and path.
void print_failed_steps(const exec::RunSummary& summary, bool planned) {
    constexpr std::size_t kShown = 10;
    const char* verb = planned ? " would fail" : " failed";
    std::string text = "dravel-run: " + std::to_string(summary.failed_step_count) +
                       (summary.failed_step_count == 1 ? " step" : " steps") + verb + "\n";
    for (std::size_t i = 0; i < summary.failed_steps.size() && i < kShown; ++i) {
        const exec::FailedStep& step = summary.failed_steps[i];
        text += "  [" + step.task + "] " + step.what + ": " + step.error + "\n";
    }
    if (summary.failed_step_count > kShown)
        text += "  ... and " + std::to_string(summary.failed_step_count - kShown) + " more\n";
    FlushLog();  // after the log's last line where both streams show in one place
    std::fputs(text.c_str(), stderr);
}

}  // namespace

void log_to_standard_error(const char* line) {
    platform::write_stream(platform::StandardStream::error, std::string(line) + "\n");
}

int fail(const std::string& message, int code) {
    FlushLog();
    std::fputs(("dravel-run: " + message + "\n").c_str(), stderr);
    return code;
}

bool RunOutputs::open_log_file(const RunOptions& options, const std::string& task_file,
                               platform::Platform& system, std::string& error) {
    if (options.log_file.empty() || has_log_file_)
        return true;
    if (!log_file_.open(options.log_file, error))
        return false;
    has_log_file_ = true;
    log_file_.line(log_file_header(platform::absolute_path(system, task_file)));
    return true;
}

namespace {

// The log file and the callback that the load's lines go to as well (one load at a time).
exec::FileLines* g_load_file = nullptr;
LogCallback g_load_callback = nullptr;

void log_to_both(const char* line) {
    if (g_load_callback != nullptr)
        g_load_callback(line);
    g_load_file->buffered_line(line);
}

}  // namespace

RunOutputs::LoadLines::LoadLines(RunOutputs& outputs) {
    if (!outputs.has_log_file_ || g_load_file != nullptr)
        return;
    g_load_file = &outputs.log_file_;
    g_load_callback = set_log_callback(log_to_both);
    previous_ = g_load_callback;
    active_ = true;
}

RunOutputs::LoadLines::~LoadLines() {
    if (!active_)
        return;
    set_log_callback(previous_);
    g_load_file->flush();
    g_load_file = nullptr;
    g_load_callback = nullptr;
}

bool RunOutputs::open(const RunOptions& options, const std::string& task_file,
                      platform::Platform& system, std::string& error) {
    dry_run_ = options.dry_run;
    if (!open_log_file(options, task_file, system, error))
        return false;
    if (!options.report.empty()) {
        if (!report_file_.open(options.report, error))
            return false;
        exec::ReportHeader header;
        header.task_file = platform::absolute_path(system, task_file);
        header.user = platform::user_name();
        header.host = platform::host_name();
        header.program_version = DRAVEL_VERSION;
        header.dry_run = options.dry_run;
        report_ = std::make_unique<exec::JsonReport>(report_file_, std::move(header));
    }

    // The console: standard output, unless the report takes it.
    if (options.report == "-")
        console_lines_ = &standard_error_;
    if (dry_run_) {
        // The plan's lines take the log's place; nothing runs that a progress line could show.
        plan_ = std::make_unique<exec::PlanLines>(*console_lines_);
        sinks_.add(*plan_);
    } else {
        if (platform::is_terminal(platform::StandardStream::error)) {
            bool same =
                options.report == "-" || platform::is_terminal(platform::StandardStream::output);
            progress_ = std::make_unique<ProgressLine>(*console_lines_, same);
            console_lines_ = progress_.get();
            sinks_.add(*progress_);
        }
        console_ = std::make_unique<exec::ConsoleLog>(*console_lines_);
        sinks_.add(*console_);
    }
    if (has_log_file_) {
        log_file_lines_ = std::make_unique<exec::ConsoleLog>(log_file_);
        sinks_.add(*log_file_lines_);
    }
    if (report_)
        sinks_.add(*report_);
    if (options.verbose)
        sinks_.add(times_);
    return true;
}

int RunOutputs::finish(const exec::RunSummary& summary) {
    if (dry_run_) {
        console_lines_->flush();
        FlushLog();
        std::string note = "dravel-run: a plan of " + std::to_string(plan_->actions()) +
                           (plan_->actions() == 1 ? " line" : " lines") +
                           "; nothing was changed and nothing was started";
        if (plan_->commands() > 0)
            note += "; programs and commands count as ending with exit code 0";
        if (plan_->questions() > 0)
            note += "; questions count as answered as the lines say";
        note += "\n";
        std::fputs(note.c_str(), stderr);
    } else {
        // The last line, in the console and in the log file alike.
        const char* last = summary.stopped ? "Stopped" : summary.answered_no ? "Error :(" : "Done";
        console_lines_->line(last);
        console_lines_->flush();
        if (has_log_file_)
            log_file_.line(last);
    }
    // An output that lost lines is a failed step of the run: what it was to tell is not whole.
    exec::RunSummary told = summary;
    for (const auto& [file, what] :
         {std::pair<exec::FileLines*, const char*>{&log_file_, "log file"},
          std::pair<exec::FileLines*, const char*>{&report_file_, "report"}}) {
        if (!file->close()) {
            std::string error = file->failure();
            FlushLog();
            std::fprintf(stderr, "dravel-run: Warning: the %s is not whole: %s\n", what,
                         error.c_str());
            told.failed_steps.push_back({"dravel-run", std::string("the ") + what, error});
            ++told.failed_step_count;
        }
    }
    // Stopped by a signal; a run that stopped itself on a fault ends as one with failed steps.
    if (told.stopped && told.signal != 0)
        return 128 + told.signal;
    // Stopped by the operator's answer to a file in use: no success.
    if (told.answered_no || (told.stopped && told.failed_step_count == 0))
        return kExitStopped;
    if (told.failed_step_count > 0) {
        print_failed_steps(told, dry_run_);
        return kExitFailedSteps;
    }
    return kExitDone;
}

// dravel-run: loads a task file and runs it without any window.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/options.h"
#include "cli/outputs.h"
#include "cli/question.h"
#include "cli/signals.h"
#include "core/log.h"
#include "exec/console_log.h"
#include "exec/json_report.h"
#include "exec/runner.h"
#include "platform/console.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "platform/stop_token.h"
#include "platform/system_info.h"
#include "tasks/task_file.h"

namespace {

int fail(const std::string& message, int code) {
    FlushLog();
    std::fputs(("dravel-run: " + message + "\n").c_str(), stderr);
    return code;
}

/// The end of a run with failed steps: how many, and the first few with their task and path.
void print_failed_steps(const exec::RunSummary& summary) {
    constexpr std::size_t kShown = 10;
    std::string text = "dravel-run: " + std::to_string(summary.failed_step_count) +
                       (summary.failed_step_count == 1 ? " step failed" : " steps failed") + "\n";
    for (std::size_t i = 0; i < summary.failed_steps.size() && i < kShown; ++i) {
        const exec::FailedStep& step = summary.failed_steps[i];
        text += "  [" + step.task + "] " + step.what + ": " + step.error + "\n";
    }
    if (summary.failed_step_count > kShown)
        text += "  ... and " + std::to_string(summary.failed_step_count - kShown) + " more\n";
    FlushLog();  // after the log's last line where both streams show in one place
    std::fputs(text.c_str(), stderr);
}

void log_to_standard_error(const char* line) {
    platform::write_stream(platform::StandardStream::error, std::string(line) + "\n");
}

// The log on standard error, for a run whose report takes standard output.
class ErrorLines : public exec::LineSink {
public:
    void line(const std::string& text) override { log_to_standard_error(text.c_str()); }
};

// Set by the signal handlers: the run stops at its next safe point.
platform::StopToken g_stop;

int run_tree(CTask& root, const RunOptions& options, platform::Platform& system) {
    platform::StopToken& stop = g_stop;
    CFileOpEngine engine(system);
    if (options.skip_unchanged) {
        engine.set_skip_unchanged(options.checksum ? SkipUnchanged::content
                                                   : SkipUnchanged::size_and_time);
    }
    exec::EventFanOut sinks;

    std::string error;
    FileLines log_file;
    if (!options.log_file.empty()) {
        if (!log_file.open(options.log_file, error))
            return fail(error, kExitFileError);
        log_file.line(log_file_header(platform::absolute_path(system, options.file)));
    }
    FileLines report_file;
    std::unique_ptr<exec::JsonReport> report;
    if (!options.report.empty()) {
        if (!report_file.open(options.report, error))
            return fail(error, kExitFileError);
        exec::ReportHeader header;
        header.task_file = platform::absolute_path(system, options.file);
        header.user = platform::user_name();
        header.host = platform::host_name();
        header.program_version = DRAVEL_VERSION;
        report = std::make_unique<exec::JsonReport>(report_file, std::move(header));
    }

    // The console: standard output, unless the report takes it.
    exec::ConsoleLines standard_output;
    ErrorLines standard_error;
    exec::LineSink* console_lines = &standard_output;
    if (options.report == "-")
        console_lines = &standard_error;
    std::unique_ptr<ProgressLine> progress;
    if (platform::is_terminal(platform::StandardStream::error)) {
        bool same = options.report == "-" || platform::is_terminal(platform::StandardStream::output);
        progress = std::make_unique<ProgressLine>(*console_lines, same);
        console_lines = progress.get();
        sinks.add(*progress);
    }
    exec::ConsoleLog console(*console_lines);
    sinks.add(console);
    std::unique_ptr<exec::ConsoleLog> log_file_lines;
    if (!options.log_file.empty()) {
        log_file_lines = std::make_unique<exec::ConsoleLog>(log_file);
        sinks.add(*log_file_lines);
    }
    if (report)
        sinks.add(*report);
    TaskTimes times;
    if (options.verbose)
        sinks.add(times);

    Answer answer = options.answer;
    exec::Runner runner(
        system, engine, [answer](const std::string& text) { return answer_question(text, answer); },
        stop, sinks);
    exec::RunSummary summary = runner.run(root);
    // The last line, in the console and in the log file alike.
    const char* last = summary.stopped ? "Stopped" : summary.answered_no ? "Error :(" : "Done";
    console_lines->line(last);
    console_lines->flush();
    if (!options.log_file.empty())
        log_file.line(last);
    // Stopped by a signal; a run that stopped itself on a fault ends as one with failed steps.
    if (summary.stopped && summary.signal != 0)
        return 128 + summary.signal;
    if (summary.answered_no)
        return kExitStopped;
    if (summary.failed_step_count > 0) {
        print_failed_steps(summary);
        return kExitFailedSteps;
    }
    return kExitDone;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakChecked = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLeakChecked = true;
#else
constexpr bool kLeakChecked = false;
#endif
#else
constexpr bool kLeakChecked = false;
#endif

// Hands the tree over to the end of the process. Freeing a tree of a million tasks task by task
// takes longer than reading it; the system takes back the whole heap at once when the process
// ends. A build that checks for leaks frees it as usual.
struct TreeForExit {
    TaskPtr tree;
    ~TreeForExit() {
        if (!kLeakChecked)
            (void)tree.release();
    }
};

int run(const RunOptions& options) {
    platform::Platform& system = platform::platform();
    if (!options.workdir.empty() && !system.set_current_folder(options.workdir)) {
        return fail("cannot change to the folder " + options.workdir + ": " +
                        system.error_text(system.last_error()),
                    kExitFileError);
    }
    std::string error;
    TreeForExit kept{open_task_file(options.file, error)};
    TaskPtr& root = kept.tree;
    if (root == nullptr)
        return fail(error, kExitFileError);
    if (!options.save_as.empty()) {
        if (!save_task_file(*root, options.save_as, error))
            return fail(error, kExitFileError);
        return g_stop.stop_requested() ? 128 + g_stop.signal() : kExitDone;
    }
    if (options.check) {
        log_to_console("OK");
        return kExitDone;
    }
    return run_tree(*root, options, system);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Log lines end in a bare line feed; the runner's own lines end the same way, so that a
    // script reading the output sees one kind of line end.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    RunOptions options;
    std::string error;
    if (!parse_options(args, options, error)) {
        return fail(error + "\nTry 'dravel-run --help' for more information.", kExitUsage);
    }
    if (options.help) {
        std::fputs(usage_text().c_str(), stdout);
        return kExitDone;
    }
    if (options.version) {
        std::printf("dravel-run %s\n", DRAVEL_VERSION);
        return kExitDone;
    }
    // A report or a saved file on standard output leaves it to them alone: the log goes to
    // standard error.
    bool output_taken = options.report == "-" || options.save_as == "-";
    core_initialize("Dravel", output_taken ? log_to_standard_error : log_to_console);
    install_stop_handlers(g_stop);
    int code = run(options);
    core_destroy();
    return code;
}

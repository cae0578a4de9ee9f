// dravel-run: loads a task file and runs it without any window.
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/options.h"
#include "cli/question.h"
#include "core/log.h"
#include "exec/console_log.h"
#include "exec/runner.h"
#include "platform/platform.h"
#include "platform/stop_token.h"
#include "tasks/task_file.h"

namespace {

int fail(const std::string& message, int code) {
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
    std::fputs(text.c_str(), stderr);
}

int run_tree(CTask& root, const RunOptions& options, platform::Platform& system) {
    static platform::StopToken stop;
    CFileOpEngine engine(system);
    exec::ConsoleLines lines;
    exec::ConsoleLog console(lines);
    exec::EventFanOut sinks;
    sinks.add(console);
    Answer answer = options.answer;
    exec::Runner runner(
        system, engine, [answer](const std::string& text) { return answer_question(text, answer); },
        stop, sinks);
    exec::RunSummary summary = runner.run(root);
    if (summary.stopped) {
        log_to_console("Stopped");
        FlushLog();
        return 128 + summary.signal;
    }
    log_to_console(summary.answered_no ? "Error :(" : "Done");
    FlushLog();
    if (summary.answered_no)
        return kExitStopped;
    if (summary.failed_step_count > 0) {
        print_failed_steps(summary);
        return kExitFailedSteps;
    }
    return kExitDone;
}

int run(const RunOptions& options) {
    platform::Platform& system = platform::platform();
    if (!options.workdir.empty() && !system.set_current_folder(options.workdir)) {
        return fail("cannot change to the folder " + options.workdir + ": " +
                        system.error_text(system.last_error()),
                    kExitFileError);
    }
    std::string error;
    TaskPtr root = open_task_file(options.file, error);
    if (root == nullptr)
        return fail(error, kExitFileError);
    if (!options.save_as.empty()) {
        if (!save_task_file(*root, options.save_as, error))
            return fail(error, kExitFileError);
        return kExitDone;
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
    core_initialize("Dravel", log_to_console);
    int code = run(options);
    core_destroy();
    return code;
}

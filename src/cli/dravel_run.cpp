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
#include "platform/platform.h"
#include "tasks/task_file.h"
#include "tasks/upd_task.h"

namespace {

int fail(const std::string& message, int code) {
    std::fputs(("dravel-run: " + message + "\n").c_str(), stderr);
    return code;
}

int run(const RunOptions& options) {
    platform::Platform& system = platform::platform();
    if (!options.workdir.empty() && !system.set_current_folder(options.workdir)) {
        return fail("cannot change to the folder " + options.workdir + ": " +
                        system.error_text(system.last_error()),
                    kExitFileError);
    }
    std::string error;
    CTask* root = open_task_file(options.file, error);
    if (root == nullptr)
        return fail(error, kExitFileError);
    int code = kExitDone;
    if (!options.save_as.empty() && !save_task_file(*root, options.save_as, error)) {
        code = fail(error, kExitFileError);
    } else if (options.check) {
        log_to_console("OK");
    } else if (options.save_as.empty()) {
        Answer answer = options.answer;
        set_question_hook(
            [answer](const std::string& text) { return answer_question(text, answer); });
        bool done = root->run_sub_tasks();
        log_to_console(done ? "Done" : "Error :(");
        code = done ? kExitDone : kExitStopped;
    }
    destroy_task(root);
    return code;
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

// dravel-run: loads a task file and runs it without any window.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/history.h"
#include "cli/locks.h"
#include "cli/options.h"
#include "cli/outputs.h"
#include "cli/question.h"
#include "cli/run_outputs.h"
#include "cli/signals.h"
#include "core/log.h"
#include "exec/run_assembly.h"
#include "exec/run_lock.h"
#include "exec/run_store.h"
#include "platform/console.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "platform/stop_token.h"
#include "tasks/task_file.h"

namespace {

// Set by the signal handlers: the run stops at its next safe point.
platform::StopToken g_stop;

// What a copy does with a destination in use (a plan neither waits nor asks: the run's
// assembly takes care of that).
exec::InUsePolicy in_use_policy(const RunOptions& options, platform::StopToken& stop) {
    exec::InUsePolicy policy;
    policy.mode = options.in_use;
    policy.wait_seconds = options.in_use_wait;
    Answer answer = options.answer;
    policy.ask = [answer, &stop](const std::string& destination,
                                 const exec::HolderReport& holders) {
        exec::InUseAnswer chosen = answer_in_use(destination, holders, answer);
        if (chosen == exec::InUseAnswer::stop)
            stop.request();
        return chosen;
    };
    return policy;
}

// The run that the options ask for. A plan asks nothing: it goes on as if Yes, unless --no
// says otherwise.
exec::RunSettings run_settings(const RunOptions& options, platform::StopToken& stop) {
    exec::RunSettings settings;
    settings.dry_run = options.dry_run;
    Answer answer = options.answer;
    settings.plan_answer = answer != Answer::no;
    settings.ask = [answer](const std::string& text) { return answer_question(text, answer); };
    settings.in_use = in_use_policy(options, stop);
    // The threads of the copies (a plan is made on one: its platform takes no other).
    settings.copy_jobs = options.jobs;
    if (options.skip_unchanged) {
        settings.skip_unchanged =
            options.checksum ? SkipUnchanged::content : SkipUnchanged::size_and_time;
    }
    settings.keep_backups = options.keep_backups;
    return settings;
}

// --prune-runs=N, once no run writes into the runs folder.
int prune(platform::Platform& system, const RunOptions& options) {
    exec::RunLock lock(exec::default_lock_folder());
    lock.add_runs_folder(exec::default_runs_folder(), true);
    int code = take_locks(lock, "--prune-runs", options, g_stop);
    return code != kExitDone ? code : prune_runs(system, options.prune_runs, g_stop);
}

int run_tree(CTask& root, const RunOptions& options, platform::Platform& real,
             RunOutputs& outputs) {
    platform::StopToken& stop = g_stop;
    // One writer per folder: a real run waits for (or, with --no-wait, leaves to) a run that
    // writes into the same folders, before it opens or writes anything.
    exec::RunLock lock(exec::default_lock_folder());
    if (!options.dry_run) {
        exec::add_locks_of_run(lock, root, real.current_folder());
        int code = take_locks(lock, platform::absolute_path(real, options.file), options, stop);
        if (code != kExitDone)
            return code;
    }
    // A dry run is the same run on a system that plans instead of acting.
    exec::RunAssembly run(real, run_settings(options, stop), stop);
    std::string error;
    if (!outputs.open(options, options.file, run.system(), error))
        return fail(error, kExitFileError);
    run.add(outputs.sinks());
    // Every real run records what it changes; it does not begin without its record.
    exec::RunRecord manifest;
    if (!options.dry_run) {
        if (!open_record(manifest, real, options.manifest,
                         platform::split_path(options.file).file_name,
                         exec::run_header(real, options.file), error)) {
            return fail(error, kExitFileError);
        }
        run.set_record(&manifest);
        outputs.set_manifest(manifest.path());
        remove_leftovers_of_cut_runs(real, manifest.path());
    }
    exec::RunSummary summary = run.run(root);
    int code = outputs.finish(summary);
    if (!options.dry_run && !manifest.finish(error))
        code = fail(error, code == kExitDone ? kExitFailedSteps : code);
    if (options.dry_run)
        return code;
    lock.release();
    if (options.prune_runs >= 0) {
        int pruned = prune(real, options);
        if (pruned != kExitDone && code == kExitDone)
            code = pruned == kExitLocked ? pruned : kExitFileError;
    }
    prune_keep_copies(real, options.keep_copies);
    return code;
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
    if (options.list_runs)
        return list_runs(system);
    if (!options.undo.empty()) {
        int code = undo_run(options, system, g_stop);
        if (options.prune_runs >= 0) {
            int pruned = prune(system, options);
            if (pruned != kExitDone && code == kExitDone)
                code = pruned == kExitLocked ? pruned : kExitFileError;
        }
        if (!options.dry_run)
            prune_keep_copies(system, options.keep_copies);
        return code;
    }
    if (options.file.empty()) {
        int code = prune(system, options);
        prune_keep_copies(system, options.keep_copies);
        return code;
    }
    std::string error;
    // A run's log file holds what the console shows, from the first line of the load on.
    RunOutputs outputs;
    bool runs = options.save_as.empty() && !options.check;
    if (runs && !outputs.open_log_file(options, options.file, system, error))
        return fail(error, kExitFileError);
    TreeForExit kept;
    {
        RunOutputs::LoadLines load_lines(outputs);
        kept.tree = open_task_file(options.file, error);
    }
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
    return run_tree(*root, options, system, outputs);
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
    // A report, a saved file, a plan or the list of runs on standard output leaves it to them
    // alone: the log goes to standard error.
    bool output_taken =
        options.report == "-" || options.save_as == "-" || options.dry_run || options.list_runs;
    core_initialize("Dravel", output_taken ? log_to_standard_error : log_to_console);
    install_stop_handlers(g_stop);
    int code = run(options);
    core_destroy();
    return code;
}

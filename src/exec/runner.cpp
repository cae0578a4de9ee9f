#include "exec/runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "exec/batch_macros.h"
#include "exec/copy_routines.h"
#include "exec/file_copier.h"
#include "platform/command_line.h"
#include "platform/path.h"

namespace exec {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The working folder of an execute or batch task, entered for the work and left afterwards.
// A folder that cannot be entered leaves the work where it was. The way back is held open, not
// kept as a name: a start folder whose path is longer than the system takes, or that was
// renamed meanwhile, is found again. Where there is no way back, `lost` is told before the work
// (which then does not run) or after it, and the run must stop: every relative path after it
// would be taken from the wrong folder.
class WorkingFolder {
public:
    WorkingFolder(platform::Platform& system, const std::string& folder,
                  std::function<void(const std::string& why)> lost)
        : system_(system), lost_(std::move(lost)) {
        if (folder.empty())
            return;
        start_ = system_.hold_current_folder();
        if (start_ == platform::kNoHandle) {
            usable_ = false;
            lost_(system_.error_text(system_.last_error()));
            return;
        }
        system_.set_current_folder(folder);
    }
    ~WorkingFolder() {
        if (start_ == platform::kNoHandle)
            return;
        if (!system_.return_to_folder(start_))
            lost_(system_.error_text(system_.last_error()));
        system_.release_folder(start_);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    /// False when the work must not run: the way back could not be held.
    bool usable() const { return usable_; }

private:
    platform::Platform& system_;
    std::function<void(const std::string&)> lost_;
    platform::Handle start_ = platform::kNoHandle;
    bool usable_ = true;
};

}  // namespace

Runner::Runner(platform::Platform& system, CFileOpEngine& engine, QuestionCallback ask,
               const platform::StopToken& stop, EventSink& sink)
    : system_(system),
      ask_(std::move(ask)),
      stop_(stop),
      frame_(system, engine, stop, sink),
      context_(frame_.context()),
      copy_jobs_(default_copy_jobs()) {}

Runner::~Runner() = default;

RunSummary Runner::run(CTask& root) {
    halted_ = false;
    journal_failure_told_ = false;
    frame_.begin();
    // The top task only runs its sub-tasks, whatever its kind: a file may put a copy task or a
    // question at the top, and its own work is not part of a run.
    context_.set_task(&root, std::make_shared<TaskLabel>(TaskLabel{root.get_name(), "main"}));
    bool done = run_with_work(root, [] {});
    return frame_.finish(!done);
}

bool Runner::stopping() {
    Journal* journal = context_.journal();
    if (journal != nullptr && journal->failed() && !journal_failure_told_) {
        // No change is made that could not be recorded.
        journal_failure_told_ = true;
        halted_ = true;
        std::string why = "the manifest cannot be written: " + journal->failure();
        emit_simple(EventType::warning, why + "; the run stops");
        context_.step_failed("the manifest", why);
    }
    if (!stop_.stop_requested() && !halted_)
        return false;
    frame_.tell_stopped();
    return true;
}

void Runner::emit_simple(EventType type, std::string text) {
    Event event;
    event.type = type;
    event.text = std::move(text);
    context_.report(std::move(event));
}

namespace {

bool runs_before(const CTask* a, const CTask* b) {
    return a->priority < b->priority;
}

/// The sub-tasks of `task` in the order they run: ascending priority as unsigned numbers, equal
/// priorities in their list's order. The tree is left as it is; a list in that order already
/// (as a load leaves it) is taken as it stands.
std::vector<CTask*> in_running_order(const CTask& task) {
    std::vector<CTask*> order;
    order.reserve(task.sub_task_count());
    for (const TaskPtr& sub : task.sub_tasks())
        order.push_back(sub.get());
    if (!std::is_sorted(order.begin(), order.end(), runs_before))
        std::stable_sort(order.begin(), order.end(), runs_before);
    return order;
}

}  // namespace

bool Runner::run_sub_tasks(CTask& task) {
    if (!task.is_enabled())
        return true;
    const std::vector<CTask*> order = in_running_order(task);
    const std::shared_ptr<const TaskLabel> label = context_.label();
    const std::string section = label ? label->section : std::string("main");
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        if (stopping())
            return false;
        CTask& sub = *order[i];
        context_.set_task(&sub, std::make_shared<TaskLabel>(
                                    TaskLabel{sub.get_name(), sub_section_name(section, i)}));
        bool go_on = run_task(sub);
        context_.set_task(&task, label);
        if (!go_on)
            return false;
    }
    return true;
}

bool Runner::run_task(CTask& task) {
    if (context_.task() != &task)
        context_.set_task(&task, std::make_shared<TaskLabel>(TaskLabel{task.get_name(), "main"}));
    return task.accept(*this);
}

template <typename Work>
bool Runner::run_with_work(CTask& task, Work work) {
    if (!task.is_enabled()) {
        emit_simple(EventType::task_skipped);
        return true;
    }
    Clock::time_point start = Clock::now();
    std::uint64_t failed_before = frame_.summary().failed_step_count;
    emit_simple(EventType::task_started);
    bool go_on = run_sub_tasks(task);
    if (go_on && !stopping())
        work();
    go_on = go_on && !stopping();
    Event finished;
    finished.type = EventType::task_finished;
    finished.elapsed = seconds_since(start);
    finished.failed_steps = frame_.summary().failed_step_count - failed_before;
    if (go_on) {
        finished.status = finished.failed_steps > 0 ? TaskStatus::failed : TaskStatus::done;
    } else {
        finished.status = frame_.stop_told() ? TaskStatus::stopped : TaskStatus::answered_no;
    }
    context_.report(std::move(finished));
    return go_on;
}

bool Runner::visit(CTaskRoot& task) {
    return run_with_work(task, [] {});
}

bool Runner::visit(CTaskDelete& task) {
    // No work of its own: it looks neither at its flag nor at its sub-tasks.
    (void)task;
    return true;
}

bool Runner::visit(CTaskNotification& task) {
    // A notification asks whatever its flag says: an operator's checkpoint that was switched
    // off by mistake must not turn into a silent Yes. Its sub-tasks never run.
    Clock::time_point start = Clock::now();
    emit_simple(EventType::task_started);
    emit_simple(EventType::question_asked, task.text);
    bool yes = ask_ ? ask_(task.text) : false;
    Event answered;
    answered.type = EventType::question_answered;
    answered.text = task.text;
    answered.answer = yes;
    context_.report(std::move(answered));
    Event finished;
    finished.type = EventType::task_finished;
    finished.elapsed = seconds_since(start);
    finished.status = yes ? TaskStatus::done : TaskStatus::answered_no;
    context_.report(std::move(finished));
    return yes;
}

bool Runner::visit(CTaskCopyFiles& task) {
    return run_with_work(task, [&] {
        copy_files_work(task);
        make_copies_durable();
    });
}

bool Runner::visit(CTaskCopyFolder& task) {
    return run_with_work(task, [&] {
        copy_folder_work(task);
        make_copies_durable();
    });
}

bool Runner::visit(CTaskExecute& task) {
    return run_with_work(task, [&] { execute_work(task); });
}

bool Runner::visit(CTaskBatchExecute& task) {
    return run_with_work(task, [&] { batch_execute_work(task); });
}

// The data of the files a task copied is on the disk before the task ends, so that a power cut
// after the run cannot leave an empty or cut-off program: one flush of each file system written
// to, which costs far less than a flush of each file.
void Runner::make_copies_durable() {
    if (context_.journal() != nullptr) {
        context_.commit_staged();
        return;
    }
    std::string folder;
    if (system_.sync_written_files(&folder))
        return;
    std::string error = system_.error_text(system_.last_error());
    emit_simple(EventType::warning,
                "the files copied to " + folder + " may not be on the disk: " + error);
    context_.step_failed(folder, error);
}

unsigned Runner::copy_jobs() const {
    return system_.allows_parallel_copies() ? copy_jobs_ : 1;
}

void Runner::copy_files_work(CTaskCopyFiles& task) {
    if (context_.journal() != nullptr && !task.target_folder.empty())
        context_.journal()->target(task.target_folder);
    // Nothing the task writes below its target folder goes through a link out of it.
    platform::TreeFence fence(system_, task.target_folder);
    FileCopier files(context_, copy_jobs());
    bool stopped = false;
    for (const std::string& entry : task.files) {
        // Told once the files given so far are out (stopping() tells it at once).
        if (context_.stop_requested()) {
            stopped = true;
            break;
        }
        FileJob job;
        job.kind = FileJob::Kind::files_entry;
        job.source = entry;
        job.folder = task.target_folder;
        files.add(std::move(job));
    }
    files.finish();
    // Where a copy of one entry after the other tells that the run stops: at the next entry, or
    // after an entry that failed for the stop.
    if (stopped || files.entry_failed_while_stopping())
        stopping();
}

void Runner::copy_folder_work(CTaskCopyFolder& task) {
    Event started;
    started.type = EventType::folder_copy_started;
    started.source = task.source_folder;
    started.folder = task.target_folder;
    context_.report(std::move(started));
    // An empty folder would mean the top of the file system.
    for (const auto& [folder, what] :
         {std::pair{&task.source_folder, "source"}, std::pair{&task.target_folder, "target"}}) {
        if (folder->empty()) {
            std::string text = std::string("the ") + what + " folder is empty";
            emit_simple(EventType::warning, text);
            context_.step_failed(*folder, text);
            return;
        }
    }
    if (context_.journal() != nullptr)
        context_.journal()->target(task.target_folder);
    if (stopping())
        return;
    CopyRoutines routines(context_);
    routines.clear_read_only(task.target_folder);
    platform::TreeFence fence(system_, task.target_folder);
    FileCopier files(context_, copy_jobs());
    routines.copy_folder_tree(task.source_folder, task.target_folder, files);
    files.finish();
}

void Runner::lost_start_folder(const std::string& why) {
    std::string text = "cannot return to the folder the run started in: " + why;
    emit_simple(EventType::warning, text + "; the run stops");
    context_.step_failed("the start folder", text);
    halted_ = true;
}

void Runner::execute_work(CTaskExecute& task) {
    WorkingFolder folder(system_, task.working_folder,
                         [this](const std::string& why) { lost_start_folder(why); });
    if (!folder.usable())
        return;
    std::string arguments = task.params.empty() ? std::string(" ") : task.params;
    Event started;
    started.type = EventType::command_started;
    started.program = task.app_name;
    started.command = arguments;
    // The words the program gets: with none in the parameters, its own name alone.
    started.arguments = platform::split_command_line(arguments);
    if (started.arguments.empty())
        started.arguments.push_back(task.app_name);
    started.working_folder = task.working_folder;
    context_.report(std::move(started));
    if (!task.app_name.empty()) {
        int code = 0;
        platform::Platform::OutputLines output = command_output();
        if (system_.spawn_wait(task.app_name, arguments, code, &output)) {
            Event exited;
            exited.type = EventType::command_exited;
            exited.program = task.app_name;
            exited.code = code;
            context_.report(std::move(exited));
            if (code != 0)
                context_.step_failed(task.app_name, "exit code " + std::to_string(code));
        } else {
            Event failed;
            failed.type = EventType::command_not_started;
            failed.program = task.app_name;
            std::string error = system_.error_text(system_.last_error());
            failed.error = error;
            context_.report(std::move(failed));
            std::string hint = context_.relative_path_hint(task.app_name);
            if (!hint.empty())
                emit_simple(EventType::warning, hint);
            context_.step_failed(task.app_name, error);
        }
    }
    emit_simple(EventType::command_done);
}

void Runner::batch_execute_work(CTaskBatchExecute& task) {
    WorkingFolder folder(system_, task.working_folder,
                         [this](const std::string& why) { lost_start_folder(why); });
    if (!folder.usable())
        return;
    if (task.params.find('$') == std::string::npos) {
        run_command(task.params, task.working_folder);
        return;
    }
    if (task.files.empty()) {
        emit_simple(EventType::warning, kNothingToRun);
        return;
    }
    for (const std::string& entry : task.files) {
        if (stopping())
            return;
        run_command(expand_batch_macros(entry, task.params), task.working_folder);
    }
}

platform::Platform::OutputLines Runner::command_output() {
    // What a program writes is the log's, line by line, never the outputs of the run itself:
    // standard output may carry the report.
    return [this](const std::string& line) {
        Event said;
        said.type = EventType::command_output;
        said.text = line;
        context_.report(std::move(said));
    };
}

void Runner::run_command(const std::string& command, const std::string& working_folder) {
    Event started;
    started.type = EventType::command_started;
    started.command = command;
    started.shell = true;
    started.working_folder = working_folder;
    context_.report(std::move(started));
    platform::Platform::OutputLines output = command_output();
    int code = system_.run_system(command, &output);
    if (code == -1) {
        Event failed;
        failed.type = EventType::command_not_started;
        failed.command = command;
        failed.shell = true;
        std::string error = system_.error_text(system_.last_error());
        failed.error = error;
        context_.report(std::move(failed));
        context_.step_failed(command, error);
    } else {
        Event exited;
        exited.type = EventType::command_exited;
        exited.command = command;
        exited.shell = true;
        exited.code = code;
        context_.report(std::move(exited));
        if (code != 0)
            context_.step_failed(command, "exit code " + std::to_string(code));
    }
    emit_simple(EventType::command_done);
}

}  // namespace exec

// The Runner with doubles of the system: the run contract, the events of each kind in their
// order, the stop token, failed steps, and that a run reaches nothing global.
#include "exec/runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "exec/task_helpers.h"
#include "support/forwarding_platform.h"
#include "support/run_harness.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using exec::Event;
using exec::EventType;
using exec::TaskStatus;
using exec_tests::put_file;
using testing_support::RunHarness;
using testing_support::TempDir;
using Names = std::vector<std::string>;

// The real system, except that commands and programs are only written down: a batch task with
// the command "probe NAME" stands for a task whose work is recorded. A command "fail N" ends
// with the exit code N.
class Recorder : public testing_support::ForwardingPlatform {
public:
    int run_system(const std::string& command, const OutputLines* output = nullptr) override {
        (void)output;
        commands.push_back(command);
        // For "fail 4" the substr(5) leaves "4", and so the exit code 4; a command without this
        // prefix ends with 0. Text after the prefix that is no number makes std::stoi throw.
        if (command.rfind("fail ", 0) == 0)
            return std::stoi(command.substr(5));
        return 0;
    }
    bool spawn_wait(const std::string& program, const std::string& command_line, int& exit_code,
                    const OutputLines* output = nullptr) override {
        (void)output;
        // Program and command line are joined with one space even when the command line is blank,
        // so "tool" with a command line of one space is written down as "tool" and two spaces.
        commands.push_back(program + " " + command_line);
        exit_code = 0;
        return true;
    }
    Names commands;
};

// A system that must not be reached: put in force as the global one while a run goes.
class Tripwire : public testing_support::ForwardingPlatform {
public:
    int calls = 0;

protected:
    void called() override { ++calls; }
};

// Builds a small task tree under root_, runs it through the harness and reads the harness's events
// to see what ran and in which order. Probes show a task's own work as a command, questions show
// that a notification was reached.
class RunnerTest : public ::testing::Test {
protected:
    /// A task whose work records its name, below `parent`.
    CTask* probe(CTask* parent, const std::string& name, std::uint32_t priority = 0) {
        // A batch task without files, whose command still runs once, so a probe that does its work
        // gives just one command.
        auto task = create_task_as<CTaskBatchExecute>(TaskKind::batch_execute);
        task->set_name(name);
        task->params = "probe " + name;
        task->priority = priority;
        // The parent takes the task over; the pointer returned stays good only as long as the tree
        // does.
        return parent->add_sub_task(std::move(task));
    }
    CTask* question(CTask* parent, const std::string& text, std::uint32_t priority = 0) {
        // No name is set, so the events of a question carry an empty task name.
        auto task = create_task_as<CTaskNotification>(TaskKind::notification);
        task->text = text;
        task->priority = priority;
        return parent->add_sub_task(std::move(task));
    }
    /// What ran: the probes' names and the questions asked.
    Names ran() const {
        // Read from the events and not from the commands written down, since only the events hold
        // probes and questions in one order.
        Names names;
        for (const Event& event : run_.events()) {
            // From "probe a.1" the substr leaves "a.1". A command of fewer than six characters
            // would make it throw std::out_of_range.
            if (event.type == EventType::command_started)
                names.push_back(event.command.substr(6));  // after "probe "
            if (event.type == EventType::question_asked)
                names.push_back("ask " + event.text);
        }
        return names;
    }

    // Declared before run_, which is built from it: members are initialised in the order of their
    // declaration.
    Recorder system_;
    RunHarness run_{system_};
    TaskPtr root_ = create_task(TaskKind::root);

    // The rfind with position 0 matches only at the start, so "no thanks" is a No while "anyone
    // there?" would be a Yes.
    void SetUp() override {
        // A question beginning with "no" is answered No.
        run_.ask = [](const std::string& text) { return text.rfind("no", 0) != 0; };
    }
};

// Lower priority runs first and ties keep the order of adding: b (0), then a and c (both 5), then
// last. The sub-tasks a.1 and a.2 come before a, whose work waits for them.
TEST_F(RunnerTest, SubTasksRunInStablePriorityOrderBeforeTheirParentsWork) {
    CTask* a = probe(root_.get(), "a", 5);
    probe(root_.get(), "b", 0);
    probe(root_.get(), "c", 5);
    // The largest 32-bit value; read as a signed number it would be -1 and run first.
    probe(root_.get(), "last", 4294967295u);
    probe(a, "a.2", 2);
    probe(a, "a.1", 1);
    EXPECT_TRUE(run_.run_sub_tasks(*root_));
    EXPECT_EQ(ran(), (Names{"b", "a.1", "a.2", "a", "c", "last"}));
    // The tree is left in its order; a task's section is its place in the running order, where
    // a save of the sorted tree puts it.
    auto names = [](const CTask& task) {
        Names list;
        for (const TaskPtr& sub : task.sub_tasks())
            list.push_back(sub->get_name());
        return list;
    };
    EXPECT_EQ(names(*root_), (Names{"a", "b", "c", "last"}));
    EXPECT_EQ(names(*a), (Names{"a.2", "a.1"}));
    Names sections;
    for (const Event& event : run_.events()) {
        if (event.type == EventType::task_started)
            sections.push_back(event.task_name() + " " + event.section());
    }
    // Sections count from 0 in running order: a was added first but runs after b, hence main.0001.
    // The start of a comes before those of its sub-tasks although its work comes after them.
    EXPECT_EQ(sections, (Names{"b main.0000", "a main.0001", "a.1 main.0001.0000",
                               "a.2 main.0001.0001", "c main.0002", "last main.0003"}));
}

TEST_F(RunnerTest, ADisabledTaskSkipsItsWholeBranchButNotItsSiblings) {
    CTask* off = probe(root_.get(), "off");
    probe(off, "below");
    question(off, "never asked");
    off->set_enabled(false);
    probe(root_.get(), "after");
    EXPECT_TRUE(run_.run_sub_tasks(*root_));
    EXPECT_EQ(ran(), (Names{"after"}));
    // One event stands for the whole branch: the tasks below the disabled one are not told of
    // singly.
    EXPECT_EQ(run_.events_of(EventType::task_skipped).size(), 1u);

    run_.clear();
    root_->set_enabled(false);
    EXPECT_TRUE(run_.run_sub_tasks(*root_));
    EXPECT_TRUE(ran().empty());
}

TEST_F(RunnerTest, NoStopsTheRunAndEveryAncestorSkipsItsWork) {
    CTask* outer = probe(root_.get(), "outer");
    CTask* inner = probe(outer, "inner");
    probe(inner, "first");
    CTask* no = question(inner, "no thanks");
    probe(no, "under the question");
    probe(inner, "sibling after");
    probe(outer, "outer sibling after");
    probe(root_.get(), "root sibling after");
    exec::RunSummary summary = run_.run_tree(*root_);
    EXPECT_TRUE(summary.answered_no);
    EXPECT_FALSE(summary.stopped);
    // Neither the work of inner and outer nor a later sibling shows up, at whichever level it
    // sits.
    EXPECT_EQ(ran(), (Names{"first", "ask no thanks"}));
    // Each task that began ends as answered No, innermost first; the root last of all.
    Names ended;
    for (const Event& event : run_.events_of(EventType::task_finished)) {
        if (event.status == TaskStatus::answered_no)
            ended.push_back(event.task_name());
    }
    // The first empty name is the question, the last one the root. The probe "first" finished
    // before the No and is filtered out by its status.
    EXPECT_EQ(ended, (Names{"", "inner", "outer", ""}));
}

TEST_F(RunnerTest, NotificationsNeverRunTheirSubTasksAndASwitchedOffOneStillAsks) {
    CTask* yes = question(root_.get(), "yes please");
    // Even a Yes does not open the branch, so this probe must not show up in what ran.
    probe(yes, "under yes");
    CTask* off = question(root_.get(), "switched off, yes");
    off->set_enabled(false);
    probe(root_.get(), "after");
    EXPECT_TRUE(run_.run_sub_tasks(*root_));
    EXPECT_EQ(ran(), (Names{"ask yes please", "ask switched off, yes", "after"}));

    // A No of a switched-off question stops the run as any No does.
    run_.clear();
    // Priorities 1 and 2 put the new tasks behind the earlier ones, which run again in this second
    // pass.
    CTask* no = question(root_.get(), "no, though switched off", 1);
    no->set_enabled(false);
    probe(root_.get(), "not after a no", 2);
    exec::RunSummary summary = run_.run_tree(*root_);
    EXPECT_TRUE(summary.answered_no);
    EXPECT_EQ(ran(), (Names{"ask yes please", "ask switched off, yes", "after",
                            "ask no, though switched off"}));
}

// Whatever the top task's kind, a run of the tree runs its sub-tasks and never its own work; a
// switched-off top task runs nothing and the run is done.
TEST_F(RunnerTest, ATopTaskOfAnyKindOnlyRunsItsSubTasks) {
    struct Top {
        TaskPtr task;
        const char* name;
    };
    auto batch = create_task_as<CTaskBatchExecute>(TaskKind::batch_execute);
    batch->params = "probe the top's own work";
    auto ask = create_task_as<CTaskNotification>(TaskKind::notification);
    ask->text = "no, the top asks";
    auto files = create_task_as<CTaskCopyFiles>(TaskKind::copy_files);
    files->target_folder = "/nonexistent/dravel-top";
    files->files = {"/nonexistent/dravel-top-source"};
    // A top would give itself away if its own work ran: the batch task by a third command, the
    // notification by a question answered No, the copy task by a failed step. A delete task runs
    // nothing as a sub-task, yet as the top it has its sub-tasks run.
    Top tops[] = {{std::move(batch), "batch_execute"},
                  {std::move(ask), "notification"},
                  {std::move(files), "copy_files"},
                  {create_task(TaskKind::delete_), "delete"},
                  {create_task(TaskKind::root), "root"}};
    for (Top& top : tops) {
        SCOPED_TRACE(top.name);
        run_.clear();
        probe(top.task.get(), "first");
        probe(top.task.get(), "second");
        exec::RunSummary summary = run_.run_tree(*top.task);
        EXPECT_FALSE(summary.answered_no);
        EXPECT_EQ(summary.failed_step_count, 0u);
        EXPECT_EQ(ran(), (Names{"first", "second"}));
        ASSERT_FALSE(run_.events_of(EventType::task_finished).empty());
        // The top task finishes last, so the last of these events is its own.
        EXPECT_EQ(run_.events_of(EventType::task_finished).back().status, TaskStatus::done);

        run_.clear();
        top.task->set_enabled(false);
        summary = run_.run_tree(*top.task);
        EXPECT_FALSE(summary.answered_no);
        EXPECT_TRUE(ran().empty());
    }
}

TEST_F(RunnerTest, WithoutAnAnswerTheQuestionIsNo) {
    run_.ask = nullptr;
    question(root_.get(), "anyone there?");
    probe(root_.get(), "after");
    // The question is told as an event even though there is no one to answer it.
    EXPECT_FALSE(run_.run_sub_tasks(*root_));
    EXPECT_EQ(ran(), (Names{"ask anyone there?"}));
}

TEST_F(RunnerTest, DeleteTasksDoNothing) {
    CTask* del = root_->add_sub_task(create_task(TaskKind::delete_));
    probe(del, "under delete");
    probe(root_.get(), "after");
    EXPECT_TRUE(run_.run_sub_tasks(*root_));
    EXPECT_EQ(ran(), (Names{"after"}));
}

TEST_F(RunnerTest, FailedStepsAreCountedPerTaskAndForTheRun) {
    // The group has work of its own that succeeds, so its failed status can only come from the
    // task below.
    CTask* group = probe(root_.get(), "group");
    auto failing = create_task_as<CTaskBatchExecute>(TaskKind::batch_execute);
    failing->set_name("failing");
    failing->params = "fail 4";
    group->add_sub_task(std::move(failing));
    probe(root_.get(), "fine");
    exec::RunSummary summary = run_.run_tree(*root_);
    EXPECT_FALSE(summary.answered_no);
    EXPECT_EQ(summary.failed_step_count, 1u);
    ASSERT_EQ(summary.failed_steps.size(), 1u);
    EXPECT_EQ(summary.failed_steps[0].task, "failing");
    EXPECT_EQ(summary.failed_steps[0].what, "fail 4");
    EXPECT_EQ(summary.failed_steps[0].error, "exit code 4");
    std::map<std::string, TaskStatus> status;
    for (const Event& event : run_.events_of(EventType::task_finished))
        status[event.task_name()] = event.status;
    EXPECT_EQ(status["failing"], TaskStatus::failed);
    EXPECT_EQ(status["group"], TaskStatus::failed);  // a step below it failed
    EXPECT_EQ(status["fine"], TaskStatus::done);
    // A failed step does not stop the run: the sibling after the group still finishes.
    EXPECT_EQ(run_.lines().back(), "[fine]:Done.");
}

// Every event a copy files task and a copy folder task give, for a new and a replaced file.
TEST_F(RunnerTest, CopyTasksTellEveryStepInOrder) {
    TempDir dir;
    put_file(dir / "src/new.txt", "new");
    put_file(dir / "src/old.txt", "newer");
    put_file(dir / "app/old.txt", "old");
    auto files = create_task_as<CTaskCopyFiles>(TaskKind::copy_files);
    files->set_name("files");
    files->target_folder = dir / "app";
    files->files = {dir / "src/new.txt", dir / "src/old.txt"};
    root_->add_sub_task(std::move(files));
    auto folder = create_task_as<CTaskCopyFolder>(TaskKind::copy_folder);
    folder->set_name("folder");
    folder->priority = 1;
    folder->source_folder = dir / "src";
    // Neither "tree" nor "deep" is there, so two folders are made, the outer one first.
    folder->target_folder = dir / "tree/deep";
    root_->add_sub_task(std::move(folder));
    exec::RunSummary summary = run_.run_tree(*root_);

    std::vector<EventType> types;
    // The steps of single copies and made folders are left out here, to keep the list to the run,
    // its tasks and their entries; results, copied files and folders are checked below.
    for (const Event& event : run_.events()) {
        if (event.type != EventType::file_copied && event.type != EventType::folder_created &&
            event.type != EventType::copy_started && event.type != EventType::copy_done &&
            event.type != EventType::copy_finished)
            types.push_back(event.type);
    }
    EXPECT_EQ(types,
              (std::vector<EventType>{
                  EventType::run_started, EventType::task_started, EventType::task_started,
                  EventType::files_entry, EventType::files_entry, EventType::task_finished,
                  EventType::task_started, EventType::folder_copy_started, EventType::task_finished,
                  EventType::task_finished, EventType::run_finished}));
    std::vector<exec::CopyResult> results;
    for (const Event& event : run_.events_of(EventType::copy_finished))
        results.push_back(event.result);
    // The first two belong to the files task, which finds old.txt in "app"; the last two to the
    // folder task, both new because its target did not exist. The order in which that folder is
    // read therefore does not matter here.
    EXPECT_EQ(results, (std::vector<exec::CopyResult>{
                           exec::CopyResult::new_file, exec::CopyResult::replaced,
                           exec::CopyResult::new_file, exec::CopyResult::new_file}));
    std::vector<Event> copied = run_.events_of(EventType::file_copied);
    ASSERT_EQ(copied.size(), 4u);
    EXPECT_TRUE(copied[0].created);
    EXPECT_EQ(copied[0].destination, dir / "app/new.txt");
    EXPECT_EQ(copied[0].bytes, 3u);
    EXPECT_FALSE(copied[1].created);  // old.txt was there
    EXPECT_EQ(copied[1].task_name(), "files");
    EXPECT_EQ(copied[1].section(), "main.0000");
    EXPECT_EQ(copied[2].section(), "main.0001");
    std::vector<Event> made = run_.events_of(EventType::folder_created);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].destination, dir / "tree");
    EXPECT_EQ(made[1].destination, dir / "tree/deep");
    EXPECT_EQ(summary.files_copied, 4u);
    EXPECT_EQ(summary.files_created, 3u);
    // "new" has 3 bytes and "newer" 5, each copied by both tasks, 16 in all.
    EXPECT_EQ(summary.bytes_copied, 3u + 5u + 3u + 5u);
    EXPECT_EQ(summary.failed_step_count, 0u);
}

// A platform that asks the run to stop while it copies its first file.
class StopsDuringTheFirstCopy : public testing_support::ForwardingPlatform {
public:
    bool copy_file(const std::string& source, const std::string& destination,
                   platform::CopyOutcome* outcome = nullptr,
                   const platform::StopToken* stop = nullptr) override {
        ++copies;
        // The copy is finished first and the stop requested after it, so the first file is whole
        // and the stop must be noticed before the second.
        bool copied = ForwardingPlatform::copy_file(source, destination, outcome, stop);
        token->request(15);
        return copied;
    }
    // Must be set before the run, as copy_file uses it. It cannot come with the constructor here:
    // the token belongs to a harness that is itself built from this platform.
    platform::StopToken* token = nullptr;
    int copies = 0;
};

TEST_F(RunnerTest, AStopEndsTheRunBetweenFilesAndNoLaterTaskRuns) {
    TempDir dir;
    for (const char* name : {"a", "b", "c"})
        put_file(dir / ("src/" + std::string(name)), name);
    StopsDuringTheFirstCopy stopping;
    RunHarness run(stopping);
    stopping.token = &run.stop;
    auto files = create_task_as<CTaskCopyFiles>(TaskKind::copy_files);
    files->set_name("files");
    files->target_folder = dir / "app";
    files->files = {dir / "src/a", dir / "src/b", dir / "src/c"};
    root_->add_sub_task(std::move(files));
    probe(root_.get(), "later", 1);

    exec::RunSummary summary = run.run_tree(*root_);
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(summary.signal, 15);
    EXPECT_FALSE(summary.answered_no);
    EXPECT_EQ(stopping.copies, 1);
    EXPECT_TRUE(fs::exists(dir / "app/a"));
    EXPECT_FALSE(fs::exists(dir / "app/b"));
    EXPECT_TRUE(run.events_of(EventType::command_started).empty()) << run.text();
    EXPECT_EQ(run.events_of(EventType::run_stopped).size(), 1u);
    EXPECT_EQ(run.lines().back(), "Warning :the run was asked to stop; no further task runs");
    // Both the task cut short and the root above it end as stopped, and no task is told as done.
    for (const Event& event : run.events_of(EventType::task_finished))
        EXPECT_EQ(event.status, TaskStatus::stopped) << event.task_name();
}

TEST_F(RunnerTest, ARunReachesNoGlobal) {
    Tripwire tripwire;
    // In force from here to the end of the test, so the set-up of the files counts as well; run_
    // works with system_, handed to it when it was built.
    platform::ScopedPlatform global(tripwire);
    TempDir dir;
    put_file(dir / "src/a", "a");
    auto files = create_task_as<CTaskCopyFiles>(TaskKind::copy_files);
    files->target_folder = dir / "app";
    // The missing "none" sends the run through a failed copy too.
    files->files = {dir / "src/a", dir / "src/none"};
    root_->add_sub_task(std::move(files));
    auto folder = create_task_as<CTaskCopyFolder>(TaskKind::copy_folder);
    folder->source_folder = dir / "src";
    folder->target_folder = dir / "tree";
    root_->add_sub_task(std::move(folder));
    auto execute = create_task_as<CTaskExecute>(TaskKind::execute);
    execute->app_name = "tool";
    execute->working_folder = dir.path();
    root_->add_sub_task(std::move(execute));
    probe(root_.get(), "batch");
    question(root_.get(), "yes?");
    exec::RunSummary summary = run_.run_tree(*root_);
    EXPECT_EQ(summary.files_copied, 2u);
    EXPECT_EQ(system_.commands, (Names{"tool  ", "probe batch"}));
    EXPECT_EQ(tripwire.calls, 0);
}

}  // namespace

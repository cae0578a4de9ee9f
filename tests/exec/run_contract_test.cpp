// The kinds that act on the machine, each with real work to do: a disabled task does nothing at
// all, a sub-task that stops the run stops the task before its own work, and otherwise the
// sub-tasks run before the work.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "exec/file_op_engine.h"
#include "exec/task_helpers.h"
#include "support/run_harness.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using exec_tests::InFolder;
using exec_tests::put_file;
using testing_support::RunHarness;
using testing_support::TempDir;

struct WorkingKind {
    const char* name;
    // Makes the task, set up so that its work leaves the file "done" (or "done/...") behind.
    std::function<TaskPtr()> make;
};

const std::vector<WorkingKind>& working_kinds() {
    static const std::vector<WorkingKind> kinds = {
        {"copy_files",
         [] {
             auto task = create_task_as<CTaskCopyFiles>(TaskKind::copy_files);
             task->target_folder = "done";
             task->files = {"source/a.txt"};
             return task;
         }},
        {"copy_folder",
         [] {
             auto task = create_task_as<CTaskCopyFolder>(TaskKind::copy_folder);
             task->source_folder = "source";
             task->target_folder = "done";
             return task;
         }},
        {"execute",
         [] {
             auto task = create_task_as<CTaskExecute>(TaskKind::execute);
             task->app_name = DRAVEL_HELPER;
             task->params = "helper";
             task->working_folder = "work";
             return task;
         }},
        {"batch_execute",
         [] {
             auto task = create_task_as<CTaskBatchExecute>(TaskKind::batch_execute);
#ifdef _WIN32
             task->params = "echo $file$>..\\done";
#else
             task->params = "echo $file$>../done";
#endif
             task->files = {"a.txt"};
             task->working_folder = "work";
             return task;
         }},
    };
    return kinds;
}

class RunContract : public ::testing::Test {
protected:
    void SetUp() override {
        put_file(dir_ / "source/a.txt", "a");
        fs::create_directories(dir_ / "work");
        // The execute task's program writes its arguments to "done".
        env_.set("DRAVEL_HELPER_MODE", "echo");
        env_.set("DRAVEL_HELPER_OUT", dir_ / "done");
        run_.ask = [this](const std::string& text) {
            // What the log held when the question came: the task's own lines must come later.
            asked_.push_back(text + " after " + std::to_string(run_.lines().size()) + " lines");
            return text == "yes";
        };
    }

    // The task with one notification below it that answers `answer`.
    TaskPtr with_question(const WorkingKind& kind, const char* answer) {
        TaskPtr task = kind.make();
        task->set_name(kind.name);
        auto question = create_task_as<CTaskNotification>(TaskKind::notification);
        question->text = answer;
        task->add_sub_task(std::move(question));
        return task;
    }

    bool work_done() const { return fs::exists(dir_ / "done"); }

    testing_support::ScopedEnv env_;
    TempDir dir_;
    InFolder here_{dir_.path()};
    RunHarness run_;
    std::vector<std::string> asked_;
};

TEST_F(RunContract, ADisabledTaskDoesNothingAndRunsNoSubTask) {
    for (const WorkingKind& kind : working_kinds()) {
        SCOPED_TRACE(kind.name);
        run_.clear();
        asked_.clear();
        TaskPtr task = with_question(kind, "no");
        task->set_enabled(false);
        EXPECT_TRUE(run_.run(*task));
        EXPECT_TRUE(run_.lines().empty()) << run_.text();
        EXPECT_TRUE(asked_.empty());
        EXPECT_FALSE(work_done());
        EXPECT_EQ(fs::current_path(), fs::path(dir_.path()));
    }
}

TEST_F(RunContract, ASubTaskThatStopsTheRunStopsTheTaskBeforeItsWork) {
    for (const WorkingKind& kind : working_kinds()) {
        SCOPED_TRACE(kind.name);
        run_.clear();
        asked_.clear();
        TaskPtr task = with_question(kind, "no");
        EXPECT_FALSE(run_.run(*task));
        EXPECT_EQ(asked_, (std::vector<std::string>{"no after 0 lines"}));
        EXPECT_TRUE(run_.lines().empty()) << run_.text();
        EXPECT_FALSE(work_done());
        EXPECT_EQ(fs::current_path(), fs::path(dir_.path()));
    }
}

TEST_F(RunContract, SubTasksRunBeforeTheWork) {
    for (const WorkingKind& kind : working_kinds()) {
        SCOPED_TRACE(kind.name);
        run_.clear();
        asked_.clear();
        fs::remove_all(dir_ / "done");
        TaskPtr task = with_question(kind, "yes");
        EXPECT_TRUE(run_.run(*task));
        EXPECT_EQ(asked_, (std::vector<std::string>{"yes after 0 lines"}));
        ASSERT_FALSE(run_.lines().empty());
        EXPECT_EQ(run_.lines().front().rfind("[" + std::string(kind.name) + "]:", 0), 0u)
            << run_.text();
        EXPECT_TRUE(work_done()) << run_.text();
        EXPECT_EQ(fs::current_path(), fs::path(dir_.path()));
    }
}

}  // namespace

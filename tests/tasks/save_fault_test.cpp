// A save that fails at any step leaves the file that was there byte for byte, leaves nothing
// else behind, and says why it failed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/platform.h"
#include "support/fault_platform.h"
#include "support/task_builders.h"
#include "support/test_support.h"
#include "tasks/task_file.h"
#include "tasks/upd_task.h"

namespace {

using testing_support::FaultPlatform;
using testing_support::FaultStep;
using testing_support::TempDir;

// A root with one copy task, kept alive by `root`. The name goes into the saved file, so two trees
// with different names save to different bytes.
struct Tree {
    explicit Tree(const std::string& name) {
        root = create_task(TaskKind::root);
        root->set_name(name);
        auto* copy = testing_support::add_task<CTaskCopyFiles>(*root, TaskKind::copy_files, "copy");
        copy->target_folder = "out";
        // Large enough that the save writes more than one block.
        for (int i = 0; i < 2000; ++i)
            copy->files.push_back("in/file" + std::to_string(i));
    }
    TaskPtr root;
};

// The order is whatever the system gives, which is enough here because the tests compare with a
// list of one name.
std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// The step that fails and the system's code it fails with: an errno value on POSIX, a Windows
// error code on Windows.
struct SaveFault {
    FaultStep step;
    int code;
};

// Names each test instance after its step. GoogleTest needs unique names, so a step may stand only
// once in the value list.
std::string step_name(const ::testing::TestParamInfo<SaveFault>& test) {
    return testing_support::fault_step_name(test.param.step);
}

class SaveFaultTest : public ::testing::TestWithParam<SaveFault> {};

TEST_P(SaveFaultTest, KeepsTheOldFileAndReportsTheCause) {
    TempDir dir;
    const std::string path = dir / "tasks.ini";
    std::string error;
    // A real save first, so there is an old file to lose. The temporary Tree lives until the end
    // of the whole expression, longer than the save needs it.
    ASSERT_TRUE(save_task_file(*Tree("old").root, path, error)) << error;
    const std::string old_bytes = testing_support::read_file(path);

    // Declared outside the block below, so that its call counts can still be read after the scoped
    // platform has ended.
    FaultPlatform faults;
    faults.inject(GetParam().step, GetParam().code);
    Tree changed("new");
    {
        platform::ScopedPlatform scoped(faults);
        EXPECT_FALSE(save_task_file(*changed.root, path, error));
    }
    // Without this check the test could pass on a save that failed for some other reason before
    // the step.
    EXPECT_GT(faults.calls(GetParam().step), 0) << "the save never reached the failing step";
    EXPECT_NE(error.find("tasks.ini"), std::string::npos) << error;
    EXPECT_NE(error.find(testing_support::system_text(GetParam().code)), std::string::npos)
        << error;
    EXPECT_EQ(testing_support::read_file(path), old_bytes);
    // The old file must be the only entry: a temporary file left by the failed save would show up
    // here.
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"tasks.ini"});

    // The failure left no state behind: the next save goes through.
    ASSERT_TRUE(save_task_file(*changed.root, path, error)) << error;
    // The tree is named "new" instead of "old", so unchanged bytes would mean that the retry wrote
    // nothing.
    EXPECT_NE(testing_support::read_file(path), old_bytes);
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(EachStep, SaveFaultTest,
                         ::testing::Values(SaveFault{FaultStep::create_temp, 4},  // too many files
                                           SaveFault{FaultStep::write, 112},      // disk full
                                           SaveFault{FaultStep::flush, 29},       // write fault
                                           SaveFault{FaultStep::close, 39},     // handle disk full
                                           SaveFault{FaultStep::replace, 17}),  // not same device
                         step_name);
#else
// Each step has a code of its own, so the message check in the test ties the reported cause to the
// injected step.
INSTANTIATE_TEST_SUITE_P(EachStep, SaveFaultTest,
                         ::testing::Values(SaveFault{FaultStep::create_temp, EMFILE},
                                           SaveFault{FaultStep::write, ENOSPC},
                                           SaveFault{FaultStep::flush, EIO},
                                           SaveFault{FaultStep::close, EDQUOT},
                                           SaveFault{FaultStep::replace, EXDEV}),
                         step_name);
#endif

// Uses the real file system instead of injected faults: "plain" is a regular file, so no path can
// lead through it.
TEST(SaveRealFaultTest, AFileWhereAFolderIsExpectedFailsTheSave) {
    TempDir dir;
    testing_support::write_file(dir / "plain", "not a folder");
    std::string error;
    EXPECT_FALSE(save_task_file(*Tree("t").root, dir / "plain/tasks.ini", error));
    // Built with the same operator as the argument, so the message must hold the path with the
    // platform's own separators.
    EXPECT_NE(error.find(dir / "plain/tasks.ini"), std::string::npos) << error;
    EXPECT_EQ(testing_support::read_file(dir / "plain"), "not a folder");
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"plain"});
}

}  // namespace

// A destination that is really in use: a program runs from the file that a task replaces.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "exec/file_op_engine.h"
#include "exec/task_helpers.h"
#include "support/run_harness.h"
#include "support/running_program.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using exec_tests::OwnedTask;
using exec_tests::put_file;
using testing_support::read_file;
using testing_support::RunHarness;
using testing_support::RunningProgram;
using testing_support::TempDir;
using Lines = std::vector<std::string>;

// A program file that the system starts: Windows wants its extension.
#ifdef _WIN32
const std::string kProgram = "dravel-helper.exe";
#else
const std::string kProgram = "dravel-helper";
#endif

class InUse : public ::testing::Test {
protected:
    void SetUp() override {
        put_file(dir_ / ("build/" + kProgram), "the new program");
        fs::create_directories(dir_ / "app");
        // An earlier backup takes the first number: the next free one is used.
        put_file(dir_ / ("app/backup/" + kProgram + "_old0"), "an earlier backup");
    }

    // The holder's line follows the system's text: the running program, named by its file.
    Lines replaced_lines(const std::string& first_line, const RunningProgram& running) {
        return {first_line,
                "Copying...",
                "Warning :" + testing_support::system_text(testing_support::kInUseCode),
                testing_support::running_holder_line(kProgram, running.pid()),
                "Creating backup copy for " + dir_ / ("app/" + kProgram),
                "Done.",
                "Copying...",
                "Done."};
    }

    void expect_replaced(const std::string& old_program) {
        EXPECT_EQ(read_file(dir_ / ("app/" + kProgram)), "the new program");
        EXPECT_EQ(read_file(dir_ / ("app/backup/" + kProgram + "_old1")), old_program);
        EXPECT_EQ(read_file(dir_ / ("app/backup/" + kProgram + "_old0")), "an earlier backup");
    }

    TempDir dir_;
    RunHarness run_;
};

TEST_F(InUse, CopyFilesMovesTheRunningProgramAsideAndRetries) {
    RunningProgram running(dir_ / ("app/" + kProgram));
    if (!running.file_is_busy())
        GTEST_SKIP() << "the system lets a running program be written";
    std::string old_program = read_file(dir_ / ("app/" + kProgram));
    OwnedTask<CTaskCopyFiles> task(TaskKind::copy_files);
    task->target_folder = dir_ / "app";
    task->files = {dir_ / ("build/" + kProgram)};
    EXPECT_TRUE(run_.run(*task));
    EXPECT_EQ(run_.lines(), replaced_lines("[bin]:Copying " + dir_ / ("build/" + kProgram) +
                                               " to " + dir_ / "app ",
                                           running));
    expect_replaced(old_program);
}

TEST_F(InUse, CopyFolderMovesTheRunningProgramAsideAndRetries) {
    RunningProgram running(dir_ / ("app/" + kProgram));
    if (!running.file_is_busy())
        GTEST_SKIP() << "the system lets a running program be written";
    std::string old_program = read_file(dir_ / ("app/" + kProgram));
    OwnedTask<CTaskCopyFolder> task(TaskKind::copy_folder);
    task->source_folder = dir_ / "build";
    task->target_folder = dir_ / "app";
    EXPECT_TRUE(run_.run(*task));
    EXPECT_EQ(
        run_.lines(),
        replaced_lines("[bin]:Copying folder " + dir_ / "build" + " to " + dir_ / "app ", running));
    expect_replaced(old_program);
}

// The same release put out twice: the running program's file already is the new one, so it
// is neither moved to backup nor copied.
TEST_F(InUse, AnUnchangedRunningProgramIsLeftAlone) {
    RunningProgram running(dir_ / ("app/" + kProgram));
    if (!running.file_is_busy())
        GTEST_SKIP() << "the system lets a running program be written";
    // The system's own copy, which gives the copy its source's time.
    ASSERT_TRUE(platform::native_platform().copy_file(dir_ / ("app/" + kProgram),
                                                      dir_ / ("build/" + kProgram)));
    run_.engine().set_skip_unchanged(SkipUnchanged::size_and_time);
    OwnedTask<CTaskCopyFiles> task(TaskKind::copy_files);
    task->target_folder = dir_ / "app";
    task->files = {dir_ / ("build/" + kProgram)};
    EXPECT_TRUE(run_.run(*task));
    EXPECT_EQ(run_.lines(),
              (Lines{"[bin]:Copying " + dir_ / ("build/" + kProgram) + " to " + dir_ / "app ",
                     "Unchanged."}));
    EXPECT_FALSE(fs::exists(dir_ / ("app/backup/" + kProgram + "_old1")));
}

}  // namespace

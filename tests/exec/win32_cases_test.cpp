// The Windows behaviour of the copy and run routines against the real system (under Wine in CI):
// sharing violations, backup names, letter case, drive letters and the child's command line.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exec/batch_macros.h"
#include "exec/copy_routines.h"
#include "exec/file_op_engine.h"
#include "exec/task_helpers.h"
#include "support/file_holder_win32.h"
#include "support/run_harness.h"
#include "support/running_program.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using exec_tests::OwnedTask;
using exec_tests::put_file;
using testing_support::read_file;
using testing_support::RunHarness;
using testing_support::system_text;
using testing_support::TempDir;
using Lines = std::vector<std::string>;

using testing_support::Holder;

// The holder's line of a file this test holds open: the Restart Manager names this process; under
// Wine it names nobody.
void expect_held_by_this_test(const std::string& line) {
    if (testing_support::under_wine()) {
        EXPECT_EQ(line, "Warning :in use, holder unknown");
        return;
    }
    // The search at position 0 makes this a prefix test, so the text between the prefix and the
    // process id is left open. The comma after the id keeps a longer number from matching: "(pid
    // 12," is not found in "(pid 123,".
    EXPECT_EQ(line.rfind("Warning :in use by ", 0), 0u) << line;
    EXPECT_NE(line.find("(pid " + std::to_string(GetCurrentProcessId()) + ","), std::string::npos)
        << line;
}

// Each test gets its own scratch folder and harness. engine_ refers to the engine inside run_, so
// run_ has to stay declared before it, because members are initialized in the order of their
// declaration.
class Win32Cases : public ::testing::Test {
protected:
    TempDir dir_;
    RunHarness run_;
    CFileOpEngine& engine_ = run_.engine();
};

// The system holds a running program's file open with read and delete sharing: the copy fails
// as in use, the old file moves into "backup\" and the copy is made again.
TEST_F(Win32Cases, DestinationInUseIsMovedToBackupAndReplaced) {
    put_file(dir_ / "build/main.dll", "new");
    put_file(dir_ / "app/main.dll", "old");
    OwnedTask<CTaskCopyFiles> task(TaskKind::copy_files);
    task->target_folder = dir_ / "app";
    task->files = {dir_ / "build/main.dll"};
    {
        // The missing FILE_SHARE_WRITE is what makes overwriting fail, and FILE_SHARE_DELETE is
        // what still lets the held file be renamed into the backup folder. The inner scope ends
        // the holder's life before the files are read back below.
        Holder holder(dir_ / "app/main.dll", FILE_SHARE_READ | FILE_SHARE_DELETE);
        ASSERT_TRUE(holder.ok());
        EXPECT_TRUE(run_.run(*task));
    }
    Lines lines = run_.lines();
    ASSERT_EQ(lines.size(), 8u) << run_.text();
    expect_held_by_this_test(lines[3]);
    lines.erase(lines.begin() + 3);
    EXPECT_EQ(lines, (Lines{"[bin]:Copying " + dir_ / "build/main.dll" + " to " + dir_ / "app ",
                            "Copying...", "Warning :" + system_text(ERROR_SHARING_VIOLATION),
                            "Creating backup copy for " + dir_ / "app\\main.dll", "Done.",
                            "Copying...", "Done."}));
    EXPECT_EQ(read_file(dir_ / "app\\main.dll"), "new");
    EXPECT_EQ(read_file(dir_ / "app\\backup\\main.dll_old0"), "old");
}

// Without any sharing the system refuses the move aside as well: the copy fails, the old file
// stays whole, and the search for a backup name ends.
TEST_F(Win32Cases, DestinationHeldWithoutSharingFailsTheCopy) {
    put_file(dir_ / "build/tool", "new");
    put_file(dir_ / "app/tool", "old");
    {
        // A share mode of 0 refuses the delete access that a rename needs, so both overwriting and
        // moving aside end in a sharing violation.
        Holder holder(dir_ / "app/tool", 0);
        ASSERT_TRUE(holder.ok());
        EXPECT_FALSE(run_.routines().copy_file_with_backup(dir_ / "build/tool", dir_ / "app",
                                                           dir_ / "app\\tool"));
    }
    ASSERT_GE(run_.lines().size(), 7u);
    EXPECT_EQ(run_.lines()[1], "Warning :" + system_text(ERROR_SHARING_VIOLATION));
    expect_held_by_this_test(run_.lines()[2]);
    EXPECT_EQ(run_.lines()[5], "Cann't rename  file " + dir_ / "app\\tool" + " to " +
                                   dir_ / "app\\backup\\tool_old0.");
    EXPECT_EQ(run_.lines()[6], "the error is: " + system_text(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(engine_.ErrorIsInUse());
    EXPECT_EQ(read_file(dir_ / "app\\tool"), "old");
    EXPECT_FALSE(fs::exists(dir_ / "app\\backup\\tool_old0"));
}

TEST_F(Win32Cases, ReadOnlyDestinationIsMadeWritableAndReplaced) {
    put_file(dir_ / "build/a.txt", "new");
    put_file(dir_ / "app/a.txt", "old");
    ASSERT_TRUE(SetFileAttributesA((dir_ / "app/a.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(run_.routines().copy_file_with_backup(dir_ / "build/a.txt", dir_ / "app",
                                                      dir_ / "app\\a.txt"));
    // The attribute is cleared before the first attempt, so the log holds a single "Copying..."
    // and no line about a backup. The first "Done." belongs to the attribute, the second to the
    // copy.
    EXPECT_EQ(run_.lines(), (Lines{"Warning: File " + dir_ / "app\\a.txt" +
                                       " has read-only attribute, trying to uncheck RO",
                                   "Done.", "Copying...", "Done."}));
    EXPECT_EQ(read_file(dir_ / "app/a.txt"), "new");
}

TEST_F(Win32Cases, RenameConditionsAreTheSystemsCodes) {
    put_file(dir_ / "a.txt", "a");
    put_file(dir_ / "b.txt", "b");
    // An existing target is refused, not overwritten. The two calls after it differ in what is
    // missing: the last name alone gives ERROR_FILE_NOT_FOUND, a folder on the way to it gives
    // ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(engine_.RenamePath(dir_ / "a.txt", dir_ / "b.txt"));
    EXPECT_EQ(engine_.ErrorCode(), static_cast<std::uint32_t>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(engine_.RenamePath(dir_ / "none.txt", dir_ / "c.txt"));
    EXPECT_EQ(engine_.ErrorCode(), static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(engine_.RenamePath(dir_ / "none\\a.txt", dir_ / "c.txt"));
    EXPECT_EQ(engine_.ErrorCode(), static_cast<std::uint32_t>(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(engine_.ErrorIsNotFound());
    EXPECT_EQ(engine_.ErrorText(), system_text(ERROR_PATH_NOT_FOUND));
}

std::string upper(std::string text) {
    // std::toupper is undefined for negative values other than EOF, so a char above 127 has to
    // pass through unsigned char first.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(Win32Cases, FolderOntoItsOwnParentIsANoOpInAnyLetterCase) {
    put_file(dir_ / "data/maps/level1.map", "m");
    // An error is planted beforehand so that the check after the loop can show that the no-op
    // succeeds without clearing or replacing what was recorded.
    engine_.RecordError(std::string("an earlier failure"));
    for (const std::string& parent : {dir_ / "data", upper(dir_ / "data")}) {
        EXPECT_TRUE(engine_.CopyPath(dir_ / "data\\maps", parent)) << parent;
    }
    EXPECT_EQ(engine_.ErrorText(), "an earlier failure");
    EXPECT_FALSE(fs::exists(dir_ / "data/maps/maps"));
    // Only "maps" may be in the folder, so a copy under another name would show up here too.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "data"), fs::directory_iterator()), 1);
}

// The scratch drive of the tests: a drive letter that maps a small folder of the build. It is
// used only when it carries the marker that the test script puts there.
class Win32Drive : public Win32Cases {
protected:
    void SetUp() override {
        const char* drive = std::getenv("DRAVEL_TEST_DRIVE");
        if (!drive || !*drive)
            GTEST_SKIP() << "no scratch drive (DRAVEL_TEST_DRIVE) is set";
        // The backslash matters: "X:" alone means the current folder of that drive, while "X:\"
        // means its root.
        root_ = std::string(drive) + "\\";
        if (!fs::exists(root_ + "dravel-scratch-drive")) {
            GTEST_SKIP() << root_ << " is not the tests' scratch drive";
        }
        // Leftovers of an earlier run would upset the tests that count entries or expect a path to
        // be absent. Removing something that does not exist is no error here.
        fs::remove_all(root_ + "data");
        fs::remove(root_ + "top.txt");
    }
    void TearDown() override {
        if (root_.empty())
            return;
        std::error_code ignored;
        fs::remove_all(root_ + "data", ignored);
        fs::remove(root_ + "top.txt", ignored);
    }

    std::string root_;
};

TEST_F(Win32Drive, DriveLettersIgnoreCaseForTheOntoParentNoOp) {
    put_file(root_ + "data\\maps\\level1.map", "m");
    // With a drive "X:" the source is "X:\data\maps" and the target "x:\DATA", so the drive letter
    // and the folder name both differ in case.
    std::string lower_drive(1, static_cast<char>(std::tolower(root_[0])));
    EXPECT_TRUE(engine_.CopyPath(root_ + "data\\maps", lower_drive + ":\\DATA"));
    EXPECT_FALSE(fs::exists(root_ + "data\\maps\\maps"));
    EXPECT_EQ(engine_.ErrorText(), "No error");
}

TEST_F(Win32Drive, DriveRootCopiesItsEntriesStraightIntoTheTarget) {
    put_file(root_ + "top.txt", "t");
    put_file(root_ + "data\\maps\\level1.map", "m");
    fs::create_directories(dir_ / "dst");
    // The whole root is copied, marker file included, so the target ends up with three entries:
    // top.txt, data and the marker. Any other file on the drive would break that count.
    ASSERT_TRUE(engine_.CopyPath(root_, dir_ / "dst")) << engine_.ErrorText();
    EXPECT_EQ(read_file(dir_ / "dst\\top.txt"), "t");
    EXPECT_EQ(read_file(dir_ / "dst\\data\\maps\\level1.map"), "m");
    EXPECT_TRUE(fs::exists(dir_ / "dst\\dravel-scratch-drive"));
    // No folder of its own: a drive root has no last folder name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "dst"), fs::directory_iterator()), 3);
}

TEST(Win32Macros, DriveLettersStayOutOfDir) {
    // The folder part keeps its leading and trailing backslash, so $dir$$file$ joins without a
    // separator: "\in\" and "a" give "\in\a". Only $full_file_name$ still carries the drive. An
    // entry such as "d:level1.map" has no folder at all, so $dir$ becomes empty.
    EXPECT_EQ(expand_batch_macros("D:\\in\\a.txt", "copy $full_file_name$ $dir$$file$.bak"),
              "copy D:\\in\\a.txt \\in\\a.bak");
    EXPECT_EQ(expand_batch_macros("d:level1.map", "[$dir$][$file$][$ext$]"), "[][level1][.map]");
    EXPECT_EQ(expand_batch_macros("C:\\", "[$dir$][$file$][$ext$]"), "[\\][][]");
}

TEST_F(Win32Cases, ExecutedProgramGetsExactlyTheParameterText) {
    std::string out = dir_ / "echo.txt";
    testing_support::ScopedEnv helper{{"DRAVEL_HELPER_MODE", "echo"}, {"DRAVEL_HELPER_OUT", out}};
    OwnedTask<CTaskExecute> task(TaskKind::execute);
    task->app_name = DRAVEL_HELPER;
    // The parameters are the child's whole command line and the program's name is not put in
    // front, so the child sees "-v" as its argument 0. The log line nevertheless shows the program
    // followed by the parameters.
    task->params = "-v";
    EXPECT_TRUE(run_.run(*task));
    helper.restore();
    std::string seen = read_file(out);
    EXPECT_EQ(seen.substr(0, seen.find('\n')), "cmdline:-v");
    // The line breaks on both sides make this match a whole line, so an argument with extra text
    // around "-v" would fail.
    EXPECT_NE(seen.find("\narg0:-v\n"), std::string::npos) << seen;
    EXPECT_EQ(run_.lines(),
              (Lines{std::string("[bin]:Running ") + DRAVEL_HELPER + " -v", "[bin]:Done."}));
}

TEST_F(Win32Cases, BatchCommandsRunThroughCmd) {
    // The command writes to the relative name out.txt and the task sets no working folder, so the
    // current folder decides where the file lands.
    exec_tests::InFolder here(dir_.path());
    OwnedTask<CTaskBatchExecute> task(TaskKind::batch_execute, "pack");
    task->files = {"D:\\in\\a.txt"};
    // The comparison with /i and the parentheses are the shell's own syntax, so the file appears
    // only if cmd interprets the line. $ext$ gives ".txt", which equals ".TXT" only without regard
    // to case. No blank stands before ">", since echo would write it to the file as well.
    task->params = "if /i \"$ext$\"==\".TXT\" (echo $dir$$file$.bak>out.txt)";
    EXPECT_TRUE(run_.run(*task));
    EXPECT_EQ(read_file(dir_ / "out.txt"), "\\in\\a.bak\r\n");
}

}  // namespace

#endif  // _WIN32

/*
 * Runs a copy files task on real files in a temporary folder and checks both the log lines and
 * what lies on the disk afterwards. Each test fills `target_folder` and `files`, hands the task to
 * a `RunHarness` and compares the lines it collected. The run returns true even when an entry
 * fails, so a failure shows only in the log and in the files. Failed entries end in a four-line
 * block, which `error_block` builds and `operator+` joins to the lines around it.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "exec/file_op_engine.h"
#include "exec/task_helpers.h"
#include "support/native_platform.h"
#include "support/run_harness.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using exec_tests::InFolder;
using exec_tests::OwnedTask;
using exec_tests::put_file;
using testing_support::read_file;
using testing_support::RunHarness;
using testing_support::system_text;
using testing_support::TempDir;
using Lines = std::vector<std::string>;

// The four lines logged for an entry that failed. `entry` and `folder` must be spelled as the task
// holds them, even when the folder is empty, because the lines are compared letter by letter.
Lines error_block(const std::string& entry, const std::string& folder, const std::string& cause) {
    return {"-------------------ERROR-----------------------------------",
            "unable to copy file " + entry + " to " + folder, "the error is " + cause,
            "-----------------------------------------------------------"};
}

// Takes `a` by value, so the lines are appended to a copy and neither operand changes. It lets an
// expected log be written as plain lines, then an error block, then plain lines again.
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Members are destroyed in reverse order, so the harness and the task are gone before `dir_`, the
// folder they worked in. Each test gets a fresh set of all three.
class CopyFilesTask : public ::testing::Test {
protected:
    bool run() { return run_.run(*task_); }

    TempDir dir_;
    OwnedTask<CTaskCopyFiles> task_{TaskKind::copy_files};
    RunHarness run_;
};

TEST_F(CopyFilesTask, ReplacesAWritableFile) {
    put_file(dir_ / "build/main.dll", "new");
    put_file(dir_ / "app/main.dll", "old");
    task_->target_folder = dir_ / "app";
    task_->files = {dir_ / "build/main.dll"};
    EXPECT_TRUE(run());
    // `/` binds tighter than `+`, so `dir_ / "app "` is the folder's path followed by the blank
    // that ends the first log line. The expected lines in the other tests are built the same way.
    EXPECT_EQ(run_.lines(),
              (Lines{"[bin]:Copying " + dir_ / "build/main.dll" + " to " + dir_ / "app ",
                     "Copying...", "Done."}));
    EXPECT_EQ(read_file(dir_ / "app/main.dll"), "new");
}

// The attribute is cleared before the copy starts, so the first "Done." belongs to that step and
// the second to the copy itself.
TEST_F(CopyFilesTask, ReadOnlyDestinationIsMadeWritable) {
    put_file(dir_ / "src/a.txt", "new");
    put_file(dir_ / "app/a.txt", "old");
    testing_support::set_read_only(dir_ / "app/a.txt");
    task_->target_folder = dir_ / "app";
    task_->files = {dir_ / "src/a.txt"};
    EXPECT_TRUE(run());
    EXPECT_EQ(run_.lines(), (Lines{"[bin]:Copying " + dir_ / "src/a.txt" + " to " + dir_ / "app ",
                                   "Warning: File " + dir_ / "app/a.txt" +
                                       " has read-only attribute, trying to uncheck RO",
                                   "Done.", "Copying...", "Done."}));
    EXPECT_EQ(read_file(dir_ / "app/a.txt"), "new");
}

// Root may write anything; the refusal is played by the platform.
class NoAttributeChange : public testing_support::NativePlatform {
public:
    bool clear_read_only(const std::string&) override { return fail(EPERM); }
};

// When the attribute cannot be changed the copy is not attempted: no "Copying..." line is
// expected, and the destination keeps its old content.
TEST_F(CopyFilesTask, ErrorBlockNamesTheRealCause) {
    NoAttributeChange system;
    RunHarness faulty(system);
    put_file(dir_ / "src/a.txt", "new");
    put_file(dir_ / "app/a.txt", "old");
    testing_support::set_read_only(dir_ / "app/a.txt");
    // An error recorded earlier is planted here. The block must show the text for `EPERM` instead,
    // which proves that the cause is taken from this entry's own failure.
    faulty.engine().RecordError(std::string("an unrelated older failure"));
    task_->target_folder = dir_ / "app";
    task_->files = {dir_ / "src/a.txt"};
    EXPECT_TRUE(faulty.run(*task_));
    EXPECT_EQ(faulty.lines(), (Lines{"[bin]:Copying " + dir_ / "src/a.txt" + " to " + dir_ / "app ",
                                     "Warning: File " + dir_ / "app/a.txt" +
                                         " has read-only attribute, trying to uncheck RO",
                                     "Error: Cannot change file read-only attribute"} +
                               error_block(dir_ / "src/a.txt", dir_ / "app", system_text(EPERM))));
    EXPECT_EQ(read_file(dir_ / "app/a.txt"), "old");
}

// The missing file's text appears twice, once as a warning and once as the cause in the block. The
// second entry then has its usual three lines, in a target folder the test did not make.
TEST_F(CopyFilesTask, MissingSourceIsReportedAndTheNextEntryCopied) {
    put_file(dir_ / "src/b.txt", "b");
    task_->target_folder = dir_ / "app";
    task_->files = {dir_ / "src/none.txt", dir_ / "src/b.txt"};
    EXPECT_TRUE(run());
    EXPECT_EQ(run_.lines(),
              (Lines{"[bin]:Copying " + dir_ / "src/none.txt" + " to " + dir_ / "app ",
                     "Copying...", "Warning :" + dir_ / "src/none.txt not found"} +
               error_block(dir_ / "src/none.txt", dir_ / "app", dir_ / "src/none.txt not found") +
               Lines{"[bin]:Copying " + dir_ / "src/b.txt" + " to " + dir_ / "app ", "Copying...",
                     "Done."}));
    EXPECT_EQ(read_file(dir_ / "app/b.txt"), "b");
}

TEST_F(CopyFilesTask, EmptyTargetFolderCopiesNothing) {
    put_file(dir_ / "src/a.txt", "a");
    task_->files = {dir_ / "src/a.txt"};
    // The empty target could be mistaken for the current folder. With the test folder as the
    // current one, such a copy would land in `dir_ / "a.txt"`, which is where the last check
    // looks.
    InFolder here(dir_.path());
    EXPECT_TRUE(run());
    // Two blanks follow "to": one before the empty folder name and one that ends the line.
    EXPECT_EQ(run_.lines(), (Lines{"[bin]:Copying " + dir_ / "src/a.txt" + " to  "} +
                             error_block(dir_ / "src/a.txt", "", "the target folder is empty")));
    EXPECT_FALSE(fs::exists(dir_ / "a.txt"));
}

TEST_F(CopyFilesTask, BadTargetsFailTheirEntryOnly) {
    put_file(dir_ / "src/a.txt", "a");
    put_file(dir_ / "file_as_folder", "f");
    fs::create_directories(dir_ / "app/a.txt");  // a folder where the file should go
    task_->files = {dir_ / "src/a.txt"};
    struct Case {
        std::string target, cause;
    };
    const Case cases[] = {
        {dir_ / "file_as_folder", dir_ / "file_as_folder is not a folder"},
        {dir_ / "app", dir_ / "app/a.txt is not a regular file"},
    };
    for (const Case& c : cases) {
        // Without this the lines of the first case would still be in the harness when the second
        // is checked.
        run_.clear();
        task_->target_folder = c.target;
        EXPECT_TRUE(run());
        // Stepping back four from the end is valid only with at least four lines, so a shorter log
        // has to stop the test here.
        ASSERT_GE(run_.lines().size(), 4u) << run_.text();
        Lines tail(run_.lines().end() - 4, run_.lines().end());
        EXPECT_EQ(tail, error_block(dir_ / "src/a.txt", c.target, c.cause)) << run_.text();
    }
    EXPECT_EQ(read_file(dir_ / "file_as_folder"), "f");
    // The folder that stands where the file should go is neither replaced nor used as a target to
    // copy into.
    EXPECT_TRUE(fs::is_empty(dir_ / "app/a.txt"));
}

// A folder entry keeps its own name below the target: `src/tools/readme` arrives as
// `app/tools/readme`, not as `app/readme`.
TEST_F(CopyFilesTask, FolderEntryCopiesTheWholeFolder) {
    put_file(dir_ / "src/tools/bin/x.exe", "x");
    put_file(dir_ / "src/tools/readme", "r");
    task_->target_folder = dir_ / "app";
    task_->files = {dir_ / "src/tools"};
    fs::create_directories(dir_ / "app");
    EXPECT_TRUE(run());
    EXPECT_EQ(read_file(dir_ / "app/tools/bin/x.exe"), "x");
    EXPECT_EQ(read_file(dir_ / "app/tools/readme"), "r");
    EXPECT_EQ(run_.lines().back(), "Done.");
}

TEST_F(CopyFilesTask, SameNameFromTwoFoldersTheSecondWins) {
    put_file(dir_ / "one/a.txt", "one");
    put_file(dir_ / "two/a.txt", "two");
    task_->target_folder = dir_ / "app/";  // a trailing separator changes nothing
    task_->files = {dir_ / "one/a.txt", dir_ / "two/a.txt"};
    EXPECT_TRUE(run());
    EXPECT_EQ(read_file(dir_ / "app/a.txt"), "two");
    // Two entries with three lines each: the heading, "Copying..." and "Done.". Replacing the file
    // that the first entry has just written adds no line.
    EXPECT_EQ(run_.lines().size(), 6u) << run_.text();
}

TEST_F(CopyFilesTask, UnusualButValidPaths) {
    std::string long_folder = dir_.path();
#ifdef _WIN32
    // The narrow Win32 calls take no path beyond MAX_PATH, and names in the ANSI code page only.
    long_folder += "\\a folder";
    const std::string names[] = {"with blanks/a file.txt"};
#else
    // Each round adds 26 characters, so a folder of 20 characters grows to 306 after 11 rounds.
    // The whole path becomes long while each added name stays short enough for common file
    // systems.
    while (long_folder.size() < 300)
        long_folder += "/a folder with a long name";
    // The second name is split into two literals because the `e` after `\x9f` is a hex digit and
    // would be read as part of the escape. The third drops the test folder and its separator from
    // `long_folder`, leaving a relative name.
    const std::string names[] = {
        "with blanks/a file.txt",
        "gr\xc3\xbc\xc3\x9f"
        "e/\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt",
        long_folder.substr(dir_.path().size() + 1) + "/deep file.txt",
    };
#endif
    for (const std::string& name : names) {
        put_file(dir_ / ("src/" + name), name);
        task_->files.push_back(dir_ / ("src/" + name));
    }
    // The target lies below the long folder too, so long destinations are covered as well as long
    // sources.
    task_->target_folder = long_folder + "/target folder";
    EXPECT_TRUE(run());
    EXPECT_EQ(run_.text().find("ERROR"), std::string::npos) << run_.text();
    for (const std::string& name : names) {
        // Only the last part of an entry's path is kept in the target. The names therefore differ
        // in that part, or one file would replace another.
        std::string file = fs::path(name).filename().string();
        EXPECT_EQ(read_file(task_->target_folder + "/" + file), name);
    }
}

#ifndef _WIN32  // Windows says "path not found" or "file name too long" by call and version
TEST_F(CopyFilesTask, PathLongerThanTheSystemAllows) {
    put_file(dir_ / "src/a.txt", "a");
    // One name of 300 characters, more than the 255 bytes that common file systems allow, so the
    // system refuses it with `ENAMETOOLONG`.
    std::string too_long(300, 'n');
    task_->files = {dir_ / "src/" + too_long, dir_ / "src/a.txt"};
    task_->target_folder = dir_ / "app";
    EXPECT_TRUE(run());
    // Three lines of the attempt and four of the error block make the seven that belong to the
    // first entry.
    Lines first(run_.lines().begin(), run_.lines().begin() + 7);
    EXPECT_EQ(first,
              (Lines{"[bin]:Copying " + dir_ / "src/" + too_long + " to " + dir_ / "app ",
                     "Copying...", std::string("Warning :") + std::strerror(ENAMETOOLONG)} +
               error_block(dir_ / "src/" + too_long, dir_ / "app", std::strerror(ENAMETOOLONG))));
    EXPECT_EQ(read_file(dir_ / "app/a.txt"), "a");
}
#endif

// Backslashes work as separators on each platform: the file arrives in `app/bin`, while the log
// repeats the paths as they were given.
TEST_F(CopyFilesTask, RelativePathsAndBackslashes) {
    put_file(dir_ / "build/x64/tool.exe", "t");
    InFolder here(dir_.path());
    task_->target_folder = "app\\bin";
    task_->files = {"build\\x64\\tool.exe"};
    EXPECT_TRUE(run());
    EXPECT_EQ(read_file(dir_ / "app/bin/tool.exe"), "t");
    EXPECT_EQ(run_.lines().front(), "[bin]:Copying build\\x64\\tool.exe to app\\bin ");

    // A relative entry that names nothing here: after its ERROR block, the folder it was taken
    // from.
    run_.clear();
    task_->files = {"build\\x86\\tool.exe"};
    EXPECT_TRUE(run());
    EXPECT_EQ(run_.lines().back(),
              "Warning :the relative path build\\x86\\tool.exe was taken "
              "from the folder " +
                  dir_.path());
    EXPECT_EQ(run_.lines()[run_.lines().size() - 2],
              "-----------------------------------------------------------");
}

}  // namespace

// Links in the destination and in the source, with dravel-run as a real process on a real file
// system: a run writes only into its own tree, whatever links it finds there or finds planted
// while it runs.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "cli_helpers.h"
#include "support/program_run.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

class Links : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::set_env("XDG_STATE_HOME", dir_ / "state");
        fs::create_directories(dir_ / "outside");
        write_file(dir_ / "outside/keep.txt", "outside");
    }

    /// Runs a copy folder task from `source` to `target` (with `flags` first); the exit code.
    int run_copy(const std::string& source, const std::string& target,
                 std::vector<std::string> flags = {}) {
        write_file(dir_ / "task.ini",
                   cli_tests::task_file({cli_tests::copy_folder("copy", source, target)}));
        flags.push_back(dir_ / "task.ini");
        testing_support::ProgramResult result =
            testing_support::run_program(DRAVEL_RUN, flags, dir_ / "out.txt", dir_ / "err.txt");
        EXPECT_TRUE(result.started);
        return result.code;
    }
    /// Writes `text` to the file `relative`, making its folders.
    void put(const std::string& relative, const std::string& text) {
        fs::create_directories(fs::path(dir_ / relative).parent_path());
        write_file(dir_ / relative, text);
    }
    std::string out() const { return read_file(dir_ / "out.txt"); }
    /// What lies outside the trees of the run: never anything but keep.txt.
    std::vector<std::string> outside() const {
        return testing_support::files_below(dir_ / "outside");
    }

    TempDir dir_;
};

TEST_F(Links, APlantedLinkToAFolderOutsideIsAFailedStepNotAWayOut) {
    put("src/app.txt", "app 2");
    put("src/lib/a.so", "a 2");
    put("src/lib/deep/b.so", "b 2");
    fs::create_directories(dir_ / "dst");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "dst/lib");
    std::string why = (dir_ / "dst/lib") +
                      " is a link where the source has a folder: nothing is copied through it";
    std::string warning = "Warning :" + why;
    // The dry run tells the same.
    EXPECT_EQ(run_copy(dir_ / "src", dir_ / "dst", {"--dry-run"}), 3);
    EXPECT_NE(out().find(why), std::string::npos) << out();
    EXPECT_EQ(run_copy(dir_ / "src", dir_ / "dst"), 3);
    EXPECT_NE(out().find(warning), std::string::npos) << out();
    EXPECT_NE(read_file(dir_ / "err.txt").find(dir_ / "dst/lib"), std::string::npos);
    EXPECT_EQ(read_file(dir_ / "dst/app.txt"), "app 2");
    EXPECT_TRUE(fs::is_symlink(dir_ / "dst/lib"));
    EXPECT_EQ(outside(), std::vector<std::string>{"keep.txt"});
}

TEST_F(Links, AFileLinkIsReplacedThroughOnlyWhenItStaysInTheTree) {
    put("src/inside.txt", "new inside");
    put("src/out.txt", "new out");
    put("dst/real/inside.txt", "old");
    fs::create_symlink("real/inside.txt", dir_ / "dst/inside.txt");
    fs::create_symlink("../outside/keep.txt", dir_ / "dst/out.txt");
    for (const char* flag : {"--dry-run", "--jobs=1"}) {
        EXPECT_EQ(run_copy(dir_ / "src", dir_ / "dst", {flag}), 3) << flag;
        EXPECT_NE(out().find("A symbolic link leads out of the folder being written"),
                  std::string::npos)
            << out();
    }
    EXPECT_EQ(read_file(dir_ / "dst/real/inside.txt"), "new inside");
    EXPECT_TRUE(fs::is_symlink(dir_ / "dst/inside.txt"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "dst/out.txt"));
    EXPECT_EQ(read_file(dir_ / "outside/keep.txt"), "outside");
}

TEST_F(Links, AFolderSwappedForALinkDuringTheRunLeadsNoFileOutOfTheTree) {
    // An update of 40 folders of 75 files; while it runs, another process keeps swapping the
    // folders of the destination for links to a folder outside and back.
    constexpr int kFolders = 40;
    constexpr int kFiles = 75;
    for (int d = 0; d < kFolders; ++d) {
        for (int f = 0; f < kFiles; ++f) {
            std::string name = "/d" + std::to_string(d) + "/f" + std::to_string(f);
            put("src" + name, "new " + name);
            put("dst" + name, "old");
        }
    }
    std::atomic<bool> running{true};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        std::error_code ignored;
        for (int round = 0; running; ++round) {
            std::string folder = dir_ / ("dst/d" + std::to_string(round % kFolders));
            fs::rename(folder, folder + ".real", ignored);
            fs::create_directory_symlink(dir_ / "outside", folder, ignored);
            ++swaps;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            fs::remove(folder, ignored);
            fs::rename(folder + ".real", folder, ignored);
        }
    });
    while (swaps == 0)
        std::this_thread::yield();
    int code = run_copy(dir_ / "src", dir_ / "dst", {"--jobs=8"});
    running = false;
    swapper.join();
    EXPECT_TRUE(code == 0 || code == 3) << code;
    EXPECT_GT(swaps.load(), 1);
    EXPECT_EQ(outside(), std::vector<std::string>{"keep.txt"});
}

TEST_F(Links, SourceLinksIntoTheTreeAreCopiedAsLinksAndUndone) {
    // An npm-like tree: .bin holds links into the packages; a library with its versioned name.
    put("src/node_modules/tool/bin/tool.js", "#!/bin/sh\necho tool\n");
    fs::create_directories(dir_ / "src/node_modules/.bin");
    fs::create_symlink("../tool/bin/tool.js", dir_ / "src/node_modules/.bin/tool");
    put("src/lib/libfoo.so.1", "foo 1");
    fs::create_symlink("libfoo.so.1", dir_ / "src/lib/libfoo.so");
    fs::create_directory_symlink("lib", dir_ / "src/current");
    fs::create_symlink("not/yet", dir_ / "src/later");                // leads nowhere, inside
    fs::create_directory_symlink("../outside", dir_ / "src/escape");  // a folder out of the tree
    fs::create_symlink(dir_ / "outside/keep.txt", dir_ / "src/out.txt");  // a file out there
    // The old release had a real file where the new one has a link.
    put("dst/lib/libfoo.so", "old foo");
    std::string why =
        (dir_ / "src/escape") + " is a link to a folder outside the source folder: not copied";
    EXPECT_EQ(run_copy(dir_ / "src", dir_ / "dst", {"--dry-run"}), 3);
    EXPECT_NE(out().find(why), std::string::npos) << out();
    EXPECT_NE(out().find(" (as the link ../tool/bin/tool.js)"), std::string::npos) << out();
    EXPECT_FALSE(fs::exists(dir_ / "dst/current"));
    EXPECT_EQ(run_copy(dir_ / "src", dir_ / "dst"), 3);
    EXPECT_NE(out().find("Warning :" + why), std::string::npos) << out();
    struct Link {
        const char* path;
        const char* text;
    };
    for (const Link& link :
         {Link{"node_modules/.bin/tool", "../tool/bin/tool.js"},
          Link{"lib/libfoo.so", "libfoo.so.1"}, Link{"current", "lib"}, Link{"later", "not/yet"}}) {
        fs::path path = dir_ / (std::string("dst/") + link.path);
        ASSERT_TRUE(fs::is_symlink(path)) << link.path;
        EXPECT_EQ(fs::read_symlink(path).string(), link.text) << link.path;
    }
    EXPECT_EQ(read_file(dir_ / "dst/node_modules/.bin/tool"), "#!/bin/sh\necho tool\n");
    EXPECT_EQ(read_file(dir_ / "dst/current/libfoo.so"), "foo 1");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "dst/escape")));
    EXPECT_FALSE(fs::is_symlink(dir_ / "dst/out.txt"));
    EXPECT_EQ(read_file(dir_ / "dst/out.txt"), "outside");
    // The undo takes the links away and gives the old file back in place of its link.
    testing_support::ProgramResult undo = testing_support::run_program(
        DRAVEL_RUN, {"--undo=last"}, dir_ / "undo.out", dir_ / "undo.err");
    EXPECT_EQ(undo.code, 0) << read_file(dir_ / "undo.out") << read_file(dir_ / "undo.err");
    EXPECT_FALSE(fs::is_symlink(dir_ / "dst/lib/libfoo.so"));
    EXPECT_EQ(read_file(dir_ / "dst/lib/libfoo.so"), "old foo");
    EXPECT_EQ(testing_support::files_below(dir_ / "dst"),
              std::vector<std::string>{"lib/libfoo.so"});
    EXPECT_EQ(outside(), std::vector<std::string>{"keep.txt"});
}

TEST_F(Links, ASecondRunLeavesItsLinksAlone) {
    put("src/lib/libfoo.so.1", "foo 1");
    fs::create_symlink("libfoo.so.1", dir_ / "src/lib/libfoo.so");
    ASSERT_EQ(run_copy(dir_ / "src", dir_ / "dst"), 0) << out();
    EXPECT_EQ(run_copy(dir_ / "src", dir_ / "dst", {"--skip-unchanged"}), 0) << out();
    EXPECT_EQ(out().find("Copying..."), std::string::npos) << out();
    // A link of other text is replaced.
    fs::remove(dir_ / "src/lib/libfoo.so");
    put("src/lib/libfoo.so.2", "foo 2");
    fs::create_symlink("libfoo.so.2", dir_ / "src/lib/libfoo.so");
    EXPECT_EQ(run_copy(dir_ / "src", dir_ / "dst", {"--skip-unchanged"}), 0) << out();
    EXPECT_EQ(fs::read_symlink(dir_ / "dst/lib/libfoo.so").string(), "libfoo.so.2");
    // Its undo gives the old link back.
    testing_support::ProgramResult undo = testing_support::run_program(
        DRAVEL_RUN, {"--undo=last"}, dir_ / "undo.out", dir_ / "undo.err");
    EXPECT_EQ(undo.code, 0) << read_file(dir_ / "undo.out") << read_file(dir_ / "undo.err");
    EXPECT_EQ(fs::read_symlink(dir_ / "dst/lib/libfoo.so").string(), "libfoo.so.1");
}

// A folder named as an entry of a copy files task is walked by the engine itself, with the same
// rules for the links it finds as a copy folder task's.
TEST_F(Links, AFolderEntryOfACopyFilesTaskCopiesItsLinksByTheSameRules) {
    put("pkg/bin/tool.js", "tool");
    fs::create_directories(dir_ / "pkg/.bin");
    fs::create_symlink("../bin/tool.js", dir_ / "pkg/.bin/tool");
    fs::create_directory_symlink("bin", dir_ / "pkg/current");
    fs::create_symlink("not/yet", dir_ / "pkg/later");
    fs::create_directory_symlink("../outside", dir_ / "pkg/escape");
    fs::create_symlink(dir_ / "outside/keep.txt", dir_ / "pkg/out.txt");
    write_file(dir_ / "task.ini",
               cli_tests::task_file({cli_tests::copy_files("copy", dir_ / "dst", {dir_ / "pkg"})}));
    fs::create_directories(dir_ / "dst");
    auto run = [&](std::vector<std::string> flags) {
        flags.push_back(dir_ / "task.ini");
        return testing_support::run_program(DRAVEL_RUN, flags, dir_ / "out.txt", dir_ / "err.txt")
            .code;
    };
    EXPECT_EQ(run({}), 3) << out();
    EXPECT_NE(out().find((dir_ / "pkg/escape") +
                         " is a link to a folder outside the source folder: not copied"),
              std::string::npos)
        << out();
    struct Link {
        const char* path;
        const char* text;
    };
    for (const Link& link :
         {Link{".bin/tool", "../bin/tool.js"}, Link{"current", "bin"}, Link{"later", "not/yet"}}) {
        fs::path path = dir_ / (std::string("dst/pkg/") + link.path);
        ASSERT_TRUE(fs::is_symlink(path)) << link.path;
        EXPECT_EQ(fs::read_symlink(path).string(), link.text) << link.path;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "dst/pkg/escape")));
    EXPECT_FALSE(fs::is_symlink(dir_ / "dst/pkg/out.txt"));
    EXPECT_EQ(read_file(dir_ / "dst/pkg/out.txt"), "outside");
    // A second run leaves a link of the same text alone: the same link, not made again.
    struct stat before {};
    ASSERT_EQ(::lstat((dir_ / "dst/pkg/.bin/tool").c_str(), &before), 0);
    EXPECT_EQ(run({"--skip-unchanged"}), 3) << out();
    struct stat after {};
    ASSERT_EQ(::lstat((dir_ / "dst/pkg/.bin/tool").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(outside(), std::vector<std::string>{"keep.txt"});
}

// The undo writes below the targets of its run through real folders only, as the run did: a
// folder swapped for a link after the run cannot lead the undo's writes out of the tree, even
// where the file out there holds what the run wrote.
TEST_F(Links, AnUndoWritesNothingThroughALinkPlantedSinceTheRun) {
    put("src/sub/app.cfg", "new");
    put("dst/sub/app.cfg", "old");
    ASSERT_EQ(run_copy(dir_ / "src", dir_ / "dst"), 0) << out();
    fs::rename(dir_ / "dst/sub", dir_ / "sub.moved");
    write_file(dir_ / "outside/app.cfg", "new");
    fs::create_directory_symlink("../outside", dir_ / "dst/sub");
    testing_support::ProgramResult undo = testing_support::run_program(
        DRAVEL_RUN, {"--undo=last"}, dir_ / "undo.out", dir_ / "undo.err");
    EXPECT_EQ(undo.code, 3) << read_file(dir_ / "undo.out") << read_file(dir_ / "undo.err");
    EXPECT_NE(
        read_file(dir_ / "undo.out").find("A symbolic link leads out of the folder being written"),
        std::string::npos)
        << read_file(dir_ / "undo.out");
    EXPECT_EQ(read_file(dir_ / "outside/app.cfg"), "new");
    EXPECT_EQ(outside(), (std::vector<std::string>{"app.cfg", "keep.txt"}));
    EXPECT_TRUE(fs::is_symlink(dir_ / "dst/sub"));
}

}  // namespace

#endif  // _WIN32

// A destination of its source's bytes whose mode or time alone differ, with dravel-run as a real
// process: the run gives it the source's without a copy, records what it had, and the undo
// gives that back.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "platform/platform.h"
#include "support/program_run.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Runs dravel-run three times over one pair of folders: a dry run, a real run and an undo. Both
// files hold the same bytes, so with --skip-unchanged only the mode and the time remain to be set.
// The destination's file identity, taken before and after the real run, tells a change in place
// from a copy. XDG_STATE_HOME is set first and keeps the state of these runs inside the temporary
// folder.
TEST(Attributes, AModeAndTimeChangeAloneIsMadeWithoutACopyAndUndone) {
    TempDir dir;
    testing_support::ScopedEnv env({{"XDG_STATE_HOME", dir / "state"}});
    // Whole seconds compare exactly even where fractions are not kept, and a day in the past
    // cannot be mistaken for the time of a fresh write.
    const auto released = std::chrono::floor<std::chrono::seconds>(
        fs::file_time_type::clock::now() - std::chrono::hours(24));
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "dst");
    write_file(dir / "src/tool.sh", "#!/bin/sh\n");
    write_file(dir / "dst/tool.sh", "#!/bin/sh\n");
    fs::permissions(dir / "src/tool.sh", fs::perms(0755));
    fs::permissions(dir / "dst/tool.sh", fs::perms(0600));
    fs::last_write_time(dir / "src/tool.sh", released);
    fs::last_write_time(dir / "dst/tool.sh", released - std::chrono::hours(1));
    platform::FileId before;
    ASSERT_TRUE(platform::native_platform().identify(dir / "dst/tool.sh", before));
    write_file(dir / "task.ini",
               cli_tests::task_file({cli_tests::copy_folder("copy", dir / "src", dir / "dst")}));
    // Each run gets output files of its own name and must exit with 0; on failure both streams are
    // printed.
    auto run = [&](std::vector<std::string> args, const std::string& name) {
        testing_support::ProgramResult result = testing_support::run_program(
            DRAVEL_RUN, args, dir / (name + ".out"), dir / (name + ".err"));
        EXPECT_EQ(result.code, 0) << read_file(dir / (name + ".out"))
                                  << read_file(dir / (name + ".err"));
        return read_file(dir / (name + ".out"));
    };
    // The run and the undo report with the same line, since both set a mode and a time.
    std::string line = "Mode and time of " + dir / "dst/tool.sh" + " set.";
    EXPECT_NE(run({"--dry-run", "--skip-unchanged", dir / "task.ini"}, "plan")
                  .find("(its mode and time set)"),
              std::string::npos);
    // The dry run announced the change, yet the mode is still the old one.
    EXPECT_EQ(fs::status(dir / "dst/tool.sh").permissions(), fs::perms(0600));
    EXPECT_NE(run({"--skip-unchanged", dir / "task.ini"}, "run").find(line), std::string::npos);
    platform::FileId after;
    ASSERT_TRUE(platform::native_platform().identify(dir / "dst/tool.sh", after));
    EXPECT_EQ(after, before);  // no copy: the same file
    EXPECT_EQ(fs::status(dir / "dst/tool.sh").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::last_write_time(dir / "dst/tool.sh"), released);
    // The undo gives the old mode and time back.
    EXPECT_NE(run({"--undo=last"}, "undo").find(line), std::string::npos);
    EXPECT_EQ(fs::status(dir / "dst/tool.sh").permissions(), fs::perms(0600));
    // An hour before the source's time, as it was set up above.
    EXPECT_EQ(fs::last_write_time(dir / "dst/tool.sh"), released - std::chrono::hours(1));
    EXPECT_EQ(read_file(dir / "dst/tool.sh"), "#!/bin/sh\n");
}

}  // namespace

#endif  // _WIN32

// A copy that fails part-way logs the failure, leaves the destination as it was, and the run
// goes on with the next file; a backup that cannot be made ends after its bound.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "exec/copy_routines.h"
#include "platform/platform.h"
#include "support/fault_platform.h"
#include "support/forwarding_platform.h"
#include "support/run_harness.h"
#include "support/test_support.h"
#include "tasks/upd_task.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

using testing_support::FaultPlatform;
using testing_support::FaultStep;
using testing_support::read_file;
using testing_support::RunHarness;
using testing_support::TempDir;
using testing_support::write_file;

#ifndef _WIN32
/// A copy of the helper program started from `path`, so that the file is busy while it runs.
class RunningProgram {
public:
    explicit RunningProgram(const std::string& path) {
        std::filesystem::copy_file(DRAVEL_HELPER, path,
                                   std::filesystem::copy_options::overwrite_existing);
        std::vector<std::string> env_strings = {"DRAVEL_HELPER_MODE=stay"};
        for (char** e = environ; *e; ++e)
            env_strings.push_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env_strings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string arg0 = path;
        char* argv[] = {arg0.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // glibc's posix_spawn returns once the program runs, so its file is busy from here on.
        int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            pid_ = -1;
    }
    ~RunningProgram() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

#endif

/// A root with one copy files task that copies a, b and c from "in" to "out".
class CopyRun {
public:
    explicit CopyRun(const TempDir& dir) : dir_(dir) {
        std::filesystem::create_directories(dir / "in");
        std::filesystem::create_directories(dir / "out");
        root_ = create_task(TaskKind::root);
        auto copy = create_task_as<CTaskCopyFiles>(TaskKind::copy_files);
        copy_ = copy.get();
        copy_->set_name("copy");
        copy_->target_folder = dir / "out";
        for (const char* name : {"a", "b", "c"}) {
            // Large enough for a half-written copy to be visible.
            write_file(dir / (std::string("in/") + name), std::string(200000, name[0]));
            write_file(dir / (std::string("out/") + name), std::string("old ") + name);
            copy_->files.push_back(dir / (std::string("in/") + name));
        }
        root_->add_sub_task(std::move(copy));
    }

    /// A run on `system` whose log lines go to `log`.
    bool run(platform::Platform& system, std::vector<std::string>& log) {
        RunHarness harness(system);
        bool done = harness.run_sub_tasks(*root_);
        log = harness.lines();
        return done;
    }
    bool run(std::vector<std::string>& log) { return run(platform::native_platform(), log); }
    std::string out(const char* name) const {
        return read_file(dir_ / (std::string("out/") + name));
    }
    std::string in(const char* name) const { return read_file(dir_ / (std::string("in/") + name)); }
    std::vector<std::string> out_names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_ / "out")) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    const TempDir& dir_;
    TaskPtr root_;
    CTaskCopyFiles* copy_ = nullptr;
};

using Log = std::vector<std::string>;

bool logged(const Log& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

std::string text(const Log& log) {
    std::string all;
    for (const std::string& line : log)
        all += line + "\n";
    return all;
}

// The copy is made of steps that a test can fail on POSIX only; Windows copies with one call.
#ifndef _WIN32
struct CopyFault {
    FaultStep step;
    int code;
};

std::string step_name(const ::testing::TestParamInfo<CopyFault>& test) {
    return testing_support::fault_step_name(test.param.step);
}

class CopyFaultTest : public ::testing::TestWithParam<CopyFault> {};

TEST_P(CopyFaultTest, TheFailedFileKeepsItsOldContentAndTheRunGoesOn) {
    TempDir dir;
    CopyRun tree(dir);
    FaultPlatform faults;
    // The second file's copy fails; the first and the third are copied. A copy short of room is
    // tried once more (the replaced files waiting to be closed may hold it): it fails again.
    const bool short_of_room = GetParam().code == ENOSPC || GetParam().code == EDQUOT;
    const int failures = short_of_room ? 2 : 1;
    faults.inject(GetParam().step, GetParam().code, 1, failures);
    Log log;
    EXPECT_TRUE(tree.run(faults, log));
    EXPECT_EQ(faults.calls(GetParam().step), 2 + failures) << text(log);
    EXPECT_EQ(tree.out("a"), tree.in("a"));
    EXPECT_EQ(tree.out("b"), "old b");
    EXPECT_EQ(tree.out("c"), tree.in("c"));
    EXPECT_EQ(tree.out_names(), (std::vector<std::string>{"a", "b", "c"}))
        << "a temporary file was left behind";
    EXPECT_TRUE(logged(log, "unable to copy file " + (dir / "in/b") + " to " + (dir / "out")))
        << text(log);
    EXPECT_TRUE(logged(log, std::string("the error is ") + std::strerror(GetParam().code)))
        << text(log);
}

INSTANTIATE_TEST_SUITE_P(EachStep, CopyFaultTest,
                         ::testing::Values(CopyFault{FaultStep::copy_open, EIO},
                                           CopyFault{FaultStep::copy_write, ENOSPC},
                                           CopyFault{FaultStep::copy_close, EDQUOT}),
                         step_name);

TEST(BackupFaultTest, ABackupThatFailsForEveryNameEndsAtTheBoundAndFailsTheCopy) {
    TempDir dir;
    CopyRun tree(dir);
    RunningProgram program(dir / "out/b");
    ASSERT_TRUE(program.running());
    const std::string old_program = read_file(dir / "out/b");
    FaultPlatform faults;
    faults.inject(FaultStep::rename, EACCES);
    Log log;
    EXPECT_TRUE(tree.run(faults, log));
    EXPECT_EQ(faults.calls(FaultStep::rename), exec::CopyRoutines::kMaxBackupNames);
    EXPECT_EQ(read_file(dir / "out/b"), old_program);
    EXPECT_TRUE(logged(log, "unable to copy file " + (dir / "in/b") + " to " + (dir / "out")))
        << text(log).substr(0, 2000);
    EXPECT_EQ(tree.out("a"), tree.in("a"));
    EXPECT_EQ(tree.out("c"), tree.in("c"));
}

#endif

TEST(CopyRealFaultTest, AFileWhereTheTargetFolderShouldBeFailsEachEntry) {
    TempDir dir;
    CopyRun tree(dir);
    std::filesystem::remove_all(dir / "out");
    write_file(dir / "out", "a file, not a folder");
    Log log;
    EXPECT_TRUE(tree.run(log));
    EXPECT_EQ(read_file(dir / "out"), "a file, not a folder");
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_TRUE(
            logged(log, "unable to copy file " + (dir / "in/") + name + " to " + (dir / "out")))
            << text(log);
    }
}

// The order of the copies and the flushes to the disk: every task that copied flushes before it
// ends, and a flush that fails is a failed step that names the folder.
class WatchedFlushes : public testing_support::ForwardingPlatform {
public:
    std::vector<std::string> calls;
    bool fail_flush = false;

    bool copy_file(const std::string& source, const std::string& destination,
                   platform::CopyOutcome* outcome = nullptr,
                   const platform::StopToken* stop = nullptr) override {
        calls.push_back("copy " + std::filesystem::path(destination).filename().string());
        return ForwardingPlatform::copy_file(source, destination, outcome, stop);
    }
    bool sync_written_files(std::string* failed_folder = nullptr) override {
        calls.push_back("flush");
        bool ok = ForwardingPlatform::sync_written_files(failed_folder);
        if (!fail_flush)
            return ok;
        if (failed_folder != nullptr)
            *failed_folder = "/the/folder";
        return fail_with(testing_support::kIoErrorCode);
    }
};

TEST(DurableCopyTest, EachTaskThatCopiesFlushesItsFilesToTheDiskBeforeItEnds) {
    TempDir dir;
    CopyRun tree(dir);
    WatchedFlushes system;
    Log log;
    EXPECT_TRUE(tree.run(system, log));
    EXPECT_EQ(system.calls, (std::vector<std::string>{"copy a", "copy b", "copy c", "flush"}));
}

TEST(DurableCopyTest, AFlushThatFailsIsAFailedStepNamingTheFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "out");
    write_file(dir / "a", "a");
    TaskPtr root = create_task(TaskKind::root);
    auto copy = create_task_as<CTaskCopyFiles>(TaskKind::copy_files);
    copy->set_name("copy");
    copy->target_folder = dir / "out";
    copy->files.push_back(dir / "a");
    root->add_sub_task(std::move(copy));
    WatchedFlushes system;
    system.fail_flush = true;
    RunHarness harness(system);
    exec::RunSummary summary = harness.run_tree(*root);
    ASSERT_EQ(summary.failed_step_count, 1u) << harness.text();
    EXPECT_EQ(summary.failed_steps[0].task, "copy");
    EXPECT_EQ(summary.failed_steps[0].what, "/the/folder");
    EXPECT_TRUE(logged(harness.lines(),
                       "Warning :the files copied to /the/folder may not be on the disk: " +
                           testing_support::system_text(testing_support::kIoErrorCode)))
        << harness.text();
    EXPECT_EQ(read_file(dir / "out/a"), "a");
}

}  // namespace

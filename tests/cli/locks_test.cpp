// One writer per destination: dravel-run processes that write into one folder take turns, as
// real processes on a real file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/history.h"
#include "platform/file_lock.h"
#include "platform/platform.h"
#include "support/program_run.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli_helpers.h"

extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

class Locks : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        env_.set("LOCALAPPDATA", dir_ / "state");
        runs_ = dir_ / "state/Dravel/runs";
#else
        env_.set("XDG_STATE_HOME", dir_ / "state");
        runs_ = dir_ / "state/dravel/runs";
#endif
    }

    /// A release of `files` files, each holding `text` and its number.
    std::string release(const std::string& name, int files, const std::string& text) {
        std::string folder = dir_ / name;
        fs::create_directories(folder);
        for (int i = 0; i < files; ++i)
            write_file(folder + "/f" + std::to_string(i), text + std::to_string(i));
        return folder;
    }

    /// The manifests in the runs folder.
    std::size_t manifests() const {
        std::size_t count = 0;
        for (const std::string& name : testing_support::files_below(runs_))
            count += name.find('/') == std::string::npos && name.size() > 6 &&
                     name.compare(name.size() - 6, 6, ".jsonl") == 0;
        return count;
    }

    testing_support::ScopedEnv env_;
    TempDir dir_;
    std::string runs_;
};

TEST_F(Locks, ManifestsOpenedInOneMillisecondGetANameEach) {
    // Names are made of the time to the millisecond: threads that start together share one.
    constexpr int kThreads = 8;
    constexpr int kEach = 5;
    std::vector<std::unique_ptr<exec::RunRecord>> opened(kThreads * kEach);
    std::vector<std::string> errors(opened.size());
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            for (int i = t * kEach; i < (t + 1) * kEach; ++i) {
                opened[i] = std::make_unique<exec::RunRecord>();
                if (!opened[i]->open(platform::platform(), "", "update", {}, errors[i]))
                    opened[i].reset();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::string> paths;
    for (std::size_t i = 0; i < opened.size(); ++i) {
        ASSERT_NE(opened[i], nullptr) << errors[i];
        paths.insert(opened[i]->path());
    }
    EXPECT_EQ(paths.size(), opened.size());
    EXPECT_EQ(manifests(), opened.size());
}

#ifndef _WIN32

struct Started {
    pid_t pid = -1;
    std::string out;
    std::string err;
};

class LockedRuns : public Locks {
protected:
    /// Starts dravel-run in the background, its output into files of the test's folder.
    Started start(const std::vector<std::string>& args, const std::string& name) {
        Started started;
        started.out = dir_ / (name + ".out");
        started.err = dir_ / (name + ".err");
        std::vector<char*> argv{const_cast<char*>(DRAVEL_RUN)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, started.out.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_addopen(&actions, 2, started.err.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(::posix_spawn(&started.pid, DRAVEL_RUN, &actions, nullptr, argv.data(), environ),
                  0);
        ::posix_spawn_file_actions_destroy(&actions);
        return started;
    }

    static int wait_for(const Started& started) {
        int status = 0;
        ::waitpid(started.pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    static bool eventually(const std::function<bool()>& condition) {
        for (int i = 0; i < 1000; ++i) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    /// A task file that copies `source` into `target` and then waits until the file `gate`
    /// is there, or its folder is gone: a test that ends (its folder removed) before the shell
    /// saw the gate leaves no shell behind.
    std::string gated_update(const std::string& name, const std::string& source,
                             const std::string& target, const std::string& gate) {
        using namespace cli_tests;
        std::string path = dir_ / (name + ".ini");
        const std::string folder = fs::path(gate).parent_path().string();
        write_file(path, task_file({copy_folder("copy", source, target),
                                    batch("wait", "while [ -d " + folder + " ] && [ ! -e " + gate +
                                                      " ]; do sleep 0.02; done")}));
        return path;
    }

    std::string plain_update(const std::string& name, const std::string& source,
                             const std::string& target) {
        std::string path = dir_ / (name + ".ini");
        write_file(path, cli_tests::task_file({cli_tests::copy_folder("copy", source, target)}));
        return path;
    }

    /// The copy of `source` below `target` is whole.
    bool holds(const std::string& target, const std::string& text, int files) {
        for (int i = 0; i < files; ++i) {
            std::string name = target + "/f" + std::to_string(i);
            if (!fs::exists(name) || read_file(name) != text + std::to_string(i))
                return false;
        }
        return true;
    }
};

TEST_F(LockedRuns, ASecondRunOnTheDestinationWaitsOrWithNoWaitEndsWithFour) {
    std::string a = gated_update("a", release("release-a", 200, "A"), dir_ / "app", dir_ / "gate");
    std::string b = plain_update("b", release("release-b", 200, "B"), dir_ / "app");
    Started first = start({a}, "first");
    ASSERT_TRUE(eventually([&] { return holds(dir_ / "app", "A", 200); }));

    Started refused = start({"--no-wait", b}, "refused");
    EXPECT_EQ(wait_for(refused), 4) << read_file(refused.err);
    std::string said = read_file(refused.err);
    EXPECT_NE(said.find("locked by process " + std::to_string(first.pid) + " (task file " + a),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("which writes into " + platform::canonical_path(dir_ / "app")),
              std::string::npos)
        << said;
    EXPECT_TRUE(holds(dir_ / "app", "A", 200));  // nothing of B was written

    // Without --no-wait it says so and waits; the release it writes is then whole, after A's.
    Started waiting = start({b}, "waiting");
    ASSERT_TRUE(
        eventually([&] { return read_file(waiting.err).find("waiting:") != std::string::npos; }));
    EXPECT_TRUE(holds(dir_ / "app", "A", 200));
    write_file(dir_ / "gate", "");
    EXPECT_EQ(wait_for(first), 0) << read_file(first.err);
    EXPECT_EQ(wait_for(waiting), 0) << read_file(waiting.err);
    EXPECT_TRUE(holds(dir_ / "app", "B", 200));
    // Two runs, two manifests; the refused run wrote none.
    EXPECT_EQ(manifests(), 2u);
}

TEST_F(LockedRuns, AFolderBelowTheDestinationIsLockedAndASiblingIsNot) {
    std::string a =
        gated_update("a", release("release-a", 3, "A"), dir_ / "srv/app", dir_ / "gate");
    Started first = start({a}, "first");
    ASSERT_TRUE(eventually([&] { return holds(dir_ / "srv/app", "A", 3); }));
    std::string below = plain_update("below", release("plugins", 3, "P"), dir_ / "srv/app/plugins");
    std::string beside = plain_update("beside", release("other", 3, "O"), dir_ / "srv/app2");
    Started nested = start({"--no-wait", below}, "below");
    Started sibling = start({"--no-wait", beside}, "beside");
    EXPECT_EQ(wait_for(nested), 4) << read_file(nested.err);
    EXPECT_EQ(wait_for(sibling), 0) << read_file(sibling.err);
    // A prune of the runs folder waits for the runs that write into it.
    Started prune = start({"--no-wait", "--prune-runs=0"}, "prune");
    EXPECT_EQ(wait_for(prune), 4) << read_file(prune.err);
    write_file(dir_ / "gate", "");
    EXPECT_EQ(wait_for(first), 0) << read_file(first.err);
}

TEST_F(LockedRuns, OlderRunsCopiesArePrunedOnlyWhileNoOtherRunUsesTheRunsFolder) {
    auto keep_folders = [&] {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(runs_))
            count += entry.is_directory() && entry.path().extension() == ".keep";
        return count;
    };
    // Three updates of one folder: the last two replace files, and keep the old ones.
    for (const char* text : {"1", "2", "3"}) {
        std::string update =
            plain_update("app2", release(std::string("v") + text, 3, text), dir_ / "app2");
        ASSERT_EQ(testing_support::run_program(DRAVEL_RUN, {"--keep-copies=0", update},
                                               dir_ / "v.out", dir_ / "v.err")
                      .code,
                  0)
            << read_file(dir_ / "v.err");
    }
    ASSERT_EQ(keep_folders(), 2u);
    std::string a = gated_update("a", release("release-a", 3, "A"), dir_ / "app", dir_ / "gate");
    Started first = start({a}, "first");
    ASSERT_TRUE(eventually([&] { return holds(dir_ / "app", "A", 3); }));
    std::string update = plain_update("app2", release("v4", 3, "4"), dir_ / "app2");
    testing_support::ProgramResult busy = testing_support::run_program(
        DRAVEL_RUN, {"--keep-copies=1", update}, dir_ / "busy.out", dir_ / "busy.err");
    EXPECT_EQ(busy.code, 0) << read_file(dir_ / "busy.err");
    EXPECT_NE(read_file(dir_ / "busy.err").find("the copies of older runs stay until a later run"),
              std::string::npos)
        << read_file(dir_ / "busy.err");
    EXPECT_EQ(keep_folders(), 3u);
    write_file(dir_ / "gate", "");
    EXPECT_EQ(wait_for(first), 0) << read_file(first.err);
    update = plain_update("app2", release("v5", 3, "5"), dir_ / "app2");
    testing_support::ProgramResult later = testing_support::run_program(
        DRAVEL_RUN, {"--keep-copies=1", update}, dir_ / "later.out", dir_ / "later.err");
    EXPECT_EQ(later.code, 0) << read_file(dir_ / "later.err");
    EXPECT_EQ(keep_folders(), 1u);
}

TEST_F(LockedRuns, ARunThatWasKilledHoldsNothing) {
    std::string a = gated_update("a", release("release-a", 3, "A"), dir_ / "app", dir_ / "gate");
    Started first = start({a}, "first");
    ASSERT_TRUE(eventually([&] { return holds(dir_ / "app", "A", 3); }));
    ::kill(first.pid, SIGKILL);
    EXPECT_EQ(wait_for(first), 128 + SIGKILL);
    // Its shell still waits for the gate: a started program does not inherit the lock.
    std::string b = plain_update("b", release("release-b", 3, "B"), dir_ / "app");
    testing_support::ProgramResult second =
        testing_support::run_program(DRAVEL_RUN, {"--no-wait", b}, dir_ / "b.out", dir_ / "b.err");
    EXPECT_EQ(second.code, 0) << read_file(dir_ / "b.err");
    EXPECT_TRUE(holds(dir_ / "app", "B", 3));
    write_file(dir_ / "gate", "");
}

TEST_F(LockedRuns, RunsThatBeginTogetherEachKeepTheirOwnManifest) {
    constexpr int kRuns = 12;
    std::string source = release("release", 2, "R");
    std::vector<Started> runs;
    for (int i = 0; i < kRuns; ++i) {
        std::string n = std::to_string(i);
        runs.push_back(start({plain_update("u" + n, source, dir_ / ("app" + n))}, "run" + n));
    }
    for (const Started& run : runs)
        EXPECT_EQ(wait_for(run), 0) << read_file(run.err);
    testing_support::ProgramResult listed =
        testing_support::run_program(DRAVEL_RUN, {"--list-runs"}, dir_ / "list.out", "");
    EXPECT_EQ(listed.code, 0);
    std::string list = read_file(dir_ / "list.out");
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), kRuns) << list;
    for (int i = 0; i < kRuns; ++i)
        EXPECT_NE(list.find("u" + std::to_string(i) + ".ini"), std::string::npos) << list;
}

#endif

}  // namespace

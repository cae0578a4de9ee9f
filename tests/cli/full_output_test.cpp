// dravel-run with a standard output that takes nothing (a full device): the log is lost, but the
// run does its work, ends by itself and gives its usual exit status.
// A full device exists on POSIX only.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

/// The exit status of dravel-run with `args` and its output to /dev/full; -1 when it had to be
/// killed after 60 s.
int run_into_full_device(const std::vector<std::string>& args) {
    std::vector<std::string> all{DRAVEL_RUN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, DRAVEL_RUN, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -2;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FullOutputTest, TheRunDoesItsWorkAndEndsWithItsStatus) {
    TempDir dir;
    write_file(dir / "new.txt", "new content");
    std::string tasks = dir / "tasks.ini";
    write_file(tasks,
               "[main]\ntype = root\ntask_name = \"r\"\nenabled = true\npriority = 0\n"
               "sub_task_count = 1\n\n[main.0000]\ntype = copy_files\ntask_name = \"copy\"\n"
               "enabled = true\npriority = 0\ntarget_folder = \"" +
                   (dir / "out") + "\"\nfile_count = 1\nfile0 = " + (dir / "new.txt") + "\n");
    EXPECT_EQ(run_into_full_device({tasks}), 0);
    EXPECT_EQ(read_file(dir / "out/new.txt"), "new content");

    EXPECT_EQ(run_into_full_device({"--check", tasks}), 0);
    EXPECT_EQ(run_into_full_device({dir / "missing.ini"}), 2);
    EXPECT_EQ(run_into_full_device({"--no-such-option"}), 64);
}

// A report or log file on a full device loses its lines: the run does its work, and its end
// says the output is not whole (exit status 3) instead of passing for a clean run.
TEST(FullOutputTest, AReportOrLogFileOnAFullDiskEndsWithExit3) {
    TempDir dir;
    write_file(dir / "new.txt", "new content");
    std::string tasks = dir / "tasks.ini";
    write_file(tasks,
               "[main]\ntype = root\ntask_name = \"r\"\nenabled = true\npriority = 0\n"
               "sub_task_count = 1\n\n[main.0000]\ntype = copy_files\ntask_name = \"copy\"\n"
               "enabled = true\npriority = 0\ntarget_folder = \"" +
                   (dir / "out") + "\"\nfile_count = 1\nfile0 = " + (dir / "new.txt") + "\n");
    for (const char* option : {"--report=/dev/full", "--log-file=/dev/full"}) {
        EXPECT_EQ(run_into_full_device({option, tasks}), 3) << option;
        EXPECT_EQ(read_file(dir / "out/new.txt"), "new content");
    }
}

}  // namespace

#endif  // _WIN32

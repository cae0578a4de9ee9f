// dravel-run carrying out a whole update for real: a copy onto a running program, a program
// started in its working folder, a command per listed file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/running_program.h"
#include "support/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::RunningProgram;
using testing_support::TempDir;
using testing_support::write_file;

std::string update_file() {
    return std::string(
               "[main]\ntype = root\ntask_name = \"update\"\nenabled = true\npriority = 0\n"
               "sub_task_count = 3\n\n"
               "[main.0000]\ntype = copy_files\ntask_name = \"install\"\nenabled = true\n"
               "priority = 0\ntarget_folder = \"app\"\nfile_count = 1\n"
               "file0 = build/dravel-helper\n\n"
               "[main.0001]\ntype = execute\ntask_name = \"start\"\nenabled = true\n"
               "priority = 1\napp_name = \"") +
           DRAVEL_HELPER +
           "\"\nparams = \"tool --flag\"\nworking_folder = \"app\"\n\n"
           "[main.0002]\ntype = batch_execute\ntask_name = \"list\"\nenabled = true\n"
           "priority = 2\nparams = \"echo $file$$ext$ >> listed.txt\"\nworking_folder = \"\"\n"
           "file_count = 2\nfile0 = a.txt\nfile1 = b/c.dat\n";
}

TEST(RunEngine, CopiesBacksUpAndExecutes) {
    TempDir dir;
    fs::create_directories(dir / "build");
    fs::create_directories(dir / "app");
    write_file(dir / "build/dravel-helper", "the new program");
    write_file(dir / "update.ini", update_file());
    RunningProgram running(dir / "app/dravel-helper");
    if (!running.file_is_busy()) GTEST_SKIP() << "the kernel lets a running program be written";
    std::string old_program = read_file(dir / "app/dravel-helper");

    ::setenv("DRAVEL_HELPER_MODE", "echo", 1);
    ::setenv("DRAVEL_HELPER_OUT", (dir / "echo.txt").c_str(), 1);
    std::string workdir = "--workdir=" + dir.path();
    std::string run = DRAVEL_RUN, file = "update.ini";
    char* argv[] = {run.data(), workdir.data(), file.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string out = dir / "stdout.txt";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, DRAVEL_RUN, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::unsetenv("DRAVEL_HELPER_MODE");
    ::unsetenv("DRAVEL_HELPER_OUT");
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(out), std::string("Loading update ...\n"
                                          "Loading install ...\n"
                                          "Loading start ...\n"
                                          "Loading list ...\n"
                                          "[install]:Copying build/dravel-helper to app \n"
                                          "Copying...\n"
                                          "Warning :") +
                                  std::strerror(ETXTBSY) +
                                  "\n"
                                  "Creating backup copy for app/dravel-helper\n"
                                  "Done.\n"
                                  "Copying...\n"
                                  "Done.\n"
                                  "[start]:Running " +
                                  DRAVEL_HELPER +
                                  " tool --flag\n"
                                  "[start]:Done.\n"
                                  "[list]:Executing echo a.txt >> listed.txt\n"
                                  "[list]:Done.\n"
                                  "[list]:Executing echo c.dat >> listed.txt\n"
                                  "[list]:Done.\n"
                                  "Done\n");
    EXPECT_EQ(read_file(dir / "app/dravel-helper"), "the new program");
    EXPECT_EQ(read_file(dir / "app/backup/dravel-helper_old0"), old_program);
    EXPECT_EQ(read_file(dir / "echo.txt"), "arg0:tool\narg1:--flag\ncwd:" + dir / "app\n");
    EXPECT_EQ(read_file(dir / "listed.txt"), "a.txt\nc.dat\n");
}

}  // namespace

// dravel-run's standard output through a pipe: the log and the lines of the programs and
// commands it starts come in the order they happened. The commands are POSIX shell ones.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/test_support.h"

extern char** environ;

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

/// dravel-run's standard output, read through a pipe until it ends, and its exit status.
std::string run_through_pipe(const std::vector<std::string>& args, int& code) {
    std::vector<std::string> all{DRAVEL_RUN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, DRAVEL_RUN, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    std::string out;
    char block[4096];
    ssize_t got = 0;
    while (spawned == 0 && (got = ::read(pipe_ends[0], block, sizeof block)) > 0)
        out.append(block, static_cast<std::size_t>(got));
    ::close(pipe_ends[0]);
    int status = 0;
    code = spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)
               ? WEXITSTATUS(status)
               : -1;
    return out;
}

std::string task(const std::string& section, const std::string& kind, const std::string& name,
                 int priority, const std::string& keys) {
    return "[" + section + "]\ntype = " + kind + "\ntask_name = \"" + name +
           "\"\nenabled = true\npriority = " + std::to_string(priority) + "\n" + keys + "\n";
}

TEST(OutputOrderTest, StartedProgramsAndCommandsWriteBetweenTheirOwnLogLines) {
    TempDir dir;
    write_file(dir / "a.txt", "a");
    const std::string copy_keys = "target_folder = \"" + (dir / "out") +
                                  "\"\nfile_count = 1\nfile0 = " + (dir / "a.txt") + "\n";
    const std::string tasks = dir / "tasks.ini";
    write_file(tasks, task("main", "root", "top", 0, "sub_task_count = 4\n") +
                          task("main.0000", "batch_execute", "once", 0,
                               "params = \"echo from the command\"\nworking_folder = \"\"\n"
                               "file_count = 0\n") +
                          task("main.0001", "copy_files", "copy", 1, copy_keys) +
                          task("main.0002", "execute", "program", 2,
                               "app_name = \"/bin/sh\"\n"
                               "params = \"sh -c \"echo from the program\"\"\n"
                               "working_folder = \"\"\n") +
                          task("main.0003", "batch_execute", "each", 3,
                               "params = \"echo $file$\"\nworking_folder = \"\"\nfile_count = 2\n"
                               "file0 = first.txt\nfile1 = second.txt\n"));
    int code = -1;
    const std::string out = run_through_pipe({tasks}, code);
    EXPECT_EQ(code, 0);
    const std::string expected =
        "Loading top ...\n"
        "Loading once ...\n"
        "Loading copy ...\n"
        "Loading program ...\n"
        "Loading each ...\n"
        "[once]:Executing echo from the command\n"
        "[once]:> from the command\n"
        "[once]:Done.\n"
        "[copy]:Copying " +
        (dir / "a.txt") + " to " + (dir / "out") +
        " \n"
        "Copying...\n"
        "Done.\n"
        "[program]:Running /bin/sh sh -c \"echo from the program\"\n"
        "[program]:> from the program\n"
        "[program]:Done.\n"
        "[each]:Executing echo first\n"
        "[each]:> first\n"
        "[each]:Done.\n"
        "[each]:Executing echo second\n"
        "[each]:> second\n"
        "[each]:Done.\n"
        "Done\n";
    EXPECT_EQ(out, expected);
}

// A program that writes much (more than a pipe holds) does not stall the run; with the report
// on standard output its lines go with the log to standard error, and the report stays JSON
// Lines. A program it leaves in the background, holding the pipe, is not waited for.
TEST(OutputOrderTest, ATalkingProgramNeitherStallsTheRunNorBreaksTheReport) {
    TempDir dir;
    const std::string tasks = dir / "tasks.ini";
    // The last leaves a program behind that never stops writing into the pipe: what comes
    // after the command ended is read no further than the pipe holds.
    write_file(tasks, task("main", "root", "top", 0, "sub_task_count = 3\n") +
                          task("main.0000", "batch_execute", "talk", 0,
                               "params = \"seq 1 20000; echo to errors >&2; printf 'no end'\"\n"
                               "working_folder = \"\"\nfile_count = 0\n") +
                          task("main.0001", "batch_execute", "daemon", 1,
                               "params = \"sleep 30 & echo started\"\n"
                               "working_folder = \"\"\nfile_count = 0\n") +
                          task("main.0002", "batch_execute", "endless", 2,
                               "params = \"(yes left behind &); echo started\"\n"
                               "working_folder = \"\"\nfile_count = 0\n"));
    const std::string out = dir / "report.jsonl";
    const std::string err = dir / "log.txt";
    const auto start = std::chrono::steady_clock::now();
    testing_support::ProgramResult ran =
        testing_support::run_program(DRAVEL_RUN, {"--report=-", tasks}, out, err);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_EQ(ran.code, 0);
    EXPECT_LT(seconds, 25);  // not the 30 s of the program left behind
    const std::string log = read_file(err);
    EXPECT_NE(log.find("[talk]:Executing seq 1 20000"), std::string::npos);
    EXPECT_NE(log.find("\n[talk]:> 1\n[talk]:> 2\n"), std::string::npos);
    EXPECT_NE(log.find("\n[talk]:> 20000\n[talk]:> to errors\n[talk]:> no end\n[talk]:Done.\n"),
              std::string::npos);
    EXPECT_NE(log.find("\n[daemon]:> started\n[daemon]:Done.\n"), std::string::npos);
    EXPECT_NE(log.find("\n[endless]:> started\n"), std::string::npos);
    EXPECT_NE(log.find("[endless]:Done.\n"), std::string::npos);
    EXPECT_EQ(std::system(("python3 -m json.tool --json-lines " + out + " >/dev/null").c_str()), 0)
        << read_file(out).substr(0, 300);
    const std::string report = read_file(out);
    EXPECT_NE(report.find("\"event\":\"command_output\""), std::string::npos);
    EXPECT_EQ(report.find("\n1\n"), std::string::npos);
}

// With few descriptors the threads of a copy run short where one thread does not: the copier
// backs off, and the run copies every file with the log of a copy on one thread.
TEST(OutputOrderTest, ACopyShortOfDescriptorsBacksOffToOneThread) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks need descriptors (a pipe to probe memory) that the limit
    // leaves none of, and then report type errors that are none.
    GTEST_SKIP() << "not under the sanitizers: they need descriptors of their own";
#endif
    TempDir dir;
    for (int folder = 0; folder < 10; ++folder) {
        std::filesystem::create_directories(dir / ("src/d" + std::to_string(folder)));
        for (int file = 0; file < 60; ++file) {
            write_file(dir / ("src/d" + std::to_string(folder) + "/f" + std::to_string(file)),
                       std::to_string(folder * 100 + file));
        }
    }
    const std::string tasks = dir / "tasks.ini";
    write_file(tasks, task("main", "root", "top", 0, "sub_task_count = 1\n") +
                          task("main.0000", "copy_folder", "copy", 0,
                               "source_folder = \"" + dir / "src" + "\"\ntarget_folder = \"" +
                                   dir / "dst" + "\"\n"));
    auto limited = [&](const std::string& jobs, const std::string& out) {
        std::string command = "ulimit -n 20 && exec " + std::string(DRAVEL_RUN) +
                              " --keep-copies=0 --jobs=" + jobs + " " + tasks + " >" + out +
                              " 2>&1";
        return std::system(command.c_str());
    };
    ASSERT_EQ(limited("1", dir / "one.txt"), 0) << read_file(dir / "one.txt");
    std::filesystem::remove_all(dir / "dst");
    EXPECT_EQ(limited("8", dir / "eight.txt"), 0) << read_file(dir / "eight.txt");
    EXPECT_EQ(read_file(dir / "eight.txt"), read_file(dir / "one.txt"));
    EXPECT_EQ(testing_support::files_below(dir / "dst").size(), 600u);
}

// On a nearly full file system the threads of a copy need room side by side that one thread
// needs one file at a time: the copier backs off, and every file one thread copies is copied,
// with the log of a copy on one thread.
TEST(OutputOrderTest, ACopyShortOfRoomCopiesWhatOneThreadCopies) {
    TempDir dir;
    constexpr int kFiles = 8;
    constexpr std::size_t kSize = std::size_t(1) << 20;
    std::filesystem::create_directories(dir / "src");
    for (int i = 0; i < kFiles; ++i)
        write_file(dir / ("src/f" + std::to_string(i)), std::string(kSize, char('a' + i)));
    const std::string small = dir / "small";
    std::filesystem::create_directories(small);
    const std::string tasks = dir / "tasks.ini";
    write_file(tasks, task("main", "root", "top", 0, "sub_task_count = 1\n") +
                          task("main.0000", "copy_folder", "copy", 0,
                               "source_folder = \"" + dir / "src" + "\"\ntarget_folder = \"" +
                                   small + "/app\"\n"));
    // A fresh 12 MiB file system with the old release and about 2.5 MiB left.
    auto prepare = [&]() -> bool {
        ::umount2(small.c_str(), MNT_DETACH);
        if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=12m") != 0)
            return false;
        std::filesystem::create_directories(small + "/app");
        for (int i = 0; i < kFiles; ++i)
            write_file(small + "/app/f" + std::to_string(i), std::string(kSize, 'o'));
        struct statvfs fs {};
        ::statvfs(small.c_str(), &fs);
        std::size_t free = static_cast<std::size_t>(fs.f_bavail) * fs.f_frsize;
        write_file(small + "/filler", std::string(free - kSize * 5 / 2, 'x'));
        return true;
    };
    auto run = [&](const std::string& jobs, const std::string& out, int& copied) {
        int code = std::system((std::string(DRAVEL_RUN) + " --keep-copies=0 --jobs=" + jobs + " " +
                                tasks + " >" + out + " 2>&1")
                                   .c_str());
        copied = 0;
        for (int i = 0; i < kFiles; ++i)
            copied += read_file(small + "/app/f" + std::to_string(i))[0] == char('a' + i);
        return code;
    };
    if (!prepare())
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    int one = 0;
    int one_code = run("1", dir / "one.txt", one);
    ASSERT_TRUE(prepare());
    int eight = 0;
    int eight_code = run("8", dir / "eight.txt", eight);
    ::umount2(small.c_str(), MNT_DETACH);
    EXPECT_GT(one, 0) << read_file(dir / "one.txt");
    EXPECT_EQ(eight, one) << read_file(dir / "eight.txt");
    EXPECT_EQ(eight_code, one_code);
    EXPECT_EQ(read_file(dir / "eight.txt"), read_file(dir / "one.txt"));
}

}  // namespace

#endif  // _WIN32

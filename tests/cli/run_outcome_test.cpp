// How a dravel-run run ends when steps fail, as the real program: each failed step has a line
// that names its path, the run goes on, and at the end standard error says how many steps failed
// and lists them with their task and path; the exit status is 3. Also: a start folder deeper
// than the system's path limit is found again after a task's working folder, and a task file
// too large for the memory is a failed open, never an abort.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "support/program_run.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using cli_tests::batch;
using cli_tests::copy_files;
using cli_tests::copy_folder;
using cli_tests::execute;
using cli_tests::task_file;
using cli_tests::TaskText;
using testing_support::read_file;
using testing_support::system_text;
using testing_support::TempDir;
using testing_support::write_file;

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

Result run_dravel(const TempDir& dir, const std::vector<std::string>& args) {
    Result result;
    testing_support::ProgramResult ran =
        testing_support::run_program(DRAVEL_RUN, args, dir / "stdout", dir / "stderr");
    EXPECT_TRUE(ran.started);
    result.code = ran.code;
    result.out = read_file(dir / "stdout");
    result.err = read_file(dir / "stderr");
    return result;
}

bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

#ifdef _WIN32
const char kMissingProgram[] = "C:\\no\\such\\program.exe";
#else
const char kMissingProgram[] = "/no/such/program";
#endif

// One failed step of each kind, and the line that names its path.
TEST(RunOutcomeTest, EachFailedStepIsNamedCountedAndEndsTheRunWithThree) {
    TempDir dir;
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "tree/sub");
    write_file(dir / "tree/a.txt", "a");
    std::string too_long = dir / std::string(300, 'n');
    struct Case {
        const char* name;
        TaskText task;
        std::string line;     // names the path, in the log
        std::string summary;  // the step's line on standard error
    };
    std::vector<Case> cases = {
        {"a copy that fails", copy_files("copy", dir / "out", {dir / "missing.txt"}),
         "unable to copy file " + (dir / "missing.txt") + " to " + (dir / "out"),
         "  [copy] " + (dir / "missing.txt") + ": " + (dir / "missing.txt") + " not found"},
        {"a copy folder task whose source is missing",
         copy_folder("tree", dir / "no tree", dir / "out"),
         "Warning :" + (dir / "no tree") + " not found",
         "  [tree] " + (dir / "no tree") + ": " + (dir / "no tree") + " not found"},
        {"a program that cannot be started", execute("start", kMissingProgram, "go"),
         std::string("[start]:Cannot start ") + kMissingProgram + ": " +
             system_text(testing_support::kNoFileCode),
         std::string("  [start] ") + kMissingProgram + ": " +
             system_text(testing_support::kNoFileCode)},
        {"a command that ends with a non-zero code", batch("fail", "exit 7"), "[fail]:Exit code 7",
         "  [fail] exit 7: exit code 7"},
    };
#ifndef _WIN32
    cases.push_back({"a path beyond the system's limit",
                     copy_files("copy", dir / "out", {too_long}),
                     "unable to copy file " + too_long + " to " + (dir / "out"),
                     "  [copy] " + too_long + ": " + system_text(ENAMETOOLONG)});
    ASSERT_EQ(::mkfifo((dir / "tree/sub/pipe").c_str(), 0644), 0);
    cases.push_back({"a file of a tree that cannot be copied",
                     copy_folder("tree", dir / "tree", dir / "out"),
                     "Warning :unable to copy file " + (dir / "tree/sub/pipe") + " to " +
                         (dir / "out/sub/pipe"),
                     "  [tree] " + (dir / "tree/sub/pipe") + ": " + (dir / "tree/sub/pipe") +
                         " is not a regular file"});
#endif
    for (const Case& c : cases) {
        write_file(dir / "tasks.ini", task_file({c.task, batch("after", "exit 0")}));
        Result r = run_dravel(dir, {dir / "tasks.ini"});
        EXPECT_EQ(r.code, 3) << c.name << "\n" << r.out << r.err;
        EXPECT_TRUE(has_line(r.out, c.line)) << c.name << ": no line\n"
                                             << c.line << "\nin\n"
                                             << r.out;
        // The run goes on after the failed step, and ends "Done".
        EXPECT_TRUE(has_line(r.out, "[after]:Executing exit 0")) << c.name;
        EXPECT_EQ(r.out.substr(r.out.size() - 5), "Done\n") << c.name;
        EXPECT_EQ(r.err, "dravel-run: 1 step failed\n" + c.summary + "\n") << c.name;
    }
}

TEST(RunOutcomeTest, TheSummaryListsTheFirstStepsAndCountsThemAll) {
    TempDir dir;
    std::vector<std::string> missing;
    for (int i = 0; i < 12; ++i)
        missing.push_back(dir / ("missing" + std::to_string(i)));
    write_file(dir / "tasks.ini", task_file({copy_files("copy", dir / "out", missing)}));
    Result r = run_dravel(dir, {dir / "tasks.ini"});
    EXPECT_EQ(r.code, 3);
    std::string expected = "dravel-run: 12 steps failed\n";
    for (int i = 0; i < 10; ++i)
        expected += "  [copy] " + missing[i] + ": " + missing[i] + " not found\n";
    expected += "  ... and 2 more\n";
    EXPECT_EQ(r.err, expected);
}

TEST(RunOutcomeTest, AllWellIsZeroAndAnEmptyBatchSaysThatNothingRan) {
    TempDir dir;
    write_file(dir / "a.txt", "a");
    write_file(dir / "tasks.ini", task_file({copy_files("copy", dir / "out", {dir / "a.txt"}),
                                             batch("each", "echo $file$")}));
    Result r = run_dravel(dir, {dir / "tasks.ini"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out,
                         "Warning :the file list is empty: a command with \"$\" runs once "
                         "per file, so nothing ran"))
        << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "out/a.txt"), "a");
}

// A task file over the limit is refused before it is read, however much memory there is.
TEST(RunOutcomeTest, ATaskFileOverTheLimitIsRefusedBeforeItIsRead) {
    TempDir dir;
    std::string big = dir / "big.ini";
    {
        std::FILE* file = std::fopen(big.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("[main]\n", file);
        std::fclose(file);
        fs::resize_file(big, (std::uintmax_t(1) << 30) + 1);  // sparse where it can be
    }
    Result r = run_dravel(dir, {"--check", big});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "dravel-run: " + big + ": the file is too large (" +
                         std::to_string((std::uintmax_t(1) << 30) + 1) +
                         " bytes); a task file may have at most 1 GiB\n");
    EXPECT_EQ(r.out, "");
}

#ifndef _WIN32

#if defined(__SANITIZE_ADDRESS__)
#define DRAVEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRAVEL_ADDRESS_SANITIZER 1
#endif
#endif

#ifndef DRAVEL_ADDRESS_SANITIZER
/// dravel-run with `args` under a limit of its address space; its exit status and standard error.
Result run_with_memory_limit(const TempDir& dir, const std::vector<std::string>& args,
                             rlim_t bytes) {
    Result result;
    pid_t pid = ::fork();
    if (pid == 0) {
        struct rlimit limit = {bytes, bytes};
        ::setrlimit(RLIMIT_AS, &limit);
        int err = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int out = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<std::string> all{DRAVEL_RUN};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(DRAVEL_RUN, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.err = read_file(dir / "stderr");
    return result;
}
#endif

// A file under the limit that does not fit into the memory the process may take.
TEST(RunOutcomeTest, NotEnoughMemoryForATaskFileIsAFailedOpen) {
#ifdef DRAVEL_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#else
    TempDir dir;
    std::vector<TaskText> many;
    for (int i = 0; i < 200000; ++i)
        many.push_back(batch("task " + std::to_string(i), "echo " + std::string(100, 'x')));
    write_file(dir / "tasks.ini", task_file(many));
    Result r = run_with_memory_limit(dir, {"--check", dir / "tasks.ini"}, rlim_t(64) << 20);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err, "dravel-run: Cannot open " + (dir / "tasks.ini") +
                         ": there is not enough memory to read it\n");
#endif
}

// A start folder deeper than the system's path limit cannot be found again by its name: after
// a task with a working folder of its own, the next relative copy must still take its file from
// the start folder, not from the working folder.
TEST(RunOutcomeTest, AStartFolderBeyondThePathLimitIsFoundAgain) {
    TempDir dir;
    // Made one level at a time: the whole path is longer than a system call takes.
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string level(200, 'd');
    std::size_t depth = 0;
    while (dir.path().size() + depth * (level.size() + 1) <= PATH_MAX + 200) {
        ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0) << std::strerror(errno);
        int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        ++depth;
    }
    int file = ::openat(fd, "a.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(file, "from the start folder", 21), 21);
    ::close(file);
    write_file(dir / "a.txt", "from the working folder");
    write_file(dir / "tasks.ini",
               task_file({execute("elsewhere", "/bin/sh", "sh -c true", dir.path()),
                          copy_files("copy", "out", {"a.txt"})}));
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::fchdir(fd) != 0)
            ::_exit(126);
        int out = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::string tasks = dir / "tasks.ini";
        ::execl(DRAVEL_RUN, DRAVEL_RUN, tasks.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string log = read_file(dir / "stdout");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    EXPECT_FALSE(fs::exists(dir / "out")) << "the copy took the working folder's file";
    char copied[64] = {};
    int back = ::openat(fd, "out/a.txt", O_RDONLY);
    EXPECT_GE(back, 0) << log;
    if (back >= 0) {
        EXPECT_GT(::read(back, copied, sizeof copied - 1), 0);
        ::close(back);
    }
    EXPECT_STREQ(copied, "from the start folder");
    ::close(fd);
}

#endif

}  // namespace

// dravel-run --save-as onto what is no regular file: standard output ("-"), or a link to a
// descriptor such as /dev/stdout, is written straight through and never replaced.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/test_support.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The one sub task is a delete task that lists nothing to delete, so the run ends with status 0.
// The layout matters too: the saved output is compared with this text byte for byte, so it has to
// be written just as a save writes it, with a blank line between sections.
const char kTasks[] =
    "[main]\n"
    "type = root\n"
    "task_name = \"release\"\n"
    "enabled = true\n"
    "priority = 0\n"
    "sub_task_count = 1\n"
    "\n"
    "[main.0000]\n"
    "type = delete\n"
    "task_name = \"nothing to do\"\n"
    "enabled = true\n"
    "priority = 0\n";

const char kLoadLines[] = "Loading release ...\nLoading nothing to do ...\n";

TEST(SaveAsTest, ADashWritesTheFileToStandardOutputAndTheLogToStandardError) {
    TempDir dir;
    write_file(dir / "in.ini", kTasks);
    testing_support::ProgramResult ran = testing_support::run_program(
        DRAVEL_RUN, {"--save-as=-", dir / "in.ini"}, dir / "out", dir / "err");
    ASSERT_TRUE(ran.started);
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(read_file(dir / "out"), kTasks);
    EXPECT_EQ(read_file(dir / "err"), kLoadLines);
    EXPECT_FALSE(testing_support::file_exists(dir / "-"));
}

#ifndef _WIN32
/// Runs dravel-run with its standard output appended to `log`; its exit status.
int run_appending_to(const std::string& log, const std::vector<std::string>& args) {
    // `argv` will point into these strings, so the list must be complete before the pointers are
    // taken and must outlive the spawn.
    std::vector<std::string> all{DRAVEL_RUN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // There is no O_CREAT, so the log must exist beforehand. O_APPEND puts every write at the end,
    // behind the lines already there.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_APPEND, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, DRAVEL_RUN, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number and not an exit status; -1 cannot be mistaken for a
    // status, which is never negative.
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A program killed by SIGTERM (15) gives 143, as a shell would report it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SaveAsTest, ALinkToStandardOutputAppendsToTheLogInsteadOfReplacingIt) {
    TempDir dir;
    write_file(dir / "in.ini", kTasks);
    for (const char* target : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        std::string log = dir / "log.txt";
        write_file(log, "earlier lines\n");
        struct stat before;
        ASSERT_EQ(::stat(log.c_str(), &before), 0);
        EXPECT_EQ(run_appending_to(log, {std::string("--save-as=") + target, dir / "in.ini"}), 0);
        // The order counts as well: the old line, then the load lines, then the saved tasks.
        EXPECT_EQ(read_file(log), std::string("earlier lines\n") + kLoadLines + kTasks) << target;
        struct stat after;
        ASSERT_EQ(::stat(log.c_str(), &after), 0);
        // The text alone could also come from a new file renamed over the log; an unchanged inode
        // number rules that out.
        EXPECT_EQ(after.st_ino, before.st_ino) << target << ": the log was replaced";
        EXPECT_EQ(testing_support::files_below(dir.path()),
                  (std::vector<std::string>{"in.ini", "log.txt"}));
    }
}
#endif

}  // namespace

// dravel-run as the real binary: its output, its files and its exit codes.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/running_program.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::kNoFileCode;
using testing_support::kNoPathCode;
using testing_support::read_file;
using testing_support::system_text;
using testing_support::TempDir;
using testing_support::write_file;

// Runs the real dravel-run binary and compares its exit code and output with expected texts.
// DravelRunTest::run captures standard output and standard error separately, without a terminal.
// run_on_terminal gives the program a pseudo-terminal instead, types one answer and collects all
// that is shown as one stream. Most tests share this tree, a root with an empty delete task and
// one question, so that the answer alone decides how a full run ends.
const char kExample[] =
    "[main]\n"
    "type = root\n"
    "task_name = \"release\"\n"
    "enabled = true\n"
    "priority = 0\n"
    "sub_task_count = 2\n"
    "\n"
    "[main.0000]\n"
    "type = delete\n"
    "task_name = \"nothing to do\"\n"
    "enabled = true\n"
    "priority = 0\n"
    "\n"
    "[main.0001]\n"
    "type = notification\n"
    "task_name = \"ask\"\n"
    "enabled = true\n"
    "priority = 1\n"
    "text = \"Go on?\"\n";

// The code stays -1 when the program could not be started, which matches none of the codes
// expected here.
struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

class DravelRunTest : public ::testing::Test {
protected:
    /// Runs dravel-run with no standard input, as CI does.
    Result run(const std::vector<std::string>& args) {
        // Each call overwrites the same two files, so their contents are copied into the Result,
        // and earlier results stay valid after a later run.
        std::string out = dir_ / ".stdout", err = dir_ / ".stderr";
        Result result;
        testing_support::ProgramResult ran =
            testing_support::run_program(DRAVEL_RUN, args, out, err);
        EXPECT_TRUE(ran.started);
        // EXPECT_TRUE records a failure but goes on, and ASSERT_TRUE cannot be used in a function
        // that returns a value, hence the explicit return.
        if (!ran.started)
            return result;
        result.code = ran.code;
        result.out = read_file(out);
        result.err = read_file(err);
        return result;
    }

    std::string file(const std::string& name, const std::string& contents) {
        std::string path = dir_ / name;
        write_file(path, contents);
        return path;
    }

    // Google Test builds a new fixture object for each test, so no test sees the files of another.
    TempDir dir_;
};

// One line for each task of kExample, the root first. A task renamed there has to be renamed here
// too.
const char kLoadLines[] = "Loading release ...\nLoading nothing to do ...\nLoading ask ...\n";

TEST_F(DravelRunTest, CheckLoadsPrintsItsLinesAndOK) {
    Result r = run({"--check", file("t.ini", kExample)});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kLoadLines) + "OK\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(DravelRunTest, SaveAsWritesTheTreeWithoutRunningIt) {
    file("in.ini", kExample);
    // Both file names are relative and are found only because --workdir is applied before they are
    // used.
    Result r = run({"--workdir=" + dir_.path(), "--save-as=out.ini", "in.ini"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, kLoadLines);
    EXPECT_EQ(r.err, "");  // nothing was asked
    // Compared byte for byte, so kExample must keep the exact layout and key order in which the
    // program writes a tree.
    EXPECT_EQ(read_file(dir_ / "out.ini"), kExample);

    Result bad = run({"--save-as=" + (dir_ / "missing/out.ini"), dir_ / "in.ini"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.err, "dravel-run: Cannot save " + (dir_ / "missing/out.ini") +
                           ": cannot create a temporary file: " + system_text(kNoPathCode) + "\n");
}

TEST_F(DravelRunTest, FilesThatCannotBeOpenedExitTwoNamingTheProblem) {
    // The text stops before the enabled key, which is the key the expected message names.
    std::string broken = file("broken.ini", "[main]\ntype = root\ntask_name = \"x\"\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{dir_ / "none.ini"},
         "dravel-run: Cannot open " + (dir_ / "none.ini") + ": " + system_text(kNoFileCode) + "\n"},
        {{"--check", broken},
         "dravel-run: " + broken + ": section [main], key \"enabled\": the key is missing\n"},
        {{"--workdir=" + (dir_ / "nowhere"), broken},
         "dravel-run: cannot change to the folder " + (dir_ / "nowhere") + ": " +
             system_text(kNoFileCode) + "\n"},
    };
    for (const Case& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.code, 2) << c.err;
        EXPECT_EQ(r.err, c.err);
        // A run that fails to open its file must not print a word of success either.
        EXPECT_EQ(r.out.find("OK"), std::string::npos);
        EXPECT_EQ(r.out.find("Done"), std::string::npos);
    }
}

TEST_F(DravelRunTest, UsageErrorsExitSixtyFour) {
    // No file at all, an unknown option, two files, and two answers that contradict each other.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"--frobnicate", "x.ini"}, {"a.ini", "b.ini"}, {"--yes", "--no", "a.ini"}}) {
        Result r = run(args);
        EXPECT_EQ(r.code, 64);
        // rfind with position 0 can match only at the start, so this checks for a prefix.
        EXPECT_EQ(r.err.rfind("dravel-run: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Try 'dravel-run --help'"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    Result help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("Usage: dravel-run [OPTION]... FILE\n", 0), 0u);
    Result version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("dravel-run ") + DRAVEL_VERSION + "\n");
}

TEST_F(DravelRunTest, RunningEndsWithDoneOrErrorAndItsExitCode) {
    std::string path = file("t.ini", kExample);
    Result yes = run({"--yes", path});
    EXPECT_EQ(yes.code, 0);
    EXPECT_EQ(yes.out, std::string(kLoadLines) + "Done\n");
    // The question and the answer given by the flag go to standard error, which leaves standard
    // output with the progress lines and the result.
    EXPECT_EQ(yes.err, "Go on? [y/n] y (--yes)\n");

    Result no = run({"--no", path});
    EXPECT_EQ(no.code, 1);
    EXPECT_EQ(no.out, std::string(kLoadLines) + "Error :(\n");

    // No terminal and no answer flag: No, and standard error says why.
    Result unattended = run({path});
    EXPECT_EQ(unattended.code, 1);
    EXPECT_EQ(unattended.out, std::string(kLoadLines) + "Error :(\n");
    EXPECT_EQ(unattended.err,
              "dravel-run: no terminal to answer \"Go on?\": the answer is No (--yes or --no "
              "answer without a terminal)\n");

    // find gives the first "enabled = true", which is the root's, and 14 is its length. With the
    // root switched off the question is not asked, and the run still ends with Done.
    std::string off =
        file("off.ini", std::string(kExample).replace(std::string(kExample).find("enabled = true"),
                                                      14, "enabled = false"));
    Result disabled = run({off});
    EXPECT_EQ(disabled.code, 0);
    EXPECT_EQ(disabled.out, std::string(kLoadLines) + "Done\n");
    EXPECT_EQ(disabled.err, "");
}

// A switched-off question is asked all the same; a top task of another kind only runs its
// sub-tasks (a top question asks nothing).
TEST_F(DravelRunTest, SwitchedOffQuestionsAskAndTheTopTaskOnlyRunsItsSubTasks) {
    std::string example = kExample;
    std::string off = example;
    // rfind gives the last match, which belongs to the question itself, so the root stays enabled
    // here.
    off.replace(off.rfind("enabled = true"), 14, "enabled = false");
    Result no = run({"--no", file("off.ini", off)});
    EXPECT_EQ(no.code, 1);
    EXPECT_EQ(no.out, std::string(kLoadLines) + "Error :(\n");
    EXPECT_EQ(no.err, "Go on? [y/n] n (--no)\n");

    std::string top = example;
    top.replace(top.find("type = root"), 11, "type = notification");
    // Replacing zero characters inserts the text, which puts it in the top section just before
    // sub_task_count.
    top.replace(top.find("sub_task_count"), 0, "text = \"Top question?\"\n");
    Result yes = run({"--yes", file("top.ini", top)});
    EXPECT_EQ(yes.code, 0);
    EXPECT_EQ(yes.out, std::string(kLoadLines) + "Done\n");
    EXPECT_EQ(yes.err, "Go on? [y/n] y (--yes)\n");
}

#ifndef _WIN32  // a console cannot be scripted like a pseudo-terminal
/// Runs dravel-run on a pseudo-terminal, answers its question with `typed` and gives the exit
/// code and everything the terminal showed.
Result run_on_terminal(const std::string& path, const std::string& typed,
                       std::vector<std::string> args = {}, const std::string& prompt = "[y/n] ") {
    // By convention the first argument is the program's own path; the task file goes last, after
    // the options.
    args.insert(args.begin(), DRAVEL_RUN);
    args.push_back(path);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change from here until execv.
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    Result result;
    int master = -1;
    // Returns in both processes: 0 in the child, whose standard streams are now the new terminal,
    // and the child's id in the parent, which holds the other end in master.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty: " << std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        execv(DRAVEL_RUN, argv.data());
        // Reached only when execv fails. _exit leaves without running the exit handlers or
        // flushing the buffers inherited from the test program.
        _exit(127);
    }
    bool answered = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pollfd fds{master, POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "no end of output; so far: " << result.out;
            kill(pid, SIGKILL);
            break;
        }
        // The timeout of one second brings the loop back to the deadline check even when the
        // program stays silent.
        if (poll(&fds, 1, 1000) <= 0)
            continue;
        char buffer[256];
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0)
            break;  // EIO once the child has closed the terminal
        result.out.append(buffer, static_cast<std::size_t>(got));
        // Searches everything read so far, because one read may end in the middle of the prompt,
        // with "[y/" in one piece and "n] " in the next. The flag makes sure the answer is typed
        // only once.
        if (!answered && result.out.find(prompt) != std::string::npos) {
            answered = true;
            EXPECT_EQ(write(master, typed.data(), typed.size()),
                      static_cast<ssize_t>(typed.size()));
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives 128 plus its number, as shells report it; the SIGKILL after
    // the deadline gives 137.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Without this, a program that never asked could pass on its exit code alone.
    EXPECT_TRUE(answered) << result.out;
    return result;
}

TEST_F(DravelRunTest, OnATerminalTheOperatorAnswers) {
    std::string path = file("t.ini", kExample);
    // Case and surrounding blanks do not matter, but only the whole word counts: "yess" and an
    // empty line both mean No. The byte 0x04 is Ctrl+D, which at the start of a line ends the
    // input.
    struct Case {
        const char* typed;
        int code;
    } cases[] = {
        {"y\n", 0}, {"YES\n", 0},  {"  Yes \n", 0}, {"n\n", 1},
        {"\n", 1},  {"yess\n", 1}, {"\x04", 1},  // end of input
    };
    for (const Case& c : cases) {
        Result r = run_on_terminal(path, c.typed);
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_NE(r.out.find("Go on? [y/n] "), std::string::npos) << r.out;
        // The terminal turns each newline of the output into "\r\n".
        std::string last = c.code == 0 ? "Done\r\n" : "Error :(\r\n";
        // Compares only the end of the output. The min keeps the start position from going below
        // zero when the output is shorter than the expected ending.
        EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), last.size())), last) << r.out;
    }
}

// --in-use=ask on a terminal: the question names the file and who holds it; "c" moves it to
// backup, "s" (or anything else) stops the run.
TEST_F(DravelRunTest, OnATerminalTheOperatorSaysWhatBecomesOfAFileInUse) {
    struct Case {
        const char* typed;
        int code;
        bool backup;
        const char* last;
    } cases[] = {{"c\n", 0, true, "Done\r\n"},
                 {"continue\n", 0, true, "Done\r\n"},
                 {"s\n", 1, false, "Stopped\r\n"},
                 {"x\n", 1, false, "Stopped\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A fresh folder for each case, since a run that continues moves the old file and leaves a
        // backup that the next case would find.
        TempDir dir;
        fs::create_directories(dir / "new");
        fs::create_directories(dir / "app");
        write_file(dir / "new/tool", "the new tool");
        testing_support::RunningProgram running(dir / "app/tool");
        // The question comes up only where the system refuses to write a running program, so
        // elsewhere the whole test is skipped.
        if (!running.file_is_busy())
            GTEST_SKIP() << "the system lets a running program be written";
        std::string path = dir / "t.ini";
        write_file(path,
                   "[main]\ntype = root\ntask_name = \"m\"\nenabled = true\n"
                   "priority = 0\nsub_task_count = 1\n\n[main.0000]\ntype = copy_files\n"
                   "task_name = \"install\"\nenabled = true\npriority = 0\n"
                   "target_folder = \"" +
                       dir / "app" + "\"\nfile_count = 1\nfile0 = " + dir / "new/tool" + "\n");
        // This question ends in a different prompt, and the answer would never be typed if the
        // helper waited for the usual one.
        Result r = run_on_terminal(path, c.typed, {"--in-use=ask"}, "[r/c/s] ");
        EXPECT_EQ(r.code, c.code) << r.out;
        std::string holder = testing_support::running_holder_line("tool", running.pid());
        EXPECT_NE(r.out.find(dir / "app/tool" + " is in use:\r\n" + holder.substr(9) + "\r\n"),
                  std::string::npos)
            << r.out;
        // Only the runs that continue may leave a backup; a stopped run must not have moved the
        // file.
        EXPECT_EQ(testing_support::file_exists(dir / "app/backup/tool_old0"), c.backup);
        std::string last = c.last;
        EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), last.size())), last) << r.out;
    }
}

#endif

}  // namespace

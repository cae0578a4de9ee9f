/*
 * Runs execute and batch tasks as real processes and compares the log with what the started
 * program left on disk. Echo sets environment variables that tell a helper program to write down
 * its arguments and folder, and the tests read that file back once the task has run. The batch
 * tests leave the work to the platform's shell and look at the files its redirections made. The
 * variables and the current folder belong to the whole process, so each test sets them before the
 * run and checks afterwards that the folder is unchanged where a task had a working folder. The
 * last test expands macros directly, without starting anything.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "exec/batch_macros.h"
#include "exec/task_helpers.h"
#include "platform/path.h"
#include "support/run_harness.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using exec_tests::InFolder;
using exec_tests::OwnedTask;
using exec_tests::put_file;
using testing_support::read_file;
using testing_support::RunHarness;
using testing_support::system_text;
using testing_support::TempDir;
using Lines = std::vector<std::string>;

// The helper program writes its arguments and folder to a file of the test.
class Echo {
public:
    // `env` is declared before `out_` and so is initialized first; it has to take the path from
    // the parameter, as the member does not exist yet.
    explicit Echo(const std::string& out)
        : env{{"DRAVEL_HELPER_MODE", "echo"}, {"DRAVEL_HELPER_OUT", out}}, out_(out) {}
    // Empty when the helper wrote nothing, so a run that never started it shows up as a failed
    // comparison.
    std::string text() const {
        return testing_support::file_exists(out_) ? read_file(out_) : std::string();
    }

    /// What the helper is told; a test may tell it more.
    testing_support::ScopedEnv env;

private:
    std::string out_;
};

class ExecuteTask : public ::testing::Test {
protected:
    TempDir dir_;
    // Needs `dir_` for its path, so it must stay declared after it.
    Echo echo_{dir_ / "echo.txt"};
    // No name is passed here and the log lines begin with "[bin]"; the batch fixture passes "pack"
    // and gets "[pack]".
    OwnedTask<CTaskExecute> task_{TaskKind::execute};
    RunHarness run_;
};

// The log line ends in two blanks: one separates the program from its parameters, the other is the
// blank that stands in for the empty parameters.
TEST_F(ExecuteTask, EmptyParamsGiveOneBlank) {
    task_->app_name = DRAVEL_HELPER;
    EXPECT_TRUE(run_.run(*task_));
    EXPECT_EQ(run_.lines(),
              (Lines{std::string("[bin]:Running ") + DRAVEL_HELPER + "  ", "[bin]:Done."}));
#ifdef _WIN32
    // The child's command line is the one blank, nothing else.
    EXPECT_EQ(echo_.text().substr(0, echo_.text().find('\n')), "cmdline: ");
#else
    // No word in the command line: the program's own name comes first.
    EXPECT_EQ(echo_.text().substr(0, echo_.text().find("cwd:")),
              std::string("arg0:") + DRAVEL_HELPER + "\n");
#endif
}

// The program's name is not put in front of the parameters, so "-v" arrives as argument 0 and the
// quoted pair, without its quotes, as argument 1.
TEST_F(ExecuteTask, ParamsAreTheWholeCommandLine) {
    task_->app_name = DRAVEL_HELPER;
    task_->params = "-v \"two words\"";
    EXPECT_TRUE(run_.run(*task_));
    EXPECT_EQ(run_.lines(),
              (Lines{std::string("[bin]:Running ") + DRAVEL_HELPER + " -v \"two words\"",
                     "[bin]:Done."}));
#ifdef _WIN32
    const std::string command_line = "cmdline:-v \"two words\"\n";
#else
    // The helper reports no raw command line here, so the expected text starts at the first
    // argument.
    const std::string command_line;
#endif
    EXPECT_EQ(echo_.text().substr(0, echo_.text().find("cwd:")),
              command_line + "arg0:-v\narg1:two words\n");
}

// The two blanks in the log surround the empty name. The task still ends with "Done." and success,
// with no line about a failed start.
TEST_F(ExecuteTask, EmptyAppNameStartsNothing) {
    task_->params = "x";
    EXPECT_TRUE(run_.run(*task_));
    EXPECT_EQ(run_.lines(), (Lines{"[bin]:Running  x", "[bin]:Done."}));
}

// A nonzero exit code adds a line before "Done." but does not make the run fail. The parameter
// "helper" takes the place of argument 0, since the parameters are the whole command line.
TEST_F(ExecuteTask, ExitCodeIsLogged) {
    echo_.env.set("DRAVEL_HELPER_MODE", "exit");
    echo_.env.set("DRAVEL_HELPER_CODE", "3");
    task_->app_name = DRAVEL_HELPER;
    task_->params = "helper";
    EXPECT_TRUE(run_.run(*task_));
    EXPECT_EQ(run_.lines(), (Lines{std::string("[bin]:Running ") + DRAVEL_HELPER + " helper",
                                   "[bin]:Exit code 3", "[bin]:Done."}));
}

TEST_F(ExecuteTask, ProgramsThatCannotStart) {
    struct Case {
        std::string app;
        // The system's own error number, which system_text turns into the message expected in the
        // log.
        std::uint32_t code;
    };
#ifdef _WIN32
    const Case cases[] = {{dir_ / "missing.exe", testing_support::kNoFileCode},
                          {"cmd.exe", testing_support::kNoFileCode}};  // PATH is not searched
#else
    // The file exists but has no execute bit, which gives EACCES and not ENOENT.
    put_file(dir_ / "not_executable", "#!/bin/sh\n");
    ::chmod((dir_ / "not_executable").c_str(), 0644);
    const Case cases[] = {{dir_ / "missing", ENOENT},
                          {dir_ / "not_executable", EACCES},
                          {"ls", ENOENT}};  // on PATH, but PATH is not searched
#endif
    // Relative names are resolved from here, which fixes the folder that the warning must name.
    InFolder here(dir_.path());
    for (const Case& c : cases) {
        run_.clear();
        task_->app_name = c.app;
        EXPECT_TRUE(run_.run(*task_));
        Lines expected{"[bin]:Running " + c.app + "  ",
                       "[bin]:Cannot start " + c.app + ": " + system_text(c.code)};
        // A relative name that names nothing here is told with the folder it was taken from.
        if (!platform::is_absolute(c.app)) {
            // For "ls" this makes four lines: running, cannot start, the warning, done. An
            // absolute path gives three.
            expected.push_back("Warning :the relative path " + c.app +
                               " was taken from the folder " + dir_.path());
        }
        expected.push_back("[bin]:Done.");
        EXPECT_EQ(run_.lines(), expected);
    }
}

TEST_F(ExecuteTask, WorkingFolderIsEnteredAndLeft) {
    fs::create_directories(dir_ / "work");
#ifdef _WIN32
    const std::string tool = "tool.exe";
#else
    const std::string tool = "tool";
#endif
    // The copy lies in "work" while the test stands in its parent, so the bare name is found only
    // if the task enters the working folder first.
    fs::copy_file(DRAVEL_HELPER, dir_ / ("work/" + tool));
    InFolder here(dir_.path());
    task_->working_folder = dir_ / "work";
    task_->app_name = tool;  // found in the working folder
    task_->params = "tool";
    EXPECT_TRUE(run_.run(*task_));
    // The "/" binds before the "+", so the folder and its line end are joined first. The line end
    // keeps a longer path from matching.
    EXPECT_NE(echo_.text().find("cwd:" + dir_ / "work\n"), std::string::npos) << echo_.text();
    EXPECT_EQ(fs::current_path(), dir_.path());

    // Also when the program cannot start there.
    task_->app_name = "missing";
    EXPECT_TRUE(run_.run(*task_));
    EXPECT_EQ(run_.lines()[3],
              "[bin]:Cannot start missing: " + system_text(testing_support::kNoFileCode));
    EXPECT_EQ(fs::current_path(), dir_.path());
}

// A working folder that does not exist does not stop the task: the program starts in the current
// folder.
TEST_F(ExecuteTask, MissingWorkingFolderRunsWhereItWas) {
    InFolder here(dir_.path());
    task_->working_folder = dir_ / "no such folder";
    task_->app_name = DRAVEL_HELPER;
    EXPECT_TRUE(run_.run(*task_));
    EXPECT_NE(echo_.text().find("cwd:" + dir_.path() + "\n"), std::string::npos) << echo_.text();
    EXPECT_EQ(fs::current_path(), dir_.path());
}

class BatchTask : public ::testing::Test {
protected:
    TempDir dir_;
    // Makes the relative "out.txt" of the commands land in the test's folder. Declared after
    // `dir_`, it is destroyed while that folder still exists.
    InFolder here_{dir_.path()};
    OwnedTask<CTaskBatchExecute> task_{TaskKind::batch_execute, "pack"};
    RunHarness run_;
};

#ifdef _WIN32
// The interpreter is cmd: its echo keeps the blank before ">" and ends lines with CR LF.
TEST_F(BatchTask, TemplateWithoutMacroRunsOnce) {
    // The command appends, so running it once for each of the three files would leave three lines
    // instead of one.
    task_->params = "echo once>>out.txt";
    task_->files = {"a", "b", "c"};
    EXPECT_TRUE(run_.run(*task_));
    EXPECT_EQ(read_file(dir_ / "out.txt"), "once\r\n");
    EXPECT_EQ(run_.lines(), (Lines{"[pack]:Executing echo once>>out.txt", "[pack]:Done."}));
}

TEST_F(BatchTask, OneCommandPerFile) {
    task_->params = "echo $file$ $ext$ $dir$ $full_file_name$ $OS$ %OS%>>out.txt";
    task_->files = {"D:\\in\\a.txt", "notes"};
    EXPECT_TRUE(run_.run(*task_));
    // The "$" that begins no macro reaches cmd unchanged, and cmd's own "%" syntax works.
    EXPECT_EQ(read_file(dir_ / "out.txt"),
              "a .txt \\in\\ D:\\in\\a.txt $OS$ Windows_NT\r\nnotes   notes $OS$ Windows_NT\r\n");
    EXPECT_EQ(run_.lines(),
              (Lines{"[pack]:Executing echo a .txt \\in\\ D:\\in\\a.txt $OS$ %OS%>>out.txt",
                     "[pack]:Done.", "[pack]:Executing echo notes   notes $OS$ %OS%>>out.txt",
                     "[pack]:Done."}));
}
#else
// Without a macro the file list plays no part; appending would reveal a second or third run.
TEST_F(BatchTask, TemplateWithoutMacroRunsOnce) {
    task_->params = "echo once >> out.txt";
    task_->files = {"a", "b", "c"};
    EXPECT_TRUE(run_.run(*task_));
    EXPECT_EQ(read_file(dir_ / "out.txt"), "once\n");
    EXPECT_EQ(run_.lines(), (Lines{"[pack]:Executing echo once >> out.txt", "[pack]:Done."}));
}

// "notes" has neither extension nor folder, so the log shows three blanks between the two names.
// The shell then splits the words, and echo joins them with single blanks in the file.
TEST_F(BatchTask, OneCommandPerFile) {
    task_->params = "echo $file$ $ext$ $dir$ $full_file_name$ $HOME$ >> out.txt";
    task_->files = {"in/a.txt", "notes"};
    EXPECT_TRUE(run_.run(*task_));
    std::string home = std::getenv("HOME");
    // The "$" that begins no macro reaches the shell unchanged: $HOME is its own.
    EXPECT_EQ(read_file(dir_ / "out.txt"),
              "a .txt in/ in/a.txt " + home + "$\nnotes notes " + home + "$\n");
    EXPECT_EQ(run_.lines(),
              (Lines{"[pack]:Executing echo a .txt in/ in/a.txt $HOME$ >> out.txt", "[pack]:Done.",
                     "[pack]:Executing echo notes   notes $HOME$ >> out.txt", "[pack]:Done."}));
}
#endif

// Neither "Executing" nor "Done." is logged, yet the run succeeds. The missing "out.txt" shows
// that no shell was started, as the redirection alone would have created it.
TEST_F(BatchTask, MacroTemplateWithoutFilesRunsNothingAndSaysSo) {
    task_->params = "echo $file$ > out.txt";
    EXPECT_TRUE(run_.run(*task_));
    EXPECT_EQ(run_.lines(), (Lines{std::string("Warning :") + exec::kNothingToRun}));
    EXPECT_EQ(run_.lines()[0],
              "Warning :the file list is empty: a command with \"$\" runs once per file, so "
              "nothing ran");
    EXPECT_FALSE(fs::exists(dir_ / "out.txt"));
}

// The file's relative name places it in the working folder, and its content confirms the folder
// the shell ran in. The exit comes last, so the file is written before the code is returned.
TEST_F(BatchTask, ExitCodeAndWorkingFolder) {
    fs::create_directories(dir_ / "work");
    task_->working_folder = dir_ / "work";
#ifdef _WIN32
    const std::string command = "cd>where.txt& exit 4";
    const std::string where = dir_ / "work\r\n";
#else
    const std::string command = "pwd > where.txt; exit 4";
    const std::string where = dir_ / "work\n";
#endif
    task_->params = command;
    EXPECT_TRUE(run_.run(*task_));
    EXPECT_EQ(read_file(dir_ / "work/where.txt"), where);
    EXPECT_EQ(run_.lines(),
              (Lines{"[pack]:Executing " + command, "[pack]:Exit code 4", "[pack]:Done."}));
    EXPECT_EQ(fs::current_path(), dir_.path());
}

// Only exact, closed, lower-case macros are replaced; any other "$" stays. In "$$file$$" the first
// "$" begins no macro, "$file$" becomes "x" and the last "$" remains, giving "$x$". The name is
// split at its last dot, so "a.b.c" gives "a.b" and ".c", and folder, name and extension put
// together give the path again, except for a drive on Windows.
TEST(BatchMacros, ExpandsTheFourMacros) {
    struct Case {
        const char* file;
        const char* params;
        const char* command;
    };
    const Case cases[] = {
#ifdef _WIN32
        {"D:\\in\\a.txt", "copy $full_file_name$ $dir$$file$.bak",
         "copy D:\\in\\a.txt \\in\\a.bak"},
#else
        // No drives here: "D:" is part of the folder.
        {"D:\\in\\a.txt", "copy $full_file_name$ $dir$$file$.bak",
         "copy D:\\in\\a.txt D:\\in\\a.bak"},
#endif
        {"notes", "[$file$][$ext$][$dir$]", "[notes][][]"},
        {"level1.map", "$dir$$file$$ext$", "level1.map"},
        {"/data/maps/level1.map", "pack -in $full_file_name$ -out $dir$$file$.pak",
         "pack -in /data/maps/level1.map -out /data/maps/level1.pak"},
        {"a.b.c", "$file$|$ext$", "a.b|.c"},
        {"x.txt", "ends in $ext$", "ends in .txt"},
        {"x.txt", "$", "$"},
        {"x.txt", "$$file$$", "$x$"},
        {"x.txt", "cost $5 $FILE$ $dir", "cost $5 $FILE$ $dir"},
        {"x.txt", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expand_batch_macros(c.file, c.params), c.command) << c.params;
    }
}

}  // namespace

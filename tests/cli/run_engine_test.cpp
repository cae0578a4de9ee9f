// dravel-run carrying out a whole update for real: a copy onto a running program, a program
// started in its working folder, a command per listed file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/running_program.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::RunningProgram;
using testing_support::TempDir;
using testing_support::write_file;

// What differs on Windows: program files carry their extension, composed paths use "\\", the
// started program reports its command line first, and cmd's echo keeps the blank before ">>".
#ifdef _WIN32
const std::string kProgram = "dravel-helper.exe";
const std::string kSeparator = "\\";
const std::string kCommandLine = "cmdline:tool --flag\n";
const std::string kListed = "a.txt \r\nc.dat \r\n";
#else
const std::string kProgram = "dravel-helper";
const std::string kSeparator = "/";
const std::string kCommandLine;
const std::string kListed = "a.txt\nc.dat\n";
#endif

// Three tasks whose priorities 0, 1 and 2 match the order the test expects in the log. The copied
// file has the same name as the program running in app, which makes the copy meet a busy target.
// In the last task $file$$ext$ drops the folder: b/c.dat is echoed as c.dat.
std::string update_file() {
    return std::string(
               "[main]\ntype = root\ntask_name = \"update\"\nenabled = true\npriority = 0\n"
               "sub_task_count = 3\n\n"
               "[main.0000]\ntype = copy_files\ntask_name = \"install\"\nenabled = true\n"
               "priority = 0\ntarget_folder = \"app\"\nfile_count = 1\n"
               "file0 = build/") +
           kProgram +
           "\n\n"
           "[main.0001]\ntype = execute\ntask_name = \"start\"\nenabled = true\n"
           "priority = 1\napp_name = \"" +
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
    write_file(dir / ("build/" + kProgram), "the new program");
    write_file(dir / "update.ini", update_file());
    // Needs the app folder made above, and stays in scope to the end of the test, past the run
    // that has to find the file busy.
    RunningProgram running(dir / ("app/" + kProgram));
    // Without a busy file there would be no warning, no holder line and no backup, so the expected
    // output below could not match.
    if (!running.file_is_busy())
        GTEST_SKIP() << "the system lets a running program be written";
    // Read before the run, which puts the new program at this path; the backup is compared with
    // these bytes later.
    std::string old_program = read_file(dir / ("app/" + kProgram));

    testing_support::ScopedEnv helper{{"DRAVEL_HELPER_MODE", "echo"},
                                      {"DRAVEL_HELPER_OUT", dir / "echo.txt"}};
    std::string out = dir / "stdout.txt";
    // The task file and the paths inside it are relative, so they are found in the temporary
    // folder only through --workdir.
    testing_support::ProgramResult ran = testing_support::run_program(
        DRAVEL_RUN, {"--workdir=" + dir.path(), "update.ini"}, out, "");
    helper.restore();
    ASSERT_TRUE(ran.started);

    EXPECT_EQ(ran.code, 0);
    // The whole output is compared, so the order counts too: the first "Copying..." meets the busy
    // file and warns, the old program is backed up, and the second "Copying..." succeeds before
    // the next task starts.
    EXPECT_EQ(read_file(out), std::string("Loading update ...\n"
                                          "Loading install ...\n"
                                          "Loading start ...\n"
                                          "Loading list ...\n"
                                          "[install]:Copying build/" +
                                          kProgram +
                                          " to app \n"
                                          "Copying...\n"
                                          "Warning :") +
                                  testing_support::system_text(testing_support::kInUseCode) + "\n" +
                                  testing_support::running_holder_line(kProgram, running.pid()) +
                                  "\n"
                                  "Creating backup copy for app" +
                                  kSeparator + kProgram +
                                  "\n"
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
    EXPECT_EQ(read_file(dir / ("app/" + kProgram)), "the new program");
    EXPECT_EQ(read_file(dir / ("app/backup/" + kProgram + "_old0")), old_program);
    // The / binds tighter than +, so the line end is joined to the path first and closes the cwd
    // line. The first word of params arrives as arg0, not as an argument after the program's path.
    EXPECT_EQ(read_file(dir / "echo.txt"),
              kCommandLine + "arg0:tool\narg1:--flag\ncwd:" + dir / "app\n");
    EXPECT_EQ(read_file(dir / "listed.txt"), kListed);
}

// The same copy onto a running program with each other way of --in-use: the program ends after
// 1 s while the run waits; fail leaves it in place; ask with no terminal stops the run.
TEST(RunEngine, InUseWaitsFailsOrAsks) {
    // One way of --in-use with the exit status, the output and the file content it must lead to.
    struct Case {
        std::string option;
        int code;
        std::vector<std::string> after_holder;  // the lines after the holder's, up to the end
        std::string kept;  // what app/PROGRAM holds afterwards ("old": the running program)
    };
    const std::string target = "app" + kSeparator + kProgram;
    // Waiting ends in a second, successful copy and status 0; fail counts as a failed step, status
    // 3, and the run still ends "Done"; ask stops the run with status 1 and "Stopped" as its last
    // line.
    const Case cases[] = {
        {"--in-use=wait:30",
         0,
         {"Waiting up to 30 s for " + target + " to be free", "Done.", "Copying...", "Done.",
          "Done"},
         "the new program"},
        {"--in-use=fail",
         3,
         {"-------------------ERROR-----------------------------------",
          "unable to copy file build/" + kProgram + " to app",
          "the error is " + testing_support::system_text(testing_support::kInUseCode),
          "-----------------------------------------------------------", "Done"},
         "old"},
        {"--in-use=ask",
         1,
         {"Answered Stop.", "Warning :the run was asked to stop; no further task runs", "Stopped"},
         "old"},
    };
    // Every case gets a fresh folder and a fresh running program, because the waiting case
    // replaces the file in app.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        TempDir dir;
        fs::create_directories(dir / "build");
        fs::create_directories(dir / "app");
        write_file(dir / ("build/" + kProgram), "the new program");
        write_file(dir / "update.ini",
                   "[main]\ntype = root\ntask_name = \"update\"\nenabled = true\npriority = 0\n"
                   "sub_task_count = 1\n\n"
                   "[main.0000]\ntype = copy_files\ntask_name = \"install\"\nenabled = true\n"
                   "priority = 0\ntarget_folder = \"app\"\nfile_count = 1\nfile0 = build/" +
                       kProgram + "\n");
        // 1 s ends well within the 30 s the run may wait; 60 s is meant to keep the file busy for
        // the whole of the other two runs.
        RunningProgram running(dir / ("app/" + kProgram), c.option == "--in-use=wait:30" ? 1 : 60);
        // The skip leaves the whole test, not just this case.
        if (!running.file_is_busy())
            GTEST_SKIP() << "the system lets a running program be written";
        std::string old_program = read_file(dir / ("app/" + kProgram));
        std::string out = dir / "stdout.txt";
        testing_support::ProgramResult ran = testing_support::run_program(
            DRAVEL_RUN, {"--workdir=" + dir.path(), c.option, "update.ini"}, out, dir / "err.txt");
        ASSERT_TRUE(ran.started);
        EXPECT_EQ(ran.code, c.code) << read_file(dir / "err.txt");
        // These six lines are the same for each option. They are built inside the loop because the
        // holder's line needs the process id of this case's program.
        std::vector<std::string> expected = {
            "Loading update ...",
            "Loading install ...",
            "[install]:Copying build/" + kProgram + " to app ",
            "Copying...",
            "Warning :" + testing_support::system_text(testing_support::kInUseCode),
            testing_support::running_holder_line(kProgram, running.pid())};
        expected.insert(expected.end(), c.after_holder.begin(), c.after_holder.end());
        std::vector<std::string> lines;
        std::string text = read_file(out);
        // Splits at each newline: "a\nb\n" gives "a" and "b". An empty line is kept as an empty
        // string, while text after the last newline is dropped.
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
             at = end + 1)
            lines.push_back(text.substr(at, end - at));
        EXPECT_EQ(lines, expected);
        // "old" is only a marker and stands for the bytes read before the run; other values are
        // the expected content itself.
        EXPECT_EQ(read_file(dir / ("app/" + kProgram)), c.kept == "old" ? old_program : c.kept);
        // Unlike the run without --in-use in the test above, none of these three ways may leave a
        // backup folder.
        EXPECT_FALSE(fs::exists(dir / "app/backup"));
    }
}

}  // namespace

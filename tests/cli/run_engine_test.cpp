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
    RunningProgram running(dir / ("app/" + kProgram));
    if (!running.file_is_busy())
        GTEST_SKIP() << "the system lets a running program be written";
    std::string old_program = read_file(dir / ("app/" + kProgram));

    testing_support::set_env("DRAVEL_HELPER_MODE", "echo");
    testing_support::set_env("DRAVEL_HELPER_OUT", dir / "echo.txt");
    std::string out = dir / "stdout.txt";
    testing_support::ProgramResult ran = testing_support::run_program(
        DRAVEL_RUN, {"--workdir=" + dir.path(), "update.ini"}, out, "");
    testing_support::unset_env("DRAVEL_HELPER_MODE");
    testing_support::unset_env("DRAVEL_HELPER_OUT");
    ASSERT_TRUE(ran.started);

    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(read_file(out), std::string("Loading update ...\n"
                                          "Loading install ...\n"
                                          "Loading start ...\n"
                                          "Loading list ...\n"
                                          "[install]:Copying build/" +
                                          kProgram +
                                          " to app \n"
                                          "Copying...\n"
                                          "Warning :") +
                                  testing_support::system_text(testing_support::kInUseCode) +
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
    EXPECT_EQ(read_file(dir / "echo.txt"),
              kCommandLine + "arg0:tool\narg1:--flag\ncwd:" + dir / "app\n");
    EXPECT_EQ(read_file(dir / "listed.txt"), kListed);
}

}  // namespace

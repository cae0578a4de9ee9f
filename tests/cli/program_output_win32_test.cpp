// dravel-run on Windows: what started programs and commands write comes into the log as the
// task's own lines, to standard error when standard output carries the report, which stays
// JSON Lines. The commands are cmd.exe ones.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_lines.h"
#include "support/program_run.h"
#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Builds one ini section. The keys follow the common ones and bring their own line ends; the extra
// newline leaves a blank line before the next section.
std::string task(const std::string& section, const std::string& kind, const std::string& name,
                 int priority, const std::string& keys) {
    return "[" + section + "]\ntype = " + kind + "\ntask_name = \"" + name +
           "\"\nenabled = true\npriority = " + std::to_string(priority) + "\n" + keys + "\n";
}

// Applied both to the task's app_name and to the expected log line, so the two spell the helper's
// path alike.
std::string native(std::string path) {
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

TEST(ProgramOutputTest, ATalkingProgramNeitherStallsTheRunNorBreaksTheReport) {
    TempDir dir;
    const std::string tasks = dir / "tasks.ini";
    // One command gives three kinds of output: 2000 numbered lines, a line to standard error, and
    // a last text without a line end, since set /p prints its prompt without one.
    write_file(tasks,
               task("main", "root", "top", 0, "sub_task_count = 2\n") +
                   task("main.0000", "batch_execute", "talk", 0,
                        "params = \"(for /l %i in (1,1,2000) do @echo %i)& echo to errors 1>&2& "
                        "<nul set /p =no end\"\nworking_folder = \"\"\nfile_count = 0\n") +
                   task("main.0001", "execute", "program", 1,
                        "app_name = \"" + native(DRAVEL_HELPER) +
                            "\"\nparams = \"helper\"\nworking_folder = \"\"\n"));
    SetEnvironmentVariableA("DRAVEL_HELPER_MODE", "stay");
    SetEnvironmentVariableA("DRAVEL_HELPER_SECONDS", "0");
    const std::string out = dir / "report.jsonl";
    const std::string err = dir / "log.txt";
    testing_support::ProgramResult ran =
        testing_support::run_program(DRAVEL_RUN, {"--report=-", tasks}, out, err);
    // A null value removes the variable, so later tests in this process do not see it.
    SetEnvironmentVariableA("DRAVEL_HELPER_MODE", nullptr);
    SetEnvironmentVariableA("DRAVEL_HELPER_SECONDS", nullptr);
    EXPECT_EQ(ran.code, 0);
    const std::string log = read_file(err);
    EXPECT_NE(log.find("\n[talk]:> 1\n[talk]:> 2\n"), std::string::npos) << log.substr(0, 400);
    // echo keeps the blank before 1>&2, hence "to errors " with a blank at its end; the unfinished
    // "no end" must still get a line of its own before Done.
    EXPECT_NE(log.find("\n[talk]:> 2000\n[talk]:> to errors \n[talk]:> no end\n[talk]:Done.\n"),
              std::string::npos);
    EXPECT_NE(log.find("[program]:Running " + native(DRAVEL_HELPER) +
                       " helper\n[program]:> helper running\n[program]:Done.\n"),
              std::string::npos)
        << log.substr(log.size() > 400 ? log.size() - 400 : 0);
    const std::string report = read_file(out);
    std::vector<testing_support::JsonObject> events = testing_support::parse_json_lines(report);
    std::size_t said = 0;
    for (const testing_support::JsonObject& event : events) {
        auto type = event.find("event");
        if (type != event.end() && type->second == "command_output")
            ++said;
    }
    // 2000 numbers, "to errors", "no end" and the program's "helper running" make 2003.
    EXPECT_EQ(said, 2003u);
    // cmd ends an echoed line with \r\n, so a bare 1 here would mean that the command had written
    // straight into the report.
    EXPECT_EQ(report.find("\n1\r\n"), std::string::npos);
}

}  // namespace

#endif  // _WIN32

// Every line the console shows that the classic log does not have is named in dravel-run(1),
// so that an operator who reads a log of an old procedure can look each new line up.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "exec/console_log.h"
#include "exec/events.h"
#include "exec/runner.h"
#include "exec/task_helpers.h"
#include "support/run_harness.h"
#include "support/test_support.h"

#ifndef _WIN32  // the manual pages are those of the POSIX build

namespace {

using exec::Event;
using exec::EventType;

class Lines : public exec::LineSink {
public:
    void line(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

// The lines of the classic log, with the words that the manual puts in place of each value.
const std::set<std::string> kClassic = {
    "[TASK]:Copying SOURCE to FOLDER ",
    "[TASK]:Copying folder SOURCE to FOLDER ",
    "Copying...",
    "Done.",
    "Warning :ERROR",
    "Warning :TEXT",
    "Warning: File DEST has read-only attribute, trying to uncheck RO",
    "Error: Cannot change file read-only attribute",
    "Creating backup copy for DEST",
    "-----------------WARNING----------------------------",
    "Cann't rename  file SOURCE to DEST.",
    "the error is: ERROR",
    "----------------------------------------------------",
    "-------------------ERROR-----------------------------------",
    "unable to copy file SOURCE to FOLDER",
    "the error is ERROR",
    "-----------------------------------------------------------",
    "[TASK]:Executing COMMAND",
    "[TASK]:Running PROGRAM COMMAND",
    "[TASK]:Done.",
};

/// The manual page as its reader sees the text: without roff's font changes and escapes.
std::string manual_text(const std::string& page) {
    std::ifstream in(std::string(DRAVEL_MANUAL_DIR) + "/" + page, std::ios::binary);
    EXPECT_TRUE(in) << page;
    std::string roff((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    for (std::size_t i = 0; i < roff.size(); ++i) {
        if (roff[i] != '\\' || i + 1 == roff.size()) {
            text += roff[i];
            continue;
        }
        char next = roff[++i];
        if (next == 'f' && i + 1 < roff.size())
            ++i;  // \fB, \fI, \fR, \fP
        else if (next == '-')
            text += '-';
        else if (next == 'e')
            text += '\\';
        // \& and the like stand for nothing
    }
    return text;
}

/// The lines of one event of every type, its values given as the manual's words.
std::vector<std::string> rendered_lines() {
    Lines out;
    for (std::size_t type = 0; type < exec::kEventTypeCount; ++type) {
        for (bool shell : {false, true}) {
            Event event;
            event.type = static_cast<EventType>(type);
            bool undo = event.type >= EventType::restore_started &&
                        event.type <= EventType::command_not_undone;
            event.label =
                std::make_shared<exec::TaskLabel>(exec::TaskLabel{undo ? "undo" : "TASK", "main"});
            event.source = "SOURCE";
            event.destination = "DEST";
            event.folder = "FOLDER";
            event.program = "PROGRAM";
            event.command = "COMMAND";
            // The operator's answers are words of their own, which the manual names.
            event.text = event.type == EventType::in_use_answered ? "Retry" : "TEXT";
            event.error = "ERROR";
            event.code = 7;
            event.shell = shell;
            exec::render_lines(event, out);
        }
    }
    for (std::string& line : out.lines) {
        std::size_t seven = line.find('7');
        if (seven != std::string::npos)
            line.replace(seven, 1, "N");
    }
    return out.lines;
}

/// The warnings of the runner's own that a copy folder task gives, its paths as the manual's
/// words.
std::vector<std::string> copy_folder_warnings() {
    testing_support::TempDir dir;
    exec_tests::put_file(dir / "src/a", "a");
    exec_tests::put_file(dir / "file", "a file, not a folder");
    struct Case {
        std::string source, target;
    } cases[] = {
        {dir / "missing", dir / "out"},
        {"", dir / "out"},
        {dir / "src", ""},
        {dir / "src", dir / "file"},
        {"missing-here", dir / "out"},  // relative: from the current folder
    };
    exec_tests::InFolder here(dir.path());
    std::vector<std::string> lines = {std::string("Warning :") + exec::kNothingToRun};
    for (const Case& c : cases) {
        exec_tests::OwnedTask<CTaskCopyFolder> task(TaskKind::copy_folder, "TASK");
        task->source_folder = c.source;
        task->target_folder = c.target;
        testing_support::RunHarness run;
        run.run(*task);
        for (std::string line : run.lines()) {
            if (line.rfind("Warning :", 0) != 0)
                continue;
            for (const auto& [path, word] :
                 {std::pair{dir / "src/a", "SOURCE"}, std::pair{dir / "file/a", "DEST"},
                  std::pair{dir / "missing", "SOURCE"}, std::pair{dir / "file", "FOLDER"},
                  std::pair{std::string("missing-here"), "SOURCE"},
                  std::pair{dir.path(), "FOLDER"}}) {
                std::size_t at = line.find(path);
                if (at != std::string::npos)
                    line.replace(at, path.size(), word);
            }
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(ManualLines, EveryAddedLineOfTheConsoleIsNamedInTheManual) {
    std::string manual = manual_text("dravel-run.1");
    std::vector<std::string> lines = rendered_lines();
    std::vector<std::string> warnings = copy_folder_warnings();
    EXPECT_EQ(warnings.size(), 8u) << ::testing::PrintToString(warnings);
    std::set<std::string> distinct(lines.begin(), lines.end());
    distinct.insert(warnings.begin(), warnings.end());
    std::size_t added = 0;
    for (const std::string& line : distinct) {
        if (kClassic.count(line) != 0)
            continue;
        ++added;
        // A text of the system's place in a warning may be named on its own.
        const std::string warning = "Warning :";
        bool named = manual.find(line) != std::string::npos ||
                     (line.rfind(warning, 0) == 0 &&
                      manual.find(line.substr(warning.size())) != std::string::npos);
        EXPECT_TRUE(named) << "dravel-run.1 does not name the line \"" << line << "\"";
    }
    EXPECT_GE(added, 15u);  // the lines of exit codes, undos, backups and warnings at least
}

}  // namespace

#endif

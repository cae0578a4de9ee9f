// What dravel-run writes besides its console log: the JSON report, the log file, the progress
// line on a terminal and the tasks' times.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/json_lines.h"
#include "support/program_run.h"
#include "support/running_program.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <fcntl.h>
// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn, so the
// started program gets the environment of this process, including what a test has set in it.
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::JsonObject;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Makes the text of one section of a task file. The keys in extra are put in as they are, so
// several of them need line breaks between them; the one after the last is added here, which lets
// sections be joined with a plain +. A parent counts its children in sub_task_count, and they are
// named after it: main has main.0000, main.0001 and so on.
std::string section(const std::string& name, const std::string& type, const std::string& task,
                    std::uint32_t priority, const std::string& extra) {
    return "[" + name + "]\ntype = " + type + "\ntask_name = \"" + task +
           "\"\nenabled = true\npriority = " + std::to_string(priority) + "\n" + extra + "\n";
}

// Gives each test a folder of its own with a new release in new/ and an installed readme in app/.
// A test writes a task file there, starts dravel-run on it through run(), and reads back the exit
// code, both output streams and the files the run left. app/tool is not made here, so a test that
// needs an old one must put it there first.
class OutputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "new");
        // 12 bytes, which the reports are checked for. The two readmes are also of equal length,
        // 10 bytes each, so their size does not tell old from new.
        write_file(dir_ / "new/tool", "the new tool");
        write_file(dir_ / "new/readme.txt", "new readme");
        fs::create_directories(dir_ / "app");
        write_file(dir_ / "app/readme.txt", "old readme");
    }

    /// A tree that replaces the running program app/tool, writes a new readme and fails one copy.
    std::string update_tree() {
        // Two steps fail in every run of this tree: new/none does not exist, and the command exits
        // with 5. The tests see this as exit code 3 and a count of 2 failed steps. The failed copy
        // does not keep the second task from running.
        std::string text =
            section("main", "root", "release", 0, "sub_task_count = 2") +
            section("main.0000", "copy_files", "install", 0,
                    "target_folder = \"" + dir_ / "app" +
                        "\"\nfile_count = 3\nfile0 = " + dir_ / "new/tool" +
                        "\nfile1 = " + dir_ / "new/readme.txt" + "\nfile2 = " + dir_ / "new/none") +
            section("main.0001", "batch_execute", "check", 1,
                    "params = \"exit 5\"\nworking_folder = \"\"\nfile_count = 0");
        std::string path = dir_ / "update.ini";
        write_file(path, text);
        return path;
    }

    struct Result {
        int code = -1;
        std::string out, err;
    };
    // Runs dravel-run to its end with its two streams sent to files in the test's folder. The
    // names are the same for each run, so the texts are read into the result before another run
    // can replace them.
    Result run(const std::vector<std::string>& args) {
        Result result;
        auto ran = testing_support::run_program(DRAVEL_RUN, args, dir_ / ".out", dir_ / ".err");
        // An ASSERT would not compile here, since it returns without a value and this function has
        // one to return.
        EXPECT_TRUE(ran.started);
        result.code = ran.code;
        result.out = read_file(dir_ / ".out");
        result.err = read_file(dir_ / ".err");
        return result;
    }

    // Picks the events of one kind in the order of the report, so index 0 is the one that happened
    // first. The objects are copied, and the list is empty when there is no match; tests check its
    // size before they index it.
    static std::vector<JsonObject> of(const std::vector<JsonObject>& all, const char* event) {
        std::vector<JsonObject> found;
        for (const JsonObject& object : all) {
            if (object.at("event") == event)
                found.push_back(object);
        }
        return found;
    }

    // dir_ / "x" gives the path as a string. The / binds tighter than the + around it, so "file0 =
    // " + dir_ / "new/tool" joins the path first and needs no brackets.
    TempDir dir_;
};

TEST_F(OutputsTest, TheReportTellsWhatWasReplacedWhereItsBackupIsAndWhatFailed) {
    // Must live until the run is over: it is the running program that keeps app/tool busy and
    // forces the move to backup.
    testing_support::RunningProgram running(dir_ / "app/tool");
    // Without a busy file there would be no backup and no holder to look for.
    if (!running.file_is_busy())
        GTEST_SKIP() << "the system lets a running program be written";
    std::string report = dir_ / "report.jsonl";
    std::string manifest = dir_ / "run.jsonl";
    Result result = run({"--report=" + report, "--manifest=" + manifest, update_tree()});
    // The move to backup is not a failure. The 3 comes from the two steps that update_tree makes
    // fail.
    EXPECT_EQ(result.code, 3) << result.out << result.err;
    // The manifest names who held the file that went to backup, as the log does.
    std::string holder = testing_support::running_holder_line("tool", running.pid());
    bool named = false;
    for (const JsonObject& record : testing_support::parse_json_lines(read_file(manifest))) {
        if (record.at("record") == "moved_to_backup") {
            // The expected text comes from the log's own line: "Warning :in use by " is 19
            // characters long, so substr(19) leaves just the holder. A line that starts otherwise
            // means the holder could not be told.
            EXPECT_EQ(record.at("holders"), holder.rfind("Warning :in use by ", 0) == 0
                                                ? holder.substr(19)
                                                : std::string("holder unknown"));
            named = true;
        }
    }
    // Without this the loop would pass on a manifest that has no such record.
    EXPECT_TRUE(named);
    std::vector<JsonObject> events = testing_support::parse_json_lines(read_file(report));
    ASSERT_FALSE(events.empty());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].at("v"), "1");
        // Numbers are compared as text, and counting starts at 1: the event at index 0 has seq
        // "1". A lost or repeated event would shift the rest.
        EXPECT_EQ(events[i].at("seq"), std::to_string(i + 1));
        EXPECT_EQ(events[i].at("time").size(), 24u) << events[i].at("time");
    }
    EXPECT_EQ(events.front().at("event"), "run_started");
    EXPECT_EQ(events.front().at("task_file"), dir_ / "update.ini");
    EXPECT_EQ(events.back().at("event"), "run_finished");
    EXPECT_EQ(events.back().at("result"), "failed_steps");
    EXPECT_EQ(events.back().at("failed_steps"), "2");

    std::vector<JsonObject> backups = of(events, "moved_to_backup");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].at("path"), dir_ / "app/tool");
    EXPECT_EQ(backups[0].at("backup"), dir_ / "app/backup/tool_old0");
    EXPECT_EQ(backups[0].at("task"), "install");
    EXPECT_EQ(backups[0].at("section"), "main.0000");
    // Who kept the file in use, on the copy's last event.
    std::vector<JsonObject> copies = of(events, "copy_finished");
    ASSERT_FALSE(copies.empty());
    // The first attempt at app/tool ends as in_use, and yet app/tool is among the copied files
    // below: once the old program is moved away the copy goes through.
    EXPECT_EQ(copies[0].at("result"), "in_use");
#ifdef _WIN32
    // Under Wine the list of holders is empty. On other Windows systems its content is left
    // unchecked.
    if (testing_support::under_wine()) {
        EXPECT_EQ(copies[0].at("holders"), "");
    }
#else
    // The test started the program itself, so the user expected is the one the test runs as.
    EXPECT_EQ(copies[0].at("holders"),
              "how=running name=tool pid=" + std::to_string(running.pid()) +
                  " user=" + ::getpwuid(::geteuid())->pw_name);
#endif
    std::vector<JsonObject> copied = of(events, "file_copied");
    // Three files are listed in the task, and new/none is the one that is not copied.
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_EQ(copied[0].at("destination"), dir_ / "app/tool");
    EXPECT_EQ(copied[0].at("bytes"), "12");
    EXPECT_EQ(copied[1].at("destination"), dir_ / "app/readme.txt");
    // false because app/readme.txt was there before the run and was overwritten.
    EXPECT_EQ(copied[1].at("created"), "false");
    std::vector<JsonObject> failed = of(events, "step_failed");
    // One failure from each task, in the order they ran. A failed copy is named by its source, a
    // failed command by its exit code.
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].at("what"), dir_ / "new/none");
    EXPECT_EQ(failed[1].at("what"), "exit 5");
    std::vector<JsonObject> exited = of(events, "command_exited");
    ASSERT_EQ(exited.size(), 1u);
    EXPECT_EQ(exited[0].at("code"), "5");
    for (const JsonObject& finished : of(events, "task_finished")) {
        EXPECT_EQ(finished.at("status"), "failed") << finished.at("task");
        EXPECT_FALSE(finished.at("elapsed").empty());
    }
    EXPECT_EQ(read_file(dir_ / "app/readme.txt"), "new readme");
}

// The same update twice: the second run leaves every file alone, says so in its log and its
// report, and makes no backup. With --checksum a file of the same size and time whose bytes
// differ is copied all the same.
TEST_F(OutputsTest, ASecondRunWithSkipUnchangedChangesNothing) {
    // No step in this tree can fail on its own, so unlike update_tree it ends with 0.
    std::string text = section("main", "root", "release", 0, "sub_task_count = 1") +
                       section("main.0000", "copy_files", "install", 0,
                               "target_folder = \"" + dir_ / "app" +
                                   "\"\nfile_count = 2\nfile0 = " + dir_ / "new/tool" +
                                   "\nfile1 = " + dir_ / "new/readme.txt");
    write_file(dir_ / "update.ini", text);
    // Whole seconds, which every system can set again (the C run-time's utime on Windows).
    auto time = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(dir_ / "new/tool"));
    fs::last_write_time(dir_ / "new/tool", time);
    // The old readme has the new one's size, and files written in one tick of the file
    // system's clock have one time: only an older time tells them apart.
    fs::last_write_time(dir_ / "app/readme.txt", time - std::chrono::seconds(60));
    // This run copies both files: app/tool does not exist yet, and app/readme.txt has other bytes
    // and an older time.
    ASSERT_EQ(run({"--skip-unchanged", dir_ / "update.ini"}).code, 0);
    std::string report = dir_ / "again.jsonl";
    Result again = run({"--skip-unchanged", "--report=" + report, dir_ / "update.ini"});
    EXPECT_EQ(again.code, 0) << again.err;
    std::string entry = "[install]:Copying " + dir_ / "new/";
    // The whole output is compared, so a file that is skipped must say "Unchanged." in the place
    // where a copy says "Copying..." and "Done.".
    EXPECT_EQ(again.out, "Loading release ...\nLoading install ...\n" + entry + "tool to " +
                             dir_ / "app" + " \nUnchanged.\n" + entry + "readme.txt to " +
                             dir_ / "app" + " \nUnchanged.\nDone\n");
    std::vector<JsonObject> events = testing_support::parse_json_lines(read_file(report));
    std::vector<JsonObject> skipped = of(events, "file_skipped");
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0].at("source"), dir_ / "new/tool");
    EXPECT_EQ(skipped[0].at("destination"), dir_ / "app/tool");
    EXPECT_EQ(skipped[0].at("bytes"), "12");
    // Size and time agree by now, and the bytes were still compared.
    EXPECT_EQ(skipped[0].at("compared"), "content");
    EXPECT_TRUE(of(events, "file_copied").empty());
    EXPECT_EQ(events.back().at("files_skipped"), "2");
    EXPECT_EQ(events.back().at("files_copied"), "0");
    EXPECT_FALSE(fs::exists(dir_ / "app/backup"));

    // Same size, same time, other bytes: the content tells, and the file is copied.
    write_file(dir_ / "app/tool", "the old tool");
    // Has to follow the write, which sets the time to now. With 12 bytes and the same time as
    // new/tool, only the content still differs.
    fs::last_write_time(dir_ / "app/tool", time);
    Result checked =
        run({"--skip-unchanged", "--report=" + dir_ / "checked.jsonl", dir_ / "update.ini"});
    EXPECT_EQ(checked.code, 0) << checked.err;
    EXPECT_EQ(read_file(dir_ / "app/tool"), "the new tool");
    events = testing_support::parse_json_lines(read_file(dir_ / "checked.jsonl"));
    // Of the two files just the tool was altered, so it is copied and the readme is skipped.
    ASSERT_EQ(of(events, "file_copied").size(), 1u);
    ASSERT_EQ(of(events, "file_skipped").size(), 1u);
    EXPECT_EQ(of(events, "file_skipped")[0].at("compared"), "content");
}

// Every file of an npm pack carries one time (1985-10-26 08:15), as do reproducible builds: an
// update of such a release changes files whose size and time stay the same.
TEST_F(OutputsTest, SkipUnchangedCopiesTheChangesOfAReleaseWhoseFilesShareOneTime) {
    // 24 * 365 * 40 hours are 14600 days, about forty years back. Whole seconds are used so that
    // the time can be set and read again without loss.
    const auto packed = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) -
                        std::chrono::hours(24 * 365 * 40);
    // Builds the folder anew for a version. The times are set last, because writing a file would
    // give it the present time again.
    auto release = [&](const std::string& version) {
        fs::remove_all(dir_ / "pack");
        fs::create_directories(dir_ / "pack");
        write_file(dir_ / "pack/package.json", "{\"version\":\"" + version + "\"}");
        write_file(dir_ / "pack/core.js", "core " + version);
        write_file(dir_ / "pack/LICENSE", "MIT");
        for (const auto& entry : fs::recursive_directory_iterator(dir_ / "pack"))
            fs::last_write_time(entry.path(), packed);
    };
    write_file(dir_ / "update.ini",
               section("main", "root", "release", 0, "sub_task_count = 1") +
                   section("main.0000", "copy_folder", "npm", 0,
                           "source_folder = \"" + dir_ / "pack" + "\"\ntarget_folder = \"" +
                               dir_ / "app" + "\""));
    // "4.17.20" and "4.17.21" are equally long, so package.json and core.js keep their size from
    // one release to the next. With the shared time, only their bytes show the change.
    release("4.17.20");
    ASSERT_EQ(run({"--skip-unchanged", dir_ / "update.ini"}).code, 0);
    release("4.17.21");
    // The dry run says what the run then does.
    Result plan = run({"--dry-run", "--skip-unchanged", dir_ / "update.ini"});
    EXPECT_EQ(plan.out.find("copy unchanged " + dir_ / "pack/core.js"), std::string::npos)
        << plan.out;
    EXPECT_NE(plan.out.find("copy unchanged " + dir_ / "pack/LICENSE"), std::string::npos)
        << plan.out;
    Result second = run({"--skip-unchanged", "--report=" + dir_ / "r.jsonl", dir_ / "update.ini"});
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(read_file(dir_ / "app/package.json"), "{\"version\":\"4.17.21\"}");
    EXPECT_EQ(read_file(dir_ / "app/core.js"), "core 4.17.21");
    std::vector<JsonObject> events = testing_support::parse_json_lines(read_file(dir_ / "r.jsonl"));
    ASSERT_EQ(of(events, "file_skipped").size(), 1u);  // LICENSE alone is unchanged
    EXPECT_EQ(of(events, "file_skipped")[0].at("destination"), dir_ / "app/LICENSE");
    EXPECT_EQ(of(events, "file_copied").size(), 2u);
}

TEST_F(OutputsTest, AReportOnStandardOutputLeavesItToTheReport) {
    Result result = run({"--report=-", update_tree()});
    EXPECT_EQ(result.code, 3);
    // The whole of standard output is parsed, so a line of the log among the events would show up
    // here. The log is looked for on standard error below.
    std::vector<JsonObject> events = testing_support::parse_json_lines(result.out);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().at("event"), "run_finished");
    EXPECT_NE(result.err.find("Loading release ..."), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("[install]:Copying " + dir_ / "new/tool"), std::string::npos);
    EXPECT_NE(result.err.find("\nDone\n"), std::string::npos) << result.err;
}

TEST_F(OutputsTest, TheLogFileHasAHeaderAndTheConsolesLines) {
    std::string log = dir_ / "run.log";
    // The file exists beforehand, to show that a run adds to it and does not replace it.
    write_file(log, "an earlier run\n");
    Result result = run({"--log-file=" + log, "--verbose", update_tree()});
    EXPECT_EQ(result.code, 3);
    std::string text = read_file(log);
    ASSERT_EQ(text.rfind("an earlier run\n--- ", 0), 0u) << text;
    // "an earlier run" and its line break take 15 characters, so the header starts at 15 and runs
    // up to the next line break.
    std::string header = text.substr(15, text.find('\n', 15) - 15);
    EXPECT_NE(header.find(": dravel-run " + dir_ / "update.ini" + ", user "), std::string::npos)
        << header;
    // Everything the console showed, from the first "Loading ..." line to "Done", the same.
    std::string run_lines = text.substr(text.find('\n', 15) + 1);
    EXPECT_EQ(result.out.rfind("Loading release ...\n", 0), 0u) << result.out;
    // The times and the count of failures checked below go to standard error. Since the log file
    // equals standard output, they are not in it.
    EXPECT_EQ(run_lines, result.out);
    EXPECT_NE(result.err.find("dravel-run: [install] failed in "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("dravel-run: [release] failed in "), std::string::npos);
    EXPECT_NE(result.err.find("dravel-run: 2 steps failed\n"), std::string::npos);
}

TEST_F(OutputsTest, AFileThatCannotBeWrittenIsAFileError) {
    // The folders on the way to the log do not exist and are not created. The run ends with 2,
    // apart from the 3 for failed steps, before it touches a file.
    Result result = run({"--log-file=" + dir_ / "no/such/folder/run.log", update_tree()});
    EXPECT_EQ(result.code, 2);
    EXPECT_NE(result.err.find("cannot open " + dir_ / "no/such/folder/run.log"), std::string::npos);
    EXPECT_EQ(read_file(dir_ / "app/readme.txt"), "old readme");  // nothing ran
}

#ifndef _WIN32
// The loop below may look before the run has made its log file, and a missing file then counts as
// an empty one.
std::string read_file_or_empty(const std::string& path) {
    return testing_support::file_exists(path) ? read_file(path) : std::string();
}

// A run killed while a program runs keeps its log file up to that step.
TEST_F(OutputsTest, TheLogFileSurvivesAKilledRun) {
    // The copy has the lower priority number and runs first, so its lines are complete when the
    // second task starts and waits.
    std::string text = section("main", "root", "release", 0, "sub_task_count = 2") +
                       section("main.0000", "copy_files", "install", 0,
                               "target_folder = \"" + dir_ / "app" +
                                   "\"\nfile_count = 1\nfile0 = " + dir_ / "new/readme.txt") +
                       section("main.0001", "execute", "wait", 1,
                               std::string("app_name = \"") + DRAVEL_HELPER +
                                   "\"\nparams = \"helper\"\n" + "working_folder = \"\"");
    write_file(dir_ / "t.ini", text);
    std::string log = dir_ / "run.log";
    std::vector<std::string> words{DRAVEL_RUN, "--log-file=" + log, dir_ / "t.ini"};
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must stay unchanged until the program is
    // started. The null after them marks the end of the list.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // Set before the start, because a program gets its environment then. It is put back right
    // after, so that later tests do not inherit it.
    testing_support::ScopedEnv helper{{"DRAVEL_HELPER_MODE", "stay"}};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // A process group of its own, so that the kill reaches the program it started too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 stands for the child's own pid. That is why the kill below can name the group as
    // -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, DRAVEL_RUN, &actions, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    helper.restore();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits until the log shows that the second task has begun. After 30 seconds it gives up, and
    // the kill still follows, so nothing is left running; the comparison at the end then fails.
    while (read_file_or_empty(log).find("[wait]:Running") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::string kept = read_file(log);
    // The log is new this time, so the header is its first line.
    EXPECT_EQ(kept.rfind("--- ", 0), 0u);
    std::string expected =
        "Loading release ...\nLoading install ...\nLoading wait ...\n"
        "[install]:Copying " +
        dir_ / "new/readme.txt" + " to " + dir_ / "app" + " \nCopying...\nDone.\n[wait]:Running " +
        DRAVEL_HELPER + " helper\n";
    // The helper's own line, when it came before the kill, is in the log too.
    std::string logged = kept.substr(kept.find('\n') + 1);
    // Cut off only where it is the very end of the log. The size is compared first because the
    // subtraction would wrap around on a shorter text.
    const std::string said = "[wait]:> helper running\n";
    if (logged.size() > said.size() &&
        logged.compare(logged.size() - said.size(), said.size(), said) == 0)
        logged.resize(logged.size() - said.size());
    EXPECT_EQ(logged, expected);
}

// On a terminal the progress line shows the task and the files done, and is gone at the end.
TEST_F(OutputsTest, OnATerminalAProgressLineRewritesItself) {
    int master = -1;
    // Written before the fork, so that the child has nothing to do but start the program.
    std::string path = update_tree();
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The cast matters: execl takes a variable number of arguments, and the end of the list
        // must be passed as a pointer.
        execl(DRAVEL_RUN, DRAVEL_RUN, path.c_str(), static_cast<char*>(nullptr));
        // Reached only if the program could not be started. _exit leaves without running the exit
        // handlers of the test program, of which this child is a copy.
        _exit(127);
    }
    std::string shown;
    for (;;) {
        pollfd fds{master, POLLIN, 0};
        // Half a minute without any output ends the loop, so a hanging run cannot hold the test
        // here.
        if (poll(&fds, 1, 30000) <= 0)
            break;
        char buffer[512];
        ssize_t got = read(master, buffer, sizeof buffer);
        // When the program has ended and its side of the terminal is closed, Linux reports an
        // error here and not an end of file, so both end the loop.
        if (got <= 0)
            break;
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_NE(shown.find("\rdravel-run: [install] "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" files, "), std::string::npos) << shown;
    // The status is erased after it was last drawn, and the run ends on a clean line.
    std::size_t last_drawn = shown.rfind("\rdravel-run: [");
    // "\r" goes back to the start of the line and "\x1b[K" clears it from there. The last of these
    // must come after the last drawing.
    std::size_t last_erased = shown.rfind("\r\x1b[K");
    ASSERT_NE(last_erased, std::string::npos);
    EXPECT_GT(last_erased, last_drawn);
    // The search starts at the last erasure. The terminal turns the program's "\n" into "\r\n",
    // hence the "\r" in the text looked for.
    EXPECT_NE(shown.find("Done\r\n", last_erased), std::string::npos) << shown;
}

// Through a pipe there is no progress line at all.
TEST_F(OutputsTest, ThroughAPipeThereIsNoProgressLine) {
    Result result = run({update_tree()});
    // Each drawing of the progress line begins with "\r", so not one may appear in either stream.
    EXPECT_EQ(result.err.find("\r"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("\r"), std::string::npos);
}
#endif

}  // namespace

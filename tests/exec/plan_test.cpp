// The dry run: the real Runner on a platform that plans. It must change nothing on the disk and
// predict the real run that follows: the same copies with the same outcomes and backup names,
// the same folders, the same commands.
#include "exec/plan_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "exec/plan_lines.h"
#include "exec/task_helpers.h"
#include "exec/update_tree.h"
#include "support/run_harness.h"
#include "support/running_program.h"
#include "support/test_support.h"
#include "support/tree_listing.h"

namespace {

namespace fs = std::filesystem;
using exec::Event;
using exec::EventType;
using exec_tests::kTool;
using exec_tests::put_file;
using testing_support::RunHarness;
using testing_support::TempDir;

// What a plan and a run are compared by: one text per copy, folder, command and question, in
// order within each task; a copy folder task's files in sorted order, since a folder's listing
// order is the file system's.
std::vector<std::string> actions_of(const std::vector<Event>& events) {
    // Texts are gathered per section: task_start marks where the current section's texts begin,
    // and when an event of another section arrives the slice behind it is sorted and closed. So
    // the order of sections is compared as it happened, while within a section only the set of
    // texts counts. The empty starting section makes the first sort cover nothing.
    std::vector<std::string> actions;
    std::size_t task_start = 0;
    std::string section;
    for (const Event& e : events) {
        if (e.section() != section) {
            std::sort(actions.begin() + static_cast<long>(task_start), actions.end());
            task_start = actions.size();
            section = e.section();
        }
        // The section and event name lead each text, so equal paths under different events or
        // tasks never compare as equal.
        std::string head = e.section() + " " + exec::event_name(e.type) + " ";
        switch (e.type) {
            case EventType::copy_finished:
                // Result, backup name and error are part of the text, so a plan that names the
                // right files but the wrong outcome or backup number still differs. Bytes are not
                // here; the test compares their totals from the summaries.
                actions.push_back(head + e.source + " -> " + e.destination + " " +
                                  exec::copy_result_name(e.result) + " " + e.backup + " " +
                                  e.error);
                break;
            case EventType::folder_created:
            case EventType::read_only_cleared:
                actions.push_back(head + e.destination);
                break;
            case EventType::command_started: {
                std::string words;
                // The brackets keep the word boundaries: one argument "a b" gives [a b], two
                // arguments give [a][b].
                for (const std::string& word : e.arguments)
                    words += "[" + word + "]";
                actions.push_back(head + e.program + " " + e.command + " " + words + " in " +
                                  e.working_folder);
                break;
            }
            case EventType::command_exited:
                actions.push_back(head + std::to_string(e.code));
                break;
            case EventType::question_answered:
                actions.push_back(head + e.text + (e.answer ? " yes" : " no"));
                break;
            case EventType::step_failed:
                actions.push_back(head + e.source + ": " + e.error);
                break;
            // Other event types add nothing, so a plan and a run may differ in them without
            // failing the comparison.
            default:
                break;
        }
    }
    // No change of section follows the last task, so its slice is sorted here. With no events at
    // all the range is empty.
    std::sort(actions.begin() + static_cast<long>(task_start), actions.end());
    return actions;
}

// Each test gets its own temporary folder, filled by SetUp before the body runs. env_ is declared
// before dir_, so it is constructed first and destroyed last, and the variables hold during the
// whole test.
class Plan : public ::testing::Test {
protected:
    void SetUp() override { exec_tests::make_update_files(dir_); }

    testing_support::ScopedEnv env_{{"DRAVEL_HELPER_MODE", "exit"}, {"DRAVEL_HELPER_CODE", "0"}};
    TempDir dir_;
};

// The plan and the real run use the same task tree and the same folder, so their order matters:
// the plan goes first and must leave the disk as it was, or the real run would start from another
// state and the comparison would mean nothing.
TEST_F(Plan, ChangesNothingAndPredictsTheRunThatFollows) {
    // The tool to be replaced is kept running, which brings about the in-use copy and its backup.
    // It starts before the first listing is taken, so its own file does not count as a change.
    testing_support::RunningProgram running(dir_ / ("app/bin/" + kTool));
    if (!running.file_is_busy())
        GTEST_SKIP() << "the system lets a running program be written";
    TaskPtr root = exec_tests::make_update_tree(dir_);
    std::vector<std::string> before = testing_support::tree_listing(dir_.path(), true);

    exec::PlanPlatform system(platform::native_platform());
    RunHarness planned(system);
    // Both runs answer yes, since the answer is part of the compared texts and decides how the run
    // goes on.
    planned.ask = [](const std::string&) { return true; };
    exec::RunSummary plan = planned.run_tree(*root);
    std::vector<std::string> after = testing_support::tree_listing(dir_.path(), true);
    EXPECT_EQ(after, before) << testing_support::listing_difference(before, after);

    // This harness is given no planning platform, so its run really writes to the folder.
    RunHarness real;
    real.ask = [](const std::string&) { return true; };
    exec::RunSummary run = real.run_tree(*root);
    EXPECT_EQ(actions_of(planned.events()), actions_of(real.events()));
    EXPECT_EQ(plan.files_copied, run.files_copied);
    EXPECT_EQ(plan.files_created, run.files_created);
    EXPECT_EQ(plan.bytes_copied, run.bytes_copied);
    // The literal counts here and below pin the scenario itself: comparing only plan with run
    // would also pass if both had counted nothing.
    EXPECT_EQ(plan.backups, 1u);
    EXPECT_EQ(plan.backups, run.backups);
    EXPECT_EQ(plan.commands, run.commands);
    EXPECT_EQ(plan.failed_step_count, 2u);  // the missing source, the copy into a file
    EXPECT_EQ(plan.failed_step_count, run.failed_step_count);
    // The run did what the plan said it would.
    EXPECT_EQ(testing_support::read_file(dir_ / ("app/bin/backup/" + kTool + "_old1")).empty(),
              false);
    // The shell command of the tree writes this file, so its presence shows that the command ran
    // this time.
    EXPECT_TRUE(fs::exists(dir_ / "out/packed-level1.txt"));
}

// The plan's lines, as a reader of the dry run sees them.
TEST_F(Plan, LinesSayWhatEachStepWouldDo) {
    testing_support::RunningProgram running(dir_ / ("app/bin/" + kTool));
    if (!running.file_is_busy())
        GTEST_SKIP() << "the system lets a running program be written";
    TaskPtr root = exec_tests::make_update_tree(dir_);
    exec::PlanPlatform system(platform::native_platform());
    RunHarness planned(system);
    planned.ask = [](const std::string&) { return true; };
    planned.run_tree(*root);
    struct Lines : exec::LineSink {
        void line(const std::string& text) override { all.push_back(text); }
        std::vector<std::string> all;
    } lines;
    // The harness has kept the events of the finished run; they are replayed here in order, and
    // PlanLines turns them into text and counts commands and questions on the way.
    exec::PlanLines plan(lines);
    for (const Event& event : planned.events())
        plan.on_event(event);

    std::string bin = dir_ / "app/bin";
    std::string release = dir_ / "release/bin";
    std::string sep(1, platform::kSeparator);
    // The plan names the running program as the log does.
    std::string holder = testing_support::running_holder_line(kTool, running.pid());
    // The log's holder line is turned into the plan's wording: "Warning :in use by X" becomes ",
    // held by X". A line without that prefix means that the holder could not be told, and the plan
    // is then expected to say so.
    const std::string by = "Warning :in use by ";
    std::string held =
        holder.rfind(by, 0) == 0 ? ", held by " + holder.substr(by.size()) : ", holder unknown";
    // These are the first lines in their exact order. The folders carry the spelling given to the
    // tasks, and only the file names are joined with the platform's separator.
    std::vector<std::string> expected = {
        "ask \"Go on?\" (answered Yes in the plan)",
        "copy in-use " + release + sep + kTool + " -> " + bin + sep + kTool + " (backup: " + bin +
            sep + "backup" + sep + kTool + "_old1)" + held,
        "copy replace-read-only " + release + sep + "readme.txt -> " + bin + sep + "readme.txt",
        "copy replace " + release + sep + "plain.txt -> " + bin + sep + "plain.txt",
        "copy missing-source " + release + sep + "missing.txt -> " + bin + sep +
            "missing.txt: " + release + sep + "missing.txt not found",
        "mkdir " + dir_ / "app/data",
    };
    // Guards the iterator arithmetic below. The 6 there is the number of expected lines and has to
    // change with the list.
    ASSERT_GE(lines.all.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.all.begin(), lines.all.begin() + 6), expected);
    // The remaining lines are looked up anywhere in the output, so their position is not checked.
    auto has = [&](const std::string& line) {
        return std::find(lines.all.begin(), lines.all.end(), line) != lines.all.end();
    };
    EXPECT_TRUE(has("copy failed " + release + sep + "plain.txt -> " + dir_ / "app/file" + sep +
                    "plain.txt: " + dir_ / "app/file" + " is not a folder"));
    EXPECT_TRUE(has("shell echo level1> packed-level1.txt (in " + dir_ / "out" + ")"));
    EXPECT_TRUE(has("run " + std::string(DRAVEL_HELPER) +
                    " argv: [\"dravel-helper\", \"two words\", \"--x\"] (in " + bin + ")"));
    // The two commands are the shell line and the helper program; the one question is "Go on?".
    EXPECT_EQ(plan.commands(), 2u);
    EXPECT_EQ(plan.questions(), 1u);
}

// The plan shows the words a program gets, its own name first: parameters that leave the name
// out show their first argument in its place.
TEST_F(Plan, ARunLineShowsTheProgramsArgumentList) {
    // The last case goes through quoting twice: the parameters hold tool "a \"b\"", which splits
    // into the words tool and a "b", and the line escapes the inner quotes again. Empty parameters
    // leave the program's path as the only word.
    struct Case {
        const char* params;
        const char* line;
    } cases[] = {
        {"--version", "run app/bin/tool argv: [\"--version\"] (in .)"},
        {"tool --version", "run app/bin/tool argv: [\"tool\", \"--version\"] (in .)"},
        {"", "run app/bin/tool argv: [\"app/bin/tool\"] (in .)"},
        {"tool \"a \\\"b\\\"\"", "run app/bin/tool argv: [\"tool\", \"a \\\"b\\\"\"] (in .)"},
    };
    for (const Case& c : cases) {
        exec_tests::OwnedTask<CTaskExecute> task(TaskKind::execute, "start");
        task->app_name = "app/bin/tool";
        task->params = c.params;
        exec::PlanPlatform system(platform::native_platform());
        RunHarness planned(system);
        planned.run(*task);
        struct Lines : exec::LineSink {
            void line(const std::string& text) override { all.push_back(text); }
            std::vector<std::string> all;
        } lines;
        exec::PlanLines plan(lines);
        for (const Event& event : planned.events())
            plan.on_event(event);
        // (A "fail" line follows: there is no such program.)
        ASSERT_FALSE(lines.all.empty()) << c.params;
        EXPECT_EQ(lines.all.front(), c.line) << c.params;
    }
}

// Files left alone are told once each: a file of the list by its own line, the files of a folder
// entry among the folder's.
TEST_F(Plan, FilesLeftAloneAreToldOnceEach) {
    std::string sep(1, platform::kSeparator);
    for (const char* name :
         {"new/one.txt", "new/data/same.txt", "app/one.txt", "app/data/same.txt"}) {
        put_file(dir_ / name, "same");
        // Size and time must both match for a file to count as unchanged. The loop starts with
        // new/one.txt, whose time the others take, so that file has to stay first in the list.
        fs::last_write_time(dir_ / name, fs::last_write_time(dir_ / "new/one.txt"));
    }
    // This file has no counterpart under app, so the folder entry yields one new file beside the
    // unchanged one.
    put_file(dir_ / "new/data/other.txt", "other");
    TaskPtr root = create_task(TaskKind::root);
    auto& copy = exec_tests::add_task<CTaskCopyFiles>(*root, TaskKind::copy_files, "copy");
    copy.target_folder = dir_ / "app";
    copy.files = {dir_ / "new/one.txt", dir_ / "new/data"};
    exec::PlanPlatform system(platform::native_platform());
    RunHarness planned(system);
    planned.engine().set_skip_unchanged(SkipUnchanged::size_and_time);
    planned.run_tree(*root);
    struct Lines : exec::LineSink {
        void line(const std::string& text) override { all.push_back(text); }
        std::vector<std::string> all;
    } lines;
    exec::PlanLines plan(lines);
    for (const Event& event : planned.events())
        plan.on_event(event);
    // The first line belongs to the file named in the list. The folder's files follow in the file
    // system's order, so they are sorted before the comparison; "copy new" sorts before "copy
    // unchanged".
    std::vector<std::string> folder_lines(lines.all.begin() + 1, lines.all.end());
    std::sort(folder_lines.begin(), folder_lines.end());
    // One line each for one.txt, same.txt and other.txt; a file told twice would raise the count.
    ASSERT_EQ(lines.all.size(), 3u);
    EXPECT_EQ(lines.all[0],
              "copy unchanged " + dir_ / "new/one.txt" + " -> " + dir_ / "app" + sep + "one.txt");
    EXPECT_EQ(folder_lines, (std::vector<std::string>{
                                "copy new " + dir_ / "new/data" + sep + "other.txt -> " +
                                    dir_ / "app" + sep + "data" + sep + "other.txt",
                                "copy unchanged " + dir_ / "new/data" + sep + "same.txt -> " +
                                    dir_ / "app" + sep + "data" + sep + "same.txt"}));
}

// Each later step sees what the earlier ones would have done.
TEST_F(Plan, LaterStepsSeeTheEarlierOnes) {
    put_file(dir_ / "src/a.txt", "a");
    std::vector<std::string> before = testing_support::tree_listing(dir_.path(), true);
    exec::PlanPlatform plan(platform::native_platform());
    // The native platform is asked beside the plan to show what the disk still holds.
    platform::Platform& real = platform::native_platform();
    std::string made = dir_ / "made";
    ASSERT_TRUE(plan.create_folder(made));
    EXPECT_EQ(plan.probe(made).kind, platform::PathKind::folder);
    EXPECT_FALSE(fs::exists(made));
    // The second creation fails on the plan's own record, as the disk has no such folder.
    EXPECT_FALSE(plan.create_folder(made));
    EXPECT_EQ(plan.condition(plan.last_error()), platform::Condition::already_exists);

    platform::CopyOutcome outcome;
    ASSERT_TRUE(plan.copy_file(dir_ / "src/a.txt", made + "/a.txt", &outcome));
    EXPECT_TRUE(outcome.created);
    EXPECT_EQ(outcome.bytes, 1u);
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(plan.list_folder(made, entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a.txt");
    std::string bytes;
    // The copy exists only in the plan, yet reading it gives the content of its source.
    ASSERT_TRUE(plan.read_file(made + "/a.txt", bytes));
    EXPECT_EQ(bytes, "a");

    // A file moved aside is gone from its name and there under the new one.
    ASSERT_TRUE(plan.rename(dir_ / "src/a.txt", dir_ / "src/b.txt"));
    EXPECT_EQ(plan.probe(dir_ / "src/a.txt").kind, platform::PathKind::missing);
    EXPECT_EQ(plan.probe(dir_ / "src/b.txt").size, 1u);
    EXPECT_TRUE(real.probe(dir_ / "src/a.txt").kind == platform::PathKind::file);
    ASSERT_TRUE(plan.list_folder(dir_ / "src", entries));
    // The vector still held a.txt from the earlier listing, so one entry also shows that
    // list_folder replaces what it is given.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "b.txt");
    // The disk still has src/a.txt, but the plan has renamed it, so a copy from the old name must
    // fail as it would in a real run.
    EXPECT_FALSE(plan.copy_file(dir_ / "src/a.txt", made + "/c.txt"));
    EXPECT_EQ(plan.condition(plan.last_error()), platform::Condition::not_found);

    // Into a folder that neither the disk nor the plan has.
    EXPECT_FALSE(plan.copy_file(dir_ / "src/b.txt", dir_ / "none/c.txt"));
    // Removing and making read-only are only recorded.
    ASSERT_TRUE(plan.remove_file(made + "/a.txt"));
    // The folder is empty by now: the copy to c.txt failed and a.txt was just removed.
    EXPECT_TRUE(plan.remove_folder(made));
    EXPECT_EQ(plan.probe(made).kind, platform::PathKind::missing);
    ASSERT_TRUE(plan.make_read_only(dir_ / "src/b.txt"));
    EXPECT_TRUE(plan.probe(dir_ / "src/b.txt").read_only);
    // On the disk the file planned as b.txt is still a.txt, so that is the name to check for an
    // untouched attribute.
    EXPECT_FALSE(real.probe(dir_ / "src/a.txt").read_only);
    // Programs are looked for, not started.
    int code = -1;
    // The code starts at -1, so the 0 below shows that the plan set it.
    EXPECT_TRUE(plan.spawn_wait(DRAVEL_HELPER, "dravel-helper", code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(plan.spawn_wait(dir_ / "none", "none", code));
    // A shell that ran this would report 7; the plan reports success without running it.
    EXPECT_EQ(plan.run_system("exit 7"), 0);
    // Nothing is ever saved.
    std::string temp;
    EXPECT_EQ(plan.create_temp_file(dir_ / "x.ini", temp), platform::kNoHandle);
    EXPECT_EQ(testing_support::tree_listing(dir_.path(), true), before);
}

TEST_F(Plan, PathsAreTheSameWhateverTheirSpelling) {
    exec::PlanPlatform plan(platform::native_platform());
    std::string sep(1, platform::kSeparator);
    ASSERT_TRUE(plan.create_folder(dir_ / "made"));
    // The spellings add a "." step with a trailing separator, then a doubled separator with a step
    // into out and back. All must lead to the one recorded folder.
    for (const std::string& spelling :
         {dir_ / "made", dir_.path() + sep + "." + sep + "made" + sep,
          dir_.path() + sep + sep + "out" + sep + ".." + sep + "made"}) {
        EXPECT_EQ(plan.probe(spelling).kind, platform::PathKind::folder) << spelling;
    }
    // The folder exists only in the plan, so the process could not enter it. The plan has to keep
    // a current folder of its own and resolve the relative "inner" against it, which gives
    // made/inner.
    ASSERT_TRUE(plan.set_current_folder(dir_ / "made"));
    EXPECT_TRUE(plan.create_folder("inner"));
    EXPECT_EQ(plan.probe(dir_ / "made/inner").kind, platform::PathKind::folder);
    EXPECT_FALSE(fs::exists(dir_ / "made"));
}

}  // namespace

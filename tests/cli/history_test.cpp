// dravel-run's dry run, manifests, list of runs, undo and pruning, as the real binary.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/json_lines.h"
#include "support/program_run.h"
#include "support/test_support.h"
#include "support/tree_listing.h"

#ifndef _WIN32
// Runs the real dravel-run program against small trees in a temporary folder and checks what it
// prints, its exit status and the files it leaves. A fixture builds a release folder, an app
// folder to be updated and a runs folder of its own; each test then writes a task file and starts
// the program one or more times. State passes between those runs only through the disk: manifests
// and the folders of kept files beside them. So the order of runs matters within a test, and the
// app tree is listed before and after to compare.
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::tree_listing;
using testing_support::write_file;

// Builds one ini section of a task file. The extra keys come without a final newline: one is added
// here, and a second leaves the empty line between sections. Task is put in quotes as it stands,
// so it must hold no quote itself.
std::string section(const std::string& name, const std::string& type, const std::string& task,
                    std::uint32_t priority, const std::string& extra) {
    return "[" + name + "]\ntype = " + type + "\ntask_name = \"" + task +
           "\"\nenabled = true\npriority = " + std::to_string(priority) + "\n" + extra + "\n";
}

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Splits at newlines without making an empty last line: "a\n\nb\n" gives "a", "" and "b", and an
// empty text gives no lines. Tests rely on this when they count runs by lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        // After a last line with no newline this goes one past the size, which still ends the
        // loop: for "ab", end is 2 and at becomes 3.
        at = end + 1;
    }
    return lines;
}

class History : public ::testing::Test {
protected:
    // Points the program's state at the temporary folder, then lays out both trees. The runs
    // folder is only named here, not made, so that tests can tell from its absence that a run
    // wrote no manifest there.
    void SetUp() override {
        // The runs folder of the test's own.
#ifdef _WIN32
        env_.set("LOCALAPPDATA", dir_ / "state");
        runs_ = dir_ / "state/Dravel/runs";
#else
        env_.set("XDG_STATE_HOME", dir_ / "state");
        runs_ = dir_ / "state/dravel/runs";
#endif
        fs::create_directories(dir_ / "release/data/maps");
        write_file(dir_ / "release/readme.txt", "readme, version 2");
        write_file(dir_ / "release/tool", "tool, version 2");
        write_file(dir_ / "release/data/maps/one.map", "map one");
        fs::create_directories(dir_ / "app");
        write_file(dir_ / "app/readme.txt", "readme, version 1");
        // Read-only, so that the update has to replace a file it could not simply open for
        // writing; the dry run reports it as replace-read-only.
        testing_support::set_read_only(dir_ / "app/readme.txt");
    }

    Result run(const std::vector<std::string>& args) {
        // Both files are reused by the next run, so their text is read into the result at once.
        // They lie outside app/, where the tree comparisons do not see them, and their leading dot
        // lets the dry run test filter them out.
        std::string out = dir_ / ".stdout", err = dir_ / ".stderr";
        Result result;
        testing_support::ProgramResult ran =
            testing_support::run_program(DRAVEL_RUN, args, out, err);
        // A program that did not start is recorded as a failure, but the test goes on with
        // whatever code was returned.
        EXPECT_TRUE(ran.started);
        result.code = ran.code;
        result.out = read_file(out);
        result.err = read_file(err);
        return result;
    }

    /// An update of app/: a readme (read-only there), a new tool, a data folder; a command.
    std::string update(const std::string& more = {}, std::uint32_t tasks = 3) {
        // The third file, release/missing.txt, is never made, so one step fails and a run of this
        // update ends with 3 rather than 0. The other steps still do their work. Sections passed
        // in more follow main.0002, so they begin at main.0003 and tasks must be raised to match.
        std::string text =
            section("main", "root", "release", 0, "sub_task_count = " + std::to_string(tasks)) +
            section("main.0000", "copy_files", "files", 0,
                    "target_folder = \"" + dir_ / "app" + "\"\nfile_count = 3\nfile0 = " +
                        dir_ / "release/readme.txt" + "\nfile1 = " + dir_ / "release/tool" +
                        "\nfile2 = " + dir_ / "release/missing.txt") +
            section("main.0001", "copy_folder", "data", 1,
                    "source_folder = \"" + dir_ / "release/data" + "\"\ntarget_folder = \"" +
                        dir_ / "app/data" + "\"") +
            section("main.0002", "batch_execute", "note", 2,
                    "params = \"echo done> " + dir_ / "note.txt" +
                        "\"\nworking_folder = \"\"\nfile_count = 0") +
            more;
        // The same path at each call, and its name shows up in the list of runs, which the tests
        // look for.
        std::string path = dir_ / "update.ini";
        write_file(path, text);
        return path;
    }

    /// The manifests of the runs folder, by name.
    std::vector<std::string> manifests() {
        std::vector<std::string> names;
        for (const std::string& name : testing_support::files_below(runs_)) {
            // Names with a slash are files inside a .keep folder; what lies directly in the runs
            // folder is taken as a manifest. Callers treat the first name as the oldest run and
            // the last as the newest, since the names begin with the time.
            if (name.find('/') == std::string::npos)
                names.push_back(name);
        }
        return names;
    }

    // Set for the whole test, so that all its runs find the same runs folder and none touches the
    // user's own.
    testing_support::ScopedEnv env_;
    TempDir dir_;
    std::string runs_;
};

TEST_F(History, ADryRunChangesNothingAndTellsWhatWouldFail) {
    std::string tasks = update();
    // Listed after the task file is written, so that file is in both listings and does not count
    // as a change.
    std::vector<std::string> before = tree_listing(dir_.path(), true);
    Result plan = run({"--dry-run", tasks});
    // A plan with a step that would fail exits with 3, the status the real run of this update
    // gives.
    EXPECT_EQ(plan.code, 3) << plan.err;
    std::vector<std::string> after = tree_listing(dir_.path(), true);
    // Its own output files are the only new entries.
    after.erase(std::remove_if(after.begin(), after.end(),
                               [](const std::string& line) { return line[0] == '.'; }),
                after.end());
    EXPECT_EQ(after, before) << testing_support::listing_difference(before, after);
    std::string sep(1, fs::path::preferred_separator);
    std::string app = dir_ / "app";
    // The whole plan in task order: three lines for the files, two folders, the file in them, then
    // the command. Only the plan goes to standard output; progress and the summary are looked for
    // in standard error. The separator is added by hand where the program joins a name to a
    // folder, as it differs between platforms.
    EXPECT_EQ(lines_of(plan.out),
              (std::vector<std::string>{
                  "copy replace-read-only " + dir_ / "release/readme.txt" + " -> " + app + sep +
                      "readme.txt",
                  "copy new " + dir_ / "release/tool" + " -> " + app + sep + "tool",
                  "copy missing-source " + dir_ / "release/missing.txt" + " -> " + app + sep +
                      "missing.txt: " + dir_ / "release/missing.txt" + " not found",
                  "mkdir " + dir_ / "app/data", "mkdir " + dir_ / "app/data" + sep + "maps",
                  "copy new " + dir_ / "release/data" + sep + "maps" + sep + "one.map -> " +
                      dir_ / "app/data" + sep + "maps" + sep + "one.map",
                  "shell echo done> " + dir_ / "note.txt" + " (in .)"}))
        << plan.out;
    EXPECT_NE(plan.err.find("Loading release ..."), std::string::npos) << plan.err;
    EXPECT_NE(plan.err.find("1 step would fail"), std::string::npos) << plan.err;
    EXPECT_NE(plan.err.find("nothing was changed and nothing was started"), std::string::npos);
    // A plan leaves no manifest, so there is nothing an undo could later mistake for a run.
    EXPECT_FALSE(fs::exists(runs_));
}

TEST_F(History, ADryRunWithNoProblemExitsZeroAndReportsAsAPlan) {
    std::string tasks = dir_ / "ok.ini";
    // Every source exists here, so the plan has no failing step. The question has the lower
    // priority number and so comes first in the plan.
    write_file(tasks, section("main", "root", "release", 0, "sub_task_count = 2") +
                          section("main.0000", "notification", "ask", 0, "text = \"Go on?\"") +
                          section("main.0001", "copy_files", "files", 1,
                                  "target_folder = \"" + dir_ / "app" +
                                      "\"\nfile_count = 1\nfile0 = " + dir_ / "release/tool"));
    Result plan = run({"--dry-run", "--report=" + dir_ / "plan.jsonl", tasks});
    EXPECT_EQ(plan.code, 0) << plan.err;
    EXPECT_EQ(lines_of(plan.out)[0], "ask \"Go on?\" (answered Yes in the plan)");
    EXPECT_FALSE(fs::exists(dir_ / "app/tool"));
    auto report = testing_support::parse_json_lines(read_file(dir_ / "plan.jsonl"));
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report[0]["dry_run"], "true");
    // Without this flag the loop would pass just as well on a report that has no copy_finished
    // event.
    bool finished = false;
    for (auto& object : report) {
        if (object["event"] == "copy_finished") {
            EXPECT_EQ(object["result"], "new");
            finished = true;
        }
        if (object["event"] == "question_answered") {
            EXPECT_EQ(object["assumed"], "true");
        }
    }
    EXPECT_TRUE(finished);
    // --no is the plan's answer too: the run would end at the question.
    Result no = run({"--dry-run", "--no", tasks});
    // The No ends the plan with 1, and the copy after the question is not listed at all: one line
    // is the whole output.
    EXPECT_EQ(no.code, 1);
    EXPECT_EQ(lines_of(no.out),
              (std::vector<std::string>{"ask \"Go on?\" (answered No: the run ends here)"}));
}

TEST_F(History, ARunIsListedAndUndoneAndItsUndoIsKnown) {
    std::string tasks = update();
    // Only app/ is compared. The command writes note.txt beside it, which the undo does not take
    // back, so a listing of the whole folder would differ.
    std::vector<std::string> before = tree_listing(dir_ / "app");
    Result ran = run({"--workdir=" + dir_.path(), tasks});
    EXPECT_EQ(ran.code, 3) << ran.err;  // the missing file
    ASSERT_EQ(manifests().size(), 1u);
    Result list = run({"--list-runs"});
    EXPECT_EQ(list.code, 0) << list.err;
    std::vector<std::string> runs = lines_of(list.out);
    ASSERT_EQ(runs.size(), 1u);
    // The three files are readme.txt, tool and one.map; the two folders are app/data and
    // app/data/maps. The missing file is not counted but makes the state failed_steps.
    EXPECT_NE(runs[0].find("  failed_steps  3 files written, 2 folders made, 1 command  " +
                           dir_ / "update.ini  "),
              std::string::npos)
        << runs[0];

    Result undone = run({"--undo=last"});
    EXPECT_EQ(undone.code, 0) << undone.out << undone.err;
    std::vector<std::string> after = tree_listing(dir_ / "app");
    EXPECT_EQ(after, before) << testing_support::listing_difference(before, after);
    EXPECT_NE(undone.out.find("[undo]:Not undone: echo done> " + dir_ / "note.txt" +
                              " (it ended with exit code 0)"),
              std::string::npos)
        << undone.out;
    EXPECT_EQ(lines_of(undone.out).back(), "Done");
    list = run({"--list-runs"});
    runs = lines_of(list.out);
    // An undo writes a manifest too and is listed as a run of its own, newest first: the undo is
    // at 0 and the run it took back at 1.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[0].find("  done  "), std::string::npos) << runs[0];  // the undo, newest
    EXPECT_NE(runs[0].find("undo of "), std::string::npos) << runs[0];
    EXPECT_NE(runs[1].find("failed_steps, undone"), std::string::npos) << runs[1];
    // Once undone, the run is not undone again.
    Result again = run({"--undo=last"});
    // Asking again is no error: the program says so, exits with 0 and leaves the tree as the first
    // undo left it.
    EXPECT_EQ(again.code, 0);
    EXPECT_NE(again.err.find("was undone already"), std::string::npos) << again.err;
    EXPECT_EQ(tree_listing(dir_ / "app"), before);
}

// The report names the manifest of its run, which is what an undo of that run is given; the
// report of the undo names the undo's own. A dry run writes none and names none.
TEST_F(History, TheReportNamesTheManifest) {
    std::string tasks = update();
    // Looks only at the first event of the report. An absent field gives an empty string, which is
    // what a dry run must yield, so an empty report is made a failure of its own and cannot pass
    // for that.
    auto manifest_of = [](const std::string& report) {
        std::vector<testing_support::JsonObject> events =
            testing_support::parse_json_lines(read_file(report));
        if (events.empty()) {
            ADD_FAILURE() << "no report in " << report;
            return std::string();
        }
        auto found = events.front().find("manifest");
        return found == events.front().end() ? std::string() : found->second;
    };
    run({"--dry-run", "--report=" + dir_ / "plan.jsonl", tasks});
    EXPECT_EQ(manifest_of(dir_ / "plan.jsonl"), "");
    run({"--report=" + dir_ / "run.jsonl", tasks});
    // One manifest after two runs: the dry run before added none.
    ASSERT_EQ(manifests().size(), 1u);
    std::string manifest = manifest_of(dir_ / "run.jsonl");
    ASSERT_FALSE(manifest.empty());
    // Compares the files, not their spelling, since the path here is joined with a plain slash and
    // the program may write it otherwise.
    EXPECT_TRUE(fs::equivalent(manifest, runs_ + "/" + manifests()[0])) << manifest;
    Result undone = run({"--undo=" + manifest, "--report=" + dir_ / "undo.jsonl"});
    EXPECT_EQ(undone.code, 0) << undone.err;
    std::string undo_manifest = manifest_of(dir_ / "undo.jsonl");
    EXPECT_NE(undo_manifest, manifest);
    EXPECT_TRUE(fs::exists(undo_manifest)) << undo_manifest;
}

TEST_F(History, ManifestsThatCannotBeUsedAreErrors) {
    std::string tasks = update();
    write_file(dir_ / "taken.jsonl", "something");
    Result taken = run({"--manifest=" + dir_ / "taken.jsonl", tasks});
    // A manifest path that is taken stops the run before its first step, and the file there keeps
    // its content.
    EXPECT_EQ(taken.code, 2);
    EXPECT_NE(taken.err.find("is there already"), std::string::npos) << taken.err;
    EXPECT_EQ(read_file(dir_ / "taken.jsonl"), "something");
    EXPECT_FALSE(fs::exists(dir_ / "app/tool"));  // the run did not begin
    Result missing = run({"--undo=" + dir_ / "none.jsonl"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("cannot read the manifest"), std::string::npos) << missing.err;
    Result other = run({"--undo=" + dir_ / "taken.jsonl"});
    EXPECT_EQ(other.code, 2);
    EXPECT_NE(other.err.find("is no manifest of a run"), std::string::npos) << other.err;
    write_file(dir_ / "broken.jsonl", "{\"v\":1,\"record\":\"run\"}\nbroken\n");
    Result broken = run({"--undo=" + dir_ / "broken.jsonl"});
    EXPECT_EQ(broken.code, 2);
    EXPECT_NE(broken.err.find("line 2: not a manifest record"), std::string::npos) << broken.err;
    Result nothing = run({"--undo=last"});
    // The refused run above wrote no manifest in the runs folder, so "last" has nothing to point
    // to, and that is an error, not a quiet success.
    EXPECT_EQ(nothing.code, 2);
    EXPECT_NE(nothing.err.find("there is no run to undo"), std::string::npos) << nothing.err;
}

TEST_F(History, AManifestElsewhereAndThePruneOfOldRuns) {
    std::string tasks = update();
    Result ran = run({"--manifest=" + dir_ / "mine.jsonl", tasks});
    EXPECT_EQ(ran.code, 3);
    EXPECT_TRUE(fs::exists(dir_ / "mine.jsonl"));
    // The keep folder takes the manifest's name with .keep in place of .jsonl and lies beside it,
    // wherever the manifest is put.
    EXPECT_TRUE(fs::exists(dir_ / "mine.keep"));  // the old readme is kept there
    EXPECT_FALSE(fs::exists(runs_));
    // These runs copy files that app/ already holds from the run above; they still replace them,
    // so each has something to keep.
    for (int i = 0; i < 3; ++i) {
        ran = run({tasks});
        EXPECT_EQ(ran.code, 3) << ran.err;
    }
    std::vector<std::string> all = manifests();
    ASSERT_EQ(all.size(), 3u);
    Result pruned = run({"--prune-runs=1"});
    EXPECT_EQ(pruned.code, 0) << pruned.err;
    // The newest manifest stays, with what it keeps; the others are gone with theirs.
    std::string newest = *std::max_element(all.begin(), all.end());
    // The 6 characters cut off are ".jsonl": "x.jsonl" becomes "x.keep".
    std::string kept = newest.substr(0, newest.size() - 6) + ".keep";
    EXPECT_EQ(manifests(), (std::vector<std::string>{newest}));
    for (const std::string& name : testing_support::files_below(runs_))
        EXPECT_TRUE(name == newest || name.rfind(kept + "/", 0) == 0) << name;
    // The loop above would also pass if the prune had taken the newest run's kept files, so their
    // presence is checked apart.
    EXPECT_FALSE(testing_support::files_below(runs_ + "/" + kept).empty());
    EXPECT_NE(pruned.err.find("removed the run"), std::string::npos) << pruned.err;
}

// A newest manifest that cannot be read is named, never passed over for an older run.
TEST_F(History, ACorruptNewestManifestIsRefusedByName) {
    std::string tasks = update();
    std::vector<std::string> before = tree_listing(dir_ / "app");
    EXPECT_EQ(run({tasks}).code, 3);
    std::vector<std::string> after_run = tree_listing(dir_ / "app");
    // The year 2999 makes this name sort after that of the real run, so it counts as the newest.
    // The platform's separators are needed because the path is searched for in the message as it
    // stands.
    std::string corrupt =
        fs::path(runs_ + "/29991231-235959-999-update.jsonl").make_preferred().string();
    write_file(corrupt, "{\"v\":1,\"seq\":1,\"record\":\"run\"}\nnot a record\n{}\n");
    Result refused = run({"--undo=last"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_NE(refused.err.find(corrupt + ", line 2"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--undo=MANIFEST"), std::string::npos) << refused.err;
    EXPECT_EQ(tree_listing(dir_ / "app"), after_run);
    // With the unreadable manifest gone, "last" means the real run again, and its undo works as if
    // nothing had come between.
    fs::remove(corrupt);
    EXPECT_EQ(run({"--undo=last"}).code, 0);
    EXPECT_EQ(tree_listing(dir_ / "app"), before);
}

// After a redo (the undo of an undo) the run's changes are in effect again: --undo=last takes
// them back, and --list-runs shows the chain.
TEST_F(History, TheUndoOfARedoTakesTheRunBackAgain) {
    std::string tasks = update();
    std::vector<std::string> before = tree_listing(dir_ / "app");
    EXPECT_EQ(run({tasks}).code, 3);
    std::vector<std::string> updated = tree_listing(dir_ / "app");
    EXPECT_EQ(run({"--undo=last"}).code, 0);
    std::vector<std::string> undos = manifests();
    std::string undo;
    for (const std::string& name : undos) {
        // The manifest of an undo has "-undo-" in its name, which tells it from that of the run.
        if (name.find("-undo-") != std::string::npos)
            undo = runs_ + "/" + name;
    }
    ASSERT_FALSE(undo.empty());
    Result redo = run({"--undo=" + undo});
    EXPECT_EQ(redo.code, 0) << redo.err;
    EXPECT_EQ(tree_listing(dir_ / "app"), updated);
    Result again = run({"--undo=last"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(tree_listing(dir_ / "app"), before);
    Result list = run({"--list-runs"});
    std::vector<std::string> runs = lines_of(list.out);
    // Run, undo, redo and the undo of the redo make four. Newest first, the redo is at 1, and it
    // is marked undone because the last undo took it back.
    ASSERT_EQ(runs.size(), 4u) << list.out;
    EXPECT_NE(runs[1].find("redo (undo of " + undo + ")"), std::string::npos) << runs[1];
    EXPECT_NE(runs[1].find(", undone"), std::string::npos) << runs[1];
}

// A prune cut off between marking a run and removing what it kept: the run no longer counts,
// and the next prune finishes it.
TEST_F(History, APruneCutOffIsFinishedByTheNext) {
    std::string tasks = update();
    EXPECT_EQ(run({tasks}).code, 3);
    EXPECT_EQ(run({tasks}).code, 3);
    std::vector<std::string> all = manifests();
    ASSERT_EQ(all.size(), 2u);
    std::string oldest = *std::min_element(all.begin(), all.end());
    std::string stem = runs_ + "/" + oldest.substr(0, oldest.size() - 6);
    // If the run had kept nothing, the checks at the end would pass without a prune.
    ASSERT_TRUE(fs::exists(stem + ".keep"));
    // Where a killed prune stops: marked, its keep folder not yet gone.
    fs::rename(runs_ + "/" + oldest, stem + ".pruning");
    Result list = run({"--list-runs"});
    // The marked run has no .jsonl file any more, so only the other of the two is listed.
    EXPECT_EQ(lines_of(list.out).size(), 1u) << list.out;
    // With 5 to keep and one run left, no run is too old. What goes is only the remainder of the
    // prune that was cut off.
    Result pruned = run({"--prune-runs=5"});
    EXPECT_EQ(pruned.code, 0) << pruned.err;
    EXPECT_FALSE(fs::exists(stem + ".keep"));
    EXPECT_FALSE(fs::exists(stem + ".pruning"));
}

// Only the newest runs keep the files they replaced; an older run's copies go, and the prune
// says so, unless an undo of that run was cut off and still needs them.
TEST_F(History, OnlyTheNewestRunsKeepTheirCopiesUnlessACutOffUndoNeedsThem) {
    std::string tasks = update();
    // Uses the platform's separator, because the path must match the program's message letter for
    // letter.
    auto keep_of = [&](const std::string& manifest) {
        return runs_ + platform::kSeparator + manifest.substr(0, manifest.size() - 6) + ".keep";
    };
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(run({"--keep-copies=2", tasks}).code, 3);
    std::vector<std::string> two = manifests();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_TRUE(fs::exists(keep_of(two[0])));
    Result third = run({"--keep-copies=2", tasks});
    EXPECT_EQ(third.code, 3);
    std::vector<std::string> all = manifests();
    ASSERT_EQ(all.size(), 3u);  // every run is still listed
    // With a limit of 2, the third run pushes out the copies of the first. Its manifest stays, so
    // the run is still listed.
    EXPECT_FALSE(fs::exists(keep_of(all[0])));
    EXPECT_TRUE(fs::exists(keep_of(all[1])));
    EXPECT_TRUE(fs::exists(keep_of(all[2])));
    EXPECT_NE(third.err.find("dravel-run: removed " + keep_of(all[0]) +
                             ", the files an older run replaced: only the newest 2 runs keep "
                             "them for an undo"),
              std::string::npos)
        << third.err;

    // The undo of the second run is cut off (its end record is not there): the run's copies
    // stay, whatever its age, while those of the runs around it go.
    Result undo = run({"--undo=" + runs_ + "/" + all[1]});
    // Either status will do: the test needs only the manifest this undo leaves behind.
    EXPECT_TRUE(undo.code == 0 || undo.code == 3) << undo.err;
    std::vector<std::string> with_undo = manifests();
    ASSERT_EQ(with_undo.size(), 4u);
    std::string undo_path = runs_ + "/" + with_undo.back();
    ASSERT_NE(with_undo.back().find("undo-"), std::string::npos) << with_undo.back();
    std::string text = read_file(undo_path);
    ASSERT_EQ(text.back(), '\n');
    // Drops the last line, the end record. The search starts before the final newline: in "a\nb\n"
    // it begins at 2 and finds the newline at 1, and erasing from 2 leaves "a\n".
    text.erase(text.rfind('\n', text.size() - 2) + 1);
    write_file(undo_path, text);
    // This run is itself the newest and the only one within the limit of 1. The third run's copies
    // go, while the older second run's stay for its unfinished undo.
    Result later = run({"--keep-copies=1", tasks});
    EXPECT_EQ(later.code, 3) << later.err;
    EXPECT_TRUE(fs::exists(keep_of(all[1]))) << later.err;
    EXPECT_FALSE(fs::exists(keep_of(all[2]))) << later.err;

    // 0 keeps every run's copies.
    Result all_kept = run({"--keep-copies=0", tasks});
    EXPECT_EQ(all_kept.err.find("removed"), std::string::npos) << all_kept.err;
}

#ifndef _WIN32
// A run killed in the middle leaves a manifest from which the undo puts back what it did.
TEST_F(History, AKilledRunIsUndoneFromItsManifest) {
    // A fourth task that starts the helper program keeps the run alive after the copies are made,
    // so that the kill comes before its end. The count of tasks is raised to 4 to include it.
    std::string tasks = update(section("main.0003", "execute", "wait", 3,
                                       "app_name = \"" + std::string(DRAVEL_HELPER) +
                                           "\"\nparams = \"dravel-helper\"\nworking_folder = \"\""),
                               4);
    std::vector<std::string> before = tree_listing(dir_ / "app");
    std::string manifest = dir_ / "killed.jsonl";
    // The argument array points into these strings, so they must stay unchanged until the program
    // is started.
    std::vector<std::string> args = {DRAVEL_RUN, "--manifest=" + manifest, tasks};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Set before the start, because the child takes its environment from this process, and
    // restored right after it, so that the later runs in this test do not get it.
    testing_support::ScopedEnv helper{{"DRAVEL_HELPER_MODE", "stay"},
                                      {"DRAVEL_HELPER_SECONDS", "2"}};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, DRAVEL_RUN, &actions, nullptr, argv.data(), environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    helper.restore();
    // The copies are made while the program of the last task waits: then the run is killed.
    bool copied = false;
    // Waits up to 500 times 10 ms, about 5 seconds, and stops as soon as the manifest shows both
    // the last copied file and the command.
    for (int i = 0; i < 500 && !copied; ++i) {
        copied = fs::exists(manifest) &&
                 read_file(manifest).find("one.map\",\"size\"") != std::string::npos &&
                 read_file(manifest).find("\"record\":\"command\"") != std::string::npos;
        if (!copied)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The command record is the batch task's; the program of the last task is running now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(child, SIGKILL);
    // Waiting for the killed child makes sure it is gone before the manifest is read and the undo
    // starts.
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only after the kill, since a failure here leaves the test at once and would
    // otherwise leave the child running.
    ASSERT_TRUE(copied) << read_file(manifest);
    // No end record shows that the kill came in the middle; the changed tree on the next line
    // shows there is something to undo.
    EXPECT_EQ(read_file(manifest).find("\"record\":\"end\""), std::string::npos);
    EXPECT_NE(tree_listing(dir_ / "app"), before);

    Result undone = run({"--undo=" + manifest});
    EXPECT_EQ(undone.code, 0) << undone.out << undone.err;
    std::vector<std::string> after = tree_listing(dir_ / "app");
    EXPECT_EQ(after, before) << testing_support::listing_difference(before, after);
    Result list = run({"--list-runs"});
    EXPECT_NE(list.out.find("undo of " + manifest), std::string::npos) << list.out;
}
#endif

}  // namespace

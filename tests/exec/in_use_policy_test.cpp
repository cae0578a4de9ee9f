// What a copy does with a destination in use: its holders named after the system's text, then
// as the run's in-use policy says: backup (the default), wait, ask or fail. The system plays
// the destination in use and its holders, so every case is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exec/copy_routines.h"
#include "exec/in_use.h"
#include "exec/task_helpers.h"
#include "support/native_platform.h"
#include "support/run_harness.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using exec::InUseAnswer;
using exec::InUseMode;
using exec::InUsePolicy;
using platform::Holder;
using platform::HoldKind;
using testing_support::read_file;
using testing_support::RunHarness;
using testing_support::system_text;
using testing_support::TempDir;
using Lines = std::vector<std::string>;

// Makes the parent folders first, so tests can write "app/tool" into an empty test folder without
// preparing the tree.
void write_file(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(path).parent_path());
    testing_support::write_file(path, contents);
}

// The real system, but its next copies fail as in use and its write probes find the file in
// use as often as asked; its processes are those of `holders`, by file name.
class BusySystem : public testing_support::NativePlatform {
public:
    // Copies one after another keep the order of lines and events fixed. They also let the
    // counters below be plain integers without a lock.
    bool allows_parallel_copies() const override { return false; }

    // How many of the next copies fail, whatever their destination; each failure uses up one.
    int busy_copies = 0;
    /// Destinations (by file name) whose next copy fails as in use.
    std::set<std::string> busy_once;
    // How many of the next write probes find the file still in use. With 2, the third probe is the
    // first to reach the real file.
    int busy_probes = 0;
    std::map<std::string, std::vector<Holder>> holders;
    // Counts the calls of look_for_holders, by which the tests tell a fresh look at the processes
    // from a reused one.
    int looks = 0;

    bool copy_file(const std::string& source, const std::string& destination,
                   platform::CopyOutcome* outcome = nullptr,
                   const platform::StopToken* stop = nullptr) override {
        // The counter is tested first, and while it is above 0 the name is not erased, so an entry
        // of busy_once is kept for a later copy. erase returns 1 when the name was there, so
        // asking and using up the entry are one step.
        if (busy_copies > 0 || busy_once.erase(fs::path(destination).filename().string()) > 0) {
            // A failure that comes from busy_once arrives here with the counter at 0; max keeps it
            // from going to -1.
            busy_copies = std::max(0, busy_copies - 1);
            return fail(testing_support::kInUseCode);
        }
        return testing_support::NativePlatform::copy_file(source, destination, outcome, stop);
    }
    bool probe_write(const std::string& path) override {
        if (busy_probes > 0) {
            --busy_probes;
            return fail(testing_support::kInUseCode);
        }
        return testing_support::NativePlatform::probe_write(path);
    }
    // Each look gets its own copy of the table, like a snapshot of the processes: a change to
    // `holders` afterwards shows only in the next look.
    std::unique_ptr<platform::HolderLookup> look_for_holders() override {
        ++looks;
        return std::make_unique<Lookup>(holders);
    }

private:
    class Lookup : public platform::HolderLookup {
    public:
        explicit Lookup(std::map<std::string, std::vector<Holder>> holders)
            : holders_(std::move(holders)) {}
        std::vector<Holder> holders_of(const std::string& path) override {
            // Looks up the file name without its folder, so a test can name the holders of "tool"
            // before any full path is known. An unlisted file has an empty list of holders, which
            // is an answer and not an error.
            auto found = holders_.find(fs::path(path).filename().string());
            return found == holders_.end() ? std::vector<Holder>() : found->second;
        }

    private:
        std::map<std::string, std::vector<Holder>> holders_;
    };
};

// The user is fixed, because the expected lines, question and JSON in the tests spell out "ops".
Holder holder(const std::string& name, std::uint32_t pid, HoldKind how) {
    Holder h;
    h.name = name;
    h.pid = pid;
    h.user = "ops";
    h.how = how;
    return h;
}

class InUsePolicyTest : public ::testing::Test {
protected:
    // Each test starts with an old tool in place, a new one to copy, two holders and one copy that
    // will fail. Unless a test raises the count, the second attempt at copying succeeds.
    void SetUp() override {
        write_file(dir_ / "new/tool", "new tool");
        write_file(dir_ / "app/tool", "old tool");
        system_.holders["tool"] = {holder("tool", 4242, HoldKind::running),
                                   holder("viewer", 4300, HoldKind::open)};
        system_.busy_copies = 1;
    }

    bool copy() {
        return run_.routines().copy_file_with_backup(dir_ / "new/tool", dir_ / "app",
                                                     dir_ / "app/tool");
    }
    // Replaces the default policy of the run; tests that never call this see the default at work.
    // The seconds matter in wait mode alone.
    void set_policy(InUseMode mode, int seconds = 5) {
        InUsePolicy policy;
        policy.mode = mode;
        policy.wait_seconds = seconds;
        // Plays the operator: the question is kept for the checks and the next scripted answer is
        // taken from the front. A test must supply at least as many answers as there will be
        // questions, as front() on an empty vector is undefined.
        policy.ask = [this](const std::string& destination, const exec::HolderReport& holders) {
            asked_.push_back(exec::in_use_question(destination, holders));
            InUseAnswer answer = answers_.front();
            answers_.erase(answers_.begin());
            // Answering Stop is not enough by itself here; the callback also raises the run's stop
            // request, which the Ask test checks afterwards.
            if (answer == InUseAnswer::stop)
                run_.stop.request();
            return answer;
        };
        run_.set_in_use_policy(policy);
    }
    // The lines up to the holders', which every case begins with.
    Lines in_use_lines() const {
        // The failed copy has no "Done." after its "Copying...": the system's text follows as a
        // warning, then one line for each holder in the order in which the lookup gave them.
        return {"Copying...", "Warning :" + system_text(testing_support::kInUseCode),
                "Warning :in use by tool (pid 4242, user ops, running it)",
                "Warning :in use by viewer (pid 4300, user ops, holding it open)"};
    }
    // Moving the old file away and copying again are two steps, each closed by its own "Done.", so
    // "Copying..." appears a second time in the full log.
    Lines backup_lines() const {
        return {"Creating backup copy for " + dir_ / "app/tool", "Done.", "Copying...", "Done."};
    }
    static Lines joined(Lines a, const Lines& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    // Expects exactly one finished event since the log began, however many attempts the copy took.
    // With none it returns an empty event, so the test reports a failure and does not read past
    // the end of the list.
    exec::Event finished() const {
        std::vector<exec::Event> events = run_.events_of(exec::EventType::copy_finished);
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? exec::Event() : events.back();
    }

    // Has to stay above run_, which is built from it: members are initialised in the order of
    // their declaration.
    BusySystem system_;
    RunHarness run_{system_};
    TempDir dir_;
    std::vector<InUseAnswer> answers_;
    std::vector<std::string> asked_;
};

TEST_F(InUsePolicyTest, TheDefaultNamesTheHoldersAndMovesTheFileToBackup) {
    ASSERT_TRUE(copy());
    EXPECT_EQ(run_.lines(), joined(in_use_lines(), backup_lines()));
    EXPECT_EQ(read_file(dir_ / "app/backup/tool_old0"), "old tool");
    exec::Event done = finished();
    // The copy succeeded, but the result records that the file was in use and had to be moved
    // away, which sets it apart from a plain replacement.
    EXPECT_EQ(done.result, exec::CopyResult::in_use);
    ASSERT_NE(done.holders, nullptr);
    EXPECT_EQ(done.holders->holders.size(), 2u);
    // The JSON holds a bare word for how the file is held, "running" or "open", where the log
    // lines have a phrase such as "running it".
    EXPECT_EQ(exec::holders_json(*done.holders),
              "[{\"name\":\"tool\",\"pid\":4242,\"user\":\"ops\",\"how\":\"running\"},"
              "{\"name\":\"viewer\",\"pid\":4300,\"user\":\"ops\",\"how\":\"open\"}]");
}

TEST_F(InUsePolicyTest, NobodyNamedIsSaidAndSoAreUnreadableUsers) {
    system_.holders.clear();
    ASSERT_TRUE(copy());
    // Index 2 is the first line after "Copying..." and the system's text, the place where the
    // holders would be named.
    EXPECT_EQ(run_.lines()[2], "Warning :in use, holder unknown");
    EXPECT_EQ(run_.lines()[3], "Creating backup copy for " + dir_ / "app/tool");
    exec::HolderReport unreadable;
    // An empty list may mean that nobody holds the file or that the holder could not be seen. This
    // flag adds a line that says so after "holder unknown".
    unreadable.others_unreadable = true;
    EXPECT_EQ(exec::holder_lines(unreadable),
              (Lines{"in use, holder unknown",
                     "processes of other users could not be read: one of them may hold it"}));
}

// The holders are still looked up and logged, and the finished event has them together with the
// system's error; just the move to backup and the second attempt are left out.
TEST_F(InUsePolicyTest, FailLeavesTheFileWhereItIs) {
    set_policy(InUseMode::fail);
    EXPECT_FALSE(copy());
    EXPECT_EQ(run_.lines(), in_use_lines());
    EXPECT_EQ(read_file(dir_ / "app/tool"), "old tool");
    EXPECT_FALSE(fs::exists(dir_ / "app/backup"));
    exec::Event failed = finished();
    EXPECT_EQ(failed.result, exec::CopyResult::failed);
    EXPECT_EQ(failed.error, system_text(testing_support::kInUseCode));
    EXPECT_NE(failed.holders, nullptr);
}

TEST_F(InUsePolicyTest, WaitCopiesInPlaceOnceTheFileIsFree) {
    set_policy(InUseMode::wait);
    // Two probes find the file in use and the third gets through, well within the 5 s. The single
    // failing copy was used up before the wait, so the copy after it succeeds.
    system_.busy_probes = 2;
    ASSERT_TRUE(copy());
    EXPECT_EQ(run_.lines(),
              joined(in_use_lines(), {"Waiting up to 5 s for " + dir_ / "app/tool" + " to be free",
                                      "Done.", "Copying...", "Done."}));
    EXPECT_EQ(read_file(dir_ / "app/tool"), "new tool");
    EXPECT_FALSE(fs::exists(dir_ / "app/backup"));
    // The file became free and was overwritten in place, so this counts as an ordinary replacement
    // and not as in_use.
    EXPECT_EQ(finished().result, exec::CopyResult::replaced);
}

TEST_F(InUsePolicyTest, WaitGivesUpAfterItsTimeAndMovesTheFileToBackup) {
    set_policy(InUseMode::wait, 1);
    // Far more probes than fit into one second, so it is the time limit that ends the wait and not
    // a free file.
    system_.busy_probes = 1000000;
    ASSERT_TRUE(copy());
    EXPECT_EQ(run_.lines(),
              joined(joined(in_use_lines(),
                            {"Waiting up to 1 s for " + dir_ / "app/tool" + " to be free",
                             "Warning :" + dir_ / "app/tool" + " is still in use after 1 s"}),
                     backup_lines()));
}

TEST_F(InUsePolicyTest, AStopWhileWaitingAbandonsTheCopy) {
    // The limit is far longer than the 200 ms until the stop, so a copy that returns early can
    // have done so only because of the stop.
    set_policy(InUseMode::wait, 60);
    system_.busy_probes = 1000000;
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        run_.stop.request();
    });
    // This must not be an ASSERT: leaving the test before join() would destroy a running
    // std::thread, which ends the whole program.
    EXPECT_FALSE(copy());
    stopper.join();
    // The waiting line is the last one, with neither "Done." nor a warning about the time after
    // it: a stop ends the copy without falling back to backup.
    EXPECT_EQ(run_.lines().back(), "Waiting up to 60 s for " + dir_ / "app/tool" + " to be free");
    EXPECT_EQ(read_file(dir_ / "app/tool"), "old tool");
    EXPECT_FALSE(fs::exists(dir_ / "app/backup"));
}

// The operator's three answers; Retry looks at the processes again before it asks again.
TEST_F(InUsePolicyTest, AskTakesRetryContinueAndStop) {
    set_policy(InUseMode::ask);
    // Two failing copies need two answers. The first copy fails and Retry is answered, the second
    // fails and Continue is answered, then the file is moved to backup and the third copy
    // succeeds.
    answers_ = {InUseAnswer::retry, InUseAnswer::backup};
    system_.busy_copies = 2;
    ASSERT_TRUE(copy());
    EXPECT_EQ(run_.lines(),
              joined(joined(joined(in_use_lines(), {"Answered Retry."}), in_use_lines()),
                     joined({"Answered Continue."}, backup_lines())));
    // One look before each question. Reusing the first would show the operator holders that may
    // have been closed since.
    EXPECT_EQ(system_.looks, 2);
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_EQ(asked_[0], dir_ / "app/tool" +
                             " is in use:\n"
                             "in use by tool (pid 4242, user ops, running it)\n"
                             "in use by viewer (pid 4300, user ops, holding it open)\n\n"
                             "Retry after closing them, Continue to move it to backup and copy "
                             "the new file, or Stop the run?");
    EXPECT_EQ(read_file(dir_ / "app/backup/tool_old0"), "old tool");

    // The second part goes on with the same files and run, so the log is emptied first to keep the
    // expected lines short.
    run_.clear();
    asked_.clear();
    answers_ = {InUseAnswer::retry};
    system_.busy_copies = 1;
    ASSERT_TRUE(copy());  // closed: the retry puts the file in place
    EXPECT_EQ(run_.lines(),
              joined(joined(in_use_lines(), {"Answered Retry."}), {"Copying...", "Done."}));
    // tool_old0 is left from the first part, so another move to backup would show as tool_old1.
    EXPECT_FALSE(fs::exists(dir_ / "app/backup/tool_old1"));

    run_.clear();
    answers_ = {InUseAnswer::stop};
    system_.busy_copies = 1;
    EXPECT_FALSE(copy());
    // After Stop nothing more is tried: no second "Copying..." and no backup.
    EXPECT_EQ(run_.lines(), joined(in_use_lines(), {"Answered Stop."}));
    EXPECT_TRUE(run_.stop.stop_requested());
    EXPECT_FALSE(fs::exists(dir_ / "app/backup/tool_old1"));
}

// One look at the processes serves all the files in use of a task; a file that it names nobody
// for is looked for once more, as its holder may have started since.
TEST_F(InUsePolicyTest, OneLookServesATaskUnlessItNamesNobody) {
    for (const std::string name : {"lib.so", "other"}) {
        write_file(dir_ / ("new/" + name), "new");
        write_file(dir_ / ("app/" + name), "old");
    }
    system_.holders["lib.so"] = {holder("tool", 4242, HoldKind::mapped)};
    // Switches off the count from SetUp, so that the failures depend on the file names alone and
    // each of the three files fails once.
    system_.busy_copies = 0;
    system_.busy_once = {"tool", "lib.so", "other"};
    exec_tests::OwnedTask<CTaskCopyFiles> task(TaskKind::copy_files);
    task->target_folder = dir_ / "app";
    task->files = {dir_ / "new/tool", dir_ / "new/lib.so", dir_ / "new/other"};
    // With a single job the files are handled in the order of the list, which the checks by index
    // below rely on.
    run_.copy_jobs = 1;
    EXPECT_TRUE(run_.run(*task));
    // The look made for tool also knows lib.so, so it serves both. It has nobody for other, which
    // causes the second look.
    EXPECT_EQ(system_.looks, 2);
    std::vector<exec::Event> named = run_.events_of(exec::EventType::holders_found);
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0].holders->holders.size(), 2u);
    EXPECT_EQ(exec::holder_text(named[1].holders->holders.at(0)),
              "tool (pid 4242, user ops, mapping it)");
    // The event is sent even when the second look names nobody, with an empty list of holders.
    EXPECT_TRUE(named[2].holders->holders.empty());
    // No policy was set, so the default moved each of the three files to backup, including the one
    // without a known holder.
    EXPECT_EQ(run_.events_of(exec::EventType::moved_to_backup).size(), 3u);
}

}  // namespace

// The locks of runs: which folders exclude each other, the holder's note, the wait.
#include "exec/run_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/task_builders.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Gives each test a temporary folder of its own, with the lock files below "locks" and the folders
// to be locked beside them, so that tests cannot get in each other's way. Two or more RunLock
// objects in one process stand for runs that go at the same time.
class RunLockTest : public ::testing::Test {
protected:
    std::string locks() const { return dir_ / "locks"; }
    std::string at(const std::string& relative) const { return dir_ / relative; }

    /// Takes the locks of a run writing `folder` without waiting.
    exec::RunLock::Result take(exec::RunLock& lock, const std::string& folder,
                               std::string& message) {
        // Each call names the folder again, so a lock taken twice, as in the overlap test, has the
        // same folder named twice and must still be taken.
        lock.add_folder(folder);
        // The false means no waiting: a folder in use comes back as busy at once, with no callback
        // to tell about the holder.
        return lock.take(exec::note_of_this_run("update.ini"), false, stop_, nullptr, message);
    }

    TempDir dir_;
    platform::StopToken stop_;
};

TEST_F(RunLockTest, FoldersThatOverlapExcludeEachOther) {
    fs::create_directories(at("srv/app/plugins"));
    fs::create_directories(at("srv/app2"));
    fs::create_directories(at("srv/releases/2.3"));
#ifndef _WIN32
    fs::create_directory_symlink(at("srv/releases/2.3"), at("srv/current"));
#endif
    struct Case {
        const char* first;
        const char* second;
        // True where one folder is the other or lies below it once links and dots are resolved.
        // "srv/current/x" becomes "srv/releases/2.3/x", which is below the second folder;
        // "srv/app2" only shares its first letters with "srv/app".
        bool excluded;
    } cases[] = {
        {"srv/app", "srv/app", true},
        {"srv/app", "srv/app/plugins", true},     // below it
        {"srv/app/plugins", "srv/app", true},     // above it
        {"srv/app", "srv/app/new/deeper", true},  // below it, not made yet
        {"srv/app", "srv/app2", false},           // a name that begins the same
        {"srv/app/plugins", "srv/app2", false},   // siblings' children
        {"srv/app", "srv/./app/../app", true},    // the same folder spelled otherwise
#ifndef _WIN32
        {"srv/current", "srv/releases/2.3", true},  // reached through a link
        {"srv/current/x", "srv/releases/2.3", true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " and " + c.second);
        exec::RunLock first(locks());
        exec::RunLock second(locks());
        std::string message;
        ASSERT_EQ(take(first, at(c.first), message), exec::RunLock::Result::taken) << message;
        exec::RunLock::Result result = take(second, at(c.second), message);
        EXPECT_EQ(result, c.excluded ? exec::RunLock::Result::busy : exec::RunLock::Result::taken);
        // Let go of, the folder is free for the other at once.
        first.release();
        // After a busy result this lock holds nothing, so the release also shows that letting go
        // of an untaken lock does no harm.
        second.release();
        EXPECT_EQ(take(second, at(c.second), message), exec::RunLock::Result::taken) << message;
    }
}

TEST_F(RunLockTest, AWaitingRunIsToldWhoHoldsTheFolderAndGoesOnOnceItIsFree) {
    fs::create_directories(at("app"));
    exec::RunLock first(locks());
    first.add_folder(at("app"));
    std::string message;
    ASSERT_EQ(first.take(exec::note_of_this_run("/srv/one.ini"), false, stop_, nullptr, message),
              exec::RunLock::Result::taken);

    exec::RunLock second(locks());
    // A folder below the held one, and not made yet, so the wait comes from the overlap and not
    // from an equal name.
    second.add_folder(at("app/sub"));
    std::vector<std::string> told;
    // The release comes from another thread because take blocks this one. The 300 milliseconds
    // leave room for many tries at 10 milliseconds each, without which "told once" would prove
    // little.
    std::thread freeing([&first] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        first.release();
    });
    exec::RunLock::Result result = second.take(
        exec::note_of_this_run("/srv/two.ini"), true, stop_,
        [&told](const std::string& holder) { told.push_back(holder); }, message,
        std::chrono::milliseconds(10));
    // Joined before the ASSERT below: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    freeing.join();
    EXPECT_EQ(result, exec::RunLock::Result::taken) << message;
    // Told once, though tried many times; the note names the process and the task file. Its own
    // process is not named as a holder: the note of this process counts as none.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("which writes into"), std::string::npos) << told[0];
}

TEST_F(RunLockTest, TheNoteNamesTheHolderAndGoesWithTheLock) {
    exec::LockNote note;
    note.pid = 4711;
    note.task_file = "/srv/up\ndate.ini";
    note.started = "2026-12-26 07:40:01 UTC";
    note.folder = "/srv/app";
    exec::LockNote back = exec::LockNote::parse(note.text());
    EXPECT_EQ(back.pid, 4711);
    EXPECT_EQ(back.task_file, "/srv/up?date.ini");  // a line break cannot start another key
    EXPECT_EQ(back.folder, "/srv/app");
    EXPECT_EQ(back.describe(),
              "process 4711 (task file /srv/up?date.ini, started 2026-12-26 07:40:01 UTC)");

    fs::create_directories(at("app"));
    exec::RunLock lock(locks());
    std::string message;
    ASSERT_EQ(take(lock, at("app"), message), exec::RunLock::Result::taken);
    std::vector<std::string> notes;
    for (const std::string& name : testing_support::files_below(locks())) {
        std::string text = testing_support::read_file(dir_ / ("locks/" + name));
        // Locking can leave files for the folders above as well, but empty ones; a file counts as
        // a note only if it has text.
        if (!text.empty())
            notes.push_back(text);
    }
    ASSERT_EQ(notes.size(), 1u);  // only the folder written has a note, not those above it
    EXPECT_EQ(exec::LockNote::parse(notes[0]).pid, platform::current_process_id());
    lock.release();
    // Lock files may stay after the release, but without text, so that no note names a holder that
    // has gone.
    for (const std::string& name : testing_support::files_below(locks()))
        EXPECT_EQ(testing_support::read_file(dir_ / ("locks/" + name)), "") << name;
}

TEST_F(RunLockTest, APruneWaitsForRunsAndRunsShareTheRunsFolder) {
    fs::create_directories(at("runs"));
    exec::RunLock run1(locks()), run2(locks()), prune(locks());
    run1.add_runs_folder(at("runs"), false);
    run2.add_runs_folder(at("runs"), false);
    // The true asks for the folder alone, the false of the two runs for a share of it.
    prune.add_runs_folder(at("runs"), true);
    std::string message;
    auto note = exec::note_of_this_run("x.ini");
    EXPECT_EQ(run1.take(note, false, stop_, nullptr, message), exec::RunLock::Result::taken);
    EXPECT_EQ(run2.take(note, false, stop_, nullptr, message), exec::RunLock::Result::taken);
    EXPECT_EQ(prune.take(note, false, stop_, nullptr, message), exec::RunLock::Result::busy);
    run1.release();
    run2.release();
    // The folder is not added again: a take that ended busy leaves the lock's folders in place for
    // the next try.
    EXPECT_EQ(prune.take(note, false, stop_, nullptr, message), exec::RunLock::Result::taken);
}

TEST_F(RunLockTest, AStopEndsTheWait) {
    fs::create_directories(at("app"));
    exec::RunLock holder(locks()), waiter(locks());
    std::string message;
    ASSERT_EQ(take(holder, at("app"), message), exec::RunLock::Result::taken);
    waiter.add_folder(at("app"));
    // Requested before the wait starts, so no second thread is needed. The holder does not let go,
    // so only the stop can end this take.
    stop_.request();
    EXPECT_EQ(waiter.take(exec::note_of_this_run("x.ini"), true, stop_, nullptr, message,
                          std::chrono::milliseconds(10)),
              exec::RunLock::Result::stopped);
}

TEST_F(RunLockTest, TheFoldersOfARunAreTheTargetsOfItsCopyTasksThatAreOn) {
    using testing_support::add_task;
    TaskPtr root = create_task(TaskKind::root);
    add_task<CTaskCopyFiles>(*root, TaskKind::copy_files, "files")->target_folder = "/srv/app";
    auto* off = add_task<CTaskCopyFolder>(*root, TaskKind::copy_folder, "off");
    off->target_folder = "/srv/old";
    off->set_enabled(false);
    add_task<CTaskCopyFolder>(*root, TaskKind::copy_folder, "tree")->target_folder = "rel/data";
    add_task<CTaskExecute>(*root, TaskKind::execute, "run");
    // The relative target is completed with the given base folder, "rel/data" becoming
    // "/work/rel/data"; the absolute one stays as it is. The switched-off task and the execute
    // task add nothing.
    std::vector<std::string> folders = exec::folders_written(*root, "/work");
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], "/srv/app");
    EXPECT_EQ(fs::path(folders[1]), fs::path("/work/rel/data"));
}

}  // namespace

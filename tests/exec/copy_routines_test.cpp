/*
 * Tests the single steps below the copy tasks: clearing the read-only attribute, moving a busy
 * file into a `backup` folder, retrying the copy, and keeping replaced files in a store. The calls
 * go through a `RunHarness` built on `Faults`, which behaves like the real system until a test
 * sets one of its switches. Switches must be set before the call they are to affect, and its
 * counter tells how many renames were tried. Results are checked in the log lines, in the events
 * and on the disk.
 */
#include "exec/copy_routines.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "exec/file_op_engine.h"
#include "support/native_platform.h"
#include "support/run_harness.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunHarness;
// Both bounds are read from the class under test, so the expected counts below follow when a bound
// is changed.
constexpr int kMaxBackupNames = exec::CopyRoutines::kMaxBackupNames;
constexpr int kMaxCopyRetries = exec::CopyRoutines::kMaxCopyRetries;
using testing_support::read_file;
using testing_support::system_text;
using testing_support::TempDir;
using Lines = std::vector<std::string>;

// Makes the parent folders first, so a test can name a deep path at once. The inner call has to be
// qualified, since the plain name would call this function again.
void write_file(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(path).parent_path());
    testing_support::write_file(path, contents);
}

// Looks at the permission bit instead of trying to write, because root can write even where the
// bit is missing.
bool owner_can_write(const std::string& path) {
    return (fs::status(path).permissions() & fs::perms::owner_write) != fs::perms::none;
}

// The real system, except for the faults a test asks for: root may write anything, so a
// denied permission or a busy file has to be played.
class Faults : public testing_support::NativePlatform {
public:
    // Its counters play the calls in the order they come.
    bool allows_parallel_copies() const override { return false; }

    // Refuses with `EPERM` and leaves the file as it was, so it stays read-only.
    bool deny_clear_read_only = false;
    int busy_copies = 0;        // the next copies that fail as in use
    bool deny_renames = false;  // every rename fails as access denied
    bool fake_renames = false;  // renames report success and leave everything as it was
    // Counts the attempts, including those that are refused or only pretended.
    int renames = 0;

    bool clear_read_only(const std::string& path) override {
        if (deny_clear_read_only)
            return fail(EPERM);
        return testing_support::NativePlatform::clear_read_only(path);
    }
    bool copy_file(const std::string& source, const std::string& destination,
                   platform::CopyOutcome* outcome = nullptr,
                   const platform::StopToken* stop = nullptr) override {
        // Plays the failure before any file is touched, so the destination stays whole. With
        // `busy_copies = 1` the first call fails as in use and the second is a real copy.
        if (busy_copies > 0) {
            --busy_copies;
            return fail(testing_support::kInUseCode);
        }
        return testing_support::NativePlatform::copy_file(source, destination, outcome, stop);
    }
    bool rename(const std::string& from, const std::string& to) override {
        ++renames;
        if (deny_renames)
            return fail(testing_support::kAccessDeniedCode);
        // Comes after the denial, so `deny_renames` wins when both switches are set.
        if (fake_renames)
            return true;
        return testing_support::NativePlatform::rename(from, to);
    }
};

// The wrappers call the routines of the harness with the same names and arguments, which keeps the
// tests short.
class CopyRoutines : public ::testing::Test {
protected:
    bool clear_read_only(const std::string& path) { return run_.routines().clear_read_only(path); }
    bool path_exists(const std::string& path) { return run_.routines().path_exists(path); }
    bool make_backup_copy(const std::string& path) {
        return run_.routines().make_backup_copy(path);
    }
    bool copy_file_with_backup(const std::string& source, const std::string& folder,
                               const std::string& destination) {
        return run_.routines().copy_file_with_backup(source, folder, destination);
    }

    Faults faults_;
    // Built on `faults_`, which therefore has to be declared before it. `engine_` and `log_` refer
    // into this harness or to it, so they have to come after it.
    RunHarness run_{faults_};
    CFileOpEngine& engine_ = run_.engine();
    TempDir dir_;
    RunHarness& log_ = run_;
};

TEST_F(CopyRoutines, ClearReadOnly) {
    write_file(dir_ / "ro.txt", "x");
    write_file(dir_ / "rw.txt", "x");
    testing_support::set_read_only(dir_ / "ro.txt");
    // A missing file is a success, since there is no attribute in the way of a copy. Like the
    // writable file in the next call, it leaves the log empty.
    EXPECT_TRUE(clear_read_only(dir_ / "missing"));
    EXPECT_TRUE(clear_read_only(dir_ / "rw.txt"));
    EXPECT_TRUE(log_.lines().empty());
    EXPECT_TRUE(clear_read_only(dir_ / "ro.txt"));
    EXPECT_EQ(log_.lines(), (Lines{"Warning: File " + dir_ / "ro.txt" +
                                       " has read-only attribute, trying to uncheck RO",
                                   "Done."}));
    EXPECT_TRUE(owner_can_write(dir_ / "ro.txt"));
}

TEST_F(CopyRoutines, ReadOnlyThatStaysReadOnlyRecordsItsCause) {
    write_file(dir_ / "ro.txt", "x");
    testing_support::set_read_only(dir_ / "ro.txt");
    // An older error is recorded first, so the check on `ErrorText` fails unless the refusal
    // replaces it.
    engine_.RecordError(std::string("an older failure"));
    faults_.deny_clear_read_only = true;
    EXPECT_FALSE(clear_read_only(dir_ / "ro.txt"));
    EXPECT_EQ(log_.lines().back(), "Error: Cannot change file read-only attribute");
    EXPECT_EQ(engine_.ErrorText(), system_text(EPERM));
}

#ifndef _WIN32  // no pipes in the file system of Windows
TEST_F(CopyRoutines, SpecialFilesKeepTheirAttributes) {
    // The pipe has no write permission for its owner, so it looks read-only. The call reports
    // success, changes nothing and logs nothing.
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0444), 0);
    EXPECT_TRUE(clear_read_only(dir_ / "pipe"));
    EXPECT_FALSE(owner_can_write(dir_ / "pipe"));
    EXPECT_TRUE(log_.lines().empty());
}
#endif

// Folders and empty files both count as existing.
TEST_F(CopyRoutines, PathExists) {
    fs::create_directory(dir_ / "folder");
    write_file(dir_ / "file", "");
    EXPECT_TRUE(path_exists(dir_ / "folder"));
    EXPECT_TRUE(path_exists(dir_ / "file"));
    EXPECT_FALSE(path_exists(dir_ / "none"));
}

// The suffix goes after the whole name, so `main.dll` becomes `main.dll_old0`, and `tool`, which
// has no extension, becomes `tool_old0`. The number rises while a name is taken.
TEST_F(CopyRoutines, BackupNamesFollowTheExtensionAndSkipTakenOnes) {
    write_file(dir_ / "main.dll", "first");
    ASSERT_TRUE(make_backup_copy(dir_ / "main.dll"));
    EXPECT_EQ(read_file(dir_ / "backup/main.dll_old0"), "first");
    // The backup is made by a rename, so the file is gone from its place and has to be written
    // again before the second one.
    write_file(dir_ / "main.dll", "second");
    ASSERT_TRUE(make_backup_copy(dir_ / "main.dll"));
    EXPECT_EQ(read_file(dir_ / "backup/main.dll_old1"), "second");
    write_file(dir_ / "tool", "t");
    ASSERT_TRUE(make_backup_copy(dir_ / "tool"));
    EXPECT_EQ(read_file(dir_ / "backup/tool_old0"), "t");
    EXPECT_EQ(log_.lines(), (Lines{"Creating backup copy for " + dir_ / "main.dll", "Done.",
                                   "Creating backup copy for " + dir_ / "main.dll", "Done.",
                                   "Creating backup copy for " + dir_ / "tool", "Done."}));
}

// When the file itself is missing no other backup name can help, so the search ends after one
// rename instead of running to the bound.
TEST_F(CopyRoutines, BackupOfAFileThatIsGoneStopsAtOnce) {
    EXPECT_FALSE(make_backup_copy(dir_ / "gone.dll"));
    std::string to = dir_ / "backup/gone.dll_old0";
    EXPECT_EQ(log_.lines(), (Lines{"Creating backup copy for " + dir_ / "gone.dll",
                                   "-----------------WARNING----------------------------",
                                   "Cann't rename  file " + dir_ / "gone.dll" + " to " + to + ".",
                                   "the error is: " + system_text(testing_support::kNoFileCode),
                                   "----------------------------------------------------"}));
    EXPECT_EQ(faults_.renames, 1);
}

TEST_F(CopyRoutines, BackupNamesAreBounded) {
    write_file(dir_ / "main.dll", "x");
    faults_.deny_renames = true;
    EXPECT_FALSE(make_backup_copy(dir_ / "main.dll"));
    EXPECT_EQ(faults_.renames, kMaxBackupNames);
    // One heading, then a warning block of four lines for each refused name.
    EXPECT_EQ(log_.lines().size(), 1u + 4u * kMaxBackupNames);
    EXPECT_EQ(log_.lines()[2],
              "Cann't rename  file " + dir_ / "main.dll" + " to " + dir_ / "backup/main.dll_old0.");
    EXPECT_EQ(read_file(dir_ / "main.dll"), "x");
}

// The first copy fails as in use, the old file is moved to `backup`, and the second copy finds the
// place free. The lines show both attempts with the backup between them.
TEST_F(CopyRoutines, InUseDestinationIsMovedAsideAndTheCopyRetried) {
    write_file(dir_ / "new/main.dll", "new");
    write_file(dir_ / "app/main.dll", "old");
    faults_.busy_copies = 1;
    ASSERT_TRUE(copy_file_with_backup(dir_ / "new/main.dll", dir_ / "app", dir_ / "app/main.dll"));
    EXPECT_EQ(log_.lines(),
              (Lines{"Copying...", "Warning :" + system_text(testing_support::kInUseCode),
                     "Warning :in use, holder unknown",  // the fault is held by nobody
                     "Creating backup copy for " + dir_ / "app/main.dll", "Done.", "Copying...",
                     "Done."}));
    EXPECT_EQ(read_file(dir_ / "app/main.dll"), "new");
    EXPECT_EQ(read_file(dir_ / "app/backup/main.dll_old0"), "old");
}

TEST_F(CopyRoutines, RetriesAreBounded) {
    write_file(dir_ / "new/main.dll", "new");
    write_file(dir_ / "app/main.dll", "old");
    // More failures than the retries can use up, so the bound has to end the loop and not a copy
    // that succeeds.
    faults_.busy_copies = 1000;
    // The backup seems to work but moves nothing, so each round goes on to another copy. No backup
    // name is ever taken either, which keeps it at one rename for each backup.
    faults_.fake_renames = true;
    EXPECT_FALSE(copy_file_with_backup(dir_ / "new/main.dll", dir_ / "app", dir_ / "app/main.dll"));
    int copies = 0;
    for (const std::string& line : log_.lines())
        copies += line == "Copying...";
    // The first attempt and then the retries, each with one backup before it; the renames are
    // therefore one fewer than the copies.
    EXPECT_EQ(copies, 1 + kMaxCopyRetries);
    EXPECT_EQ(faults_.renames, kMaxCopyRetries);
    EXPECT_EQ(read_file(dir_ / "app/main.dll"), "old");
}

// Only a busy destination is worth a backup and another try. A missing source gives one attempt,
// one warning and no rename.
TEST_F(CopyRoutines, OtherFailuresAreNotRetried) {
    write_file(dir_ / "app/main.dll", "old");
    EXPECT_FALSE(copy_file_with_backup(dir_ / "none.dll", dir_ / "app", dir_ / "app/none.dll"));
    EXPECT_EQ(log_.lines(), (Lines{"Copying...", "Warning :" + dir_ / "none.dll not found"}));
    EXPECT_EQ(faults_.renames, 0);
}

// None of the three folders exists beforehand; the copy makes all of them.
TEST_F(CopyRoutines, MissingFoldersAreMade) {
    write_file(dir_ / "a.txt", "a");
    ASSERT_TRUE(copy_file_with_backup(dir_ / "a.txt", dir_ / "x/y/z", dir_ / "x/y/z/a.txt"));
    EXPECT_EQ(read_file(dir_ / "x/y/z/a.txt"), "a");
}

// Each copy ends with one copy_finished event that tells what became of the destination.
TEST_F(CopyRoutines, EachCopyTellsHowItEnded) {
    write_file(dir_ / "new/a.txt", "new");
    write_file(dir_ / "new/tree/b.txt", "b");
    write_file(dir_ / "app/old.txt", "old");
    write_file(dir_ / "new/old.txt", "newer");
    write_file(dir_ / "app/ro.txt", "old");
    write_file(dir_ / "new/ro.txt", "newer");
    testing_support::set_read_only(dir_ / "app/ro.txt");
    write_file(dir_ / "new/busy.txt", "newer");
    write_file(dir_ / "app/busy.txt", "old");
    write_file(dir_ / "plain", "a file where a folder should be");
    // The paths are relative and are joined to `dir_` in the loop. `busy` is the number of copies
    // that fail as in use before one gets through.
    struct Case {
        std::string source, folder, destination;
        int busy;
        exec::CopyResult result;
        bool copied;
    };
    // The cases share one tree, so their order counts: `app/old.txt` is replaced by the second
    // case and later copied onto itself. `in_use` is reported although that copy succeeded in the
    // end, because it needed a backup.
    const Case cases[] = {
        {"new/a.txt", "app", "app/a.txt", 0, exec::CopyResult::new_file, true},
        {"new/old.txt", "app", "app/old.txt", 0, exec::CopyResult::replaced, true},
        {"new/ro.txt", "app", "app/ro.txt", 0, exec::CopyResult::replaced_read_only, true},
        {"new/busy.txt", "app", "app/busy.txt", 1, exec::CopyResult::in_use, true},
        {"new/tree", "app", "app/tree", 0, exec::CopyResult::folder, true},
        {"app/old.txt", "app", "app/old.txt", 0, exec::CopyResult::same_file, false},
        {"new/none.txt", "app", "app/none.txt", 0, exec::CopyResult::missing_source, false},
        {"new/a.txt", "plain", "plain/a.txt", 0, exec::CopyResult::failed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " into " + c.folder);
        // Drops the events of the case before, so exactly one finished copy must be found.
        run_.clear();
        faults_.busy_copies = c.busy;
        EXPECT_EQ(copy_file_with_backup(dir_ / c.source, dir_ / c.folder, dir_ / c.destination),
                  c.copied);
        std::vector<exec::Event> finished = run_.events_of(exec::EventType::copy_finished);
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].result, c.result);
        EXPECT_EQ(finished[0].destination, dir_ / c.destination);
        // Only the case with a busy destination moved a file aside, so the others must report an
        // empty backup path.
        EXPECT_EQ(finished[0].backup, c.busy ? dir_ / "app/backup/busy.txt_old0" : std::string());
        // The event carries an error exactly when the copy did not succeed.
        EXPECT_EQ(finished[0].error.empty(), c.copied);
    }
}

// The destination here is a full path whose name differs from the source's: `000001-tool` arrives
// as `tool`. The backup is named after the destination, so it is `tool_old0`.
TEST_F(CopyRoutines, ACopyToANameTakesThatName) {
    write_file(dir_ / "keep/000001-tool", "old tool");
    write_file(dir_ / "app/tool", "new tool");
    faults_.busy_copies = 1;
    ASSERT_TRUE(run_.routines().copy_file_to(dir_ / "keep/000001-tool", dir_ / "app/tool"));
    EXPECT_EQ(read_file(dir_ / "app/tool"), "old tool");
    EXPECT_EQ(read_file(dir_ / "app/backup/tool_old0"), "new tool");
    EXPECT_EQ(
        log_.lines(),
        (Lines{"Copying...", "Warning :" + system_text(testing_support::kInUseCode),
               "Warning :in use, holder unknown", "Creating backup copy for " + dir_ / "app/tool",
               "Done.", "Copying...", "Done."}));
    // The only busy copy has been used up by now, so this one goes through at once and makes its
    // folders.
    ASSERT_TRUE(run_.routines().copy_file_to(dir_ / "keep/000001-tool", dir_ / "new/dir/tool"));
    EXPECT_EQ(read_file(dir_ / "new/dir/tool"), "old tool");
    // A folder as the source is refused, and nothing is left at the destination.
    EXPECT_FALSE(run_.routines().copy_file_to(dir_ / "keep", dir_ / "app/x"));
    EXPECT_FALSE(fs::exists(dir_ / "app/x"));
}

// Keeps the replaced files in one folder under numbered names.
class FolderStore : public exec::KeepStore {
public:
    explicit FolderStore(std::string folder) : folder_(std::move(folder)) {
        fs::create_directories(folder_);
    }
    // Counts first, so the numbers start at 1: the first request, for `app/a.txt`, gives `1-a.txt`
    // in the store's folder. The number keeps files of the same name from different folders apart.
    std::string name_for(const std::string& destination) override {
        ++asked;
        return folder_ + "/" + std::to_string(asked) + "-" +
               fs::path(destination).filename().string();
    }
    int asked = 0;

private:
    std::string folder_;
};

TEST_F(CopyRoutines, AReplacedFileIsKeptWhenAStoreIsGiven) {
    FolderStore store(dir_ / "store");
    // The store is passed by address and stays owned by the test, so it has to live until the last
    // copy is done.
    run_.set_keep_store(&store);
    write_file(dir_ / "new/a.txt", "new a");
    write_file(dir_ / "new/b.txt", "new b");
    write_file(dir_ / "app/a.txt", "old a");
    // The file to be kept is read-only as well, so keeping it and clearing the attribute are
    // tested together.
    testing_support::set_read_only(dir_ / "app/a.txt");
    ASSERT_TRUE(copy_file_with_backup(dir_ / "new/a.txt", dir_ / "app", dir_ / "app/a.txt"));
    ASSERT_TRUE(copy_file_with_backup(dir_ / "new/b.txt", dir_ / "app", dir_ / "app/b.txt"));
    std::vector<exec::Event> copied = run_.events_of(exec::EventType::file_copied);
    ASSERT_EQ(copied.size(), 2u);
    // Stops the test when nothing was kept, as the next line reads the file at that path.
    ASSERT_FALSE(copied[0].kept.empty());
    EXPECT_EQ(read_file(copied[0].kept), "old a");
    EXPECT_EQ(read_file(dir_ / "app/a.txt"), "new a");
    EXPECT_TRUE(copied[1].kept.empty());  // nothing was replaced
    // The new file `b.txt` replaced nothing, so the store holds a single file.
    EXPECT_EQ(testing_support::files_below(dir_ / "store"), (std::vector<std::string>{"1-a.txt"}));
    // The line about the read-only attribute begins with "Warning" in the log but is not a warning
    // event, so none is expected here.
    EXPECT_TRUE(run_.events_of(exec::EventType::warning).empty());
}

TEST_F(CopyRoutines, AFileThatCannotBeKeptIsReplacedWithAWarning) {
    FolderStore store(dir_ / "store");
    // Has to come after the store is built, because its constructor makes the folder. `name_for`
    // still hands out a path, and the attempt to keep the file there fails.
    fs::remove(dir_ / "store");  // the store's folder is gone
    run_.set_keep_store(&store);
    write_file(dir_ / "new/a.txt", "new a");
    write_file(dir_ / "app/a.txt", "old a");
    // Failing to keep the old file does not stop the copy: the new content is written and the call
    // succeeds.
    ASSERT_TRUE(copy_file_with_backup(dir_ / "new/a.txt", dir_ / "app", dir_ / "app/a.txt"));
    EXPECT_EQ(read_file(dir_ / "app/a.txt"), "new a");
    std::vector<exec::Event> copied = run_.events_of(exec::EventType::file_copied);
    ASSERT_EQ(copied.size(), 1u);
    // An empty `kept` tells the reader of the event that there is no old file to go back to.
    EXPECT_TRUE(copied[0].kept.empty());
    std::vector<exec::Event> warnings = run_.events_of(exec::EventType::warning);
    // One warning for the file, naming both the destination and the system's reason, is the only
    // sign that the old content is lost.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text,
              "the old " + dir_ / "app/a.txt" +
                  " could not be kept for an undo: " + system_text(testing_support::kNoPathCode));
}

}  // namespace

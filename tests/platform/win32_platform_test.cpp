// The Win32 platform against the real system (under Wine in CI): the conditions the copy
// routines act upon, sharing violations, and the exact command line a started program sees.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/stop_token.h"
#include "support/file_holder_win32.h"
#include "support/test_support.h"

namespace {

using platform::Condition;
using platform::PathKind;
using testing_support::file_exists;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

platform::Platform& os() {
    return platform::native_platform();
}

Condition last_condition() {
    return os().condition(os().last_error());
}

// Windows itself says "file not found" or "path not found" for some calls depending on the
// version; either means the name is missing.
bool last_is_missing() {
    // Asked once and stored, so both comparisons judge the same error.
    Condition why = last_condition();
    return why == Condition::not_found || why == Condition::path_not_found;
}

// Turns each forward slash into a backslash, so "a/b\c" becomes "a\b\c". The tests below compare
// paths as text and hand them to cmd, where the two kinds of slash are not the same.
std::string win(const std::string& path) {
    std::string native = path;
    for (char& c : native) {
        if (c == '/')
            c = '\\';
    }
    return native;
}

// Every test gets a fixture of its own and with it a fresh folder, so the same file names can be
// used again from test to test. Paths below the folder come from path(), in backslash form.
class Win32PlatformTest : public ::testing::Test {
protected:
    std::string path(const std::string& relative) const { return win(dir_ / relative); }
    TempDir dir_;
};

using testing_support::Holder;

// Sets an environment variable for the life of the object, for the child processes started
// meanwhile. The destructor removes the variable and does not bring back an earlier value, so a
// name is best used where nothing else depends on it.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
        // The C run-time keeps its own copy of the environment beside that of the process, so both
        // are set; getenv reads the run-time's copy.
        SetEnvironmentVariableA(name.c_str(), value.c_str());
        _putenv((name + "=" + value).c_str());
    }
    ~ScopedEnv() {
        SetEnvironmentVariableA(name_.c_str(), nullptr);
        // For _putenv, a name with nothing after the equals sign means removal, as the null value
        // does in the call above.
        _putenv((name_ + "=").c_str());
    }

private:
    std::string name_;
};

// The mapping is not one to one: ERROR_ALREADY_EXISTS and ERROR_FILE_EXISTS both give
// already_exists. ERROR_INVALID_PARAMETER has no condition of its own and shows that such a code
// falls to other.
TEST(Win32Conditions, SystemCodesNameTheConditions) {
    const struct {
        std::uint32_t code;
        Condition condition;
    } cases[] = {
        {0, Condition::none},
        {ERROR_FILE_NOT_FOUND, Condition::not_found},
        {ERROR_PATH_NOT_FOUND, Condition::path_not_found},
        {ERROR_ACCESS_DENIED, Condition::access_denied},
        {ERROR_SHARING_VIOLATION, Condition::in_use},
        {ERROR_ALREADY_EXISTS, Condition::already_exists},
        {ERROR_FILE_EXISTS, Condition::already_exists},
        {ERROR_DISK_FULL, Condition::disk_full},
        {ERROR_TOO_MANY_OPEN_FILES, Condition::too_many_open},
        {ERROR_INVALID_PARAMETER, Condition::other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os().condition(c.code), c.condition) << "code " << c.code;
    }
}

TEST(Win32Conditions, MessageTextsAreTheSystemsOwnWithoutLineBreak) {
    std::string not_found = os().error_text(ERROR_FILE_NOT_FOUND);
    std::string in_use = os().error_text(ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(not_found.empty());
    // The two texts are held against each other, not against fixed words, which vary with the
    // language of the system. One general text for all codes would fail here.
    EXPECT_NE(not_found, in_use);
    for (const std::string& text : {not_found, in_use}) {
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    }
}

TEST_F(Win32PlatformTest, ProbeTellsFilesFoldersAndWhatIsMissing) {
    write_file(path("a.txt"), "a");
    EXPECT_EQ(os().probe(path("a.txt")).kind, PathKind::file);
    EXPECT_EQ(os().probe(dir_.path()).kind, PathKind::folder);

    // Both names are missing, and only the condition tells how: here the folder exists and the
    // last part does not, while in "none\a.txt" the folder itself is absent.
    EXPECT_EQ(os().probe(path("none.txt")).kind, PathKind::missing);
    EXPECT_EQ(last_condition(), Condition::not_found);
    EXPECT_EQ(os().probe(path("none\\a.txt")).kind, PathKind::missing);
    EXPECT_EQ(last_condition(), Condition::path_not_found);
}

TEST_F(Win32PlatformTest, DeviceNamesAreNoFiles) {
    // Windows reserves these names in upper and lower case, and traditionally with an extension
    // too, as in "nul.txt". The test only rules out file and folder, so missing or any further
    // kind passes.
    for (const char* name : {"NUL", "con", "nul.txt", "COM1"}) {
        PathKind kind = os().probe(path(name)).kind;
        EXPECT_NE(kind, PathKind::file) << name;
        EXPECT_NE(kind, PathKind::folder) << name;
    }
}

TEST_F(Win32PlatformTest, ReadOnlyDestinationIsDeniedUntilCleared) {
    std::string source = path("new.txt"), target = path("old.txt");
    write_file(source, "new");
    write_file(target, "old");
    // Set through the Win32 call itself, so that the test does not lean on the platform's own way
    // of making a file read-only.
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(os().probe(target).read_only);

    EXPECT_FALSE(os().copy_file(source, target));
    EXPECT_EQ(last_condition(), Condition::access_denied);
    // The refusal must come before anything is written: the old contents are still whole.
    EXPECT_EQ(read_file(target), "old");

    ASSERT_TRUE(os().clear_read_only(target));
    EXPECT_FALSE(os().probe(target).read_only);
    ASSERT_TRUE(os().copy_file(source, target));
    EXPECT_EQ(read_file(target), "new");
}

TEST_F(Win32PlatformTest, ClearReadOnlyKeepsTheOtherAttributes) {
    std::string target = path("hidden.txt");
    write_file(target, "x");
    EXPECT_FALSE(os().clear_read_only(path("none.txt")));
    EXPECT_EQ(last_condition(), Condition::not_found);

    // Hidden first, then both: Wine drops hidden when one call sets it with read-only.
    const DWORD both = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), both));
    // Makes sure the file really has both attributes. Without this check, a hidden attribute that
    // was never set would look below as if clear_read_only had dropped it.
    ASSERT_EQ(GetFileAttributesA(target.c_str()) & both, both);
    ASSERT_TRUE(os().clear_read_only(target));
    DWORD attributes = GetFileAttributesA(target.c_str());
    // Only the two bits in question are looked at; others the system may set on a new file do not
    // matter.
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(Win32PlatformTest, CopyReplacesAndReportsMissingSourceAndFolder) {
    write_file(path("a.txt"), "fresh");
    write_file(path("b.txt"), "stale");
    ASSERT_TRUE(os().copy_file(path("a.txt"), path("b.txt")));
    EXPECT_EQ(read_file(path("b.txt")), "fresh");

    // A missing source and a missing destination folder both make the copy fail, and the condition
    // tells them apart: not_found for the first, path_not_found for the second.
    EXPECT_FALSE(os().copy_file(path("none.txt"), path("c.txt")));
    EXPECT_EQ(last_condition(), Condition::not_found);
    EXPECT_FALSE(os().copy_file(path("a.txt"), path("none\\c.txt")));
    EXPECT_EQ(last_condition(), Condition::path_not_found);
}

TEST_F(Win32PlatformTest, ACopyCountsItsBytesOnTheStopTokenAsItGoes) {
    // Larger than one block of the system copy, so that its progress calls come more than once
    // where the system makes them (Wine makes none: the whole file is counted at its end).
    const std::string data((5 << 20) + 7, 'w');
    write_file(path("big.bin"), data);
    platform::StopToken watched;
    ASSERT_TRUE(os().copy_file(path("big.bin"), path("copy.bin"), nullptr, &watched));
    // 5 MiB and 7 bytes, 5,242,887 in all. The odd 7 bytes would show a count made in whole blocks
    // only.
    EXPECT_EQ(watched.copied(), data.size());
    EXPECT_EQ(read_file(path("copy.bin")), data);
    // Counted on: a second copy adds its own bytes, and a copy without a token counts nothing.
    ASSERT_TRUE(os().copy_file(path("big.bin"), path("copy.bin"), nullptr, &watched));
    // The token is not set back between copies: it now stands at 10,485,774. The copy without a
    // token below must leave it there.
    EXPECT_EQ(watched.copied(), 2 * data.size());
    ASSERT_TRUE(os().copy_file(path("big.bin"), path("copy.bin")));
    EXPECT_EQ(watched.copied(), 2 * data.size());
}

TEST_F(Win32PlatformTest, RenameOntoAnExistingNameFailsAsAlreadyExists) {
    write_file(path("from.txt"), "from");
    write_file(path("to.txt"), "to");
    // rename() never takes the place of an existing file; replace_file() is the call that does, as
    // the save test below shows.
    EXPECT_FALSE(os().rename(path("from.txt"), path("to.txt")));
    EXPECT_EQ(last_condition(), Condition::already_exists);
    // The code is checked as well because ERROR_FILE_EXISTS gives the same condition, which alone
    // would not tell which of the two was reported.
    EXPECT_EQ(os().last_error(), static_cast<std::uint32_t>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(read_file(path("to.txt")), "to");

    ASSERT_TRUE(os().create_folder(path("backup")));
    ASSERT_TRUE(os().rename(path("from.txt"), path("backup\\from.txt_old0")));
    EXPECT_EQ(read_file(path("backup\\from.txt_old0")), "from");
    // The file has just been moved away, so the same source name is now missing.
    EXPECT_FALSE(os().rename(path("from.txt"), path("backup\\again")));
    EXPECT_EQ(last_condition(), Condition::not_found);
}

TEST_F(Win32PlatformTest, CreateFolderOnAnExistingNameFailsAsAlreadyExists) {
    ASSERT_TRUE(os().create_folder(path("sub")));
    EXPECT_FALSE(os().create_folder(path("sub")));
    EXPECT_EQ(last_condition(), Condition::already_exists);
    // Only the last part of a path is created; a missing parent is an error and is not made on the
    // way.
    EXPECT_FALSE(os().create_folder(path("none\\sub")));
    EXPECT_EQ(last_condition(), Condition::path_not_found);
}

TEST_F(Win32PlatformTest, ListingGivesEveryEntryButDotAndDotDot) {
    write_file(path("a.txt"), "a");
    write_file(path("noext"), "b");
    ASSERT_TRUE(os().create_folder(path("sub")));
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(os().list_folder(dir_.path(), entries));
    std::vector<std::string> files, folders;
    for (const auto& entry : entries) {
        (entry.kind == platform::EntryKind::folder ? folders : files).push_back(entry.name);
    }
    // The order of a listing is not relied on. The folders need no sorting, as there is just one.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"a.txt", "noext"}));
    EXPECT_EQ(folders, (std::vector<std::string>{"sub"}));

    // The vector still holds the entries of the first listing, so finding it empty proves that
    // list_folder() starts afresh and does not append. The path also shows that a backslash at the
    // end is accepted.
    ASSERT_TRUE(os().list_folder(path("sub") + "\\", entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(os().list_folder(path("none"), entries));
    EXPECT_EQ(last_condition(), Condition::path_not_found);
}

// A holder that shares nothing blocks the copy and the move aside.
TEST_F(Win32PlatformTest, FileHeldWithoutSharingIsInUse) {
    write_file(path("new.dll"), "new");
    write_file(path("main.dll"), "old");
    // A share mode of 0 lets nobody else open the file to read, write or delete. The copy has to
    // write it and the rename needs delete access, so both meet a sharing violation.
    Holder holder(path("main.dll"), 0);
    ASSERT_TRUE(holder.ok());
    EXPECT_FALSE(os().copy_file(path("new.dll"), path("main.dll")));
    EXPECT_EQ(last_condition(), Condition::in_use);
    EXPECT_EQ(os().last_error(), static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(os().rename(path("main.dll"), path("main.dll_old0")));
    EXPECT_EQ(last_condition(), Condition::in_use);
}

// The way the system holds a running program's file: the copy fails, the move aside works.
TEST_F(Win32PlatformTest, FileHeldForReadAndDeleteCanBeMovedAside) {
    write_file(path("new.dll"), "new");
    write_file(path("main.dll"), "old");
    // Sharing for delete is what lets the file be renamed while it is open. Sharing for write is
    // left out, and that is why the copy onto it still fails.
    Holder holder(path("main.dll"), FILE_SHARE_READ | FILE_SHARE_DELETE);
    ASSERT_TRUE(holder.ok());
    EXPECT_FALSE(os().copy_file(path("new.dll"), path("main.dll")));
    EXPECT_EQ(last_condition(), Condition::in_use);
    ASSERT_TRUE(os().rename(path("main.dll"), path("main.dll_old0")));
    // The name is free after the move, so the same copy now makes a new file, while the holder
    // keeps the old one open under main.dll_old0.
    ASSERT_TRUE(os().copy_file(path("new.dll"), path("main.dll")));
    EXPECT_EQ(read_file(path("main.dll")), "new");
}

// A staged copy waits whole beside its destination, writable so that an abandoned one can be
// removed, and takes its name (and its read-only attribute) only when placed; a new name never
// replaces a file that appeared meanwhile.
TEST_F(Win32PlatformTest, AStagedCopyTakesItsNameOnlyWhenPlaced) {
    std::string source = path("new.txt"), target = path("old.txt");
    write_file(source, "new");
    write_file(target, "old");
    // The source is read-only so that the attribute can be followed: absent on the staged file,
    // present on the target once placed.
    ASSERT_TRUE(SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_READONLY));
    platform::CopyOutcome outcome;
    // With stage set, copy_file() succeeds without touching the contents of the target. The caller
    // finds the finished copy in staged and the name it is meant for in staged_target, and has to
    // place or remove it.
    outcome.stage = true;
    outcome.temp_prefix = ".dravel-abc123-";
    outcome.keep_as = path("old.kept");
    ASSERT_TRUE(os().copy_file(source, target, &outcome)) << os().last_error();
    EXPECT_EQ(read_file(target), "old");
    // rfind with position 0 tests for a beginning. As the prefix is compared with its folder in
    // front, this also shows that the staged file lies in the folder of the target.
    EXPECT_EQ(outcome.staged.rfind(path(".dravel-abc123-"), 0), 0u) << outcome.staged;
    EXPECT_EQ(outcome.staged_target, target);
    EXPECT_EQ(read_file(outcome.staged), "new");
    EXPECT_FALSE(os().probe(outcome.staged).read_only);
    EXPECT_EQ(outcome.bytes, 3u);
    EXPECT_TRUE(outcome.kept);
    // The kept name is a second name of the same file, not a copy of its contents. This can be
    // checked only before placing, since the target is another file afterwards.
    EXPECT_TRUE(os().same_entry(target, path("old.kept")));

    // The last argument says whether an existing target may be replaced: true here, as old.txt is
    // there, and false below for names expected to be new.
    ASSERT_TRUE(os().place_staged(outcome.staged, target, true)) << os().last_error();
    EXPECT_EQ(read_file(target), "new");
    EXPECT_TRUE(os().probe(target).read_only);
    EXPECT_FALSE(file_exists(outcome.staged));
    // Placing took the name old.txt from the old file, whose contents live on under the kept name.
    EXPECT_EQ(read_file(path("old.kept")), "old");

    // A new name taken by another file meanwhile, and a staged copy abandoned.
    platform::CopyOutcome fresh;
    fresh.stage = true;
    fresh.temp_prefix = ".dravel-abc123-";
    ASSERT_TRUE(os().copy_file(source, path("fresh.txt"), &fresh));
    // created already tells that the target is a new name, although nothing stands under that name
    // until the copy is placed.
    EXPECT_TRUE(fresh.created);
    EXPECT_FALSE(file_exists(path("fresh.txt")));
    // Plays another program that takes the name between the copy and the placing.
    write_file(path("fresh.txt"), "theirs");
    EXPECT_FALSE(os().place_staged(fresh.staged, path("fresh.txt"), false));
    EXPECT_EQ(last_condition(), Condition::already_exists);
    EXPECT_EQ(read_file(path("fresh.txt")), "theirs");
    // A refused placing leaves the staged file where it was, and removing it falls to the caller.
    EXPECT_TRUE(os().remove_file(fresh.staged)) << os().last_error();

    platform::CopyOutcome placed;
    placed.stage = true;
    placed.temp_prefix = ".dravel-abc123-";
    ASSERT_TRUE(os().copy_file(source, path("placed.txt"), &placed));
    ASSERT_TRUE(os().place_staged(placed.staged, path("placed.txt"), false));
    EXPECT_EQ(read_file(path("placed.txt")), "new");
    EXPECT_TRUE(os().probe(path("placed.txt")).read_only);
}

TEST_F(Win32PlatformTest, CurrentFolderIsSetAndRead) {
    // The current folder belongs to the whole process, so it is remembered here and set back below
    // for the tests that follow.
    std::string before = os().current_folder();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(os().create_folder(path("work")));
    ASSERT_TRUE(os().set_current_folder(path("work")));
    std::string now = os().current_folder();
    // A bare name is looked up in the new current folder. The file is then written by the same
    // bare name and found by its full path, which shows that both mean one place.
    EXPECT_TRUE(os().probe("marker").kind == PathKind::missing);
    write_file("marker", "m");
    EXPECT_TRUE(file_exists(path("work\\marker")));
    EXPECT_EQ(_stricmp(now.c_str(), path("work").c_str()), 0) << now;
    // Set back before the fixture goes: Windows does not remove a folder that is the current one
    // of a process.
    ASSERT_TRUE(os().set_current_folder(before));
    EXPECT_FALSE(os().set_current_folder(path("none")));
    EXPECT_TRUE(last_is_missing());
}

TEST_F(Win32PlatformTest, SaveStepsReplaceTheTarget) {
    std::string target = path("tasks.ini");
    write_file(target, "old");
    std::string temp;
    platform::Handle file = os().create_temp_file(target, temp);
    ASSERT_NE(file, platform::kNoHandle);
    // The temporary name begins with the full path of the target, so the file lies in the same
    // folder and can take the target's name without being copied to another volume.
    EXPECT_EQ(temp.rfind(target, 0), 0u) << temp;
    ASSERT_TRUE(os().write(file, "new text", 8));
    // The order matters: the data is flushed before the file takes the target's name, so that the
    // name does not come to stand for unwritten contents, and the handle is closed so that it
    // cannot stand in the way of the replacing.
    ASSERT_TRUE(os().flush(file));
    ASSERT_TRUE(os().close(file));
    ASSERT_TRUE(os().replace_file(temp, target));
    std::string contents;
    ASSERT_TRUE(os().read_file(target, contents));
    EXPECT_EQ(contents, "new text");
    // The file itself moved to the target's name, so nothing is left under the temporary one.
    EXPECT_FALSE(file_exists(temp));

    ASSERT_TRUE(os().remove_file(target));
    EXPECT_FALSE(os().read_file(target, contents));
    EXPECT_EQ(last_condition(), Condition::not_found);
}

TEST_F(Win32PlatformTest, ReplacingAReadOnlyTargetIsDenied) {
    std::string target = path("tasks.ini");
    write_file(target, "old");
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
    std::string temp;
    platform::Handle file = os().create_temp_file(target, temp);
    ASSERT_NE(file, platform::kNoHandle);
    // Closed before the replacing, so that the refusal comes from the read-only attribute and not
    // from a handle still open. Nothing is written, as the contents are not meant to arrive.
    ASSERT_TRUE(os().close(file));
    EXPECT_FALSE(os().replace_file(temp, target));
    EXPECT_EQ(last_condition(), Condition::access_denied);
    EXPECT_EQ(read_file(target), "old");
    // A refused replace_file() leaves the temporary file behind, and the caller removes it.
    EXPECT_TRUE(os().remove_file(temp));
}

class Win32SpawnTest : public Win32PlatformTest {
protected:
    // What the helper saw, in echo mode, when started with `command_line` (its output into the
    // pipe of `output` when given).
    std::string echo(const std::string& command_line,
                     const platform::Platform::OutputLines* output = nullptr) {
        std::string out = path("echo.txt");
        // The helper gets its mode and its output file through the environment, because the
        // command line is the very thing under test and must hold nothing else.
        ScopedEnv mode("DRAVEL_HELPER_MODE", "echo");
        ScopedEnv target("DRAVEL_HELPER_OUT", out);
        // Starts at -1, so that a call which never sets the exit code cannot pass for one that
        // reports 0.
        int code = -1;
        // EXPECT and not ASSERT: the fatal checks of GoogleTest can be used only in functions that
        // return nothing, and this one returns a string.
        EXPECT_TRUE(os().spawn_wait(DRAVEL_HELPER, command_line, code, output))
            << os().last_error() << " " << os().error_text(os().last_error());
        EXPECT_EQ(code, 0);
        std::string text = read_file(out);
        // Removed so that a later call whose helper wrote nothing cannot read the output of this
        // one.
        DeleteFileA(out.c_str());
        return text;
    }
};

TEST_F(Win32SpawnTest, ChildGetsTheParameterTextAsItsWholeCommandLine) {
    const std::string cases[] = {"-v", " ", "first \"two words\" last", "tool.exe -in a\\b.txt"};
    for (const std::string& command_line : cases) {
        std::string seen = echo(command_line);
        // Only the first line of the helper's report holds the command line; the rest, such as
        // arg0 and cwd, is cut off before comparing.
        EXPECT_EQ(seen.substr(0, seen.find('\n')), "cmdline:" + command_line) << seen;
    }
    std::string seen = echo("-v");
    // No program name is put in front of the parameters, so the child finds the first parameter
    // where a program usually finds its own name.
    EXPECT_NE(seen.find("arg0:-v\n"), std::string::npos) << seen;
    // Started with a pipe for its output, the child sees the same command line.
    std::vector<std::string> lines;
    platform::Platform::OutputLines output = [&lines](const std::string& line) {
        lines.push_back(line);
    };
    for (const std::string& command_line : cases) {
        seen = echo(command_line, &output);
        EXPECT_EQ(seen.substr(0, seen.find('\n')), "cmdline:" + command_line) << seen;
    }
    // In echo mode the helper reports to its file and writes nothing to the pipe, so no line may
    // have come from any of the runs.
    EXPECT_TRUE(lines.empty());
}

// With a pipe, what the program writes comes line by line, without the line break; a program
// that cannot start fails as it does without one.
TEST_F(Win32SpawnTest, AProgramsLinesComeThroughThePipe) {
    std::vector<std::string> lines;
    platform::Platform::OutputLines output = [&lines](const std::string& line) {
        lines.push_back(line);
    };
    ScopedEnv mode("DRAVEL_HELPER_MODE", "stay");
    // With 0 seconds the helper writes its one line and ends at once.
    ScopedEnv seconds("DRAVEL_HELPER_SECONDS", "0");
    int code = -1;
    ASSERT_TRUE(os().spawn_wait(DRAVEL_HELPER, "helper", code, &output));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(lines, std::vector<std::string>{"helper running"});

    // Sets the same variable as the guard above, and the new value holds from here to the end of
    // the test.
    ScopedEnv exit_mode("DRAVEL_HELPER_MODE", "exit");
    ScopedEnv exit_code("DRAVEL_HELPER_CODE", "7");
    ASSERT_TRUE(os().spawn_wait(DRAVEL_HELPER, "helper", code, &output));
    EXPECT_EQ(code, 7);
    EXPECT_FALSE(os().spawn_wait(path("none.exe"), "none", code, &output));
    EXPECT_EQ(last_condition(), Condition::not_found) << os().last_error();
    // A missing folder gives not_found here too, although copy_file() reports path_not_found for
    // one.
    EXPECT_FALSE(os().spawn_wait(path("none\\none.exe"), "none", code, &output));
    EXPECT_EQ(last_condition(), Condition::not_found) << os().last_error();
    // The run-time's extensions for a name without one, as _spawnl tries them.
    std::string helper = DRAVEL_HELPER;
    ASSERT_EQ(helper.substr(helper.size() - 4), ".exe");
    // The last four characters, ".exe", are cut off, and the program must still be found and run.
    ASSERT_TRUE(os().spawn_wait(helper.substr(0, helper.size() - 4), "helper", code, &output));
    EXPECT_EQ(code, 7);
}

// A command that writes more than a pipe holds (64 KiB), on both outputs and without a last line
// break, is read as it writes; what it leaves running in the background holding the pipe is not
// waited for.
TEST_F(Win32SpawnTest, ACommandsLinesAreReadAsTheyCome) {
    std::vector<std::string> lines;
    platform::Platform::OutputLines output = [&lines](const std::string& line) {
        lines.push_back(line);
    };
    // With a carriage return and a line feed each, the numbers 1 to 12000 make 72,894 bytes, more
    // than the 65,536 of the pipe. If nobody read before the command ended, it would wait for room
    // forever.
    EXPECT_EQ(os().run_system("(for /l %i in (1,1,12000) do @echo %i)& echo to errors 1>&2& "
                              "<nul set /p =no end& exit /b 3",
                              &output),
              3);
    // 12000 numbers, the line sent to the error output and the last one without a line break. The
    // check is fatal because the indexes below need all of them.
    ASSERT_EQ(lines.size(), 12002u);
    EXPECT_EQ(lines[0], "1");
    EXPECT_EQ(lines[11999], "12000");
    // The blank at the end is the one before "1>&2": echo prints everything up to the redirection.
    EXPECT_EQ(lines[12000], "to errors ");
    EXPECT_EQ(lines[12001], "no end");

    lines.clear();
    ScopedEnv mode("DRAVEL_HELPER_MODE", "stay");
    // Short-lived: under Wine every process's program waits for it to end.
    ScopedEnv seconds("DRAVEL_HELPER_SECONDS", "8");
    DWORD start = GetTickCount();
    // The helper inherits the pipe and keeps it open for 8 seconds, so a reader waiting for the
    // end of the pipe would miss the limit of 6 seconds below. The empty quotes are the window
    // title; without them start would take the quoted path for it.
    EXPECT_EQ(
        os().run_system("start /b \"\" \"" + win(DRAVEL_HELPER) + "\"& echo started", &output), 0);
    EXPECT_LT(GetTickCount() - start, 6000u);
    // Searched for anywhere, since the line of the helper may come before or after it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "started"), lines.end());
}

TEST_F(Win32SpawnTest, ExitCodeAndAProgramThatCannotStart) {
    ScopedEnv mode("DRAVEL_HELPER_MODE", "exit");
    ScopedEnv code_env("DRAVEL_HELPER_CODE", "7");
    int code = -1;
    ASSERT_TRUE(os().spawn_wait(DRAVEL_HELPER, "helper", code));
    EXPECT_EQ(code, 7);

    EXPECT_FALSE(os().spawn_wait(path("none.exe"), "none", code));
    // Without a pipe either kind of missing is accepted, while the test with a pipe asks for
    // not_found.
    EXPECT_TRUE(last_is_missing()) << os().last_error();
    EXPECT_FALSE(os().error_text(os().last_error()).empty());
}

TEST_F(Win32SpawnTest, ChildStartsInTheCurrentFolder) {
    std::string before = os().current_folder();
    ASSERT_TRUE(os().set_current_folder(dir_.path()));
    std::string seen = echo("x");
    // Set back before the result is judged, so that a wrong folder in the report does not leave
    // the process in the temporary one.
    ASSERT_TRUE(os().set_current_folder(before));
    std::string cwd = seen.substr(seen.find("cwd:") + 4);
    cwd = cwd.substr(0, cwd.find('\n'));
    // Compared without regard to case, as Windows does not tell folder names apart by it.
    EXPECT_EQ(_stricmp(cwd.c_str(), win(dir_.path()).c_str()), 0) << seen;
}

TEST_F(Win32PlatformTest, SystemRunsTheCommandThroughCmd) {
    std::string out = path("out.txt");
    // Both the variable between percent signs and the redirection are the work of a command
    // interpreter; started as a plain program, the text would leave no such file.
    EXPECT_EQ(os().run_system("echo %COMSPEC%> \"" + out + "\""), 0);
    std::string text = read_file(out);
    EXPECT_NE(text.find("cmd.exe"), std::string::npos) << text;

    EXPECT_EQ(os().run_system("exit /b 3"), 3);
    // Quotes and parentheses have to reach cmd unchanged for this to be understood. The file was
    // written above, so the first branch runs and gives 0.
    EXPECT_EQ(os().run_system("if exist \"" + out + "\" (exit /b 0) else (exit /b 1)"), 0);
}

}  // namespace

#endif  // _WIN32

// The calls of the platform that a preview and an undo need, against the real system: the
// codes of the conditions, the write probe, read-only again, removing a folder, reading in
// blocks and keeping a replaced file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "platform/system_info.h"
#include "support/running_program.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Condition;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

platform::Platform& os() {
    return platform::native_platform();
}

// Reads the error the platform holds at this moment, so a test must ask right after the failing
// call; another platform call in between may leave a different one.
Condition last_condition() {
    return os().condition(os().last_error());
}

TEST(UndoCalls, EveryConditionHasACodeThatMeansIt) {
    // Each condition goes to a system code and back again, so two conditions sharing a code would
    // fail here. The list is written by hand: a condition added to the enumeration is covered only
    // once it is added here too.
    for (Condition condition :
         {Condition::none, Condition::not_found, Condition::path_not_found,
          Condition::access_denied, Condition::in_use, Condition::already_exists,
          Condition::same_file, Condition::not_regular, Condition::cancelled, Condition::not_empty,
          Condition::link_in_way, Condition::too_many_open, Condition::disk_full,
          Condition::other}) {
        EXPECT_EQ(os().condition(os().code_of(condition)), condition)
            << "code " << os().code_of(condition);
    }
}

TEST(UndoCalls, TheWriteProbeChangesNothing) {
    TempDir dir;
    write_file(dir / "a.txt", "content");
    // Taken before the probes, so that a probe that wrote to the file would show in its time even
    // if the contents came out the same.
    auto before = fs::last_write_time(dir / "a.txt");
    EXPECT_TRUE(os().probe_write(dir / "a.txt"));
    EXPECT_TRUE(os().probe_write(dir.path()));
    EXPECT_EQ(read_file(dir / "a.txt"), "content");
    EXPECT_EQ(fs::last_write_time(dir / "a.txt"), before);
    EXPECT_FALSE(os().probe_write(dir / "none"));
    // Either condition counts as missing here; the test does not bind the platform to one of them.
    EXPECT_TRUE(last_condition() == Condition::not_found ||
                last_condition() == Condition::path_not_found);
}

TEST(UndoCalls, TheWriteProbeFindsARunningProgram) {
    TempDir dir;
#ifdef _WIN32
    std::string program = dir / "tool.exe";
#else
    std::string program = dir / "tool";
#endif
    testing_support::RunningProgram running(program);
    // Not every system refuses to write a running program's file. Where this one does not, there
    // is no refusal for the probe to find, and the test is skipped instead of failing.
    if (!running.file_is_busy())
        GTEST_SKIP() << "the system lets a running program be written";
    EXPECT_FALSE(os().probe_write(program));
    EXPECT_EQ(last_condition(), Condition::in_use);
}

TEST(UndoCalls, ReadOnlyAndBack) {
    TempDir dir;
    write_file(dir / "a.txt", "x");
    ASSERT_TRUE(os().make_read_only(dir / "a.txt"));
    // Read back through probe(), so the change and the report of it have to agree.
    EXPECT_TRUE(os().probe(dir / "a.txt").read_only);
    ASSERT_TRUE(os().clear_read_only(dir / "a.txt"));
    EXPECT_FALSE(os().probe(dir / "a.txt").read_only);
    EXPECT_FALSE(os().make_read_only(dir / "none"));
}

TEST(UndoCalls, OnlyAnEmptyFolderIsRemoved) {
    TempDir dir;
    fs::create_directory(dir / "full");
    write_file(dir / "full/a.txt", "x");
    fs::create_directory(dir / "empty");
    // The refusal must also leave the contents alone: a removal that emptied the folder first
    // would be caught by the check of full/a.txt below.
    EXPECT_FALSE(os().remove_folder(dir / "full"));
    EXPECT_EQ(last_condition(), Condition::not_empty);
    EXPECT_TRUE(fs::exists(dir / "full/a.txt"));
    EXPECT_TRUE(os().remove_folder(dir / "empty"));
    EXPECT_FALSE(fs::exists(dir / "empty"));
}

TEST(UndoCalls, ABigFileIsReadInBlocksInOrder) {
    TempDir dir;
    std::string contents;
    // Running numbers ("0,1,2,...") make the text differ from place to place, so a block lost,
    // repeated or out of order changes the result. It grows to at least 3 MiB, enough for more
    // than one block.
    for (int i = 0; contents.size() < (3u << 20); ++i)
        contents += std::to_string(i) + ",";
    write_file(dir / "big", contents);
    std::string read;
    int blocks = 0;
    ASSERT_TRUE(os().read_blocks(dir / "big", [&](const char* data, std::size_t size) {
        // Appended by size, as a block is a piece of the file and not a string with an end mark.
        read.append(data, size);
        ++blocks;
        return true;
    }));
    EXPECT_EQ(read, contents);
    EXPECT_GT(blocks, 1);
    // The reader may stop early; a folder is no file to read.
    EXPECT_FALSE(os().read_blocks(dir / "big", [](const char*, std::size_t) { return false; }));
    EXPECT_FALSE(os().read_blocks(dir.path(), [](const char*, std::size_t) { return true; }));
}

TEST(UndoCalls, AReplacedFileIsKeptUnderASecondName) {
    TempDir dir;
    write_file(dir / "new.txt", "new");
    write_file(dir / "app.txt", "old");
    fs::create_directory(dir / "keep");
    platform::CopyOutcome outcome;
    // Set before the copy: it is the name the old file is to get. Its folder is made above, and
    // the outcome tells in kept and keep_error how the keeping went, apart from the result of the
    // copy itself.
    outcome.keep_as = dir / "keep/app.txt";
    ASSERT_TRUE(os().copy_file(dir / "new.txt", dir / "app.txt", &outcome));
    EXPECT_TRUE(outcome.kept);
    EXPECT_EQ(outcome.keep_error, 0u);
    EXPECT_EQ(read_file(dir / "app.txt"), "new");
    EXPECT_EQ(read_file(dir / "keep/app.txt"), "old");
    // A new file replaces nothing, so nothing is kept.
    platform::CopyOutcome fresh;
    fresh.keep_as = dir / "keep/other.txt";
    ASSERT_TRUE(os().copy_file(dir / "new.txt", dir / "other.txt", &fresh));
    EXPECT_FALSE(fresh.kept);
    EXPECT_FALSE(fs::exists(dir / "keep/other.txt"));
}

TEST(UndoCalls, TheStateFolderIsAnAbsolutePath) {
    std::string folder = platform::state_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(fs::path(folder).is_absolute()) << folder;
}

}  // namespace

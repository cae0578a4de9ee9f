// Copies that leave a destination alone when it already equals its source.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "exec/file_op_engine.h"
#include "exec/task_helpers.h"
#include "support/run_harness.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using exec::EventType;
using exec_tests::OwnedTask;
using exec_tests::put_file;
using testing_support::read_file;
using testing_support::RunHarness;
using testing_support::TempDir;
using Lines = std::vector<std::string>;

// Whole seconds: some systems set times no finer (the C run-time's utime on Windows).
const fs::file_time_type kReleased = std::chrono::floor<std::chrono::seconds>(
    fs::file_time_type::clock::now() - std::chrono::hours(48));

void put_file_at(const std::string& path, const std::string& contents, fs::file_time_type time) {
    put_file(path, contents);
    fs::last_write_time(path, time);
}

fs::file_time_type mtime(const std::string& path) {
    return fs::last_write_time(path);
}

class SkipUnchangedCopies : public ::testing::Test {
protected:
    // A copy files task of one entry, new/NAME into app/.
    bool copy_entry(const std::string& name) {
        OwnedTask<CTaskCopyFiles> task(TaskKind::copy_files);
        task->target_folder = dir_ / "app";
        task->files = {dir_ / ("new/" + name)};
        return run_.run(*task);
    }
    std::string entry_line(const std::string& name) {
        return "[bin]:Copying " + dir_ / ("new/" + name) + " to " + dir_ / "app ";
    }

    TempDir dir_;
    RunHarness run_;
};

// Which destinations are left alone: only those with the source's bytes (a release whose files
// share one time changes files of the same size); the same bytes with another time get the
// source's time without a copy.
TEST_F(SkipUnchangedCopies, OnlyTheSameBytesLeaveADestinationAlone) {
    struct Case {
        const char* what;
        std::string new_contents;
        std::string old_contents;
        std::chrono::seconds old_time_offset;
        bool skipped;
        bool time_set = false;  // skipped, its time set to the source's
    };
    const std::string big(3 * 65536 + 17, 'x');
    const std::string big_changed_at_the_end = big.substr(0, big.size() - 1) + "y";
    const Case cases[] = {
        {"same bytes, same time", "new!", "new!", std::chrono::seconds(0), true},
        {"other bytes of the same size, same time", "new!", "old!", std::chrono::seconds(0), false},
        {"same bytes, another time", "new!", "new!", std::chrono::seconds(-5), true, true},
        {"another size, same time", "new!", "older", std::chrono::seconds(0), false},
        {"empty files, same time", "", "", std::chrono::seconds(0), true},
        {"several blocks, the last byte differs", big, big_changed_at_the_end,
         std::chrono::seconds(0), false},
        {"several blocks, the same", big, big, std::chrono::seconds(0), true},
        {"several blocks, the same, another time", big, big, std::chrono::seconds(3), true, true},
    };
    for (SkipUnchanged mode : {SkipUnchanged::size_and_time, SkipUnchanged::content}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) +
                         (mode == SkipUnchanged::content ? " (content)" : " (size and time)"));
            TempDir dir;
            const std::string& contents = c.new_contents;
            put_file_at(dir / "new/f.bin", contents, kReleased);
            put_file_at(dir / "app/f.bin", c.old_contents, kReleased + c.old_time_offset);
            RunHarness run;
            run.engine().set_skip_unchanged(mode);
            OwnedTask<CTaskCopyFiles> task(TaskKind::copy_files);
            task->target_folder = dir / "app";
            task->files = {dir / "new/f.bin"};
            ASSERT_TRUE(run.run(*task));
            bool expected = c.skipped;
            std::string entry = "[bin]:Copying " + dir / "new/f.bin" + " to " + dir / "app ";
            if (expected) {
                std::string line = c.time_set ? "Mode and time of " + dir / "app/f.bin" + " set."
                                              : std::string("Unchanged.");
                EXPECT_EQ(run.lines(), (Lines{entry, line}));
                EXPECT_EQ(read_file(dir / "app/f.bin"), c.old_contents);
                EXPECT_EQ(mtime(dir / "app/f.bin"), kReleased);
                ASSERT_EQ(run.events_of(EventType::file_skipped).size(), 1u);
                exec::Event skipped = run.events_of(EventType::file_skipped)[0];
                EXPECT_EQ(skipped.source, dir / "new/f.bin");
                EXPECT_EQ(skipped.destination, dir / "app/f.bin");
                EXPECT_EQ(skipped.bytes, contents.size());
                EXPECT_TRUE(skipped.by_content);
                EXPECT_EQ(skipped.attributes != nullptr, c.time_set);
                EXPECT_TRUE(run.events_of(EventType::file_copied).empty());
            } else {
                EXPECT_EQ(run.lines(), (Lines{entry, "Copying...", "Done."}));
                EXPECT_EQ(read_file(dir / "app/f.bin"), contents);
                EXPECT_EQ(mtime(dir / "app/f.bin"), kReleased);
                EXPECT_TRUE(run.events_of(EventType::file_skipped).empty());
            }
        }
    }
}

TEST_F(SkipUnchangedCopies, WithoutTheOptionEveryFileIsCopied) {
    put_file_at(dir_ / "new/f.bin", "same", kReleased);
    put_file_at(dir_ / "app/f.bin", "same", kReleased);
    ASSERT_TRUE(copy_entry("f.bin"));
    EXPECT_EQ(run_.lines(), (Lines{entry_line("f.bin"), "Copying...", "Done."}));
    EXPECT_EQ(run_.events_of(EventType::file_copied).size(), 1u);
}

TEST_F(SkipUnchangedCopies, AMissingDestinationIsCopied) {
    run_.engine().set_skip_unchanged(SkipUnchanged::size_and_time);
    put_file_at(dir_ / "new/f.bin", "new", kReleased);
    ASSERT_TRUE(copy_entry("f.bin"));
    EXPECT_EQ(run_.lines(), (Lines{entry_line("f.bin"), "Copying...", "Done."}));
    EXPECT_EQ(read_file(dir_ / "app/f.bin"), "new");
    // The copy took the source's time: a second run leaves it alone.
    run_.clear();
    ASSERT_TRUE(copy_entry("f.bin"));
    EXPECT_EQ(run_.lines(), (Lines{entry_line("f.bin"), "Unchanged."}));
}

TEST_F(SkipUnchangedCopies, AnUnchangedReadOnlyDestinationKeepsItsAttribute) {
    run_.engine().set_skip_unchanged(SkipUnchanged::size_and_time);
    put_file_at(dir_ / "new/f.bin", "same", kReleased);
    put_file_at(dir_ / "app/f.bin", "same", kReleased);
    testing_support::set_read_only(dir_ / "new/f.bin");
    testing_support::set_read_only(dir_ / "app/f.bin");
    ASSERT_TRUE(copy_entry("f.bin"));
    EXPECT_EQ(run_.lines(), (Lines{entry_line("f.bin"), "Unchanged."}));
    EXPECT_TRUE(run_.events_of(EventType::read_only_found).empty());
    EXPECT_TRUE(platform::native_platform().probe(dir_ / "app/f.bin").read_only);
}

// Where only the attributes differ the destination gets the source's without a copy (the same
// file), and the event tells the old ones for the manifest: a destination made read-only (or,
// on POSIX, 600) gets the source's.
TEST_F(SkipUnchangedCopies, AFileWhoseAttributesAloneDifferGetsTheSourcesWithoutACopy) {
    run_.engine().set_skip_unchanged(SkipUnchanged::size_and_time);
    put_file_at(dir_ / "new/f.bin", "same", kReleased);
    put_file_at(dir_ / "app/f.bin", "same", kReleased);
#ifdef _WIN32
    testing_support::set_read_only(dir_ / "app/f.bin");
#else
    fs::permissions(dir_ / "new/f.bin", fs::perms(0644));
    fs::permissions(dir_ / "app/f.bin", fs::perms(0600));
#endif
    platform::FileId before;
    ASSERT_TRUE(platform::native_platform().identify(dir_ / "app/f.bin", before));
    ASSERT_TRUE(copy_entry("f.bin"));
    EXPECT_TRUE(run_.events_of(EventType::file_copied).empty()) << run_.text();
    ASSERT_EQ(run_.events_of(EventType::file_skipped).size(), 1u);
    EXPECT_TRUE(run_.events_of(EventType::file_skipped)[0].attributes);
    platform::FileId after;
    ASSERT_TRUE(platform::native_platform().identify(dir_ / "app/f.bin", after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(read_file(dir_ / "app/f.bin"), "same");
    EXPECT_FALSE(platform::native_platform().probe(dir_ / "app/f.bin").read_only);
#ifndef _WIN32
    EXPECT_EQ(fs::status(dir_ / "app/f.bin").permissions(), fs::perms(0644));
#endif
}

TEST_F(SkipUnchangedCopies, OneFileUnderTwoNamesIsStillRefused) {
    run_.engine().set_skip_unchanged(SkipUnchanged::size_and_time);
    put_file_at(dir_ / "app/f.bin", "same", kReleased);
    OwnedTask<CTaskCopyFiles> task(TaskKind::copy_files);
    task->target_folder = dir_ / "app";
    task->files = {dir_ / "app/./f.bin"};
    ASSERT_TRUE(run_.run(*task));
    EXPECT_TRUE(run_.events_of(EventType::file_skipped).empty());
    ASSERT_EQ(run_.events_of(EventType::entry_failed).size(), 1u);
    EXPECT_NE(run_.events_of(EventType::entry_failed)[0].error.find("are the same file"),
              std::string::npos);
    EXPECT_EQ(read_file(dir_ / "app/f.bin"), "same");
}

TEST_F(SkipUnchangedCopies, AFolderCopyTellsEachFile) {
    run_.engine().set_skip_unchanged(SkipUnchanged::size_and_time);
    put_file_at(dir_ / "new/same.txt", "same", kReleased);
    put_file_at(dir_ / "new/sub/changed.txt", "new", kReleased);
    put_file_at(dir_ / "app/same.txt", "same", kReleased);
    put_file_at(dir_ / "app/sub/changed.txt", "old", kReleased - std::chrono::seconds(60));
    OwnedTask<CTaskCopyFolder> task(TaskKind::copy_folder);
    task->source_folder = dir_ / "new";
    task->target_folder = dir_ / "app";
    ASSERT_TRUE(run_.run(*task));
    Lines lines = run_.lines();
    ASSERT_EQ(lines.size(), 4u) << run_.text();
    EXPECT_EQ(lines[0], "[bin]:Copying folder " + dir_ / "new" + " to " + dir_ / "app ");
    // The listing's order is the file system's.
    Lines rest(lines.begin() + 1, lines.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (Lines{"Copying...", "Done.", "Unchanged."}));
    EXPECT_EQ(read_file(dir_ / "app/sub/changed.txt"), "new");
    ASSERT_EQ(run_.events_of(EventType::file_skipped).size(), 1u);
    EXPECT_EQ(run_.events_of(EventType::file_skipped)[0].destination, dir_ / "app/same.txt");
}

// A copy files entry that names a folder copies it as a whole: its files have no lines of their
// own, and neither have those left alone; the report has them all.
TEST_F(SkipUnchangedCopies, AFolderEntryLeavesItsUnchangedFilesAlone) {
    run_.engine().set_skip_unchanged(SkipUnchanged::content);
    put_file_at(dir_ / "new/data/same.txt", "same", kReleased);
    put_file_at(dir_ / "new/data/deep/changed.txt", "new", kReleased);
    put_file_at(dir_ / "app/data/same.txt", "same", kReleased);
    put_file_at(dir_ / "app/data/deep/changed.txt", "old", kReleased);
    ASSERT_TRUE(copy_entry("data"));
    EXPECT_EQ(run_.lines(), (Lines{entry_line("data"), "Copying...", "Done."}));
    ASSERT_EQ(run_.events_of(EventType::file_skipped).size(), 1u);
    exec::Event skipped = run_.events_of(EventType::file_skipped)[0];
    EXPECT_EQ(skipped.destination, dir_ / "app/data/same.txt");
    EXPECT_TRUE(skipped.folder.empty());
    EXPECT_TRUE(skipped.by_content);
    ASSERT_EQ(run_.events_of(EventType::file_copied).size(), 1u);
    EXPECT_EQ(read_file(dir_ / "app/data/deep/changed.txt"), "new");
}

TEST_F(SkipUnchangedCopies, TheSummaryCountsWhatWasLeftAlone) {
    put_file_at(dir_ / "new/a", "a", kReleased);
    put_file_at(dir_ / "new/b", "b", kReleased);
    put_file_at(dir_ / "app/a", "a", kReleased);
    run_.engine().set_skip_unchanged(SkipUnchanged::size_and_time);
    OwnedTask<CTaskRoot> root(TaskKind::root, "main");
    TaskPtr copy = create_task(TaskKind::copy_files);
    auto& files = static_cast<CTaskCopyFiles&>(*copy);
    files.target_folder = dir_ / "app";
    files.files = {dir_ / "new/a", dir_ / "new/b"};
    root->add_sub_task(std::move(copy));
    exec::RunSummary summary = run_.run_tree(*root);
    EXPECT_EQ(summary.files_skipped, 1u);
    EXPECT_EQ(summary.files_copied, 1u);
    EXPECT_EQ(summary.files_created, 1u);
    EXPECT_EQ(summary.failed_step_count, 0u);
}

}  // namespace

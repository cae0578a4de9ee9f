// The manifest as the run's write-ahead log: a staged copy gets its name only once its record
// and its data are on the disk, and a manifest that cannot be written stops the run before it
// changes anything more.
#include "exec/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/content_hash.h"
#include "exec/json_write.h"
#include "exec/output_file.h"
#include "exec/runner.h"
#include "exec/update_tree.h"
#include "support/fault_platform.h"
#include "support/forwarding_platform.h"
#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;

// Looks, at each rename that gives a staged copy its name, at what is on the disk by then.
class WatchingPlatform : public testing_support::ForwardingPlatform {
public:
    std::string manifest;
    std::string durable;  // the manifest as it was at its last flush
    int syncs = 0;
    // At each switch: whether the record was in the manifest file, and in it at its last flush
    // with the files' data synced.
    std::vector<std::string> seen;

    bool flush(platform::Handle file) override {
        bool flushed = ForwardingPlatform::flush(file);
        ForwardingPlatform::read_file(manifest, durable);
        return flushed;
    }
    bool sync_written_files(std::string* failed_folder = nullptr) override {
        ++syncs;
        return ForwardingPlatform::sync_written_files(failed_folder);
    }
    bool place_staged(const std::string& staged, const std::string& target,
                      bool replacing) override {
        std::string text;
        ForwardingPlatform::read_file(manifest, text);
        auto in = [&](const std::string& lines) {
            return lines.find("\"path\":" + exec::json_string(target)) != std::string::npos &&
                   lines.find("\"temp\":" + exec::json_string(staged)) != std::string::npos;
        };
        seen.push_back(target + (in(text) ? " recorded" : " NOT recorded") +
                       (in(durable) && syncs > 0 ? ", durable" : ", NOT durable"));
        return ForwardingPlatform::place_staged(staged, target, replacing);
    }
};

struct Journal {
    Journal(platform::Platform& system, const std::string& path)
        : file(system), keep(system, exec::keep_folder_of(path)) {
        std::string error;
        EXPECT_TRUE(file.open(path, true, error)) << error;
        exec::ManifestHeader header;
        header.keep_folder = exec::keep_folder_of(path);
        writer = std::make_unique<exec::ManifestWriter>(file, system, header);
    }
    exec::RunSummary run(platform::Platform& system, CTask& root) {
        CFileOpEngine engine(system);
        exec::Runner runner(
            system, engine, [](const std::string&) { return true; }, stop, *writer);
        runner.set_keep_store(&keep);
        runner.set_journal(writer.get());
        return runner.run(root);
    }
    exec::OutputFile file;
    exec::KeepFolder keep;
    std::unique_ptr<exec::ManifestWriter> writer;
    platform::StopToken stop;
};

TaskPtr copy_of(const TempDir& dir, int files) {
    TaskPtr root = create_task(TaskKind::root);
    root->set_name("root");
    auto& copy = exec_tests::add_task<CTaskCopyFiles>(*root, TaskKind::copy_files, "copy");
    copy.target_folder = dir / "to";
    for (int i = 0; i < files; ++i) {
        std::string name = "f" + std::to_string(i) + ".txt";
        exec_tests::put_file(dir / ("from/" + name), "new " + name);
        if (i % 2 == 0)
            exec_tests::put_file(dir / ("to/" + name), "old " + name);
        copy.files.push_back(dir / ("from/" + name));
    }
    return root;
}

// Also for a task whose records are written in several pieces before its files switch.
TEST(ManifestWriteAhead, ARecordIsOnTheDiskBeforeItsFileHasItsName) {
    for (int files : {4, 400}) {
        TempDir dir;
        TaskPtr root = copy_of(dir, files);
        WatchingPlatform system;
        system.manifest = dir / "run.jsonl";
        Journal journal(system, system.manifest);
        exec::RunSummary summary = journal.run(system, *root);
        EXPECT_EQ(summary.failed_step_count, 0u);
        std::vector<std::string> expected;
        for (int i = 0; i < files; ++i)
            expected.push_back(dir / ("to/f" + std::to_string(i) + ".txt") + " recorded, durable");
        EXPECT_EQ(system.seen, expected) << files << " files";
        for (int i = 0; i < files; ++i) {
            std::string name = "f" + std::to_string(i) + ".txt";
            EXPECT_EQ(read_file(dir / ("to/" + name)), "new " + name);
        }
        EXPECT_NE(read_file(dir / "run.jsonl").find("\"record\":\"placed\""), std::string::npos);
    }
}

// The runs folder fills up when the records of the task's copies are written: none of the
// copies gets its name, the run stops with a failed step that names the lost records, and no
// staged file is left.
TEST(ManifestWriteAhead, AManifestThatCannotBeWrittenStopsTheRun) {
    TempDir dir;
    TaskPtr root = copy_of(dir, 4);
    auto& later = exec_tests::add_task<CTaskCopyFiles>(*root, TaskKind::copy_files, "later");
    later.target_folder = dir / "later";
    later.files = {dir / "from/f0.txt"};
    testing_support::FaultPlatform system;
    // The "run" and "target" records are written; the copies' records are not.
    system.inject(testing_support::FaultStep::write, ENOSPC, 2);
    Journal journal(system, dir / "run.jsonl");
    exec::RunSummary summary = journal.run(system, *root);
    EXPECT_TRUE(summary.stopped);
    ASSERT_FALSE(summary.failed_steps.empty());
    EXPECT_NE(
        summary.failed_steps[0].error.find("4 records lost: file_replaced " + dir / "to/f0.txt"),
        std::string::npos)
        << summary.failed_steps[0].error;
    for (int i = 0; i < 4; ++i) {
        std::string name = "f" + std::to_string(i) + ".txt";
        EXPECT_EQ(testing_support::file_exists(dir / ("to/" + name)), i % 2 == 0) << name;
        if (i % 2 == 0) {
            EXPECT_EQ(read_file(dir / ("to/" + name)), "old " + name);
        }
    }
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(system.list_folder(dir / "to", entries));
    for (const platform::DirEntry& entry : entries)
        EXPECT_EQ(entry.name.rfind(".dravel-", 0), std::string::npos) << entry.name;
    EXPECT_FALSE(testing_support::file_exists(dir / "later"));
}

// Cut off between the records of a batch and its renames (as by a kill): the platform "dies"
// before each rename. The staged copies stay under their temporary names, and the run's mark
// with them.
class CutBeforeTheRenames : public testing_support::ForwardingPlatform {
public:
    bool place_staged(const std::string&, const std::string&, bool) override { return true; }
};

// The next run finds the mark of the run that was cut off and removes what it staged below its
// targets (a staged copy of a read-only file too: it waits writable), and nothing else.
TEST(ManifestWriteAhead, WhatACutOffRunStagedIsRemovedByTheNext) {
    TempDir dir;
    TaskPtr root = copy_of(dir, 2);
    platform::Platform& real = platform::native_platform();
    ASSERT_TRUE(real.make_read_only(dir / "from/f1.txt"));
    exec_tests::put_file(dir / "to/mine.txt", "the user's");
    const std::string manifest = dir / "runs/cut.jsonl";
    ASSERT_TRUE(real.create_folder(dir / "runs"));
    const std::string mark = exec::mark_staging(real, manifest);
    ASSERT_FALSE(mark.empty());
    {
        CutBeforeTheRenames system;
        Journal journal(system, manifest);
        journal.run(system, *root);
        journal.file.close();
    }
    std::vector<platform::DirEntry> entries;
    auto staged_names = [&] {
        std::vector<std::string> names;
        EXPECT_TRUE(real.list_folder(dir / "to", entries));
        for (const platform::DirEntry& entry : entries) {
            if (entry.name.rfind(".dravel-", 0) == 0)
                names.push_back(entry.name);
        }
        return names;
    };
    ASSERT_EQ(staged_names().size(), 2u);
    EXPECT_EQ(read_file(dir / "to/f0.txt"), "old f0.txt");

    std::vector<std::pair<std::string, std::size_t>> cleaned =
        exec::remove_leftovers_of_cut_runs(real, dir / "runs", dir / "runs/next.jsonl");
    ASSERT_EQ(cleaned.size(), 1u);
    EXPECT_EQ(cleaned[0].first, manifest);
    EXPECT_EQ(cleaned[0].second, 2u);
    EXPECT_TRUE(staged_names().empty());
    EXPECT_FALSE(testing_support::file_exists(mark));
    EXPECT_EQ(read_file(dir / "to/f0.txt"), "old f0.txt");
    EXPECT_EQ(read_file(dir / "to/mine.txt"), "the user's");
    real.clear_read_only(dir / "from/f1.txt");
}

}  // namespace

namespace {

// A file with holes is copied by the kernel and hashed from the staged copy afterwards: the
// copy must be able to read what it wrote.
// A file with holes is copied by the kernel, range by range; its hash is of its source's bytes,
// which did not change meanwhile.
TEST(ManifestWriteAhead, AFileWithHolesIsHashedFromItsSource) {
    TempDir dir;
    TaskPtr root = copy_of(dir, 1);
    std::filesystem::resize_file(dir / "from/f0.txt", std::uintmax_t(8) << 20);
    platform::Platform& system = platform::native_platform();
    Journal journal(system, dir / "run.jsonl");
    EXPECT_EQ(journal.run(system, *root).failed_step_count, 0u);
    std::string bytes = read_file(dir / "to/f0.txt");
    EXPECT_EQ(bytes.size(), std::size_t(8) << 20);
    EXPECT_NE(read_file(dir / "run.jsonl")
                  .find(std::string("\"") + ContentHash::kField + "\":\"" + ContentHash::of(bytes) +
                        "\""),
              std::string::npos);
}

}  // namespace

// The retention of backups: after a file is moved to backup only its newest N backups stay, but
// never one that a kept manifest needs for an undo, nor one in use.
#include "exec/retention.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "exec/task_helpers.h"
#include "support/run_harness.h"
#include "support/running_program.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using exec_tests::put_file;
using testing_support::read_file;
using testing_support::RunHarness;
using testing_support::TempDir;

class Retention : public ::testing::Test {
protected:
    /// The version `n` of app/tool, a minute newer than the one before, moved to backup by a
    /// run of its own that keeps `keep` backups.
    void back_up_version(int n, std::size_t keep) {
        std::string tool = dir_ / "app/tool";
        put_file(tool, "version " + std::to_string(n));
        fs::last_write_time(tool, start_ + std::chrono::minutes(n));
        exec::BackupRetention retention(keep, dir_ / "runs");
        run_.set_backup_listener(&retention);
        ASSERT_TRUE(run_.routines().make_backup_copy(tool));
        run_.set_backup_listener(nullptr);
    }

    /// The contents of the backups of app/tool, sorted.
    std::vector<std::string> backups() {
        std::vector<std::string> contents;
        for (const std::string& name : testing_support::files_below(dir_ / "app/backup"))
            contents.push_back(name + ": " + read_file(dir_ / ("app/backup/" + name)));
        return contents;
    }

    /// A manifest in the runs folder whose run moved app/tool to `backup`.
    void manifest_needing(const std::string& backup) {
        fs::create_directories(dir_ / "runs");
        std::ofstream out(dir_ / "runs/20260101-000000-000-update.jsonl");
        out << "{\"v\":1,\"seq\":1,\"time\":\"2026-01-01T00:00:00.000Z\",\"record\":\"run\"}\n"
            << "{\"v\":1,\"seq\":2,\"time\":\"2026-01-01T00:00:00.000Z\","
               "\"record\":\"moved_to_backup\",\"path\":"
            << exec_json(dir_ / "app/tool") << ",\"backup\":" << exec_json(backup) << "}\n";
    }
    static std::string exec_json(const std::string& text) {
        std::string quoted = "\"";
        for (char c : text)
            quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return quoted + "\"";
    }

    TempDir dir_;
    RunHarness run_;
    fs::file_time_type start_ = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

TEST_F(Retention, KeepsExactlyTheNewestN) {
    for (int n = 1; n <= 6; ++n)
        back_up_version(n, 2);
    // The numbers are reused as old ones go, so only the times tell which are the newest.
    std::vector<std::string> kept;
    for (const std::string& name : testing_support::files_below(dir_ / "app/backup"))
        kept.push_back(read_file(dir_ / ("app/backup/" + name)));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"version 5", "version 6"}));
    EXPECT_EQ(run_.events_of(exec::EventType::backup_removed).size(), 4u);
    EXPECT_EQ(run_.lines()[run_.lines().size() - 2],
              "Removing old backup copy " +
                  run_.events_of(exec::EventType::backup_removed).back().destination);
}

TEST_F(Retention, NeverRemovesABackupAKeptManifestNeeds) {
    put_file(dir_ / "app/backup/tool_old0", "the old one a manifest needs");
    fs::last_write_time(dir_ / "app/backup/tool_old0", start_);
    manifest_needing(dir_ / "app/backup/tool_old0");
    put_file(dir_ / "app/backup/tool_old7", "an old one nobody needs");
    fs::last_write_time(dir_ / "app/backup/tool_old7", start_);
    back_up_version(1, 0);
    back_up_version(2, 0);
    // Keep 0: only those a manifest needs stay, and the run's own, which its manifest needs.
    EXPECT_EQ(backups(), (std::vector<std::string>{"tool_old0: the old one a manifest needs",
                                                   "tool_old2: version 2"}));
}

TEST_F(Retention, ABackupInUseStays) {
    std::string busy = dir_ / "app/backup/tool_old5";
    fs::create_directories(dir_ / "app/backup");
    testing_support::RunningProgram running(busy);
    if (!running.file_is_busy())
        GTEST_SKIP() << "the system lets a running program be written";
    // The running program's file is the oldest: it was made now, the versions come later.
    start_ = fs::file_time_type::clock::now() + std::chrono::minutes(1);
    back_up_version(1, 1);
    back_up_version(2, 1);
    EXPECT_TRUE(fs::exists(busy));
    EXPECT_EQ(backups(),
              (std::vector<std::string>{"tool_old1: version 2", "tool_old5: " + read_file(busy)}));
}

}  // namespace

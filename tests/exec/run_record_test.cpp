// The record that both front ends keep of a run or an undo: its manifest names what every
// manifest names, and an open that fails says why, for the front end's own words.
#include "exec/run_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "exec/events.h"
#include "exec/run_store.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

using testing_support::TempDir;

// The user's state folder, below which the runs folder is.
#ifdef _WIN32
constexpr char kStateVariable[] = "LOCALAPPDATA";
#else
constexpr char kStateVariable[] = "XDG_STATE_HOME";
#endif

std::string state_folder_of(const TempDir& dir) {
    return dir / "state";
}

TEST(RunRecord, TheManifestOfARunAndOfItsUndoNameTheirRunAndLeaveNoMarkBehind) {
    TempDir dir;
    testing_support::ScopedEnv env{{kStateVariable, state_folder_of(dir)}};
    platform::Platform& system = platform::platform();
    const std::string task_file = dir / "update.ini";
    testing_support::write_file(task_file, "[main]\n");

    std::string run_path;
    {
        exec::RunRecord record;
        std::string error;
        ASSERT_TRUE(
            record.open(system, "", "update.ini", exec::run_header(system, task_file), error))
            << error;
        run_path = record.path();
        EXPECT_EQ(record.subject(), task_file);
        EXPECT_EQ(std::filesystem::path(run_path).parent_path().string(),
                  exec::default_runs_folder());
        EXPECT_TRUE(std::filesystem::exists(run_path + ".staging"));
        exec::Event started;
        started.type = exec::EventType::run_started;
        record.writer().on_event(started);
        EXPECT_TRUE(record.finish(error)) << error;
    }
    // Nothing was kept and nothing is staged any more.
    EXPECT_FALSE(std::filesystem::exists(exec::keep_folder_of(run_path)));
    EXPECT_FALSE(std::filesystem::exists(run_path + ".staging"));

    exec::ManifestFile run;
    std::string error;
    ASSERT_TRUE(exec::read_manifest(system, run_path, run, error)) << error;
    EXPECT_EQ(run.header().text("task_file"), task_file);
    EXPECT_EQ(run.header().text("task_file_sha256").size(), 64u);
    EXPECT_EQ(run.header().text("version"), DRAVEL_VERSION);
    EXPECT_EQ(run.header().text("keep_folder"), exec::keep_folder_of(run_path));
    EXPECT_EQ(run.header().text("folder"), system.current_folder());
    EXPECT_FALSE(run.is_undo());

    exec::RunRecord undo;
    exec::ManifestHeader header = exec::undo_header(run);
    EXPECT_EQ(header.task_file, task_file);
    EXPECT_EQ(header.task_file_sha256, run.header().text("task_file_sha256"));
    ASSERT_TRUE(undo.open(system, "", "undo-update.ini", header, error)) << error;
    EXPECT_NE(undo.path(), run_path);
    // An undo's locks name the manifest it undoes.
    EXPECT_EQ(undo.subject(), run_path);
}

TEST(RunRecord, AManifestThatCannotBeOpenedSaysWhy) {
    TempDir dir;
    testing_support::write_file(dir / "taken.jsonl", "");
    testing_support::write_file(dir / "a-file", "");
    struct Case {
        const char* what;
        std::string state;  // the user's state folder
        std::string path;   // the manifest asked for; empty: a new one in the runs folder
        exec::RunRecord::Failure failure;
    };
    const Case cases[] = {
        {"a named manifest that is there", state_folder_of(dir), dir / "taken.jsonl",
         exec::RunRecord::Failure::exists},
        {"a named manifest in a missing folder", state_folder_of(dir), dir / "none/run.jsonl",
         exec::RunRecord::Failure::cannot_open},
        {"a runs folder below a file", dir / "a-file", "", exec::RunRecord::Failure::cannot_open},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::ScopedEnv env{{kStateVariable, c.state}};
        exec::RunRecord record;
        std::string error;
        EXPECT_FALSE(record.open(platform::platform(), c.path, "update.ini", {}, error));
        EXPECT_EQ(record.failure(), c.failure);
        EXPECT_FALSE(error.empty());
    }
    // The manifest that was there is left as it was.
    EXPECT_EQ(testing_support::read_file(dir / "taken.jsonl"), "");
}

}  // namespace

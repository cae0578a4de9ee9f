#pragma once

// An update of every kind for the tests of plans and undos, in a scratch folder: a release/ to
// install and an installed app/ whose program runs (a helper started from app/bin), with a
// read-only readme, a plain file, an earlier backup and a file where a folder is expected. The
// tree asks a question, copies files (one of them missing, one onto the running program, one
// onto the read-only readme), copies a data folder into new folders, copies into the file, runs
// a batch command per file and starts a program, and has a disabled task.

#include <filesystem>
#include <string>

#include "exec/task_helpers.h"
#include "support/test_support.h"
#include "tasks/upd_task.h"

namespace exec_tests {

#ifdef _WIN32
const std::string kTool = "tool.exe";
#else
const std::string kTool = "tool";
#endif

/// The files of the update below `dir`, but the running program (the test starts it at
/// dir/app/bin/kTool).
inline void make_update_files(const testing_support::TempDir& dir) {
    put_file(dir / ("release/bin/" + kTool), "the new tool");
    put_file(dir / "release/bin/readme.txt", "readme, version 2");
    put_file(dir / "release/bin/plain.txt", "plain, version 2");
    put_file(dir / "release/data/maps/level1.map", "level one");
    put_file(dir / "release/data/sounds/boom.wav", "boom");
    put_file(dir / "app/bin/readme.txt", "readme, version 1");
    testing_support::set_read_only(dir / "app/bin/readme.txt");
    put_file(dir / "app/bin/plain.txt", "plain, version 1");
    put_file(dir / ("app/bin/backup/" + kTool + "_old0"), "an earlier backup");
    put_file(dir / "app/file", "a file where a folder is expected");
    std::filesystem::create_directories(dir / "out");
}

template <typename T>
T& add_task(CTask& parent, TaskKind kind, const std::string& name) {
    auto task = create_task_as<T>(kind);
    task->set_name(name);
    task->priority = static_cast<std::uint32_t>(parent.sub_task_count());
    T& added = *task;
    parent.add_sub_task(std::move(task));
    return added;
}

/// The task tree of the update below `dir`.
inline TaskPtr make_update_tree(const testing_support::TempDir& dir) {
    TaskPtr root = create_task(TaskKind::root);
    root->set_name("update");
    add_task<CTaskNotification>(*root, TaskKind::notification, "ask").text = "Go on?";
    auto& program = add_task<CTaskCopyFiles>(*root, TaskKind::copy_files, "program");
    program.target_folder = dir / "app/bin";
    program.files = {dir / ("release/bin/" + kTool), dir / "release/bin/readme.txt",
                     dir / "release/bin/plain.txt", dir / "release/bin/missing.txt"};
    auto& data = add_task<CTaskCopyFolder>(*root, TaskKind::copy_folder, "data");
    data.source_folder = dir / "release/data";
    data.target_folder = dir / "app/data";
    auto& into_file = add_task<CTaskCopyFiles>(*root, TaskKind::copy_files, "into a file");
    into_file.target_folder = dir / "app/file";
    into_file.files = {dir / "release/bin/plain.txt"};
    auto& pack = add_task<CTaskBatchExecute>(*root, TaskKind::batch_execute, "pack");
    pack.params = "echo $file$> packed-$file$.txt";
    pack.working_folder = dir / "out";
    pack.files = {dir / "release/data/maps/level1.map"};
    auto& start = add_task<CTaskExecute>(*root, TaskKind::execute, "start");
    start.app_name = DRAVEL_HELPER;
    start.params = "dravel-helper \"two words\" --x";
    start.working_folder = dir / "app/bin";
    auto& off = add_task<CTaskCopyFiles>(*root, TaskKind::copy_files, "off");
    off.set_enabled(false);
    off.target_folder = dir / "app/off";
    off.files = {dir / "release/bin/plain.txt"};
    return root;
}

}  // namespace exec_tests

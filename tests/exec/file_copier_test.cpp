// Copies on several threads: the log and the events are those of a copy of one file after the
// other, line for line and event for event, over destinations that are in use, read-only or
// that fail; every file lands whole, with its backup, and nothing temporary is left.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exec/file_copier.h"
#include "exec/runner.h"
#include "exec/task_helpers.h"
#include "support/forwarding_platform.h"
#include "support/native_platform.h"
#include "support/run_harness.h"
#include "support/running_program.h"
#include "support/task_builders.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using exec::EventType;
using exec_tests::put_file;
using testing_support::add_task;
using testing_support::read_file;
using testing_support::RunHarness;
using testing_support::RunningProgram;
using testing_support::TempDir;
using Lines = std::vector<std::string>;

#ifdef _WIN32
const std::string kProgram = "dravel-helper.exe";
#else
const std::string kProgram = "dravel-helper";
#endif

// Everything an event tells, but its time.
std::string describe(const exec::Event& e) {
    return std::string(exec::event_name(e.type)) + " [" + e.task_name() + "|" + e.section() +
           "] source=" + e.source + " destination=" + e.destination + " folder=" + e.folder +
           " backup=" + e.backup + " text=" + e.text + " error=" + e.error +
           " bytes=" + std::to_string(e.bytes) + " created=" + std::to_string(e.created) +
           " in_use=" + std::to_string(e.in_use) + " by_content=" + std::to_string(e.by_content) +
           " status=" + exec::status_name(e.status) +
           " failed_steps=" + std::to_string(e.failed_steps) + " code=" + std::to_string(e.code);
}

std::vector<std::string> described(const std::vector<exec::Event>& events) {
    std::vector<std::string> all;
    for (const exec::Event& event : events)
        all.push_back(describe(event));
    return all;
}

// The names in a folder (no further down).
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// An update of a program folder: a copy folder task over folders of many files, and a copy
// files task. Among the destinations: a running program (with an earlier backup), read-only
// files, a folder where a file should go, and in the source a special file, a dangling link, a
// folder named "backup" and two entries with one destination.
class Update {
public:
    explicit Update(const std::string& root) : root_(root) {}

    std::string at(const std::string& relative) const { return root_ + "/" + relative; }

    void make() {
        fs::remove_all(root_);
        for (const char* folder : {"bin", "data", "lib"}) {
            for (int i = 0; i < 150; ++i) {
                std::string name = std::string(folder) + "/f" + std::to_string(i) + ".dat";
                put_file(at("build/" + name), "new " + name + std::string(i % 7 * 100, 'x'));
                if (i % 3 == 0 || i % 25 == 1)
                    put_file(at("app/" + name), "old " + name);
                if (i % 25 == 1)
                    testing_support::set_read_only(at("app/" + name));
            }
        }
        put_file(at("build/bin/" + kProgram), "the new program");
        put_file(at("app/bin/backup/" + kProgram + "_old0"), "an earlier backup");
        put_file(at("build/bin/backup/notes.txt"), "a folder of the tree named backup");
        put_file(at("build/bin/backup/" + kProgram + "_old1"), "named like the next backup");
        put_file(at("build/lib/in-the-way.dat"), "cannot go where a folder is");
        fs::create_directories(at("app/lib/in-the-way.dat"));
#ifndef _WIN32
        ASSERT_EQ(::mkfifo(at("build/data/pipe").c_str(), 0644), 0);
        // Absolute, so it leads out of the tree and is copied as what it leads to: nothing.
        fs::create_symlink(at("nowhere"), at("build/data/dangling.dat"));
#endif
        put_file(at("build/etc/a.conf"), "a from etc");
        put_file(at("build/etc2/a.conf"), "a from etc2");
        put_file(at("build/etc/b.conf"), "b");
        put_file(at("build/etc/sub/c.conf"), "c");
        put_file(at("app/etc/b.conf"), "old b");
        testing_support::set_read_only(at("app/etc/b.conf"));
    }

    // The tree of the two tasks.
    void add_tasks(CTask& root) const {
        auto* folder = add_task<CTaskCopyFolder>(root, TaskKind::copy_folder, "tree");
        folder->source_folder = at("build");
        folder->target_folder = at("app");
        auto* files = add_task<CTaskCopyFiles>(root, TaskKind::copy_files, "files");
        files->target_folder = at("app/etc");
        files->files = {at("build/etc/a.conf"), at("build/etc/none.conf"), at("build/etc/b.conf"),
                        at("build/etc2/a.conf"), at("build/etc/sub")};
        files->priority = 1;
    }

    // What every run of the update must leave, whatever its threads.
    void expect_done() const {
        for (const char* folder : {"bin", "data", "lib"}) {
            for (int i = 0; i < 150; ++i) {
                std::string name = std::string(folder) + "/f" + std::to_string(i) + ".dat";
                EXPECT_EQ(read_file(at("app/" + name)),
                          "new " + name + std::string(i % 7 * 100, 'x'));
            }
        }
        EXPECT_EQ(read_file(at("app/bin/" + kProgram)), "the new program");
        EXPECT_EQ(read_file(at("app/etc/a.conf")), "a from etc2");
        EXPECT_EQ(read_file(at("app/etc/b.conf")), "b");
        EXPECT_EQ(read_file(at("app/etc/sub/c.conf")), "c");
        for (const char* folder : {"app/bin", "app/data", "app/lib", "app/etc"}) {
            for (const std::string& name : names_in(at(folder)))
                EXPECT_NE(name.rfind(".dravel-", 0), 0u)
                    << "left behind in " << folder << ": " << name;
        }
    }

private:
    std::string root_;
};

struct Outcome {
    Lines lines;
    std::vector<std::string> events;
    exec::RunSummary summary;
};

Outcome run_update(const Update& update, unsigned jobs, bool& busy) {
    std::unique_ptr<CTask, TaskDeleter> root = create_task(TaskKind::root);
    root->set_name("update");
    update.add_tasks(*root);
    RunningProgram running(update.at("app/bin/" + kProgram));
    busy = running.file_is_busy();
    RunHarness run;
    run.copy_jobs = jobs;
    Outcome outcome;
    outcome.summary = run.run_tree(*root);
    outcome.lines = run.lines();
    // Each run has a program of its own, named by its process id.
    for (std::string& line : outcome.lines) {
        std::string pid = "(pid " + std::to_string(running.pid()) + ",";
        std::size_t at = line.find(pid);
        if (at != std::string::npos)
            line.replace(at, pid.size(), "(pid P,");
    }
    outcome.events = described(run.events());
    return outcome;
}

TEST(ParallelCopy, LogAndEventsAreThoseOfTheCopyOfOneFileAfterTheOther) {
    TempDir dir;
    Update update(dir / "u");
    update.make();
    bool busy = false;
    Outcome sequential = run_update(update, 1, busy);
    if (!busy)
        GTEST_SKIP() << "the system lets a running program be written";
    update.expect_done();
    // The cases the update is made of are all there.
    auto lines_with = [&](const std::string& part) {
        return std::count_if(
            sequential.lines.begin(), sequential.lines.end(),
            [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_EQ(lines_with("Creating backup copy for"), 1);
    EXPECT_EQ(lines_with("has read-only attribute"), 3 * 6 + 1);
    EXPECT_EQ(lines_with("-------------------ERROR"), 1);
    EXPECT_EQ(lines_with("in-the-way.dat is not a regular file"), 1);
#ifndef _WIN32
    EXPECT_EQ(lines_with("pipe is not a regular file"), 1);
    EXPECT_EQ(lines_with("dangling.dat not found"), 1);
#endif
    EXPECT_EQ(sequential.summary.backups, 1u);
    for (unsigned jobs : {3u, 8u}) {
        update.make();
        Outcome parallel = run_update(update, jobs, busy);
        ASSERT_TRUE(busy);
        EXPECT_EQ(parallel.lines, sequential.lines) << jobs << " threads";
        EXPECT_EQ(parallel.events, sequential.events) << jobs << " threads";
        EXPECT_EQ(parallel.summary.failed_step_count, sequential.summary.failed_step_count);
        EXPECT_EQ(parallel.summary.files_copied, sequential.summary.files_copied);
        update.expect_done();
    }
}

// Many runs of an update over a running program and read-only files.
TEST(ParallelCopy, EveryRunPutsEveryFileInPlaceWithItsBackupAndLeavesNothingBehind) {
#ifdef _WIN32
    const int kRuns = 20;  // a program start under Wine takes a good part of a second
#else
    const int kRuns = 200;
#endif
    TempDir dir;
    const std::vector<std::string> folders = {"bin", "lib", "data"};
    const int kFiles = 20;
    auto name_of = [](const std::string& folder, int i) {
        return folder + "/f" + std::to_string(i) + ".dat";
    };
    std::unique_ptr<CTask, TaskDeleter> root = create_task(TaskKind::root);
    auto* task = add_task<CTaskCopyFolder>(*root, TaskKind::copy_folder, "update");
    task->source_folder = dir / "build";
    task->target_folder = dir / "app";
    for (int run = 1; run <= kRuns; ++run) {
        std::string version = "release " + std::to_string(run) + " ";
        for (const std::string& folder : folders) {
            for (int i = 0; i < kFiles; ++i) {
                std::string name = name_of(folder, i);
                put_file(dir / ("build/" + name), version + name + std::string(i * 37 % 3000, 'x'));
                if (run > 1 && i % 5 == 0)
                    testing_support::set_read_only(dir / ("app/" + name));
            }
        }
        put_file(dir / ("build/bin/" + kProgram), version + "program");
        fs::create_directories(dir / "app/bin");
        auto running = std::make_unique<RunningProgram>(dir / ("app/bin/" + kProgram));
        if (!running->file_is_busy())
            GTEST_SKIP() << "the system lets a running program be written";
        std::string old_program = read_file(dir / ("app/bin/" + kProgram));
        RunHarness harness;
        harness.copy_jobs = 8;
        exec::RunSummary summary = harness.run_tree(*root);
        ASSERT_EQ(summary.failed_step_count, 0u) << "run " << run << "\n" << harness.text();
        ASSERT_EQ(summary.backups, 1u) << "run " << run;
        for (const std::string& folder : folders) {
            std::set<std::string> expected;
            for (int i = 0; i < kFiles; ++i) {
                std::string name = name_of(folder, i);
                ASSERT_EQ(read_file(dir / ("app/" + name)),
                          version + name + std::string(i * 37 % 3000, 'x'))
                    << "run " << run;
                expected.insert(fs::path(name).filename().string());
            }
            if (folder == "bin") {
                expected.insert(kProgram);
                expected.insert("backup");
            }
            ASSERT_EQ(names_in(dir / ("app/" + folder)), expected) << "run " << run;
        }
        ASSERT_EQ(read_file(dir / ("app/bin/" + kProgram)), version + "program");
        ASSERT_EQ(read_file(dir / ("app/bin/backup/" + kProgram + "_old0")), old_program);
        ASSERT_EQ(names_in(dir / "app/bin/backup"), std::set<std::string>{kProgram + "_old0"});
        running.reset();  // a running program's file cannot be removed on Windows
        fs::remove_all(dir / "app/bin/backup");
    }
}

// The real system, but a stop is asked when a given copy begins, on whichever thread that is;
// the threads that copy are noted.
class StopAtCopy : public testing_support::NativePlatform {
public:
    platform::StopToken* stop = nullptr;
    int at = 0;

    bool copy_file(const std::string& source, const std::string& destination,
                   platform::CopyOutcome* outcome = nullptr,
                   const platform::StopToken* token = nullptr) override {
        if (++copies_ == at && stop != nullptr)
            stop->request(15);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            threads_.insert(std::this_thread::get_id());
        }
        return testing_support::NativePlatform::copy_file(source, destination, outcome, token);
    }
    std::set<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

private:
    std::atomic<int> copies_{0};
    std::mutex mutex_;
    std::set<std::thread::id> threads_;
};

// Notes the thread of every event it hears.
class ThreadOfEvents : public exec::EventSink {
public:
    void on_event(const exec::Event&) override { threads.insert(std::this_thread::get_id()); }
    std::set<std::thread::id> threads;
};

void make_tree(const TempDir& dir, int files) {
    for (int i = 0; i < files; ++i) {
        std::string name = "d" + std::to_string(i % 6) + "/f" + std::to_string(i) + ".dat";
        put_file(dir / ("src/" + name), "new " + name);
        put_file(dir / ("dst/" + name), "old " + name);
    }
}

TEST(ParallelCopy, AStopHandsOutNoMoreFilesAndLeavesEveryFileWholeOrOld) {
    TempDir dir;
    const int kFiles = 600;
    make_tree(dir, kFiles);
    StopAtCopy system;
    RunHarness harness(system);
    system.stop = &harness.stop;
    system.at = 100;
    harness.copy_jobs = 8;
    std::unique_ptr<CTask, TaskDeleter> root = create_task(TaskKind::root);
    auto* task = add_task<CTaskCopyFolder>(*root, TaskKind::copy_folder, "tree");
    task->source_folder = dir / "src";
    task->target_folder = dir / "dst";
    exec::RunSummary summary = harness.run_tree(*root);
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(summary.signal, 15);
    EXPECT_EQ(summary.failed_step_count, 0u);
    // The copies begun before the stop, at most one more on each thread.
    EXPECT_GT(summary.files_copied, 0u);
    EXPECT_LE(summary.files_copied, 99u + 8u);
    // The log tells the truth: the files it says were copied are the new ones, the others old.
    std::size_t fresh = 0;
    for (int i = 0; i < kFiles; ++i) {
        std::string name = "d" + std::to_string(i % 6) + "/f" + std::to_string(i) + ".dat";
        std::string text = read_file(dir / ("dst/" + name));
        EXPECT_TRUE(text == "new " + name || text == "old " + name) << text;
        fresh += text == "new " + name ? 1 : 0;
    }
    EXPECT_EQ(fresh, summary.files_copied);
    for (int d = 0; d < 6; ++d)
        EXPECT_EQ(names_in(dir / ("dst/d" + std::to_string(d))).size(), std::size_t(kFiles / 6));
    // Each try ends in its own line, and the stop is told after the last file's lines.
    const Lines& lines = harness.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Warning :the run was asked to stop; no further task runs");
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == "Copying...") {
            EXPECT_TRUE(lines[i + 1] == "Done." || lines[i + 1].rfind("Warning :", 0) == 0)
                << lines[i + 1];
        }
    }
}

TEST(ParallelCopy, FilesAreCopiedOnThreadsAndEveryEventComesOnTheCallingThread) {
    TempDir dir;
    make_tree(dir, 300);
    StopAtCopy system;  // never stops: it notes the threads
    ThreadOfEvents sink;
    CFileOpEngine engine(system);
    platform::StopToken stop;
    exec::Runner runner(system, engine, nullptr, stop, sink);
    runner.set_copy_jobs(4);
    std::unique_ptr<CTask, TaskDeleter> root = create_task(TaskKind::root);
    auto* task = add_task<CTaskCopyFolder>(*root, TaskKind::copy_folder, "tree");
    task->source_folder = dir / "src";
    task->target_folder = dir / "dst";
    exec::RunSummary summary = runner.run(*root);
    EXPECT_EQ(summary.files_copied, 300u);
    EXPECT_EQ(sink.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    std::set<std::thread::id> copiers = system.threads();
    EXPECT_GT(copiers.size(), 1u);
    EXPECT_LE(copiers.size(), 4u);
    EXPECT_EQ(copiers.count(std::this_thread::get_id()), 0u);
}

// A platform that does not take several threads at once is copied on the calling thread.
class NotedCopies : public testing_support::ForwardingPlatform {
public:
    bool copy_file(const std::string& source, const std::string& destination,
                   platform::CopyOutcome* outcome = nullptr,
                   const platform::StopToken* stop = nullptr) override {
        threads.insert(std::this_thread::get_id());
        return ForwardingPlatform::copy_file(source, destination, outcome, stop);
    }
    std::set<std::thread::id> threads;
};

TEST(ParallelCopy, APlatformForOneThreadIsCopiedOnTheCallingThread) {
    TempDir dir;
    make_tree(dir, 100);
    NotedCopies system;
    RunHarness harness(system);
    harness.copy_jobs = 8;
    std::unique_ptr<CTask, TaskDeleter> root = create_task(TaskKind::root);
    auto* task = add_task<CTaskCopyFolder>(*root, TaskKind::copy_folder, "tree");
    task->source_folder = dir / "src";
    task->target_folder = dir / "dst";
    EXPECT_EQ(harness.run_tree(*root).files_copied, 100u);
    EXPECT_EQ(system.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace

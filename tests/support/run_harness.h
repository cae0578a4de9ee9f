#pragma once

// A run as the tests make it: a Runner of their own on the platform they choose (the real system
// unless they pass a double), whose events are recorded and whose log lines are collected as the
// console would show them. Nothing global is swapped.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "exec/console_log.h"
#include "exec/copy_routines.h"
#include "exec/events.h"
#include "exec/file_op_engine.h"
#include "exec/runner.h"
#include "platform/platform.h"
#include "platform/stop_token.h"

namespace testing_support {

class RunHarness : private exec::EventSink, private exec::LineSink {
public:
    explicit RunHarness(platform::Platform& system = platform::native_platform());
    RunHarness(const RunHarness&) = delete;
    RunHarness& operator=(const RunHarness&) = delete;

    /// How questions are answered; No when unset.
    exec::QuestionCallback ask;
    platform::StopToken stop;
    /// The threads of the copies (0: the Runner's default).
    unsigned copy_jobs = 0;

    /// One task's run, as the run driver calls it.
    bool run(CTask& task);
    /// The run driver on a task.
    bool run_sub_tasks(CTask& task);
    /// A whole run from the root, with its run_started and run_finished events.
    exec::RunSummary run_tree(CTask& root);

    /// The copy routines, bound to this harness's engine and events (as the copy tasks use them).
    exec::CopyRoutines& routines() { return routines_; }
    /// Where the replaced files of this harness's copies and runs are kept (nullptr: nowhere).
    void set_keep_store(exec::KeepStore* store) {
        keep_store_ = store;
        context_.set_keep_store(store);
    }
    /// Who hears of the files the harness's copy routines move to backup.
    void set_backup_listener(exec::BackupListener* listener) {
        context_.set_backup_listener(listener);
    }
    /// What this harness's copies and runs do with a destination in use.
    void set_in_use_policy(exec::InUsePolicy policy) {
        context_.set_in_use_policy(std::move(policy));
    }
    CFileOpEngine& engine() { return engine_; }

    const std::vector<std::string>& lines() const { return lines_; }
    /// All lines, each followed by "\n" (for failure messages).
    std::string text() const;
    const std::vector<exec::Event>& events() const { return events_; }
    /// The events of one type, in order.
    std::vector<exec::Event> events_of(exec::EventType type) const;
    void clear();

private:
    void on_event(const exec::Event& event) override;
    void set_up(exec::Runner& runner) const;
    void line(const std::string& text) override { lines_.push_back(text); }

    platform::Platform& system_;
    CFileOpEngine engine_;
    exec::RunContext context_;
    exec::CopyRoutines routines_;
    exec::KeepStore* keep_store_ = nullptr;
    std::vector<std::string> lines_;
    std::vector<exec::Event> events_;
};

}  // namespace testing_support

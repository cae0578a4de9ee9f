// A run put together from settings, as both front ends put theirs together: a dry run acts on a
// plan of the system, never waits or asks for a destination in use, and answers its questions
// itself, whatever the settings of a real run say.
#include "exec/run_assembly.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/native_platform.h"
#include "support/task_builders.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using exec::InUseMode;
using testing_support::add_task;
using testing_support::read_file;
using testing_support::TempDir;

// The real system, but the first write probe finds the destination in use.
class BusySystem : public testing_support::NativePlatform {
public:
    bool allows_parallel_copies() const override { return false; }
    bool probe_write(const std::string& path) override {
        if (busy_) {
            busy_ = false;
            return fail(testing_support::kInUseCode);
        }
        return testing_support::NativePlatform::probe_write(path);
    }

private:
    bool busy_ = true;
};

struct Recorder : exec::EventSink {
    std::vector<exec::Event> events;
    void on_event(const exec::Event& event) override { events.push_back(event); }
    std::size_t count(exec::EventType type) const {
        std::size_t n = 0;
        for (const exec::Event& event : events)
            n += event.type == type;
        return n;
    }
};

TEST(RunAssembly, ADryRunNeitherWaitsNorAsksForAFileInUseAndAnswersItself) {
    struct Case {
        const char* what;
        InUseMode mode;
        bool plan_answer;
        exec::CopyResult result;  // how the copy onto the file in use ends in the plan
    };
    const Case cases[] = {
        {"backup", InUseMode::backup, true, exec::CopyResult::in_use},
        {"wait", InUseMode::wait, true, exec::CopyResult::in_use},
        {"ask", InUseMode::ask, true, exec::CopyResult::in_use},
        {"fail", InUseMode::fail, true, exec::CopyResult::failed},
        {"a plan answered No", InUseMode::backup, false, exec::CopyResult::in_use},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir / "new");
        fs::create_directories(dir / "app");
        testing_support::write_file(dir / "new/tool", "new tool");
        testing_support::write_file(dir / "app/tool", "old tool");
        TaskPtr root = create_task(TaskKind::root);
        auto* copy = add_task<CTaskCopyFiles>(*root, TaskKind::copy_files, "copy");
        copy->target_folder = dir / "app";
        copy->files = {dir / "new/tool"};
        auto* question = add_task<CTaskNotification>(*root, TaskKind::notification, "ask");
        question->text = "go on?";

        int asked = 0;
        exec::RunSettings settings;
        settings.dry_run = true;
        settings.plan_answer = c.plan_answer;
        settings.ask = [&asked](const std::string&) { return ++asked, true; };
        settings.in_use.mode = c.mode;
        settings.in_use.wait_seconds = 3600;
        settings.in_use.ask = [&asked](const std::string&, const exec::HolderReport&) {
            ++asked;
            return exec::InUseAnswer::retry;
        };
        BusySystem real;
        platform::StopToken stop;
        exec::RunAssembly run(real, settings, stop);
        EXPECT_NE(&run.system(), &real);
        Recorder recorder;
        run.add(recorder);
        exec::RunSummary summary = run.run(*root);

        EXPECT_EQ(asked, 0);
        EXPECT_EQ(recorder.count(exec::EventType::in_use_waiting), 0u);
        EXPECT_EQ(summary.answered_no, !c.plan_answer);
        std::vector<exec::CopyResult> results;
        for (const exec::Event& event : recorder.events) {
            if (event.type == exec::EventType::copy_finished)
                results.push_back(event.result);
        }
        EXPECT_EQ(results, std::vector<exec::CopyResult>{c.result});
        // A plan changes nothing.
        EXPECT_EQ(read_file(dir / "app/tool"), "old tool");
        EXPECT_FALSE(fs::exists(dir / "app/backup"));
    }
}

}  // namespace

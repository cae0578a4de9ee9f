/*
 * Runs tasks for tests through a Runner made anew for each call, while the engine, the stop token
 * and the settings belong to the harness and carry over between runs. Events come back through
 * on_event, which stores them and has them rendered into the collected lines.
 */
#include "support/run_harness.h"

namespace testing_support {

// Each of these is built from the ones before it, so their order of declaration in the class
// matters.
RunHarness::RunHarness(platform::Platform& system)
    : system_(system),
      engine_(system),
      context_(system, engine_, stop, *this),
      routines_(context_) {}

void RunHarness::set_up(exec::Runner& runner) const {
    if (copy_jobs != 0)
        runner.set_copy_jobs(copy_jobs);
    runner.set_in_use_policy(context_.in_use_policy());
}

bool RunHarness::run(CTask& task) {
    exec::Runner runner(system_, engine_, ask, stop, *this);
    runner.set_keep_store(keep_store_);
    set_up(runner);
    return runner.run_task(task);
}

bool RunHarness::run_sub_tasks(CTask& task) {
    exec::Runner runner(system_, engine_, ask, stop, *this);
    runner.set_keep_store(keep_store_);
    set_up(runner);
    return runner.run_sub_tasks(task);
}

exec::RunSummary RunHarness::run_tree(CTask& root) {
    exec::Runner runner(system_, engine_, ask, stop, *this);
    runner.set_keep_store(keep_store_);
    set_up(runner);
    return runner.run(root);
}

void RunHarness::on_event(const exec::Event& event) {
    events_.push_back(event);
    exec::render_lines(event, *this);
}

std::string RunHarness::text() const {
    std::string all;
    for (const std::string& line : lines_)
        all += line + "\n";
    return all;
}

std::vector<exec::Event> RunHarness::events_of(exec::EventType type) const {
    std::vector<exec::Event> found;
    for (const exec::Event& event : events_) {
        if (event.type == type)
            found.push_back(event);
    }
    return found;
}

// Forgets only what was recorded; stop, ask, copy_jobs and the keep store stay as they were.
void RunHarness::clear() {
    lines_.clear();
    events_.clear();
}

}  // namespace testing_support

/*
 * Brackets the work of a run with its opening and closing events. begin() must come first, since
 * it clears the counts and the stop flag and starts the clock that finish() reads. In between,
 * tell_stopped() sets stop_told_, from which finish() decides how the run ended.
 */
#include "exec/run_frame.h"

#include <utility>

namespace exec {

// accounting_ must stay declared before context_, which is built from *accounting_.
RunFrame::RunFrame(platform::Platform& system, CFileOpEngine& engine,
                   const platform::StopToken& stop, EventSink& sink)
    : stop_(stop),
      accounting_(std::make_unique<SummaryCounter>(sink)),
      context_(system, engine, stop, *accounting_) {}

void RunFrame::begin() {
    start_ = std::chrono::steady_clock::now();
    accounting_->summary = RunSummary();
    stop_told_ = false;
    context_.set_task(nullptr, nullptr);
    Event started;
    started.type = EventType::run_started;
    context_.report(std::move(started));
}

bool RunFrame::tell_stopped() {
    if (stop_told_)
        return false;
    stop_told_ = true;
    Event event;
    event.type = EventType::run_stopped;
    event.code = stop_.signal();
    context_.report(std::move(event));
    return true;
}

RunSummary RunFrame::finish(bool answered_no) {
    context_.set_task(nullptr, nullptr);
    RunSummary& summary = accounting_->summary;
    // A stop that was requested but never told through tell_stopped() does not count here.
    summary.stopped = stop_told_;
    summary.signal = stop_told_ ? stop_.signal() : 0;
    summary.answered_no = answered_no && !stop_told_;
    summary.elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    Event finished;
    finished.type = EventType::run_finished;
    finished.summary = std::make_shared<RunSummary>(summary);
    finished.elapsed = summary.elapsed;
    context_.report(std::move(finished));
    return summary;
}

}  // namespace exec

#pragma once

// What a run of a tree (Runner) and an undo (Undo) share around their own work: the context
// their steps report through, the count of what they report (the summary), and the events that
// begin and end them (run_started; run_stopped once, when a stop ends them; run_finished with
// the summary).

#include <chrono>
#include <memory>

#include "exec/events.h"
#include "exec/file_op_engine.h"
#include "exec/run_context.h"
#include "platform/platform.h"
#include "platform/stop_token.h"

namespace exec {

class RunFrame {
public:
    /// The events go to `sink`, counted on their way; the context acts on `system` with
    /// `engine` and sees `stop`.
    RunFrame(platform::Platform& system, CFileOpEngine& engine, const platform::StopToken& stop,
             EventSink& sink);
    RunFrame(const RunFrame&) = delete;
    RunFrame& operator=(const RunFrame&) = delete;

    RunContext& context() { return context_; }
    /// The counts of what was told since begin().
    const RunSummary& summary() const { return accounting_->summary; }

    /// The run begins: the counts and the clock start anew, and run_started is told (of no
    /// task).
    void begin();
    /// Tells run_stopped with the stop token's signal, once a run: true when it was told now.
    bool tell_stopped();
    bool stop_told() const { return stop_told_; }
    /// The run has ended: run_finished is told (of no task) with the summary, which says how
    /// long it took, whether a stop ended it (with the signal) and, when none did, whether
    /// `answered_no` did.
    RunSummary finish(bool answered_no);

private:
    const platform::StopToken& stop_;
    std::unique_ptr<SummaryCounter> accounting_;
    RunContext context_;
    std::chrono::steady_clock::time_point start_;
    bool stop_told_ = false;
};

}  // namespace exec

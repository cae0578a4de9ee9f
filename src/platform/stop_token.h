#pragma once

// A request to stop a run at its next safe point. The console runner sets it from its signal
// handlers and the editor from its Stop button; the run looks at it between files and between
// tasks, and a copy looks at it between blocks of data, so that the file being written is
// abandoned (its temporary file removed) and the old file stays whole.

#include <atomic>
#include <cstdint>

namespace platform {

class StopToken {
public:
    /// Asks the run to stop; `signal_number` is the signal that asked, 0 for none. Safe to call
    /// from a signal handler and from any thread. The first request's signal is kept.
    void request(int signal_number = 0) noexcept {
        int none = kNone;
        signal_.compare_exchange_strong(none, signal_number);
    }
    bool stop_requested() const noexcept { return signal_.load() != kNone; }
    /// The signal of the first request; 0 for a request without one or for no request.
    int signal() const noexcept {
        int value = signal_.load();
        return value == kNone ? 0 : value;
    }
    /// Forgets a request, so that the next run can start (the editor reuses its token).
    void reset() noexcept { signal_.store(kNone); }

    /// The copies count here the bytes they have written, between the same blocks at which they
    /// look for a stop, so that a front end can show progress within a large file.
    void add_copied(std::uint64_t bytes) const noexcept {
        copied_.fetch_add(bytes, std::memory_order_relaxed);
    }
    std::uint64_t copied() const noexcept { return copied_.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<std::uint64_t> copied_{0};
    static constexpr int kNone = -1;
    std::atomic<int> signal_{kNone};
    static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may set it");
};

}  // namespace platform

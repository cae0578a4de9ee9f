#include "platform/temp_files.h"

#include <atomic>
#include <cstring>

namespace platform {

namespace {

// A slot is filled while it is marked busy and only then marked ready, so that a signal
// handler that interrupts the filling never sees half a path.
enum SlotState : int { kFree = 0, kBusy = 1, kReady = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    char path[kTempPathSize];
};

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");

Slot g_slots[kTempFileSlots];

}  // namespace

int remember_temp_file(const char* path) noexcept {
    std::size_t size = std::strlen(path);
    if (size >= kTempPathSize)
        return -1;
    for (std::size_t i = 0; i < kTempFileSlots; ++i) {
        int expected = kFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kBusy))
            continue;
        std::memcpy(g_slots[i].path, path, size + 1);
        g_slots[i].state.store(kReady);
        return static_cast<int>(i);
    }
    return -1;
}

void forget_temp_file(int slot) noexcept {
    if (slot >= 0 && static_cast<std::size_t>(slot) < kTempFileSlots)
        g_slots[slot].state.store(kFree);
}

void forget_temp_file(const char* path) noexcept {
    for (Slot& slot : g_slots) {
        if (slot.state.load() == kReady && std::strcmp(slot.path, path) == 0) {
            slot.state.store(kFree);
            return;
        }
    }
}

void remove_temp_files() noexcept {
    for (Slot& slot : g_slots) {
        if (slot.state.load() == kReady)
            detail::remove_file_at_once(slot.path);
    }
}

}  // namespace platform

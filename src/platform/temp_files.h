#pragma once

// The temporary files that are being written at this moment (the copy of a file on its way to
// its name, a task file being saved). A process that must end at once, such as the console
// runner on a second Ctrl+C, removes them first, so that no half-written file is left beside its
// destination. The list lives in fixed slots: nothing is allocated, and remove_temp_files() may
// be called from a signal handler.

#include <cstddef>

namespace platform {

// Room for the copies of every thread of a parallel copy, and a save beside them.
constexpr std::size_t kTempFileSlots = 64;
/// The longest path a slot holds, its terminating NUL included (the system refuses longer ones).
constexpr std::size_t kTempPathSize = 4096;

/// Remembers the temporary file `path`. The slot to forget it by, or -1 when every slot is taken
/// or the path is too long (the file is then only removed by its writer).
int remember_temp_file(const char* path) noexcept;
/// Forgets a slot that remember_temp_file() gave; -1 is ignored.
void forget_temp_file(int slot) noexcept;
/// Forgets the slot that holds `path`, if any.
void forget_temp_file(const char* path) noexcept;

/// Removes every remembered file. Safe in a signal handler; the slots stay as they are, since
/// the process is about to end.
void remove_temp_files() noexcept;

namespace detail {
/// Removes one file by name with a call that is safe in a signal handler (one per platform).
void remove_file_at_once(const char* path) noexcept;
}  // namespace detail

}  // namespace platform

#pragma once

// Locks that the system holds for a process: a run takes them on small files of its own, one per
// folder it writes, so that a second run waits for the first. The system lets go of a lock when
// the process that holds it ends, however it ends, so a killed run never leaves a folder locked.

#include <string>

namespace platform {

/// One lock file, held open while its lock is held (POSIX: flock on a descriptor opened
/// close-on-exec, so programs the run starts do not keep it; Windows: LockFileEx on a byte far
/// past the file's text, so that the holder's note stays readable).
class FileLock {
public:
    enum class Result {
        taken,   // the lock is held now
        busy,    // another process (or another lock of this one) holds it
        failed,  // the file cannot be opened or locked: error() tells why
    };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;

    /// Opens `path` (made when missing; a symbolic link there is refused, not followed) and
    /// takes its lock without waiting: `exclusive` for one holder, else shared with other
    /// shared holders.
    Result try_lock(const std::string& path, bool exclusive);
    /// Makes `text` the whole content of the file: who holds the lock, for those who wait.
    bool write_note(const std::string& text);
    bool held() const { return handle_ != kNone; }
    /// Lets go of the lock and closes the file (the file stays).
    void release();
    /// Why the last try_lock() or write_note() failed.
    const std::string& error() const { return error_; }

private:
    static constexpr long long kNone = -1;
    long long handle_ = kNone;
    std::string error_;
};

/// This process's number.
long current_process_id();
/// True while a process of that number exists (also when it belongs to another user).
bool process_exists(long pid);
/// `path` made absolute with every link, "." and ".." resolved, as far as it exists; the part
/// below that is appended as written. The same folder reached by two names gives one text.
std::string canonical_path(const std::string& path);

}  // namespace platform

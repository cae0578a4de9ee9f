#pragma once

// Shared helpers of the core tests: a scoped temporary folder, a capture of the log, and small
// file helpers.

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"

namespace testing_support {

/// A fresh folder under TMPDIR, removed with everything in it at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    /// path(), a separator and `relative`, with the platform's own separators ("\\" on Windows).
    std::string operator/(const std::string& relative) const;

private:
    std::string path_;
};

/// Collects every log line written during its lifetime.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const;
    void clear();
    /// All lines, each followed by "\n" (for failure messages).
    std::string text() const;

private:
    LogCallback previous_;
};

void write_file(const std::string& path, const std::string& contents);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
/// Every file below `folder` (links not followed), as sorted relative paths with "/" between
/// their parts; folders are not listed.
std::vector<std::string> files_below(const std::string& folder);

/// The system's own message text for a code (errno on POSIX, GetLastError() on Windows), as the
/// program logs it.
std::string system_text(std::uint32_t code);

// The codes the system gives for the usual failures of the tests.
#ifdef _WIN32
constexpr std::uint32_t kNoFileCode = 2;    // ERROR_FILE_NOT_FOUND
constexpr std::uint32_t kNoPathCode = 3;    // ERROR_PATH_NOT_FOUND: a folder on the way is missing
constexpr std::uint32_t kIsFolderCode = 5;  // ERROR_ACCESS_DENIED: opening a folder as a file
constexpr std::uint32_t kAccessDeniedCode = 5;
constexpr std::uint32_t kInUseCode = 32;  // ERROR_SHARING_VIOLATION
constexpr std::uint32_t kAlreadyExistsCode = 183;
constexpr std::uint32_t kIoErrorCode = 1117;  // ERROR_IO_DEVICE
#else
constexpr std::uint32_t kNoFileCode = ENOENT;
constexpr std::uint32_t kNoPathCode = ENOENT;
constexpr std::uint32_t kIsFolderCode = EISDIR;
constexpr std::uint32_t kAccessDeniedCode = EACCES;
constexpr std::uint32_t kInUseCode = ETXTBSY;
constexpr std::uint32_t kAlreadyExistsCode = EEXIST;
constexpr std::uint32_t kIoErrorCode = EIO;
#endif

/// Sets or removes a variable of this process's environment (seen by the programs it starts).
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

/// Variables of this process's environment set for a scope: at its end each one gets back the
/// value it had (or is removed again), however the scope is left, a failed ASSERT included.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(std::initializer_list<std::pair<std::string, std::string>> values);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::string& value);
    /// Gives every variable its old value now (the destructor then has nothing left to do).
    void restore();

private:
    struct Saved {
        std::string name;
        bool had = false;
        std::string value;
    };
    std::vector<Saved> saved_;
};

/// Takes every write permission away (POSIX), or sets the read-only attribute (Windows).
void set_read_only(const std::string& path);

/// The fixture folder of the tests (read only).
std::string test_data(const std::string& relative);

}  // namespace testing_support

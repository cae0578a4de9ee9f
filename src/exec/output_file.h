#pragma once

// A file that a run appends lines to (its manifest, its log file, its report), written through
// the platform: every write is checked, so that a full disk, a removed folder or a device that
// refuses the bytes is told, never passed over; and the lines can be made durable.

#include <string>

#include "exec/console_log.h"
#include "platform/platform.h"

namespace exec {

class OutputFile : public LineSink {
public:
    explicit OutputFile(platform::Platform& system) : system_(system) {}
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Opens `path` for appending ("-": standard output), a new file only with `must_be_new`.
    /// False with the reason in `error`.
    bool open(const std::string& path, bool must_be_new, std::string& error);
    /// Writes the line at once, with its line end. After a failure nothing more is written.
    void line(const std::string& text) override;
    /// Makes every line so far durable.
    bool sync() override;
    std::string failure() const override { return failure_; }
    /// Holds the file for this process alone until it is closed (or the process ends): false
    /// when another process holds it.
    bool try_lock();
    /// Closes the file; false (and a failure) when the close tells of a write that failed.
    bool close();
    const std::string& path() const { return path_; }

private:
    void failed(const std::string& what);

    platform::Platform& system_;
    platform::Handle handle_ = platform::kNoHandle;
    std::string path_;
    std::string failure_;
};

}  // namespace exec

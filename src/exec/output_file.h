#pragma once

// A file that a run appends lines to (its manifest, its log file, its report), written through
// the platform: every write is checked, so that a full disk, a removed folder or a device that
// refuses the bytes is told, never passed over; and the lines can be made durable.

#include <cstddef>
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

/// Lines into a file (a run's log file, its report), appended through `system`. With
/// `each_line` every line is written at once, so that a killed run keeps every line up to its
/// last step; without it the lines wait for flush() (the console's log flushes at the end of
/// each task, before a program starts and before a question) or a block of 64 KiB. A line that
/// cannot be written is told (failure(), and close() is false).
class FileLines : public OutputFile {
public:
    explicit FileLines(platform::Platform& system, bool each_line = true)
        : OutputFile(system), each_line_(each_line) {}
    ~FileLines() override { write_pending(); }
    FileLines(const FileLines&) = delete;
    FileLines& operator=(const FileLines&) = delete;

    /// Opens `path` for appending ("-": standard output). False with the reason in `error`.
    bool open(const std::string& path, std::string& error) {
        return OutputFile::open(path, false, error);
    }
    void line(const std::string& text) override {
        buffered_line(text);
        if (each_line_)
            flush();
    }
    /// A line kept back, for many lines at once; flush() writes them out.
    void buffered_line(const std::string& text) {
        pending_ += text;
        pending_ += '\n';
        if (pending_.size() >= kBlock)
            flush();
    }
    void flush() override { write_pending(); }
    bool close() {
        flush();
        return OutputFile::close();
    }

private:
    void write_pending() {
        if (pending_.empty())
            return;
        pending_.pop_back();  // the line end that OutputFile::line() adds
        OutputFile::line(pending_);
        pending_.clear();
    }

    static constexpr std::size_t kBlock = std::size_t(1) << 16;
    bool each_line_;
    std::string pending_;
};

}  // namespace exec

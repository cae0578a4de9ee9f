#pragma once

// What dravel-run writes besides the console's log: a log file, the JSON report, the progress
// line on a terminal, and each task's time.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "exec/console_log.h"
#include "exec/events.h"
#include "exec/output_file.h"
#include "platform/platform.h"

/// Lines into a file, appended through the platform in force; each is written at once, so that
/// a killed run keeps every line up to its last step, and a line that cannot be written is told
/// (failure()).
class FileLines : public exec::OutputFile {
public:
    FileLines() : exec::OutputFile(platform::platform()) {}
    ~FileLines() override { write_pending(); }
    FileLines(const FileLines&) = delete;
    FileLines& operator=(const FileLines&) = delete;

    /// Opens `path` for appending ("-": standard output). False with the reason in `error`.
    bool open(const std::string& path, std::string& error) {
        return exec::OutputFile::open(path, false, error);
    }
    void line(const std::string& text) override {
        buffered_line(text);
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
        return exec::OutputFile::close();
    }

private:
    void write_pending() {
        if (pending_.empty())
            return;
        pending_.pop_back();  // the line end that OutputFile::line() adds
        exec::OutputFile::line(pending_);
        pending_.clear();
    }

    static constexpr std::size_t kBlock = std::size_t(1) << 16;
    std::string pending_;
};

/// The first line of a log file: when, which task file, who.
std::string log_file_header(const std::string& task_file);

/// One self-rewriting status line on standard error: the current task, files and bytes done and
/// the time so far. Used only when standard error is a terminal; the console's lines pass through
/// it, so that a line on the same terminal never runs into the status.
class ProgressLine : public exec::EventSink, public exec::LineSink {
public:
    ProgressLine(exec::LineSink& console, bool same_terminal);
    void on_event(const exec::Event& event) override;
    void line(const std::string& text) override;
    void flush() override { console_.flush(); }

private:
    void draw(bool now);
    void erase();

    exec::LineSink& console_;
    bool same_terminal_;
    bool shown_ = false;
    bool paused_ = false;
    std::string task_;
    std::uint64_t files_ = 0;
    std::uint64_t bytes_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_{};
};

/// --verbose: each task's time and how it ended, on standard error, as the task ends.
class TaskTimes : public exec::EventSink {
public:
    void on_event(const exec::Event& event) override;
};

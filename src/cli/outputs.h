#pragma once

// What dravel-run writes besides the console's log: the first line of its log file, the
// progress line on a terminal, and each task's time (the files are exec::FileLines).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "exec/console_log.h"
#include "exec/events.h"
#include "exec/output_file.h"
#include "platform/platform.h"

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

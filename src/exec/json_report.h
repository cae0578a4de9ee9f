#pragma once

// The report of a run as JSON Lines: one object per event, in the order of the run, each with the
// report's version, a sequence number, the time and the event's type, then the fields its type
// carries. docs/report.md is its schema.

#include <cstdint>
#include <ctime>
#include <string>

#include "exec/console_log.h"
#include "exec/events.h"

namespace exec {

/// What the report says of the run before its first event.
struct ReportHeader {
    std::string task_file;
    std::string user;
    std::string host;
    std::string program_version;
    bool dry_run = false;
    /// The manifest the run writes, when it writes one.
    std::string manifest;
};

class JsonReport : public EventSink {
public:
    static constexpr int kVersion = 1;

    /// Each object is one line of `out`, flushed at the end of each task and of the run.
    JsonReport(LineSink& out, ReportHeader header);
    void on_event(const Event& event) override;
    /// Names the run's manifest in its first object; before the run begins.
    void set_manifest(const std::string& path) { header_.manifest = path; }

private:
    LineSink& out_;
    ReportHeader header_;
    std::uint64_t sequence_ = 0;
};

/// A text as a JSON string, quotes included. Bytes that are no UTF-8 become U+FFFD.
std::string json_string(const std::string& text);
/// A time as "2026-12-22T10:47:37.123Z" (UTC).
std::string json_time(std::chrono::system_clock::time_point time);

/// A time broken down in UTC, with its milliseconds.
struct UtcTime {
    std::tm date{};
    long millis = 0;
};
UtcTime utc_time(std::chrono::system_clock::time_point time);

}  // namespace exec

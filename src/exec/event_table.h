#pragma once

// Each event type described once: its name, the fields the JSON report writes for it (the schema
// of docs/report.md) and its console lines. event_name(), the report and the console renderer read
// it; the sinks that act on an event (the summary, the plan, the manifest, the editor) switch over
// the type, so that the compiler names each of them for a new type.

#include <cstddef>

#include "exec/console_log.h"
#include "exec/events.h"
#include "exec/json_report.h"
#include "exec/json_write.h"

namespace exec {

/// One field of an event's object in the report: its key and how its value is written. A writer
/// may leave its field out (a text that is not set, a program's field of a shell command).
struct ReportField {
    const char* key = nullptr;
    void (*write)(JsonFields& object, const char* key, const Event& event,
                  const ReportHeader& header) = nullptr;
};

struct EventDescription {
    static constexpr std::size_t kMaxFields = 10;

    EventType type = EventType::warning;
    /// The name the report and the documentation use ("file_copied").
    const char* name = nullptr;
    /// The report's fields after the common ones, in their order; the unused ones have no key.
    ReportField report[kMaxFields] = {};
    /// The console's lines of the event; null where it has none.
    void (*console)(const Event& event, LineSink& out) = nullptr;
    /// The console is flushed after the event: before a program runs or a question waits, and at
    /// the end of a task and of the run.
    bool flushes_console = false;
};

/// The description of `type`, one of the kEventTypeCount types.
const EventDescription& describe(EventType type);

}  // namespace exec

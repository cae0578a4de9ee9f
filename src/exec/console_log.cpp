/*
 * The table entry that describe() gives for an event's type supplies its line writer, if any, and
 * decides whether a flush follows.
 */
#include "exec/console_log.h"

#include "core/log.h"
#include "exec/event_table.h"

namespace exec {

void render_lines(const Event& event, LineSink& out) {
    if (auto lines = describe(event.type).console)
        lines(event, out);
}

void ConsoleLines::line(const std::string& text) {
    log_to_console(text.c_str());
}

void ConsoleLines::flush() {
    FlushLog();
}

void ConsoleLog::on_event(const Event& event) {
    render_lines(event, out_);
    // Comes last, to include this event's own lines.
    if (describe(event.type).flushes_console)
        out_.flush();
}

}  // namespace exec

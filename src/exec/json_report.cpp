#include "exec/json_report.h"

#include "exec/in_use.h"
#include "exec/json_write.h"

#include <cstdio>
#include <ctime>
#include <utility>

namespace exec {

namespace {

// The length of the UTF-8 sequence that begins at `p` (at most `left` bytes), 0 when none does.
std::size_t utf8_length(const unsigned char* p, std::size_t left) {
    unsigned char c = p[0];
    std::size_t length = c < 0x80           ? 1
                         : (c >> 5) == 0x6  ? 2
                         : (c >> 4) == 0xE  ? 3
                         : (c >> 3) == 0x1E ? 4
                                            : 0;
    if (length == 0 || length > left)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    }
    // Overlong forms and surrogates are no UTF-8 either.
    std::uint32_t code = length == 1   ? c
                         : length == 2 ? (c & 0x1Fu)
                         : length == 3 ? (c & 0x0Fu)
                                       : (c & 0x07u);
    for (std::size_t i = 1; i < length; ++i)
        code = (code << 6) | (p[i] & 0x3Fu);
    static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

using Object = JsonFields;

void add_fields(Object& o, const Event& e, const ReportHeader& header) {
    switch (e.type) {
        case EventType::run_started:
            o.text("task_file", header.task_file);
            o.text("user", header.user);
            o.text("host", header.host);
            o.text("version", header.program_version);
            o.flag("dry_run", header.dry_run);
            if (!header.manifest.empty())
                o.text("manifest", header.manifest);
            break;
        case EventType::run_finished:
            if (e.summary) {
                const RunSummary& s = *e.summary;
                o.text("result", result_name(s));
                o.integer("signal", s.signal);
                o.number("files_copied", s.files_copied);
                o.number("files_created", s.files_created);
                o.number("files_skipped", s.files_skipped);
                o.number("bytes_copied", s.bytes_copied);
                o.number("backups", s.backups);
                o.number("commands", s.commands);
                o.number("failed_steps", s.failed_step_count);
            }
            o.seconds("elapsed", e.elapsed);
            break;
        case EventType::task_started:
        case EventType::task_skipped:
            break;
        case EventType::task_finished:
            o.text("status", status_name(e.status));
            o.seconds("elapsed", e.elapsed);
            o.number("failed_steps", e.failed_steps);
            break;
        case EventType::files_entry:
        case EventType::folder_copy_started:
            o.text("source", e.source);
            o.text("folder", e.folder);
            break;
        case EventType::copy_started:
            o.text("source", e.source);
            o.text("destination", e.destination);
            o.text("folder", e.folder);
            break;
        case EventType::copy_done:
            o.text("source", e.source);
            o.text("destination", e.destination);
            break;
        case EventType::copy_failed:
            o.text("source", e.source);
            o.text("destination", e.destination);
            o.text("error", e.error);
            o.flag("in_use", e.in_use);
            break;
        case EventType::file_copied:
            o.text("source", e.source);
            o.text("destination", e.destination);
            o.number("bytes", e.bytes);
            o.flag("created", e.created);
            if (!e.kept.empty())
                o.text("kept", e.kept);
            if (!e.link.empty())
                o.text("link", e.link);
            break;
        case EventType::copy_finished:
            o.text("source", e.source);
            o.text("destination", e.destination);
            o.text("result", copy_result_name(e.result));
            if (!e.link.empty())
                o.text("link", e.link);
            if (!e.backup.empty())
                o.text("backup", e.backup);
            if (!e.error.empty())
                o.text("error", e.error);
            if (e.holders) {
                o.raw("holders", holders_json(*e.holders));
                if (e.holders->others_unreadable)
                    o.flag("holders_incomplete", true);
            }
            break;
        case EventType::holders_found:
            o.text("path", e.destination);
            o.raw("holders", e.holders ? holders_json(*e.holders) : "[]");
            o.flag("holders_incomplete", e.holders && e.holders->others_unreadable);
            break;
        case EventType::in_use_waiting:
            o.text("path", e.destination);
            o.integer("seconds", e.code);
            break;
        case EventType::in_use_wait_over:
            o.text("path", e.destination);
            o.flag("in_use", e.in_use);
            break;
        case EventType::in_use_answered:
            o.text("path", e.destination);
            o.text("answer", e.text);
            break;
        case EventType::restore_started:
        case EventType::file_moved:
            o.text("from", e.source);
            o.text("path", e.destination);
            break;
        case EventType::file_removed:
            o.text("path", e.destination);
            if (!e.kept.empty())
                o.text("kept", e.kept);
            break;
        case EventType::remove_failed:
        case EventType::undo_refused:
            o.text("path", e.destination);
            o.text("error", e.error);
            break;
        case EventType::folder_removed:
        case EventType::read_only_set:
        case EventType::backup_removed:
            o.text("path", e.destination);
            break;
        case EventType::command_not_undone:
            o.flag("shell", e.shell);
            o.text(e.shell ? "command" : "program", e.shell ? e.command : e.program);
            o.integer("code", e.code);
            break;
        case EventType::file_skipped:
            o.text("source", e.source);
            o.text("destination", e.destination);
            o.number("bytes", e.bytes);
            o.text("compared", e.by_content ? "content" : "size_and_time");
            if (e.attributes)
                o.flag("attributes_set", true);
            break;
        case EventType::folder_created:
        case EventType::read_only_found:
        case EventType::read_only_cleared:
        case EventType::backup_started:
            o.text("path", e.destination);
            break;
        case EventType::read_only_failed:
            o.text("path", e.destination);
            o.text("error", e.error);
            break;
        case EventType::moved_to_backup:
            o.text("path", e.source);
            o.text("backup", e.backup);
            break;
        case EventType::rename_failed:
            o.text("from", e.source);
            o.text("to", e.destination);
            o.text("error", e.error);
            break;
        case EventType::entry_failed:
            o.text("source", e.source);
            o.text("folder", e.folder);
            o.text("error", e.error);
            break;
        case EventType::command_started:
            o.flag("shell", e.shell);
            if (e.shell) {
                o.text("command", e.command);
            } else {
                o.text("program", e.program);
                o.text("command_line", e.command);
                o.texts("arguments", e.arguments);
            }
            o.text("working_folder", e.working_folder);
            break;
        case EventType::command_exited:
            o.flag("shell", e.shell);
            o.text(e.shell ? "command" : "program", e.shell ? e.command : e.program);
            o.integer("code", e.code);
            if (header.dry_run)
                o.flag("assumed", true);  // not started: the plan takes it to end with 0
            break;
        case EventType::command_not_started:
            o.flag("shell", e.shell);
            o.text(e.shell ? "command" : "program", e.shell ? e.command : e.program);
            o.text("error", e.error);
            break;
        case EventType::command_done:
            break;
        case EventType::question_asked:
            o.text("text", e.text);
            break;
        case EventType::question_answered:
            o.text("text", e.text);
            o.flag("answer", e.answer);
            if (header.dry_run)
                o.flag("assumed", true);  // not asked
            break;
        case EventType::warning:
        case EventType::command_output:
            o.text("text", e.text);
            break;
        case EventType::step_failed:
            o.text("what", e.source);
            o.text("error", e.error);
            break;
        case EventType::run_stopped:
            o.integer("signal", e.code);
            break;
    }
}

}  // namespace

bool is_utf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        std::size_t length = *p < 0x80 ? 1 : utf8_length(p, left);
        if (length == 0)
            return false;
        p += length;
        left -= length;
    }
    return true;
}

std::string hex_of(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

bool bytes_of_hex(const std::string& hex, std::string& bytes) {
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (hex.size() % 2 != 0)
        return false;
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int high = digit(hex[i]);
        int low = digit(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

std::string json_string(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        unsigned char c = *p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            std::size_t length = utf8_length(p, left);
            if (length == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD
                length = 1;
            } else {
                out.append(reinterpret_cast<const char*>(p), length);
            }
            p += length;
            left -= length;
            continue;
        }
        ++p;
        --left;
    }
    return out + "\"";
}

UtcTime utc_time(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto since = time.time_since_epoch();
    std::time_t whole = static_cast<std::time_t>(duration_cast<seconds>(since).count());
    UtcTime utc;
    utc.millis = static_cast<long>(duration_cast<milliseconds>(since).count() % 1000);
#ifdef _WIN32
    gmtime_s(&utc.date, &whole);
#else
    gmtime_r(&whole, &utc.date);
#endif
    return utc;
}

std::string json_time(std::chrono::system_clock::time_point time) {
    UtcTime t = utc_time(time);
    const std::tm& utc = t.date;
    long millis = t.millis;
    char text[96];  // room for any year, so no compiler sees a truncation
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

JsonReport::JsonReport(LineSink& out, ReportHeader header)
    : out_(out), header_(std::move(header)) {}

void JsonReport::on_event(const Event& event) {
    Object o;
    o.integer("v", kVersion);
    o.number("seq", ++sequence_);
    o.text("time", json_time(event.time));
    o.text("event", event_name(event.type));
    // An undo's steps have a label of their own ("undo") and no place in a tree.
    if (event.label) {
        o.text("task", event.task_name());
        if (!event.section().empty())
            o.text("section", event.section());
    }
    add_fields(o, event, header_);
    out_.line(o.done());
    if (event.type == EventType::task_finished || event.type == EventType::run_finished)
        out_.flush();
}

}  // namespace exec

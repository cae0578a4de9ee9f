/*
 * Writes the events of a run as JSON, one object to a line, and holds the text, time and
 * hexadecimal helpers that this output rests on. Each event gets the same leading fields, then
 * those listed for its type in the event table, whose writers also receive the run's header. All
 * strings pass through one escaping function, which checks UTF-8 by the same test as the public
 * validity check, so a text that passes the check keeps its multi-byte characters unchanged.
 */
#include "exec/json_report.h"

#include "exec/event_table.h"
#include "exec/json_write.h"

#include <cstdio>
#include <ctime>
#include <utility>

namespace exec {

namespace {

// The length of the UTF-8 sequence that begins at `p` (at most `left` bytes), 0 when none does.
std::size_t utf8_length(const unsigned char* p, std::size_t left) {
    // The top bits of the first byte tell the length: 0xC3 starts with 110, so two bytes. A
    // continuation byte (0x80 to 0xBF) cannot start a sequence and gives 0, as does one cut short
    // by the end of the text.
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
    // The smallest code point that needs each length, indexed by that length. C0 80 decodes to 0,
    // which is below 0x80, so it is refused as overlong.
    static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

using Object = JsonFields;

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
        // char may be signed, and a byte such as 0xFF would then shift to a negative index; the
        // cast keeps it between 0 and 15.
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// Accepts just what hex_of() writes: an even number of digits, with a to f in lower case. An empty
// text gives no bytes and true. Use the bytes only on true, since a bad digit is noticed after
// earlier pairs were stored.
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
                // Only the bad byte is replaced, and the check starts again at the one after it,
                // so valid text behind it survives.
                length = 1;
            } else {
                out.append(reinterpret_cast<const char*>(p), length);
            }
            p += length;
            left -= length;
            // This branch has already moved on by the whole sequence; the single step below would
            // skip a byte.
            continue;
        }
        ++p;
        --left;
    }
    return out + "\"";
}

// The milliseconds are what is left over the whole seconds: 1500 ms after the epoch gives second 1
// and 500 ms.
UtcTime utc_time(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto since = time.time_since_epoch();
    std::time_t whole = static_cast<std::time_t>(duration_cast<seconds>(since).count());
    UtcTime utc;
    utc.millis = static_cast<long>(duration_cast<milliseconds>(since).count() % 1000);
#ifdef _WIN32
    // The two platforms take these arguments in opposite order. Both fill the caller's struct,
    // where plain gmtime() would share one buffer between threads.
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
    // tm_year counts from 1900 and tm_mon from 0, hence the additions.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

JsonReport::JsonReport(LineSink& out, ReportHeader header)
    : out_(out), header_(std::move(header)) {}

// The sequence number is raised before it is written, so the first event has 1. Nothing here takes
// a lock, so events must arrive one at a time to keep numbers and lines in step.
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
    // A null key marks the end of the used fields in the table's list.
    for (const ReportField& field : describe(event.type).report) {
        if (field.key == nullptr)
            break;
        field.write(o, field.key, event, header_);
    }
    out_.line(o.done());
    // Flushing only at these two points saves a flush for each event; lines written since the last
    // one may still be in the sink's buffer.
    if (event.type == EventType::task_finished || event.type == EventType::run_finished)
        out_.flush();
}

}  // namespace exec

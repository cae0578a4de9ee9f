/*
 * Parses one line holding a flat JSON object into a record, and answers lookups by key from it. A
 * reader made for the one call walks the line with a single position that only moves forward, and
 * writes straight into the record's own entries, so that a record used for line after line reuses
 * its memory. The reader's first failure stops the parse, leaves the record empty and gives the
 * reason with its column. Numbers are kept as written and converted only when asked for.
 */
#include "exec/json_read.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace exec {

// Holds a reference to the line, so it must not outlive it; JsonRecord::parse() makes one for each
// call. The position at_ never passes the end of the line, which the calls to compare() rely on,
// since they throw for a start beyond it.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    // Slots 0 to used - 1 hold the entries of this line; those after them are left from an earlier
    // parse and may be overwritten. Every way out goes through ended(), which cuts off the
    // leftovers on success and drops all entries on failure.
    bool object(JsonRecord& out) {
        std::vector<JsonRecord::Entry>& entries = out.entries_;
        std::size_t used = 0;
        // The entries of the last line are filled again, their texts' memory kept.
        auto ended = [&entries, &used](bool ok) {
            entries.resize(ok ? used : 0);
            return ok;
        };
        blanks();
        if (!take('{'))
            return ended(fail("no object"));
        blanks();
        if (take('}'))
            return ended(end());
        for (;;) {
            // A new slot is made only when the old ones have run out. The reference taken below
            // stays good for the whole round, because nothing else grows the vector before the
            // next one.
            if (used == entries.size())
                entries.emplace_back();
            JsonRecord::Entry& entry = entries[used];
            blanks();
            if (!string(entry.key))
                return ended(false);
            blanks();
            if (!take(':'))
                return ended(fail("no ':' after a key"));
            blanks();
            if (!any(entry.value))
                return ended(false);
            // A key given again: its last value counts.
            std::size_t same = 0;
            // Looks for the key among the finished entries only. In {"a":1,"b":2,"a":3} the third
            // value is read into slot 2 and found to match slot 0.
            while (same < used && entries[same].key != entry.key)
                ++same;
            if (same < used) {
                // The later value moves to the first place of its key, and used stays as it is, so
                // this slot is filled again by the next key or cut off at the end. The swap keeps
                // the memory of both texts.
                std::swap(entries[same].value, entry.value);
            } else {
                ++used;
            }
            blanks();
            if (take('}'))
                return ended(end());
            if (!take(','))
                return ended(fail("no ',' or '}' after a value"));
        }
    }

    std::string error;

private:
    // Blanks may follow the closing brace, but nothing else: a second object on the line is an
    // error.
    bool end() {
        blanks();
        return at_ == text_.size() || fail("text after the object");
    }
    // Returns false so that callers can fail in one statement. The column counts bytes from 1, not
    // characters.
    bool fail(const std::string& why) {
        error = why + " at column " + std::to_string(at_ + 1);
        return false;
    }
    // A newline is not skipped, as the input is one line; a carriage return is, so a line ended by
    // CR LF still parses once the LF is taken off.
    void blanks() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r'))
            ++at_;
    }
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Moves on only after a full match, so any() can try one word after another from the same
    // place.
    bool word(const char* expected) {
        std::string w(expected);
        if (text_.compare(at_, w.size(), w) != 0)
            return false;
        at_ += w.size();
        return true;
    }
    // Chooses the kind by what stands at the position: a quote, one of the three words, or else a
    // number. Nested objects and arrays match none of these and fail with "no value".
    bool any(JsonRecord::Value& value) {
        // The slot may hold a value of an earlier line, so its flag and text are cleared before
        // the new kind is known.
        value.flag = false;
        value.text.clear();
        if (at_ < text_.size() && text_[at_] == '"') {
            value.kind = JsonRecord::Kind::text;
            return string(value.text);
        }
        if (word("true")) {
            value.kind = JsonRecord::Kind::flag;
            value.flag = true;
            return true;
        }
        if (word("false")) {
            value.kind = JsonRecord::Kind::flag;
            return true;
        }
        if (word("null")) {
            value.kind = JsonRecord::Kind::null;
            return true;
        }
        std::size_t start = at_;
        take('-');
        while (at_ < text_.size() &&
               std::string("0123456789.eE+-").find(text_[at_]) != std::string::npos)
            ++at_;
        // Nothing taken, or a minus sign alone, is no number.
        if (at_ == start || (at_ == start + 1 && text_[start] == '-'))
            return fail("no value");
        value.kind = JsonRecord::Kind::number;
        value.text.assign(text_, start, at_ - start);
        return true;
    }
    // Writes one code point in the shortest UTF-8 form. U+20AC falls in the three-byte range: its
    // top 4 bits give E2, the next 6 give 82 and the last 6 give AC.
    static void put_utf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    bool hex4(std::uint32_t& code) {
        if (at_ + 4 > text_.size())
            return fail("a short \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[at_++];
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0)
                return fail("a bad \\u escape");
            code = code * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }
    // Reads a quoted text from its opening quote to its closing one and decodes the escapes. Keys
    // and text values both come through here.
    bool string(std::string& out) {
        out.clear();
        if (!take('"'))
            return fail("no text");
        for (;;) {
            // The plain bytes up to the next quote or escape, at once.
            std::size_t plain = at_;
            while (plain < text_.size() && text_[plain] != '"' && text_[plain] != '\\')
                ++plain;
            out.append(text_, at_, plain - at_);
            at_ = plain;
            if (at_ >= text_.size())
                return fail("an unterminated text");
            char c = text_[at_++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size())
                return fail("an unterminated text");
            char e = text_[at_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::uint32_t code = 0;
                    if (!hex4(code))
                        return false;
                    if (code >= 0xD800 && code < 0xDC00 && text_.compare(at_, 2, "\\u") == 0) {
                        at_ += 2;
                        std::uint32_t low = 0;
                        if (!hex4(low))
                            return false;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    put_utf8(out, code);
                    break;
                }
                default:
                    return fail("a bad escape");
            }
        }
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

bool JsonRecord::parse(const std::string& line, std::string& error) {
    JsonReader reader(line);
    if (reader.object(*this))
        return true;
    error = reader.error;
    return false;
}

// The pointer leads into entries_, so it is good only until the record is parsed again or gains a
// key.
const JsonRecord::Value* JsonRecord::find(const std::string& key) const {
    for (const Entry& entry : entries_) {
        if (entry.key == key)
            return &entry.value;
    }
    return nullptr;
}

std::string JsonRecord::text(const std::string& key) const {
    const Value* found = find(key);
    return found != nullptr && found->kind == Kind::text ? found->text : std::string();
}

long long JsonRecord::integer(const std::string& key) const {
    const Value* found = find(key);
    if (found == nullptr || found->kind != Kind::number)
        return 0;
    // Conversion stops at the first character that is no digit, so "12.75" gives 12, and a number
    // too large is held at the limit of long long.
    return std::strtoll(found->text.c_str(), nullptr, 10);
}

void JsonRecord::set_text(const std::string& key, const std::string& value) {
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&key](const Entry& entry) { return entry.key == key; });
    if (found == entries_.end()) {
        entries_.emplace_back();
        entries_.back().key = key;
        // Adding an entry may move the vector's memory, so the iterator is taken anew.
        found = entries_.end() - 1;
    }
    found->value.kind = Kind::text;
    found->value.flag = false;
    found->value.text = value;
}

bool JsonRecord::flag(const std::string& key) const {
    const Value* found = find(key);
    return found != nullptr && found->kind == Kind::flag && found->flag;
}

}  // namespace exec

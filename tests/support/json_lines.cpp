/*
 * Reads one JSON object per line by recursive descent, moving a single position forward through
 * the text and never back. object() takes the opening brace, members() the keys and values, and
 * any() picks the reading of a value by its first character. Each step returns false on the first
 * fault, and fail() records the reason and position, so callers only have to pass the false on.
 * parse_json_lines() splits a text at its newlines and gives each piece to a new Reader.
 */
#include "support/json_lines.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace testing_support {

namespace {

class Reader {
public:
    // Keeps a reference, so the text must outlive the reader.
    explicit Reader(const std::string& text) : text_(text) {}

    bool object(JsonObject& out) {
        blanks();
        if (!take('{'))
            return fail("no object");
        return members(out) && end();
    }

    // Set when a step fails; empty as long as the reading goes well.
    std::string error;

private:
    // What follows "{", up to and with its "}".
    bool members(JsonObject& out) {
        blanks();
        // An empty object is accepted only here. After a comma the loop asks for a key, so a
        // trailing comma as in {"a":1,} fails with "no string".
        if (take('}'))
            return true;
        for (;;) {
            // New for each member, because string() and the array branch of any() append to what
            // they are given.
            std::string key, value;
            blanks();
            if (!string(key))
                return false;
            blanks();
            if (!take(':'))
                return fail("no ':' after a key");
            blanks();
            if (!any(value))
                return false;
            // Checked before storing, since the assignment below would silently replace the first
            // value.
            if (out.count(key) != 0)
                return fail("the key " + key + " twice");
            out[key] = value;
            blanks();
            if (take('}'))
                return true;
            if (!take(','))
                return fail("no ',' or '}' after a value");
        }
    }
    // An object in an array, as "key=value" words in the order of the keys.
    bool nested(std::string& item) {
        // The caller has already taken the "{". JsonObject is sorted, so
        // {"pid":42,"how":"running"} becomes "how=running pid=42" whatever the order in the text.
        JsonObject inner;
        if (!members(inner))
            return false;
        for (const auto& [key, value] : inner)
            item += (item.empty() ? "" : " ") + key + "=" + value;
        return true;
    }
    bool end() {
        blanks();
        return at_ == text_.size() || fail("text after the object");
    }
    bool fail(const std::string& why) {
        error = why + " at " + std::to_string(at_);
        return false;
    }
    void blanks() {
        // Newlines and carriage returns are not skipped, so a line that ends in "\r" fails as text
        // after the object.
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t'))
            ++at_;
    }
    // Moves on only when the character matches, so a caller can try one character after another at
    // the same place.
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool any(std::string& value) {
        if (at_ < text_.size() && text_[at_] == '"')
            return string(value);
        if (take('[')) {
            blanks();
            if (take(']'))
                return true;
            for (;;) {
                std::string item;
                blanks();
                // take() has used up the brace for nested(), while string() checks its own quote.
                // Numbers, booleans and arrays directly inside an array therefore fail.
                if (take('{') ? !nested(item) : !string(item))
                    return false;
                value += value.empty() && item.empty() ? "" : (value.empty() ? "" : "\n");
                value += item;
                blanks();
                if (take(']'))
                    return true;
                if (!take(','))
                    return fail("no ',' or ']' in an array");
            }
        }
        // Gathers a bare word up to the first character that no number, true, false or null
        // contains: "42}" gives "42" and leaves the brace for members(). An object as a member's
        // value stops at once and fails with "no value".
        std::size_t start = at_;
        while (at_ < text_.size() &&
               std::string("+-.0123456789eEtruefalsn").find(text_[at_]) != std::string::npos)
            ++at_;
        value = text_.substr(start, at_ - start);
        if (value == "true" || value == "false" || value == "null")
            return true;
        if (value.empty() || value.find_first_not_of("+-.0123456789eE") != std::string::npos)
            return fail("no value");
        return true;
    }
    bool string(std::string& value) {
        if (!take('"'))
            return fail("no string");
        while (at_ < text_.size()) {
            char c = text_[at_++];
            if (c == '"')
                return true;
            // Without the cast, bytes of UTF-8 text from 0x80 up would be negative where char is
            // signed, and would count as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("a control character in a string");
            if (c != '\\') {
                value += c;
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unended
            // string.
            if (at_ >= text_.size())
                break;
            char e = text_[at_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    value += e;
                    break;
                case 'n':
                    value += '\n';
                    break;
                case 'r':
                    value += '\r';
                    break;
                case 't':
                    value += '\t';
                    break;
                case 'b':
                    value += '\b';
                    break;
                case 'f':
                    value += '\f';
                    break;
                case 'u': {
                    if (at_ + 4 > text_.size())
                        return fail("a short \\u escape");
                    std::uint32_t code =
                        static_cast<std::uint32_t>(std::stoul(text_.substr(at_, 4), nullptr, 16));
                    at_ += 4;
                    if (code < 0x80) {
                        value += static_cast<char>(code);
                    } else if (code < 0x800) {
                        value += static_cast<char>(0xC0 | (code >> 6));
                        value += static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        value += static_cast<char>(0xE0 | (code >> 12));
                        value += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        value += static_cast<char>(0x80 | (code & 0x3F));
                    }
                    break;
                }
                default:
                    return fail("an unknown escape");
            }
        }
        return fail("an unended string");
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

}  // namespace

bool parse_json_object(const std::string& line, JsonObject& out, std::string& error) {
    Reader reader(line);
    // Emptied first, or keys of an earlier line would count as repeated. After a failure it holds
    // the members read so far.
    out.clear();
    if (reader.object(out))
        return true;
    error = reader.error;
    return false;
}

std::vector<JsonObject> parse_json_lines(const std::string& text) {
    std::vector<JsonObject> objects;
    std::size_t start = 0;
    // A newline at the very end adds no object, but an empty line between others is parsed and
    // fails.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        JsonObject object;
        std::string error;
        // EXPECT lets the loop go on, and the object is stored even after a failure, so an index
        // in the result still matches its line.
        EXPECT_TRUE(parse_json_object(line, object, error)) << error << ": " << line;
        objects.push_back(object);
        start = end + 1;
    }
    return objects;
}

}  // namespace testing_support

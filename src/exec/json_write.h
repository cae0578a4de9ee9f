#pragma once

// One JSON object written field by field, in the order the fields are added: the lines of the
// report and of the manifest.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace exec {

std::string json_string(const std::string& text);
/// True when `text` is valid UTF-8 (which json_string() keeps as it is).
bool is_utf8(const std::string& text);
/// The bytes of `text` as lower-case hexadecimal digits, two a byte.
std::string hex_of(const std::string& text);
/// The bytes again of hex_of(); false when `hex` is no such text.
bool bytes_of_hex(const std::string& hex, std::string& bytes);

/// The fields of one object, in their order.
class JsonFields {
public:
    void text(const char* key, const std::string& value) {
        add(key);
        out_ += json_string(value);
    }
    void number(const char* key, std::uint64_t value) {
        add(key);
        out_ += std::to_string(value);
    }
    void integer(const char* key, long long value) {
        add(key);
        out_ += std::to_string(value);
    }
    void seconds(const char* key, double value) {
        add(key);
        char digits[32];
        std::snprintf(digits, sizeof digits, "%.6f", value);
        out_ += digits;
    }
    void flag(const char* key, bool value) {
        add(key);
        out_ += value ? "true" : "false";
    }
    void texts(const char* key, const std::vector<std::string>& values) {
        add(key);
        out_ += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0)
                out_ += ',';
            out_ += json_string(values[i]);
        }
        out_ += ']';
    }
    /// A value that is JSON already (an array or an object made elsewhere).
    void raw(const char* key, const std::string& json) {
        add(key);
        out_ += json;
    }
    std::string done() { return out_ + "}"; }
    /// A path that may not be UTF-8 (a POSIX name is any bytes): its text, and where the text
    /// cannot hold it, its bytes beside it as `key`_bytes, in hexadecimal, which a reader
    /// (read_manifest) takes instead.
    void path_text(const char* key, const std::string& value) {
        text(key, value);
        if (!is_utf8(value))
            text((std::string(key) + "_bytes").c_str(), hex_of(value));
    }

private:
    void add(const char* key) {
        out_ += out_.size() == 1 ? "\"" : ",\"";
        out_ += key;
        out_ += "\":";
    }
    std::string out_ = "{";
};

}  // namespace exec

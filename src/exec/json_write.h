#pragma once

// One JSON object written field by field, in the order the fields are added: the lines of the
// report and of the manifest.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace exec {

std::string json_string(const std::string& text);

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

private:
    void add(const char* key) {
        out_ += out_.size() == 1 ? "\"" : ",\"";
        out_ += key;
        out_ += "\":";
    }
    std::string out_ = "{";
};

}  // namespace exec

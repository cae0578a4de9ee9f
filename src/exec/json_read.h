#pragma once

// Reads back one line of the JSON Lines the program writes (its manifests): a flat object whose
// values are texts, numbers, true, false or null.

#include <cstdint>
#include <map>
#include <string>

namespace exec {

class JsonRecord {
public:
    /// Parses one line; false, with the reason in `error`, when it is no such object.
    bool parse(const std::string& line, std::string& error);

    bool has(const std::string& key) const { return values_.count(key) != 0; }
    /// The text of `key`; empty when it is absent or no text.
    std::string text(const std::string& key) const;
    /// The number of `key`; 0 when it is absent or no whole number.
    long long integer(const std::string& key) const;
    /// True when `key` is true.
    bool flag(const std::string& key) const;
    /// Gives `key` the text `value`.
    void set_text(const std::string& key, const std::string& value);

private:
    enum class Kind { text, number, flag, null };
    struct Value {
        Kind kind = Kind::null;
        std::string text;  // a text, or a number as written
        bool flag = false;
    };
    std::map<std::string, Value> values_;

    friend class JsonReader;
};

}  // namespace exec

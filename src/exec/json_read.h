#pragma once

// Reads back one line of the JSON Lines the program writes (its manifests): a flat object whose
// values are texts, numbers, true, false or null.

#include <cstdint>
#include <string>
#include <vector>

namespace exec {

class JsonRecord {
public:
    /// Parses one line; false, with the reason in `error`, when it is no such object. A record
    /// parsed again keeps the memory of its texts.
    bool parse(const std::string& line, std::string& error);

    bool has(const std::string& key) const { return find(key) != nullptr; }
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
    struct Entry {
        std::string key;
        Value value;
    };
    const Value* find(const std::string& key) const;
    // In the order of the line, each key once (a key given twice has its last value). A record
    // has a dozen keys or so: a look along them is quicker than any index.
    std::vector<Entry> entries_;

    friend class JsonReader;
};

}  // namespace exec

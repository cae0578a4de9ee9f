#include "core/text.h"

#include <cstring>

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool holds_line_break(const std::string& text) {
    // Three scans of the whole text are cheaper than one scan that tests three bytes each.
    const char* data = text.data();
    std::size_t size = text.size();
    return std::memchr(data, '\n', size) != nullptr || std::memchr(data, '\r', size) != nullptr ||
           std::memchr(data, '\0', size) != nullptr;
}

bool has_blank_edge(const std::string& text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return !text.empty() && (blank(text.front()) || blank(text.back()));
}

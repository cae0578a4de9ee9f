#include "platform/command_line.h"

namespace platform {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

void skip_blanks(const std::string& text, std::size_t& pos) {
    while (pos < text.size() && is_blank(text[pos]))
        ++pos;
}

// The program name ends at the first blank outside quotes; nothing is escaped in it.
std::string program_word(const std::string& text, std::size_t& pos) {
    std::string word;
    bool quoted = false;
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"') {
            quoted = !quoted;
        } else if (is_blank(c) && !quoted) {
            break;
        } else {
            word += c;
        }
    }
    return word;
}

// A run of backslashes: only when a quote follows do they escape.
void backslashes(const std::string& text, std::size_t& pos, std::string& word) {
    std::size_t count = 0;
    while (pos < text.size() && text[pos] == '\\') {
        ++count;
        ++pos;
    }
    if (pos >= text.size() || text[pos] != '"') {
        word.append(count, '\\');
        return;
    }
    word.append(count / 2, '\\');
    // An odd run escapes the quote; an even one leaves it to the caller, where it groups.
    if (count % 2 == 1) {
        word += '"';
        ++pos;
    }
}

std::string argument_word(const std::string& text, std::size_t& pos) {
    std::string word;
    bool quoted = false;
    while (pos < text.size()) {
        char c = text[pos];
        if (c == '\\') {
            backslashes(text, pos, word);
        } else if (c == '"') {
            if (quoted && pos + 1 < text.size() && text[pos + 1] == '"') {
                word += '"';
                pos += 2;
            } else {
                quoted = !quoted;
                ++pos;
            }
        } else if (is_blank(c) && !quoted) {
            break;
        } else {
            word += c;
            ++pos;
        }
    }
    return word;
}

}  // namespace

std::vector<std::string> split_command_line(const std::string& command_line) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    skip_blanks(command_line, pos);
    if (pos >= command_line.size())
        return words;
    words.push_back(program_word(command_line, pos));
    for (;;) {
        skip_blanks(command_line, pos);
        if (pos >= command_line.size())
            break;
        words.push_back(argument_word(command_line, pos));
    }
    return words;
}

}  // namespace platform

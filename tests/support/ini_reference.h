#pragma once

// A plain reading of the INI syntax, line by line with strings, against which CInifile's reader
// is checked: what each section holds, and that handing values out as C strings (which ends
// them in place in the file's text) changes nothing that was or will be read.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/inifile.h"

namespace testing_support {

struct ReferenceSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> lines;  // in file order
};

/// The sections of `text` in the order they first appear, a repeated one's lines joined in
/// file order; false for a text that the syntax does not allow.
inline bool reference_read(std::string_view text, std::vector<ReferenceSection>& sections) {
    sections.clear();
    if (text.find('\0') != std::string_view::npos)
        return false;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    auto trim = [&](std::string_view s) {
        while (!s.empty() && blank(s.front()))
            s.remove_prefix(1);
        while (!s.empty() && blank(s.back()))
            s.remove_suffix(1);
        return s;
    };
    ReferenceSection* current = nullptr;
    std::map<std::string, std::size_t> places;
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t end = text.find_first_of("\r\n", p);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = trim(text.substr(p, end - p));
        p = end;
        if (p < text.size())
            p += (text[p] == '\r' && p + 1 < text.size() && text[p + 1] == '\n') ? 2 : 1;
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (line.size() < 2 || line.back() != ']')
                return false;
            std::string name(trim(line.substr(1, line.size() - 2)));
            auto known = places.emplace(name, sections.size());
            if (known.second)
                sections.push_back({name, {}});
            current = &sections[known.first->second];
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || current == nullptr)
            return false;
        std::string_view key = trim(line.substr(0, eq));
        if (key.empty())
            return false;
        current->lines.emplace_back(std::string(key), std::string(trim(line.substr(eq + 1))));
    }
    return true;
}

/// Differences between what `ini` reads and the reference, as text (empty when none). The
/// sections are read as views, then as C strings through for_each_key and r_string in the
/// order `order` gives (an index list into `expected`, each at most once), then as views again;
/// the views of the first reading must still hold their texts at the end.
inline std::string reader_difference(CInifile& ini, const std::vector<ReferenceSection>& expected,
                                     const std::vector<std::size_t>& order) {
    std::string diff;
    auto same_lines = [&](const ReferenceSection& s, const std::vector<IniLine>& got,
                          const char* when) {
        bool same = got.size() == s.lines.size();
        for (std::size_t i = 0; same && i < got.size(); ++i)
            same = got[i].key == s.lines[i].first && got[i].value == s.lines[i].second;
        if (!same)
            diff += "[" + s.name + "] " + when + ": the lines differ\n";
    };
    if (ini.section_count() != expected.size())
        diff += "section_count " + std::to_string(ini.section_count()) + " instead of " +
                std::to_string(expected.size()) + "\n";
    std::vector<std::vector<IniLine>> first(expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!ini.read_section(expected[i].name, first[i]))
            diff += "[" + expected[i].name + "] is not found\n";
        same_lines(expected[i], first[i], "as views");
    }
    for (std::size_t i : order) {
        const ReferenceSection& s = expected[i];
        std::vector<std::pair<std::string, std::string>> seen;
        ini.for_each_key(
            s.name, [&](const char* key, const char* value) { seen.emplace_back(key, value); });
        if (seen != s.lines)
            diff += "[" + s.name + "] for_each_key: the lines differ\n";
        for (const auto& line : s.lines) {
            std::string last;
            for (const auto& other : s.lines) {
                if (other.first == line.first)
                    last = other.second;
            }
            if (ini.r_string(s.name, line.first) != last)
                diff += "[" + s.name + "] r_string(" + line.first + ") is not its last value\n";
        }
    }
    std::vector<IniLine> again;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ini.read_section(expected[i].name, again);
        same_lines(expected[i], again, "as views after C strings");
        same_lines(expected[i], first[i], "first views at the end");
    }
    return diff;
}

}  // namespace testing_support

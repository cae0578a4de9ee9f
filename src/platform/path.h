#pragma once

// Path texts as the tasks see them. Every routine here accepts both "\" and "/" as separators,
// so a task file written on Windows reads the same on POSIX.

#include <string>

namespace platform {

/// A path cut into four parts: D:\data\maps\level1.map gives "D:", "\data\maps\", "level1" and
/// ".map". The drive is always empty on POSIX, where "a:b" is an ordinary name.
struct PathParts {
    std::string drive;
    std::string dir;        // up to and including the last separator
    std::string file_name;  // the rest, up to its last "."
    std::string ext;        // the last "." and what follows
};

PathParts split_path(const std::string& path);

inline bool is_separator(char c) { return c == '\\' || c == '/'; }

/// True when two paths name the same text under the platform's rules: case-insensitive on
/// Windows, exact on POSIX.
bool paths_equal(const std::string& a, const std::string& b);

/// The path as the system wants it: on POSIX every "\" becomes "/".
std::string to_native(const std::string& path);

}  // namespace platform

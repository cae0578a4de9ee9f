#pragma once

// Path texts as the tasks see them. Every routine here accepts both "\" and "/" as separators,
// so a task file written on Windows reads the same on POSIX.

#include <functional>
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

inline bool is_separator(char c) {
    return c == '\\' || c == '/';
}

/// Whether the system tells names apart by their letter case: POSIX does, Windows does not. The
/// one place that says so: path_key(), paths_equal() and the editor's panes follow it.
#ifdef _WIN32
constexpr bool kLetterCaseCounts = false;
#else
constexpr bool kLetterCaseCounts = true;
#endif

/// The text by which paths are told apart (the key of a map of paths): each "\" as "/", and
/// where letter case does not count, A to Z as a to z.
std::string path_key(const std::string& path);

/// True when two paths name the same text under the platform's rules: case-insensitive on
/// Windows, exact on POSIX.
bool paths_equal(const std::string& a, const std::string& b);

/// The path as the system wants it: on POSIX every "\" becomes "/".
std::string to_native(const std::string& path);

/// True when the path does not depend on the current folder: it begins with a separator (or,
/// on Windows, with a drive and a separator).
bool is_absolute(const std::string& path);

/// The texts one after the other.
template <typename... Parts>
std::string concat_strings(const Parts&... parts) {
    std::string result;
    (result += ... += parts);
    return result;
}

/// Appends the native separator unless the path already ends with "\" or "/".
void append_backslash(std::string& path);
/// The path with a separator at its end (the native one, when it had none).
std::string with_trailing_separator(std::string path);

/// True when the text `text` of a symbolic link in the folder `folder` of the tree `root` names
/// a place in that tree: a relative text whose ".." never climb above `root` (counted by its
/// parts, the link itself not followed).
bool link_stays_below(const std::string& root, const std::string& folder, const std::string& text);

class Platform;
/// The path made absolute against the current folder (as it is, when that cannot be read).
std::string absolute_path(Platform& system, const std::string& path);
/// Creates the folder named by the text before every separator at a position above 0; failures
/// are ignored. The text after the last separator is not created. `made` hears of each folder
/// that was created, the outer ones first. The deepest folder is tried first and its parents
/// only where it is missing, so that a folder whose parent is there costs one call.
void create_path_folders(Platform& system, const std::string& path,
                         const std::function<void(const std::string& folder)>& made = {});

}  // namespace platform

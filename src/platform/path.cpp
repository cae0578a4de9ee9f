/*
 * Cuts, compares, joins and resolves path texts, and creates the folders a path names. Apart from
 * absolute_path() and create_path_folders(), which ask the Platform passed in, the routines work
 * on the text alone and never look at the disk. The joining routines rest on append_backslash(),
 * so a path that already ends in either separator gets no second one.
 */
#include "platform/path.h"

#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace platform {

PathParts split_path(const std::string& path) {
    PathParts parts;
    std::size_t pos = 0;
#ifdef _WIN32
    if (path.size() >= 2 && path[1] == ':') {
        parts.drive = path.substr(0, 2);
        pos = 2;
    }
#endif
    std::size_t last_sep = std::string::npos;
    for (std::size_t i = pos; i < path.size(); ++i) {
        if (is_separator(path[i]))
            last_sep = i;
    }
    std::size_t name_start = pos;
    if (last_sep != std::string::npos) {
        parts.dir = path.substr(pos, last_sep + 1 - pos);
        name_start = last_sep + 1;
    }
    std::string rest = path.substr(name_start);
    // The dot is sought only after the last separator, so one in a folder name starts no
    // extension. A name such as ".profile" is all extension and leaves file_name empty.
    std::size_t dot = rest.rfind('.');
    if (dot == std::string::npos) {
        parts.file_name = rest;
    } else {
        parts.file_name = rest.substr(0, dot);
        parts.ext = rest.substr(dot);
    }
    return parts;
}

namespace {

// Only the ASCII letters are folded, whatever the locale; bytes of other characters must match
// exactly.
char folded(char c) {
    return !kLetterCaseCounts && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string path_key(const std::string& path) {
    std::string key = path;
    for (char& c : key)
        c = c == '\\' ? '/' : folded(c);
    return key;
}

// Unlike path_key(), this keeps the two separators apart: "a\b" and "a/b" have one key but are not
// equal here.
bool paths_equal(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return folded(x) == folded(y);
           });
}

std::string to_native(const std::string& path) {
#ifdef _WIN32
    return path;
#else
    std::string native = path;
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
#endif
}

bool is_absolute(const std::string& path) {
    if (!path.empty() && is_separator(path[0]))
        return true;
#ifdef _WIN32
    return path.size() >= 3 && path[1] == ':' && is_separator(path[2]);
#else
    return false;
#endif
}

std::string absolute_path(Platform& system, const std::string& path) {
    if (is_absolute(path))
        return path;
    std::string folder = system.current_folder();
    if (folder.empty())
        return path;
    return with_trailing_separator(folder) + path;
}

void append_backslash(std::string& path) {
    if (path.empty() || !is_separator(path.back()))
        path += kSeparator;
}

std::string with_trailing_separator(std::string path) {
    append_backslash(path);
    return path;
}

bool link_stays_below(const std::string& root, const std::string& folder, const std::string& text) {
    if (text.empty() || is_separator(text[0]) || is_absolute(text))
        return false;
    const std::string tree = with_trailing_separator(root);
    std::string below = with_trailing_separator(folder);
    // The root is cut off by its length, without comparing the texts, so the caller must pass a
    // folder that is the root or lies below it, written the same way.
    below = below.size() > tree.size() ? below.substr(tree.size()) : std::string();
    int depth = 0;
    for (const std::string* parts : {static_cast<const std::string*>(&below), &text}) {
        std::size_t from = 0;
        while (from <= parts->size()) {
            std::size_t end = parts->find_first_of("\\/", from);
            if (end == std::string::npos)
                end = parts->size();
            std::string part = parts->substr(from, end - from);
            from = end + 1;
            if (part == "..") {
                // The depth is checked at each part, not at the end, so a text that climbs out and
                // comes back is refused too. With root "/r" and folder "/r/a", "../x" goes 1, 0, 1
                // and stays; "../../r" reaches -1.
                if (--depth < 0)
                    return false;
            } else if (!part.empty() && part != ".") {
                ++depth;
            }
        }
    }
    return true;
}

void create_path_folders(Platform& system, const std::string& path,
                         const std::function<void(const std::string& folder)>& made) {
    std::vector<std::size_t> ends;  // where each folder of the path ends: at a separator
    for (std::size_t p = 1; p < path.size(); ++p) {
        if (is_separator(path[p]))
            ends.push_back(p);
    }
    // Up from the deepest folder to the first one that is there or is made, then down again
    // from below it. A folder refused for another reason than a missing parent ends it: none
    // below it can be made.
    std::size_t below = ends.size();
    // For "a/b/c/f" where only "a" exists, "a/b/c" fails for want of its parent, "a/b" is made
    // with below at 2, and the second loop then makes "a/b/c".
    for (;; --below) {
        if (below == 0)
            return;
        std::string folder = path.substr(0, ends[below - 1]);
        if (system.create_folder(folder)) {
            if (made)
                made(folder);
            break;
        }
        Condition why = system.condition(system.last_error());
        if (why == Condition::already_exists)
            break;
        if (why != Condition::not_found && why != Condition::path_not_found)
            return;
    }
    // ends[below - 1] is the folder just found or made, so ends[below] is its first child.
    for (; below < ends.size(); ++below) {
        std::string folder = path.substr(0, ends[below]);
        if (system.create_folder(folder) && made)
            made(folder);
    }
}

}  // namespace platform

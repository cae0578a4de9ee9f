// Any text as a path: the four parts put back together give the text, and each part has the
// form its name promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/path.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

bool has_separator(const std::string& text) {
    for (char c : text) {
        if (platform::is_separator(c))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path(reinterpret_cast<const char*>(data), size);
    platform::PathParts parts = platform::split_path(path);

    require(parts.drive + parts.dir + parts.file_name + parts.ext == path);
#ifdef _WIN32
    require(parts.drive.empty() || (parts.drive.size() == 2 && parts.drive[1] == ':'));
#else
    require(parts.drive.empty());
#endif
    require(parts.dir.empty() || platform::is_separator(parts.dir.back()));
    require(!has_separator(parts.file_name) && !has_separator(parts.ext));
    require(parts.ext.empty() ||
            (parts.ext[0] == '.' && parts.ext.find('.', 1) == std::string::npos));
    // The name keeps every "." but the last: with no extension there is none in the name.
    require(!parts.ext.empty() || parts.file_name.find('.') == std::string::npos);
    return 0;
}

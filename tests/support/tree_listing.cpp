/*
 * Turns a folder tree into sorted text lines and compares two such lists. tree_listing walks the
 * tree, describes each entry and sorts at the end; listing_difference then needs only the lines,
 * so a listing taken before an operation can be held against one taken after it.
 */
#include "support/tree_listing.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/sha256.h"
#include "support/test_support.h"

namespace testing_support {

namespace fs = std::filesystem;

std::vector<std::string> tree_listing(const std::string& folder, bool times) {
    std::vector<std::string> lines;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        // The status of the entry itself, so a link is listed as a link and not as what it points
        // to.
        fs::file_status status = entry.symlink_status();
        std::string kind = fs::is_directory(status)      ? "folder"
                           : fs::is_regular_file(status) ? "file"
                           : fs::is_symlink(status)      ? "link"
                                                         : "other";
        // The permission bits are masked to the nine rwx bits and printed in decimal: 0644 appears
        // as 420.
        std::string line = fs::relative(entry.path(), folder).generic_string() + " " + kind + " " +
                           std::to_string(static_cast<unsigned>(status.permissions()) & 0777);
        // Only regular files have a size and a hash in their line; their whole contents are read
        // for it.
        if (kind == "file") {
            line += " " + std::to_string(fs::file_size(entry.path())) + " " +
                    Sha256::of(read_file(entry.path().string()));
        }
        // The count is in ticks of the file clock, useful for comparing listings but not as a
        // date.
        if (times) {
            line +=
                " " + std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count());
        }
        lines.push_back(line);
    }
    // The directory iterator gives no fixed order; without the sort, equal trees could give
    // unequal listings.
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string listing_difference(const std::vector<std::string>& a,
                               const std::vector<std::string>& b) {
    std::string text;
    for (const std::string& line : a) {
        // A file whose contents changed shows up twice, once with "-" for its old line and once
        // with "+" for its new one.
        if (std::find(b.begin(), b.end(), line) == b.end())
            text += "  - " + line + "\n";
    }
    for (const std::string& line : b) {
        if (std::find(a.begin(), a.end(), line) == a.end())
            text += "  + " + line + "\n";
    }
    return text;
}

}  // namespace testing_support

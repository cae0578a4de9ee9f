#pragma once

// A listing of a whole folder tree, one line per entry, sorted by path: its kind, permissions,
// size and SHA-256 (and, when asked, modification time). Two listings are equal when the trees hold
// the same entries with the same bytes and attributes.

#include <string>
#include <vector>

namespace testing_support {

/// Every entry below `folder` (links not followed), as "PATH KIND PERMS SIZE SHA256 [MTIME]"
/// with PATH relative and "/" between its parts. `times` adds the modification time of every
/// entry, folders included.
std::vector<std::string> tree_listing(const std::string& folder, bool times = false);

/// The lines of `a` that are not in `b` and those of `b` not in `a`, for a failure message.
std::string listing_difference(const std::vector<std::string>& a,
                               const std::vector<std::string>& b);

}  // namespace testing_support

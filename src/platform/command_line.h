#pragma once

// One command line cut into words the way a Windows program's C run-time cuts its own command
// line, so that an execute task's parameter text means the same on every platform.

#include <string>
#include <vector>

namespace platform {

/// Blanks and tabs separate words; double quotes group; 2n backslashes before a quote give n
/// backslashes and the quote groups, 2n+1 give n backslashes and a literal quote; backslashes
/// elsewhere are literal; "" inside a quoted part is a literal quote. The first word is the
/// program's name: a quote groups there and a backslash is always literal.
std::vector<std::string> split_command_line(const std::string& command_line);

}  // namespace platform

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

/// True when a program argument is a switch rather than a file name: it begins with "-", or on
/// Windows also with "/". On POSIX "/" begins every absolute path. A lone "-" or "/" is no switch.
inline bool begins_switch(const std::string& argument) {
    if (argument.size() < 2)
        return false;
#ifdef _WIN32
    if (argument[0] == '/')
        return true;
#endif
    return argument[0] == '-';
}

}  // namespace platform

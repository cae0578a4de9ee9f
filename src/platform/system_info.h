#pragma once

// Who runs the program, and where: for the headers of logs and reports.

#include <string>

namespace platform {

/// The name of the user the process runs as; empty when it cannot be found.
std::string user_name();
/// The name of this machine; empty when it cannot be found.
std::string host_name();
/// The folder in which programs keep this user's state: $XDG_STATE_HOME, else ~/.local/state
/// (POSIX); %LOCALAPPDATA% (Windows). Empty when none can be found.
std::string state_folder();
/// The number of processors this process may run on (at least 1).
unsigned processor_count();

}  // namespace platform

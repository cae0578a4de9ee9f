#include "platform/startup.h"

#include <windows.h>

namespace platform {

const char* default_working_folder() { return "x:\\updater"; }

// The log writes to the standard output handle, which AllocConsole points at the new console.
void open_console() { AllocConsole(); }

void close_console() { FreeConsole(); }

}  // namespace platform

#include "platform/console.h"

#include <windows.h>

namespace platform {

// The log writes to the standard output handle, which AllocConsole points at the new console.
void open_console() { AllocConsole(); }

void close_console() { FreeConsole(); }

}  // namespace platform

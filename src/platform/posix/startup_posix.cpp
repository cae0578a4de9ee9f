/*
 * Start-up hooks with nothing to do here: no state, no system calls.
 */
#include "platform/startup.h"

namespace platform {

const char* default_working_folder() { return ""; }

void open_console() {}

void close_console() {}

}  // namespace platform

#include "platform/console.h"

namespace platform {

void open_console() {}

void close_console() {}

}  // namespace platform

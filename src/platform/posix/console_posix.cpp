#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace platform {

void open_console() {}

void close_console() {}

bool is_terminal(StandardStream stream) { return ::isatty(static_cast<int>(stream)) != 0; }

bool read_input_byte(char& c) {
    for (;;) {
        ssize_t got = ::read(0, &c, 1);
        if (got == 1) return true;
        if (got < 0 && errno == EINTR) continue;
        return false;
    }
}

bool write_stream(StandardStream stream, const std::string& text) {
    const char* data = text.data();
    std::size_t size = text.size();
    while (size > 0) {
        ssize_t put = ::write(static_cast<int>(stream), data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace platform

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace platform {

void open_console() {}

void close_console() {}

bool is_terminal(StandardStream stream) {
    return ::isatty(static_cast<int>(stream)) != 0;
}

bool read_input_byte(char& c) {
    // An interrupted read is the end of the answer: the console runner handles only the signals
    // that ask it to stop, and a question asked then is answered No.
    return ::read(0, &c, 1) == 1;
}

bool write_stream(StandardStream stream, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t put = ::write(static_cast<int>(stream), data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

void keep_signals_off_this_thread() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

void call_in_forked_child(void (*handler)()) {
    pthread_atfork(nullptr, nullptr, handler);
}

}  // namespace platform

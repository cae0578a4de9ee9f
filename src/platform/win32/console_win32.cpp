#include <windows.h>

#include "platform/console.h"

namespace platform {

namespace {

HANDLE handle_of(StandardStream stream) {
    switch (stream) {
        case StandardStream::input:
            return GetStdHandle(STD_INPUT_HANDLE);
        case StandardStream::output:
            return GetStdHandle(STD_OUTPUT_HANDLE);
        case StandardStream::error:
            break;
    }
    return GetStdHandle(STD_ERROR_HANDLE);
}

}  // namespace

// The log writes to the standard output handle, which AllocConsole points at the new console.
void open_console() {
    AllocConsole();
}

void close_console() {
    FreeConsole();
}

bool is_terminal(StandardStream stream) {
    DWORD mode = 0;
    return GetConsoleMode(handle_of(stream), &mode) != 0;
}

bool read_input_byte(char& c) {
    DWORD got = 0;
    return ReadFile(handle_of(StandardStream::input), &c, 1, &got, nullptr) && got == 1;
}

bool write_stream(StandardStream stream, const std::string& text) {
    const char* data = text.data();
    std::size_t size = text.size();
    while (size > 0) {
        DWORD put = 0;
        if (!WriteFile(handle_of(stream), data, static_cast<DWORD>(size), &put, nullptr) ||
            put == 0) {
            return false;
        }
        data += put;
        size -= put;
    }
    return true;
}

}  // namespace platform

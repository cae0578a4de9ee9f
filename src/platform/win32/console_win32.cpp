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

// A standard stream that the starter sent to a file or a pipe.
bool redirected(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

}  // namespace

// The log writes to the standard output handle, which AllocConsole points at the new console.
// Output that the starter redirected (`dravel.exe tasks.ini -run > run.log` in a script, a
// deployment tool reading a pipe) stays where it was sent; the console window opens all the same.
void open_console() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    const bool keep_output = redirected(output);
    const bool keep_error = redirected(error);
    AllocConsole();
    if (keep_output)
        SetStdHandle(STD_OUTPUT_HANDLE, output);
    if (keep_error)
        SetStdHandle(STD_ERROR_HANDLE, error);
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

bool write_stream(StandardStream stream, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD put = 0;
        const DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        if (!WriteFile(handle_of(stream), data, piece, &put, nullptr) || put == 0)
            return false;
        data += put;
        size -= put;
    }
    return true;
}

void keep_signals_off_this_thread() {}

void call_in_forked_child(void (*)()) {}

}  // namespace platform

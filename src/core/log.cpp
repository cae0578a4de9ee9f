#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {
LogCallback g_callback = nullptr;

void write_all(const char* data, std::size_t size) {
#ifdef _WIN32
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    WriteFile(out, data, static_cast<DWORD>(size), &written, nullptr);
#else
    while (size > 0) {
        ssize_t put = ::write(1, data, size);
        if (put <= 0) return;  // the console is gone: the line is dropped, as nothing can show it
        data += put;
        size -= static_cast<std::size_t>(put);
    }
#endif
}
}  // namespace

void core_initialize(const char*, LogCallback callback) { g_callback = callback; }

void core_destroy() {
    FlushLog();
    g_callback = nullptr;
}

LogCallback set_log_callback(LogCallback callback) {
    LogCallback previous = g_callback;
    g_callback = callback;
    return previous;
}

void Msg(const char* format, ...) {
    if (!g_callback) return;  // nobody listens: the line need not even be formatted
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    int size = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string line;
    if (size > 0) {
        line.resize(static_cast<std::size_t>(size));
        std::vsnprintf(line.data(), line.size() + 1, format, args);
    }
    va_end(args);
    if (g_callback) g_callback(line.c_str());
}

void FlushLog() { std::fflush(stdout); }

void log_to_console(const char* line) {
    // One write for the text and its line feed: half the system calls for a long log, and no
    // other output can come between a line and its end.
    std::size_t size = std::char_traits<char>::length(line);
    char small[512];
    if (size < sizeof small) {
        std::char_traits<char>::copy(small, line, size);
        small[size] = '\n';
        write_all(small, size + 1);
        return;
    }
    std::string text(line, size);
    text += '\n';
    write_all(text.data(), text.size());
}

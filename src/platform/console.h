#pragma once

// The console: the window of the desktop program's log, and the standard streams of the console
// runner (an operator's terminal, or a pipe or file).

#include <cstddef>
#include <string>

namespace platform {

/// Gives the process a console window of its own for the log (Windows; a program that already
/// has one keeps it). On POSIX standard output takes the console's place and nothing happens.
/// Failures are ignored: the log lines then go nowhere.
void open_console();
/// Gives the console back; it closes unless another process shares it.
void close_console();

enum class StandardStream { input = 0, output = 1, error = 2 };

/// True when the stream is an operator's terminal. On Windows only a console counts: the
/// run-time's isatty() also says yes for the NUL device, which nobody can type into.
bool is_terminal(StandardStream stream);
/// Reads one byte of standard input; false at its end or on an error.
bool read_input_byte(char& c);
/// Writes all of `text` to standard output or standard error at once, unbuffered; false when the
/// stream takes nothing (closed, full). A write cut short by a signal goes on.
bool write_stream(StandardStream stream, const char* data, std::size_t size);
inline bool write_stream(StandardStream stream, const std::string& text) {
    return write_stream(stream, text.data(), text.size());
}

/// Keeps the process's signals off the calling thread (a helper thread's: they must interrupt
/// the waits of the thread that runs the tasks). Nothing on Windows.
void keep_signals_off_this_thread();
/// Has `handler` called in the child of each later fork(), where only the forking thread lives
/// on. Nothing on Windows, which has no fork().
void call_in_forked_child(void (*handler)());

}  // namespace platform

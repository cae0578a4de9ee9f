#pragma once

// The console window of the desktop program, which shows its log.

namespace platform {

/// Gives the process a console window of its own for the log (Windows; a program that already
/// has one keeps it). On POSIX standard output takes the console's place and nothing happens.
/// Failures are ignored: the log lines then go nowhere.
void open_console();
/// Gives the console back; it closes unless another process shares it.
void close_console();

}  // namespace platform

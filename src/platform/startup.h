#pragma once

// What the desktop program's start-up and shutdown ask of the system beyond files: its console
// window and its fixed working folder.

namespace platform {

/// The folder that start-up makes current: "x:\updater" on Windows. Empty on POSIX, which has
/// no drive x:, so the program stays in the folder it was started in.
const char* default_working_folder();

/// Gives the process a console window of its own for the log (Windows; a program that already
/// has one keeps it). On POSIX standard output takes the console's place and nothing happens.
/// Failures are ignored: the log lines then go nowhere.
void open_console();
/// Gives the console back; it closes unless another process shares it.
void close_console();

}  // namespace platform

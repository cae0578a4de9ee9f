#pragma once

// The program's one log. Every line goes through Msg and is handed, without a line end, to the
// callback that the front end installed at start-up.

#include <functional>
#include <string>

using LogCallback = void (*)(const char* line);

/// Starts the core services: the application's name and the log callback (none: lines are
/// dropped). Called once by each front end.
void core_initialize(const char* application_name, LogCallback callback);
/// Flushes the log and ends the core services.
void core_destroy();

/// Installs the callback; gives the previous one (tests put their own in for their duration).
LogCallback set_log_callback(LogCallback callback);

/// One printf-style log line.
void Msg(const char* format, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/// One log line as it is, without formatting.
void MsgLine(const std::string& line);

/// Several log lines at once, each ended by a line feed (and holding no other line feed or
/// NUL): the console takes them in one piece, any other callback line by line. `lines` is
/// emptied (its room kept); its bytes may be changed on the way.
void MsgLines(std::string& lines);

/// Writes out whatever the log still holds. Called before anything that waits or that others
/// write beside (a program started, a question asked, a line on standard error), so the
/// console reads in the order things happened.
void FlushLog();

/// The console writer of the front ends: the text, then one line feed. On a terminal each line
/// is written at once; into a pipe or a file lines are written in blocks, each line at most
/// 100 ms after it was logged (and at once by FlushLog()).
void log_to_console(const char* line);

#pragma once

// How the console runner meets the signals of an operator or a service manager. Ctrl+C
// (SIGINT), SIGTERM and SIGHUP ask the run to stop at its next safe point: the file being written
// is abandoned, its temporary file removed, and the exit status is 128 + the signal. A second
// one does not wait: the temporary files being written are removed and the process ends at once
// with 128 + that signal. A closed output pipe (SIGPIPE) ends nothing: the writes to it fail,
// the lines are lost, and the run goes on to its end. On Windows, Ctrl+C and Ctrl+Break of the
// console do the same as SIGINT.

namespace platform {
class StopToken;
}

/// Puts the handlers in place for the rest of the process; `stop` must live as long. A signal
/// that was ignored when the program started (nohup, a job started in the background) stays
/// ignored.
void install_stop_handlers(platform::StopToken& stop);

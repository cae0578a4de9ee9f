#pragma once

// How dravel-run puts a notification's question to the operator.

#include <string>

#include "cli/options.h"
#include "exec/in_use.h"

/// Answers a question as `answer` says. For Answer::ask the question and "[y/n]" go to standard
/// error and the answer is read from standard input when that is a terminal: "y" or "yes" in any
/// case is Yes, anything else or the end of input is No. Without a terminal the answer is No, and
/// standard error is told so (once).
bool answer_question(const std::string& text, Answer answer);

/// Reads one answer line from standard input: true for "y" or "yes" in any case, blanks around it
/// ignored; false for anything else and at the end of input.
bool read_yes();

/// Asks what to do with a destination in use, its holders listed: on the terminal "[r/c/s]" on
/// standard error, "r"/"retry", "c"/"continue", anything else or the end of input Stop. Without a
/// terminal: Continue with --yes, else Stop (standard error is told so, once).
exec::InUseAnswer answer_in_use(const std::string& destination, const exec::HolderReport& holders,
                                Answer answer);

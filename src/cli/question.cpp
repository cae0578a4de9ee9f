/*
 * Answers the questions of a run from the options or from one line of standard input. Both
 * question functions take the same path: --yes or --no decides at once and is shown as if typed;
 * without a terminal the answer is No or Stop; otherwise the prompt is written and a line is read.
 * An answer that is not recognised counts as No or Stop, and the question is not asked again.
 */
#include "cli/question.h"

#include "core/log.h"
#include "core/text.h"
#include "platform/console.h"

namespace {

void tell(const std::string& text) {
    FlushLog();  // the log's lines come first where both streams show in one place
    platform::write_stream(platform::StandardStream::error, text);
}

// Makes " Yes\r" into "yes"; the carriage return comes with Windows line ends. A blank line gives
// an empty string.
std::string trimmed_lower(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return std::string();
    std::size_t end = text.find_last_not_of(" \t\r");
    return lower_ascii(text.substr(begin, end - begin + 1));
}

}  // namespace

bool read_yes() {
    // Byte by byte, so nothing after the answer's line is taken from programs that the run
    // starts later and that share this input.
    std::string line;
    char c = 0;
    // A failed read ends the line as a newline does, and what came before it is still judged; with
    // nothing read the answer is No.
    while (platform::read_input_byte(c) && c != '\n')
        line += c;
    std::string answer = trimmed_lower(line);
    return answer == "y" || answer == "yes";
}

bool answer_question(const std::string& text, Answer answer) {
    if (answer == Answer::yes || answer == Answer::no) {
        tell(text + " [y/n] " + (answer == Answer::yes ? "y (--yes)\n" : "n (--no)\n"));
        return answer == Answer::yes;
    }
    if (!platform::is_terminal(platform::StandardStream::input)) {
        // The notice is given once per process; later questions without a terminal get No
        // silently.
        static bool told = false;
        if (!told) {
            told = true;
            tell("dravel-run: no terminal to answer \"" + text +
                 "\": the answer is No (--yes or --no answer without a terminal)\n");
        }
        return false;
    }
    tell(text + " [y/n] ");
    return read_yes();
}

exec::InUseAnswer answer_in_use(const std::string& destination, const exec::HolderReport& holders,
                                Answer answer) {
    std::string question = exec::in_use_question(destination, holders) + " [r/c/s] ";
    if (answer == Answer::yes || answer == Answer::no) {
        tell(question + (answer == Answer::yes ? "c (--yes)\n" : "s (--no)\n"));
        // Continue means that the file in use is moved to backup, so --yes gives
        // InUseAnswer::backup.
        return answer == Answer::yes ? exec::InUseAnswer::backup : exec::InUseAnswer::stop;
    }
    if (!platform::is_terminal(platform::StandardStream::input)) {
        // Separate from the flag in answer_question, so each kind of question gives its own notice
        // once.
        static bool told = false;
        if (!told) {
            told = true;
            tell("dravel-run: no terminal to answer for " + destination +
                 " in use: the answer is Stop (--yes continues without a terminal)\n");
        }
        return exec::InUseAnswer::stop;
    }
    tell(question);
    std::string line;
    char c = 0;
    while (platform::read_input_byte(c) && c != '\n')
        line += c;
    std::string word = trimmed_lower(line);
    if (word == "r" || word == "retry")
        return exec::InUseAnswer::retry;
    if (word == "c" || word == "continue")
        return exec::InUseAnswer::backup;
    // An empty line, a typing error or the end of input all stop the run rather than touch a file
    // in use.
    return exec::InUseAnswer::stop;
}

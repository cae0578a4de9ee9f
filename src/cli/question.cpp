#include "cli/question.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#define read _read
#else
#include <unistd.h>
#endif

namespace {

void tell(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

std::string trimmed_lower(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return std::string();
    std::size_t end = text.find_last_not_of(" \t\r");
    std::string out = text.substr(begin, end - begin + 1);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Standard input is an operator's terminal. On Windows only a console counts: the run-time's
// isatty() also says yes for the NUL device, which nobody can type into.
bool input_is_terminal() {
#ifdef _WIN32
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
#else
    return ::isatty(0) != 0;
#endif
}

}  // namespace

bool read_yes(int fd) {
    // Byte by byte, so nothing after the answer's line is taken from programs that the run
    // starts later and that share this input.
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    std::string answer = trimmed_lower(line);
    return answer == "y" || answer == "yes";
}

bool answer_question(const std::string& text, Answer answer) {
    if (answer == Answer::yes || answer == Answer::no) {
        tell(text + " [y/n] " + (answer == Answer::yes ? "y (--yes)\n" : "n (--no)\n"));
        return answer == Answer::yes;
    }
    if (!input_is_terminal()) {
        static bool told = false;
        if (!told) {
            told = true;
            tell("dravel-run: no terminal to answer \"" + text +
                 "\": the answer is No (--yes or --no answer without a terminal)\n");
        }
        return false;
    }
    tell(text + " [y/n] ");
    return read_yes(0);
}

// Any text as an execute task's command line. Its words, quoted again the way a Windows program
// quotes its arguments and joined by blanks, split into the same words.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "platform/command_line.h"

namespace {

bool needs_quotes(const std::string& word) {
    return word.empty() || word.find_first_of(" \t\"") != std::string::npos;
}

// The program's name: a backslash is literal there, so only the blanks need the quotes. It can
// hold no quote, since a quote in the first word only groups.
std::string quote_first(const std::string& word) {
    if (word.find('"') != std::string::npos)
        fuzz_support::finding("a quote in the first word");
    return needs_quotes(word) ? "\"" + word + "\"" : word;
}

// 2n backslashes before a quote give n, 2n+1 give n and a literal quote.
std::string quote_argument(const std::string& word) {
    if (!needs_quotes(word))
        return word;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            backslashes = backslashes * 2 + 1;
        quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words = platform::split_command_line(line);
    if (words.empty())
        return 0;
    std::string again = quote_first(words[0]);
    for (std::size_t i = 1; i < words.size(); ++i)
        again += " " + quote_argument(words[i]);
    if (platform::split_command_line(again) != words) {
        fuzz_support::finding("the words of [" + line + "] quoted again as [" + again +
                              "] split differently");
    }
    return 0;
}

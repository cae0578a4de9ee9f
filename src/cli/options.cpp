#include "cli/options.h"

#include "platform/command_line.h"

namespace {

/// The value of "--name=value" when `arg` is that option; false when it is another argument.
bool value_of(const std::string& arg, const std::string& name, std::string& value) {
    std::string prefix = name + "=";
    if (arg.compare(0, prefix.size(), prefix) != 0)
        return false;
    value = arg.substr(prefix.size());
    return true;
}

bool set_once(std::string& target, const std::string& value, const std::string& name,
              std::string& error) {
    if (value.empty()) {
        error = "option " + name + " needs a value: " + name + "=...";
        return false;
    }
    if (!target.empty()) {
        error = "option " + name + " is given twice";
        return false;
    }
    target = value;
    return true;
}

bool set_answer(RunOptions& out, Answer answer, std::string& error) {
    if (out.answer != Answer::ask && out.answer != answer) {
        error = "options --yes and --no exclude each other";
        return false;
    }
    out.answer = answer;
    return true;
}

bool parse_switch(const std::string& arg, RunOptions& out, std::string& error) {
    std::string value;
    if (arg == "--help" || arg == "-h") {
        out.help = true;
    } else if (arg == "--version") {
        out.version = true;
    } else if (arg == "--check") {
        out.check = true;
    } else if (arg == "--verbose") {
        out.verbose = true;
    } else if (arg == "--skip-unchanged") {
        out.skip_unchanged = true;
    } else if (arg == "--checksum") {
        out.skip_unchanged = true;
        out.checksum = true;
    } else if (arg == "--yes") {
        return set_answer(out, Answer::yes, error);
    } else if (arg == "--no") {
        return set_answer(out, Answer::no, error);
    } else if (value_of(arg, "--save-as", value)) {
        return set_once(out.save_as, value, "--save-as", error);
    } else if (value_of(arg, "--workdir", value)) {
        return set_once(out.workdir, value, "--workdir", error);
    } else if (value_of(arg, "--log-file", value)) {
        return set_once(out.log_file, value, "--log-file", error);
    } else if (value_of(arg, "--report", value)) {
        return set_once(out.report, value, "--report", error);
    } else if (arg == "--save-as" || arg == "--workdir" || arg == "--log-file" ||
               arg == "--report") {
        error = "option " + arg + " needs a value: " + arg + "=...";
        return false;
    } else {
        error = "unknown option " + arg;
        return false;
    }
    return true;
}

}  // namespace

bool parse_options(const std::vector<std::string>& args, RunOptions& out, std::string& error) {
    out = RunOptions();
    std::vector<std::string> files;
    bool options_end = false;
    for (const std::string& arg : args) {
        if (!options_end && arg == "--") {
            options_end = true;
        } else if (!options_end && platform::begins_switch(arg)) {
            if (!parse_switch(arg, out, error))
                return false;
        } else {
            files.push_back(arg);
        }
    }
    if (out.help || out.version)
        return true;
    if (files.empty()) {
        error = "no task file given";
        return false;
    }
    if (files.size() > 1) {
        error = "more than one task file given: " + files[0] + ", " + files[1];
        return false;
    }
    if (files[0].empty()) {
        error = "the task file name is empty";
        return false;
    }
    out.file = files[0];
    return true;
}

std::string usage_text() {
    return "Usage: dravel-run [OPTION]... FILE\n"
           "Loads the task file FILE and runs its task tree without a window. The log goes to\n"
           "standard output; the last line is \"Done\", or \"Error :(\" when a notification was\n"
           "answered No.\n"
           "\n"
           "  --check          load and validate FILE only, then print \"OK\"\n"
           "  --save-as=OUT    load FILE and write the tree to OUT, without running it; \"-\"\n"
           "                   writes it to standard output (the log then goes to standard\n"
           "                   error)\n"
           "  --workdir=DIR    change to the folder DIR first (FILE may be relative to it)\n"
           "  --log-file=PATH  append the log to PATH too, after a line saying when, which file\n"
           "                   and who; each line is written at once\n"
           "  --report=PATH    write every step of the run to PATH as JSON Lines (\"-\": to\n"
           "                   standard output, and the log goes to standard error)\n"
           "  --verbose        tell each task's time on standard error as it ends\n"
           "  --skip-unchanged leave a destination alone whose size and modification time\n"
           "                   equal its source's: no copy, no backup (\"Unchanged.\")\n"
           "  --checksum       as --skip-unchanged, but compare the files' contents\n"
           "  --yes, --no      answer every notification Yes or No without asking\n"
           "  --help           show this text\n"
           "  --version        show the version\n"
           "\n"
           "A notification asks on the terminal (\"[y/n]\" on standard error). Without a\n"
           "terminal and without --yes or --no it is answered No.\n"
           "\n"
           "While a run goes on a terminal, standard error shows one line of progress.\n"
           "Ctrl+C, SIGTERM or SIGHUP stop the run at its next safe point (the file being\n"
           "copied is abandoned, the old file stays whole); a second Ctrl+C ends it at once.\n"
           "\n"
           "Exit status: 0 Done (or OK), 1 Error :(, 2 a file could not be opened, read or\n"
           "written, 3 Done but some steps failed (they are listed on standard error),\n"
           "64 a usage error, 128+N stopped by signal N.\n";
}

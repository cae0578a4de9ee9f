/*
 * Turns the arguments after the program's name into a RunOptions and holds the --help text.
 * parse_options goes through the arguments once: parse_switch stores each switch and the rest
 * gather as file names. Combinations and the number of files are checked only afterwards, so a
 * clash is found in whichever order the options come. The defaults of RunOptions (empty, -1, 0)
 * double as "not given", which is how most helpers refuse a second value. The first mistake ends
 * the parsing with one line in `error`, and `out` may then be partly filled.
 */
#include "cli/options.h"

#include "platform/command_line.h"

namespace {

/// The value of "--name=value" when `arg` is that option; false when it is another argument.
bool value_of(const std::string& arg, const std::string& name, std::string& value) {
    // The equals sign is part of the comparison, so a bare "--jobs" does not match. "--jobs=" does
    // match, with an empty value, which is left to the caller to judge.
    std::string prefix = name + "=";
    if (arg.compare(0, prefix.size(), prefix) != 0)
        return false;
    value = arg.substr(prefix.size());
    return true;
}

// Stores a text value that may be given once. An empty target stands for "not given", which works
// only because empty values are refused first: with "--report=a --report=b" the second fails and
// the target keeps "a".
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

// Stores a count that may be given once. Here -1 stands for "not given", as 0 is a valid count:
// --keep-copies=0 followed by --keep-copies=5 is refused as a duplicate.
bool set_count(long& target, const std::string& value, const std::string& name,
               std::string& error) {
    if (target >= 0) {
        error = "option " + name + " is given twice";
        return false;
    }
    // Digits only, so a sign or a space is refused. Nine of them reach at most 999999999, which
    // fits a 32-bit long, so std::stol below cannot throw.
    if (value.empty() || value.size() > 9 ||
        value.find_first_not_of("0123456789") != std::string::npos) {
        error = "option " + name + " needs a number: " + name + "=N";
        return false;
    }
    target = std::stol(value);
    return true;
}

// Zero in `out.jobs` means that --jobs has not been given yet, which holds because a value below 1
// is never stored.
bool set_jobs(RunOptions& out, const std::string& value, std::string& error) {
    bool digits = !value.empty() && value.size() <= 3 &&
                  value.find_first_not_of("0123456789") == std::string::npos;
    // Text that is not one to three digits becomes 0 and fails the range test with the same
    // message: "4x", "1000" and "65" all end there, while "08" gives 8.
    unsigned jobs = digits ? static_cast<unsigned>(std::stoul(value)) : 0;
    if (jobs < 1 || jobs > kMaxJobs) {
        error = "option --jobs needs a whole number from 1 to " + std::to_string(kMaxJobs) +
                ": --jobs=" + value;
        return false;
    }
    if (out.jobs != 0) {
        error = "option --jobs is given twice";
        return false;
    }
    out.jobs = jobs;
    return true;
}

// Needs a flag of its own to notice a second use, since --in-use=backup stores the same mode as
// the default. check_combinations reads the flag too.
bool set_in_use(RunOptions& out, const std::string& value, std::string& error) {
    if (out.in_use_given) {
        error = "option --in-use is given twice";
        return false;
    }
    // Parsed into a local policy first, so a refused value leaves `out` as it was.
    exec::InUsePolicy policy;
    if (!exec::parse_in_use_mode(value, policy, error)) {
        error = "option --in-use: " + error;
        return false;
    }
    out.in_use = policy.mode;
    out.in_use_wait = policy.wait_seconds;
    out.in_use_given = true;
    return true;
}

// The same answer given twice is accepted, unlike a repeated option with a value; only --yes
// together with --no is refused. Answer::ask means that neither has come yet.
bool set_answer(RunOptions& out, Answer answer, std::string& error) {
    if (out.answer != Answer::ask && out.answer != answer) {
        error = "options --yes and --no exclude each other";
        return false;
    }
    out.answer = answer;
    return true;
}

// Handles one argument that begins a switch. Plain switches set their flag and reach the final
// return, so repeating them does no harm. Options with a value return the result of their set_
// function, which fills `error` when it refuses.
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
    } else if (arg == "--dry-run") {
        out.dry_run = true;
    } else if (arg == "--no-wait") {
        out.no_wait = true;
    } else if (arg == "--list-runs") {
        out.list_runs = true;
    } else if (value_of(arg, "--manifest", value)) {
        return set_once(out.manifest, value, "--manifest", error);
    } else if (value_of(arg, "--undo", value)) {
        return set_once(out.undo, value, "--undo", error);
    } else if (value_of(arg, "--keep-backups", value)) {
        return set_count(out.keep_backups, value, "--keep-backups", error);
    } else if (value_of(arg, "--prune-runs", value)) {
        return set_count(out.prune_runs, value, "--prune-runs", error);
    } else if (value_of(arg, "--keep-copies", value)) {
        return set_count(out.keep_copies, value, "--keep-copies", error);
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
    } else if (value_of(arg, "--jobs", value)) {
        return set_jobs(out, value, error);
    } else if (value_of(arg, "--in-use", value)) {
        return set_in_use(out, value, error);
    } else if (arg == "--save-as" || arg == "--workdir" || arg == "--log-file" ||
               arg == "--report" || arg == "--manifest" || arg == "--undo" ||
               arg == "--keep-backups" || arg == "--prune-runs" || arg == "--keep-copies" ||
               arg == "--jobs" || arg == "--in-use") {
        // Reached by the bare name of an option that takes a value, as in "--jobs 4", so the
        // message shows the form needed instead of calling the option unknown. A new option with a
        // value needs its name in this list as well as a branch above.
        error = "option " + arg + " needs a value: " + arg + "=...";
        return false;
    } else {
        error = "unknown option " + arg;
        return false;
    }
    return true;
}

/// Options that cannot go together, and options that need a run.
bool check_combinations(const RunOptions& out, const std::vector<std::string>& files,
                        std::string& error) {
    bool loads_only = out.check || !out.save_as.empty();
    bool no_file = out.list_runs || !out.undo.empty();
    // The first rule that matches gives the message, so the order of the tests decides what is
    // told when several clash: --undo, --dry-run and --check together are told as the clash of
    // --undo.
    const char* clash = nullptr;
    // Counts are tested with >= 0 because 0 is a given value too: --list-runs with --prune-runs=0
    // must clash.
    if (out.list_runs && (!out.undo.empty() || out.dry_run || loads_only || out.prune_runs >= 0 ||
                          out.keep_copies >= 0))
        clash = "--list-runs lists the runs and does nothing else";
    else if (!out.undo.empty() && loads_only)
        clash = "--undo cannot go with --check or --save-as";
    else if (out.dry_run && loads_only)
        clash = "--dry-run cannot go with --check or --save-as";
    else if (out.dry_run && !out.manifest.empty())
        clash = "--dry-run changes nothing, so it has no manifest: --manifest cannot go with it";
    else if (out.dry_run && !out.log_file.empty())
        clash = "--dry-run keeps no log: --log-file cannot go with it";
    else if (out.dry_run && out.prune_runs >= 0)
        clash = "--dry-run changes nothing: --prune-runs cannot go with it";
    else if (out.dry_run && out.keep_copies >= 0)
        clash = "--dry-run changes nothing: --keep-copies cannot go with it";
    else if (loads_only && (!out.manifest.empty() || out.keep_backups >= 0 || out.prune_runs >= 0 ||
                            out.keep_copies >= 0))
        clash =
            "--manifest, --keep-backups, --prune-runs and --keep-copies go with a run, not with "
            "--check or --save-as";
    else if (loads_only && out.in_use_given)
        clash = "--in-use goes with a run, not with --check or --save-as";
    if (clash != nullptr) {
        error = clash;
        return false;
    }
    if (no_file && !files.empty()) {
        // The tests above have ruled out --list-runs together with --undo, so the name chosen here
        // is the one that was given.
        error = std::string(out.list_runs ? "--list-runs" : "--undo") +
                " takes no task file: " + files[0];
        return false;
    }
    // Without a file, --prune-runs works on the runs folder alone, so an option that needs a run,
    // such as --manifest, shows that the file was left out. Without this test parse_options would
    // accept the line and return with no file.
    if (files.empty() && out.prune_runs >= 0 && !no_file &&
        (out.dry_run || !out.manifest.empty() || out.keep_backups >= 0)) {
        error = "no task file given";
        return false;
    }
    return true;
}

}  // namespace

bool parse_options(const std::vector<std::string>& args, RunOptions& out, std::string& error) {
    // Starts from the defaults, since the set_ functions would take a value left from an earlier
    // call for a duplicate.
    out = RunOptions();
    std::vector<std::string> files;
    bool options_end = false;
    for (const std::string& arg : args) {
        // Only the first "--" is dropped. What follows it is a file name whatever it begins with,
        // so "-- -x" names the file "-x", and a second "--" is a name as well.
        if (!options_end && arg == "--") {
            options_end = true;
        } else if (!options_end && platform::begins_switch(arg)) {
            if (!parse_switch(arg, out, error))
                return false;
        } else {
            files.push_back(arg);
        }
    }
    // --help and --version win over clashes and over a missing or extra file, so "--help
    // --undo=last --check" succeeds. All switches have been parsed by now, so an unknown option
    // fails even after --help.
    if (out.help || out.version)
        return true;
    // Must come before the early return below, which would otherwise let --undo with a task file
    // through.
    if (!check_combinations(out, files, error))
        return false;
    // These work on the runs folder, not on a task file; --prune-runs also after a run.
    if (out.list_runs || !out.undo.empty() || (out.prune_runs >= 0 && files.empty()))
        return true;
    if (files.empty()) {
        error = "no task file given";
        return false;
    }
    if (files.size() > 1) {
        error = "more than one task file given: " + files[0] + ", " + files[1];
        return false;
    }
    // An empty argument counts as a file and is refused here. After a success, `out.file` is thus
    // empty only for --help, --version and the modes that take no file.
    if (files[0].empty()) {
        error = "the task file name is empty";
        return false;
    }
    out.file = files[0];
    return true;
}

// The figures in this text (64 threads, 60 s, 10 runs, the exit statuses) are typed out and do not
// follow kMaxJobs or the kExit constants. Changing one of those means changing the text too, as
// does adding an option to parse_switch.
std::string usage_text() {
    return "Usage: dravel-run [OPTION]... FILE\n"
           "  or:  dravel-run --undo=MANIFEST|last [OPTION]...\n"
           "  or:  dravel-run --list-runs | --prune-runs=N\n"
           "Loads the task file FILE and runs its task tree without a window. The log goes to\n"
           "standard output; the last line is \"Done\", or \"Error :(\" when a notification was\n"
           "answered No. Every run writes a manifest of what it changed into the runs folder\n"
           "(see below), from which --undo can put everything back.\n"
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
           "  --skip-unchanged leave a destination alone whose bytes are its source's: no\n"
           "                   copy, no backup (\"Unchanged.\"); files of one size are read\n"
           "                   and compared, whatever their times; permission bits and time\n"
           "                   are given where only they differ\n"
           "  --checksum       the same as --skip-unchanged\n"
           "  --jobs=N         copy a task's files on N threads (1 to 64; the default is one a\n"
           "                   processor, at most 8); the log is the same for every N\n"
           "  --yes, --no      answer every notification Yes or No without asking\n"
           "  --in-use=HOW     what a copy does with a destination in use, after naming the\n"
           "                   processes that hold it: backup (the default) moves it to the\n"
           "                   folder backup beside it and copies again; wait[:SECONDS] waits\n"
           "                   until it is free (60 s by default), then copies, or moves it to\n"
           "                   backup when it is still in use; ask asks Retry, Continue (to\n"
           "                   backup) or Stop on the terminal (without one: Continue with\n"
           "                   --yes, else Stop); fail fails the copy\n"
           "  --dry-run        show what the run would do, one line per action on standard\n"
           "                   output, changing nothing and starting nothing: commands count as\n"
           "                   ending with exit code 0, questions as answered Yes (or No, with\n"
           "                   the option --no); exit status 3 when some step would fail\n"
           "  --no-wait        when another run writes into the same folders, end at once\n"
           "                   with exit status 4 instead of waiting for it\n"
           "  --manifest=PATH  write the run's manifest to the new file PATH instead\n"
           "  --list-runs      list the runs of the runs folder, newest first\n"
           "  --undo=MANIFEST  undo the run that MANIFEST records (\"last\": the newest run):\n"
           "                   give back each file it replaced, remove the files and folders\n"
           "                   it made; a file changed since the run is left as it is (exit\n"
           "                   status 3); commands are listed, as they cannot be undone\n"
           "  --keep-backups=N after a file is moved to backup, keep only its newest N backups\n"
           "                   (never one that a manifest of the runs folder needs for an\n"
           "                   undo, nor one in use)\n"
           "  --prune-runs=N   keep only the newest N manifests of the runs folder (after the\n"
           "                   run, when a FILE is given)\n"
           "  --keep-copies=N  after a run or an undo, keep the files that runs replaced, for\n"
           "                   an undo, of the newest N runs only (default 10; 0 keeps all)\n"
           "  --help           show this text\n"
           "  --version        show the version\n"
           "\n"
           "A notification asks on the terminal (\"[y/n]\" on standard error). Without a\n"
           "terminal and without --yes or --no it is answered No.\n"
           "\n"
           "Only one run at a time writes into a folder: a run, an undo or a prune waits\n"
           "while another holds a folder it writes (naming it on standard error).\n"
           "\n"
           "While a run goes on a terminal, standard error shows one line of progress.\n"
           "Ctrl+C, SIGTERM or SIGHUP stop the run at its next safe point (the file being\n"
           "copied is abandoned, the old file stays whole); a second Ctrl+C ends it at once.\n"
           "\n"
           "The runs folder is $XDG_STATE_HOME/dravel/runs (~/.local/state/dravel/runs), on\n"
           "Windows %LOCALAPPDATA%\\Dravel\\runs.\n"
           "\n"
           "Exit status: 0 Done (or OK), 1 Error :(, 2 a file could not be opened, read or\n"
           "written, 3 Done but some steps failed (they are listed on standard error),\n"
           "4 another run holds the destination (with --no-wait), 64 a usage error,\n"
           "128+N stopped by signal N (1 when stopped at a question of --in-use=ask).\n";
}

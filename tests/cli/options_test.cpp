/*
 * Checks the command line parser by handing argument lists to parse_options and comparing the
 * RunOptions and the error text that come back. The first three tests send one RunOptions through
 * a row of calls, so they also prove that a call starts from the defaults and that no value of an
 * earlier command line shows through. The last test walks a table of command lines that must be
 * refused, and pins the exact message for each. The tests create no files: names such as tasks.ini
 * are only strings here.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Options, AcceptsEveryOptionInAnyOrder) {
    RunOptions options;
    std::string error;
    // The file name stands between the options, and the value of --save-as holds a space: a value
    // is all the text after the "=", with no splitting at blanks.
    ASSERT_TRUE(parse_options(
        {"--workdir=/srv/up", "--check", "tasks.ini", "--save-as=out dir/x.ini", "--yes"}, options,
        error))
        << error;
    EXPECT_EQ(options.workdir, "/srv/up");
    EXPECT_TRUE(options.check);
    EXPECT_EQ(options.save_as, "out dir/x.ini");
    EXPECT_EQ(options.answer, Answer::yes);
    EXPECT_EQ(options.file, "tasks.ini");
    EXPECT_FALSE(options.help);

    // Here --no comes before "--" and is still an option, while the --check after it is the file.
    // The call above left check at true, so the false expected below also shows the reset.
    ASSERT_TRUE(parse_options({"--no", "--", "--check"}, options, error)) << error;
    EXPECT_EQ(options.file, "--check");  // after "--" everything is a file name
    EXPECT_FALSE(options.check);
    EXPECT_EQ(options.answer, Answer::no);

#ifdef _WIN32
    ASSERT_TRUE(parse_options({"D:\\jobs\\run.ini"}, options, error)) << error;
    EXPECT_EQ(options.file, "D:\\jobs\\run.ini");
    EXPECT_FALSE(parse_options({"/yes", "run.ini"}, options, error));  // "/" begins a switch
    EXPECT_EQ(error, "unknown option /yes");
    // A lone "/" names no switch, so it is taken as the file.
    ASSERT_TRUE(parse_options({"/"}, options, error)) << error;
    EXPECT_EQ(options.file, "/");
#else
    ASSERT_TRUE(parse_options({"/abs/path/run.ini"}, options, error)) << error;
    EXPECT_EQ(options.file, "/abs/path/run.ini");
#endif
    // On both platforms the last call had neither --yes nor --no, so the Answer::no from further
    // up must have gone back to ask.
    EXPECT_EQ(options.answer, Answer::ask);
    // A lone "-" is a file name too, although "-run" is refused as an unknown option in the table
    // of errors.
    ASSERT_TRUE(parse_options({"-"}, options, error));
    EXPECT_EQ(options.file, "-");

    // --help is accepted with no task file, where an empty command line is an error.
    ASSERT_TRUE(parse_options({"--help"}, options, error));
    EXPECT_TRUE(options.help);
    ASSERT_TRUE(parse_options({"--version", "x.ini"}, options, error));
    EXPECT_TRUE(options.version);
    // A flag may be repeated, since the second one changes nothing. An option with a value may
    // not: --jobs=2 given twice is an error even though both values agree.
    EXPECT_TRUE(parse_options({"--yes", "--yes", "x"}, options, error));

    ASSERT_TRUE(parse_options({"x"}, options, error));
    EXPECT_FALSE(options.skip_unchanged);
    ASSERT_TRUE(parse_options({"--skip-unchanged", "x"}, options, error));
    EXPECT_TRUE(options.skip_unchanged);
    // The implication goes one way: --skip-unchanged leaves checksum off, while --checksum below
    // turns both on.
    EXPECT_FALSE(options.checksum);
    ASSERT_TRUE(parse_options({"--checksum", "x"}, options, error));  // it implies the skip
    EXPECT_TRUE(options.skip_unchanged);
    EXPECT_TRUE(options.checksum);

    // 0 lies outside the accepted range of 1 to 64, so it can stand for "not given" without being
    // mistaken for a value from the command line.
    EXPECT_EQ(options.jobs, 0u);  // the runner's default
    ASSERT_TRUE(parse_options({"--jobs=1", "x"}, options, error)) << error;
    EXPECT_EQ(options.jobs, 1u);
    // 1 and 64 are the two ends of the range, both accepted. This one also puts the option after
    // the file.
    ASSERT_TRUE(parse_options({"x", "--jobs=64"}, options, error)) << error;
    EXPECT_EQ(options.jobs, 64u);
}

// The way and the wait are two fields filled from one value: "wait:1" is split at the colon into
// the mode wait and 1 second.
TEST(Options, InUseTakesAWayAndAWait) {
    struct Case {
        std::string arg;
        exec::InUseMode mode;
        // Expected in in_use_wait. It is 60 wherever the argument names no seconds, even for the
        // ways that are not wait.
        int wait;
    };
    const Case cases[] = {
        {"--in-use=backup", exec::InUseMode::backup, 60},
        {"--in-use=wait", exec::InUseMode::wait, 60},
        {"--in-use=wait:1", exec::InUseMode::wait, 1},
        {"--in-use=wait:86400", exec::InUseMode::wait, 86400},
        {"--in-use=ask", exec::InUseMode::ask, 60},
        {"--in-use=fail", exec::InUseMode::fail, 60},
    };
    RunOptions options;
    std::string error;
    // Without the option a file in use goes to backup.
    ASSERT_TRUE(parse_options({"x"}, options, error));
    EXPECT_EQ(options.in_use, exec::InUseMode::backup);
    // The order of the rows matters: ask comes right after wait:86400 and expects 60, which holds
    // only if the parser resets the wait on each call.
    for (const Case& c : cases) {
        ASSERT_TRUE(parse_options({c.arg, "x"}, options, error)) << c.arg << ": " << error;
        EXPECT_EQ(options.in_use, c.mode) << c.arg;
        EXPECT_EQ(options.in_use_wait, c.wait) << c.arg;
    }
}

TEST(Options, RunsAndUndos) {
    RunOptions options;
    std::string error;
    ASSERT_TRUE(parse_options({"--dry-run", "--no", "a.ini"}, options, error)) << error;
    EXPECT_TRUE(options.dry_run);
    // -1 means "not given" for these counts, because 0 is a value a user may ask for, as the next
    // call does.
    EXPECT_EQ(options.keep_backups, -1);
    EXPECT_EQ(options.prune_runs, -1);
    EXPECT_EQ(options.keep_copies, -1);  // the default number of runs
    ASSERT_TRUE(parse_options(
        {"--manifest=m.jsonl", "--keep-backups=0", "--prune-runs=10", "--keep-copies=0", "a.ini"},
        options, error))
        << error;
    EXPECT_EQ(options.manifest, "m.jsonl");
    EXPECT_EQ(options.keep_backups, 0);
    EXPECT_EQ(options.prune_runs, 10);
    EXPECT_EQ(options.keep_copies, 0);
    EXPECT_EQ(options.file, "a.ini");
    // These need no task file.
    ASSERT_TRUE(parse_options({"--undo=last", "--dry-run"}, options, error)) << error;
    // The value is kept as text, so a word such as "last" gets through the parser unchanged.
    EXPECT_EQ(options.undo, "last");
    EXPECT_TRUE(options.file.empty());
    ASSERT_TRUE(parse_options({"--list-runs"}, options, error)) << error;
    EXPECT_TRUE(options.list_runs);
    // Pruning can stand alone, without a task file. --keep-backups=2 alone cannot: the table of
    // errors expects "no task file given" for it.
    ASSERT_TRUE(parse_options({"--prune-runs=3"}, options, error)) << error;
    EXPECT_EQ(options.prune_runs, 3);
    // The same options object held a.ini two tests of the parser ago, so an empty name here is the
    // parser's doing.
    EXPECT_TRUE(options.file.empty());
}

// Where a command line breaks more than one rule, its row also fixes which message wins: a bare
// --keep-copies lacks both a value and a task file, and the missing value is reported.
TEST(Options, UsageErrorsSayWhatIsWrong) {
    // The rows keep near neighbours apart: "--jobs" has no value at all, while "--jobs=" has an
    // empty one that fails as a number, so the two get different messages.
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{}, "no task file given"},
        {{"--check"}, "no task file given"},
        {{"a.ini", "b.ini"}, "more than one task file given: a.ini, b.ini"},
        {{"--bogus", "a.ini"}, "unknown option --bogus"},
        {{"-run", "a.ini"}, "unknown option -run"},
        {{"--check=1", "a.ini"}, "unknown option --check=1"},
        {{"--save-as", "out.ini", "a.ini"}, "option --save-as needs a value: --save-as=..."},
        {{"--save-as=", "a.ini"}, "option --save-as needs a value: --save-as=..."},
        {{"--workdir", "a.ini"}, "option --workdir needs a value: --workdir=..."},
        {{"--workdir=a", "--workdir=b", "a.ini"}, "option --workdir is given twice"},
        {{"--yes", "--no", "a.ini"}, "options --yes and --no exclude each other"},
        {{"--jobs", "a.ini"}, "option --jobs needs a value: --jobs=..."},
        {{"--jobs=0", "a.ini"}, "option --jobs needs a whole number from 1 to 64: --jobs=0"},
        {{"--jobs=65", "a.ini"}, "option --jobs needs a whole number from 1 to 64: --jobs=65"},
        {{"--jobs=", "a.ini"}, "option --jobs needs a whole number from 1 to 64: --jobs="},
        {{"--jobs=-2", "a.ini"}, "option --jobs needs a whole number from 1 to 64: --jobs=-2"},
        {{"--jobs=4x", "a.ini"}, "option --jobs needs a whole number from 1 to 64: --jobs=4x"},
        {{"--jobs=99999999999", "a.ini"},
         "option --jobs needs a whole number from 1 to 64: --jobs=99999999999"},
        {{"--jobs=2", "--jobs=2", "a.ini"}, "option --jobs is given twice"},
        {{""}, "the task file name is empty"},
        {{"--keep-backups=two", "a.ini"}, "option --keep-backups needs a number: --keep-backups=N"},
        {{"--prune-runs=-1"}, "option --prune-runs needs a number: --prune-runs=N"},
        {{"--prune-runs=1", "--prune-runs=2"}, "option --prune-runs is given twice"},
        {{"--undo"}, "option --undo needs a value: --undo=..."},
        {{"--undo=last", "a.ini"}, "--undo takes no task file: a.ini"},
        {{"--list-runs", "a.ini"}, "--list-runs takes no task file: a.ini"},
        {{"--list-runs", "--undo=last"}, "--list-runs lists the runs and does nothing else"},
        {{"--dry-run", "--check", "a.ini"}, "--dry-run cannot go with --check or --save-as"},
        {{"--dry-run", "--manifest=m.jsonl", "a.ini"},
         "--dry-run changes nothing, so it has no manifest: --manifest cannot go with it"},
        {{"--dry-run", "--log-file=x.log", "a.ini"},
         "--dry-run keeps no log: --log-file cannot go with it"},
        {{"--undo=last", "--save-as=x.ini"}, "--undo cannot go with --check or --save-as"},
        {{"--check", "--manifest=m.jsonl", "a.ini"},
         "--manifest, --keep-backups, --prune-runs and --keep-copies go with a run, not with "
         "--check or --save-as"},
        {{"--in-use", "a.ini"}, "option --in-use needs a value: --in-use=..."},
        {{"--in-use=", "a.ini"},
         "option --in-use: a file in use is handled by backup, wait, wait:SECONDS, ask or fail, "
         "not "},
        {{"--in-use=retry", "a.ini"},
         "option --in-use: a file in use is handled by backup, wait, wait:SECONDS, ask or fail, "
         "not retry"},
        {{"--in-use=wait:0", "a.ini"},
         "option --in-use: wait:SECONDS needs a whole number of seconds from 1 to 86400: wait:0"},
        {{"--in-use=wait:86401", "a.ini"},
         "option --in-use: wait:SECONDS needs a whole number of seconds from 1 to 86400: "
         "wait:86401"},
        {{"--in-use=wait:", "a.ini"},
         "option --in-use: wait:SECONDS needs a whole number of seconds from 1 to 86400: wait:"},
        {{"--in-use=ask:5", "a.ini"},
         "option --in-use: only wait takes a number of seconds: ask:5"},
        {{"--in-use=ask", "--in-use=fail", "a.ini"}, "option --in-use is given twice"},
        {{"--check", "--in-use=fail", "a.ini"},
         "--in-use goes with a run, not with --check or --save-as"},
        {{"--check", "--keep-copies=3", "a.ini"},
         "--manifest, --keep-backups, --prune-runs and --keep-copies go with a run, not with "
         "--check or --save-as"},
        {{"--dry-run", "--keep-copies=3", "a.ini"},
         "--dry-run changes nothing: --keep-copies cannot go with it"},
        {{"--keep-copies"}, "option --keep-copies needs a value: --keep-copies=..."},
        {{"--dry-run"}, "no task file given"},
        {{"--keep-backups=2"}, "no task file given"},
    };
    for (const Case& c : cases) {
        // New for each row, so that an error text left by one row cannot satisfy the next.
        RunOptions options;
        std::string error;
        // The expected message is printed on failure because it tells which row went wrong. EXPECT
        // lets the remaining rows run.
        EXPECT_FALSE(parse_options(c.args, options, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace

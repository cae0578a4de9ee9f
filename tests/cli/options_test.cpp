#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Options, AcceptsEveryOptionInAnyOrder) {
    RunOptions options;
    std::string error;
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

    ASSERT_TRUE(parse_options({"--no", "--", "--check"}, options, error)) << error;
    EXPECT_EQ(options.file, "--check");  // after "--" everything is a file name
    EXPECT_FALSE(options.check);
    EXPECT_EQ(options.answer, Answer::no);

#ifdef _WIN32
    ASSERT_TRUE(parse_options({"D:\\jobs\\run.ini"}, options, error)) << error;
    EXPECT_EQ(options.file, "D:\\jobs\\run.ini");
    EXPECT_FALSE(parse_options({"/yes", "run.ini"}, options, error));  // "/" begins a switch
    EXPECT_EQ(error, "unknown option /yes");
    ASSERT_TRUE(parse_options({"/"}, options, error)) << error;
    EXPECT_EQ(options.file, "/");
#else
    ASSERT_TRUE(parse_options({"/abs/path/run.ini"}, options, error)) << error;
    EXPECT_EQ(options.file, "/abs/path/run.ini");
#endif
    EXPECT_EQ(options.answer, Answer::ask);
    ASSERT_TRUE(parse_options({"-"}, options, error));
    EXPECT_EQ(options.file, "-");

    ASSERT_TRUE(parse_options({"--help"}, options, error));
    EXPECT_TRUE(options.help);
    ASSERT_TRUE(parse_options({"--version", "x.ini"}, options, error));
    EXPECT_TRUE(options.version);
    EXPECT_TRUE(parse_options({"--yes", "--yes", "x"}, options, error));

    ASSERT_TRUE(parse_options({"x"}, options, error));
    EXPECT_FALSE(options.skip_unchanged);
    ASSERT_TRUE(parse_options({"--skip-unchanged", "x"}, options, error));
    EXPECT_TRUE(options.skip_unchanged);
    EXPECT_FALSE(options.checksum);
    ASSERT_TRUE(parse_options({"--checksum", "x"}, options, error));  // it implies the skip
    EXPECT_TRUE(options.skip_unchanged);
    EXPECT_TRUE(options.checksum);
}

TEST(Options, UsageErrorsSayWhatIsWrong) {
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
        {{""}, "the task file name is empty"},
    };
    for (const Case& c : cases) {
        RunOptions options;
        std::string error;
        EXPECT_FALSE(parse_options(c.args, options, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace

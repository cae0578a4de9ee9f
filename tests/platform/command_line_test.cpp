/*
 * Runs tables of inputs through the splitter that turns one command line into words and through
 * the test that tells a switch from another argument. Each row carries its expected result, so a
 * new rule needs just a new row. The loops use EXPECT, so a failing row is reported and the rows
 * after it still run.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace {

using Words = std::vector<std::string>;

struct Case {
    const char* line;
    Words words;
};

TEST(SplitCommandLine, FollowsTheRunTimeRules) {
    // In an argument, backslashes matter before a quote: in a\\\"b the first two give one
    // backslash and the third makes the quote literal, leaving a\"b.
    const Case cases[] = {
        {"", {}},
        {" ", {}},
        {" \t ", {}},
        {"-v", {"-v"}},
        {"tool -v  --x\t9", {"tool", "-v", "--x", "9"}},
        {"  lead and trail  ", {"lead", "and", "trail"}},
        {R"(tool "a b" c)", {"tool", "a b", "c"}},
        {R"(tool a" "b)", {"tool", "a b"}},
        {R"(tool "")", {"tool", ""}},
        {R"(tool \"x\")", {"tool", R"("x")"}},
        {R"(tool a\\b)", {"tool", R"(a\\b)"}},
        {R"(tool a\\"b c")", {"tool", R"(a\b c)"}},
        {R"(tool a\\\"b)", {"tool", R"(a\"b)"}},
        {R"(tool "a""b")", {"tool", R"(a"b)"}},
        {R"(tool "unclosed x)", {"tool", "unclosed x"}},
        {R"(tool c:\dir\)", {"tool", R"(c:\dir\)"}},
        // The program name takes no escapes: a backslash before a quote stays a backslash.
        {R"("C:\Program Files\x.exe" -a)", {R"(C:\Program Files\x.exe)", "-a"}},
        {R"(C:\dir\"x y" z)", {R"(C:\dir\x y)", "z"}},
        {"gr\xc3\xbc\xc3\x9f \"\xc3\xa9 t\"", {"gr\xc3\xbc\xc3\x9f", "\xc3\xa9 t"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::split_command_line(c.line), c.words) << "line: [" << c.line << "]";
    }
}

// On Windows a path such as /abs/path.ini counts as a switch too.
TEST(BeginsSwitch, DashAlwaysSlashOnWindowsOnly) {
    const struct {
        const char* argument;
        bool is_switch;
    } cases[] = {
        {"-run", true},
        {"--check", true},
        {"-", false},
        {"/", false},
        {"tasks.ini", false},
        {"", false},
        {"d:\\jobs\\a.ini", false},
#ifdef _WIN32
        {"/run", true},
        {"/abs/path.ini", true},
#else
        {"/run", false},
        {"/abs/path.ini", false},
#endif
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::begins_switch(c.argument), c.is_switch) << c.argument;
    }
}

}  // namespace

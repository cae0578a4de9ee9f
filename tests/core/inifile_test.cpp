/*
 * Writes small INI texts into a temporary folder and checks what CInifile reads from them, which
 * errors it reports and what it leaves on disk after a save. The constructor's three flags follow
 * the path: "true, true, false" is used for reading, "false, true, false" to change a file that is
 * loaded first, "false, false, false" to start empty and call save(), and a true last flag saves
 * when the object goes away. Reads and writes return no error themselves; the first one is kept in
 * the object for failed() and error(). System failures come from platform doubles that stand in
 * only for the life of a ScopedPlatform.
 */
#include "core/inifile.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/forwarding_platform.h"
#include "support/ini_reference.h"
#include "support/test_support.h"

namespace {

using testing_support::ForwardingPlatform;
using testing_support::kIsFolderCode;
using testing_support::kNoFileCode;
using testing_support::kNoPathCode;
using testing_support::read_file;
using testing_support::system_text;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

class IniFileTest : public ::testing::Test {
protected:
    // The path is the same on each call, so a second call within a test overwrites the first text.
    std::string file(const std::string& contents) {
        std::string path = dir_ / "test.ini";
        write_file(path, contents);
        return path;
    }

    TempDir dir_;
};

// One text mixes a byte order mark, CR LF, LF and lone CR line ends. The second [one] continues
// the first: its "key" wins over the earlier value, and "later" joins the same section.
TEST_F(IniFileTest, ReadsTheSyntaxItAccepts) {
    std::string path = file(
        "\xEF\xBB\xBF; a comment\r\n"
        "# another\n"
        "[one]\n"
        "  key  =  value with ; inside  \r\n"
        "empty =\n"
        "\t\n"
        "[two]\r"
        "a=1\r"
        "[one]\n"
        "key = replaced\n"
        "later = yes\n");
    CInifile ini(path, true, true, false);
    ASSERT_FALSE(ini.failed()) << ini.error();
    EXPECT_STREQ(ini.r_string("one", "key"), "replaced");
    EXPECT_STREQ(ini.r_string("one", "empty"), "");
    EXPECT_STREQ(ini.r_string("one", "later"), "yes");
    EXPECT_STREQ(ini.r_string("two", "a"), "1");
    EXPECT_TRUE(ini.line_exist("one", "empty"));
    EXPECT_FALSE(ini.line_exist("one", "Key"));  // names are case-sensitive
    EXPECT_FALSE(ini.line_exist("One", "key"));
    // Asking whether a key exists records no error when it does not, unlike reading it with
    // r_string.
    EXPECT_FALSE(ini.failed());
}

TEST_F(IniFileTest, LargeSectionsFindEveryKeyAndTheLastValue) {
    std::string text = "[big]\n";
    for (int i = 0; i < 500; ++i)
        text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    text += "[other]\nx = 1\n[big]\nk7 = again\n";
    CInifile ini(file(text), true, true, false);
    ASSERT_FALSE(ini.failed()) << ini.error();
    EXPECT_STREQ(ini.r_string("big", "k499"), "499");
    EXPECT_STREQ(ini.r_string("big", "k7"), "again");
    EXPECT_FALSE(ini.line_exist("big", "k500"));
    int keys = 0;
    ini.for_each_key("big", [&](const char*, const char*) { ++keys; });
    // for_each_key visits lines and not distinct keys: 500 from the first [big] and the repeated
    // k7 from the second make 501. The x of [other] is not among them.
    EXPECT_EQ(keys, 501);
}

// Every key line is found where it stands in the file's text; handing a value out as a C string
// ends it in place, which must change nothing that is read before or after, whatever the line's
// form: blanks, tabs, "=" at once or twice, CR LF or a lone CR, an empty value, a repeated key or
// section, the last line without its line end.
TEST_F(IniFileTest, SectionsReadAsViewsAndAsCStringsAgreeWithEveryLineForm) {
    // The fill makes the text exactly one 4096-byte page: 11 bytes of head, 4056 of "x" and 29 of
    // tail.
    std::string page_sized = "[s]\nfill = ";
    const std::string tail = "\nlast = value at the very end";
    page_sized += std::string(4096 - page_sized.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(page_sized.size(), 4096u);  // no byte after the text to end its last value in
    const std::string texts[] = {
        "[a]\nk=v\nk2 = v2  \n\tk3\t=\t\n[b]\r\nx = 1\r\n;c = d\r\n[a]\nk = again",
        "[s]\rk=v\rk2 = w \r\r[t]\r",
        "[s]\nk==v\nk = =w\n  spaced key  =  spaced value  \nempty=\nlast=",
        "\xEF\xBB\xBF[s]\nk = 1\n[t]\n[s]\nk = 2\nk = 3\n",
        page_sized,
    };
    for (const std::string& text : texts) {
        // A separate, simpler reading of the same text gives the expected sections, so no result
        // has to be written out by hand for each form.
        std::vector<testing_support::ReferenceSection> expected;
        ASSERT_TRUE(testing_support::reference_read(text, expected)) << text;
        CInifile ini = CInifile::open_for_reading(file(text));
        ASSERT_FALSE(ini.failed()) << ini.error();
        std::vector<std::size_t> order;
        // Last section first, so that finding one cannot lean on having just read the section
        // before it.
        for (std::size_t i = expected.size(); i-- > 0;)
            order.push_back(i);
        // The result describes the first disagreement; an empty string means that both readers
        // agree.
        EXPECT_EQ(testing_support::reader_difference(ini, expected, order), "") << text;
        std::vector<IniLine> lines;
        // A missing section is told by the return value alone and leaves the object without an
        // error, which the next check confirms.
        EXPECT_FALSE(ini.read_section("none", lines));
        EXPECT_FALSE(ini.failed());
    }
}

// The [s5] at the end repeats a section from near the start, so its two parts lie almost the whole
// file apart and must still be read as one.
TEST_F(IniFileTest, SectionsAreFoundInAnyOrderAmongMany) {
    std::string text;
    for (int i = 0; i < 70000; ++i)
        text += "[s" + std::to_string(i) + "]\nk = " + std::to_string(i) + "\n";
    text += "[s5]\nk = five\n";
    std::vector<testing_support::ReferenceSection> expected;
    ASSERT_TRUE(testing_support::reference_read(text, expected));
    CInifile ini = CInifile::open_for_reading(file(text));
    ASSERT_FALSE(ini.failed()) << ini.error();
    // Takes about one section in seven, jumping through the file: i = 0 gives index 0, i = 7 gives
    // 55433. 7919 is a prime that does not divide the number of sections, so no two values of i
    // meet at the same index.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < expected.size(); i += 7)
        order.push_back((i * 7919) % expected.size());  // scattered, each once
    EXPECT_EQ(testing_support::reader_difference(ini, expected, order), "");
    EXPECT_STREQ(ini.r_string("s5", "k"), "five");
    EXPECT_EQ(ini.r_u32("s69999", "k"), 69999u);
}

// The text of a long file is let go behind the reader; what was read before stays readable.
TEST_F(IniFileTest, ViewsOfAFileLargerThanWhatIsKeptInMemoryStayValid) {
    // The number and the letter both depend on i, so text from a wrong place in the file shows:
    // value_of(27) is "27" followed by 2000 times "b".
    auto value_of = [](int i) {
        return std::to_string(i) + std::string(2000, static_cast<char>('a' + i % 26));
    };
    std::string text;
    const int sections = 24000;  // about 48 MB
    for (int i = 0; i < sections; ++i)
        text += "[s" + std::to_string(i) + "]\nk = " + value_of(i) + "\n";
    CInifile ini = CInifile::open_for_reading(file(text));
    ASSERT_FALSE(ini.failed()) << ini.error();
    // Holds the lines of every section until all have been read, so the early ones are checked
    // only after the reader has gone through some 48 MB more.
    std::vector<std::vector<IniLine>> kept(sections);
    for (int i = 0; i < sections; ++i)
        ASSERT_TRUE(ini.read_section("s" + std::to_string(i), kept[i]));
    // Samples 25 sections, from 0 to 23928, spread over the whole file.
    for (int i = 0; i < sections; i += 997) {
        ASSERT_EQ(kept[i].size(), 1u);
        EXPECT_EQ(kept[i][0].value, value_of(i)) << i;
    }
    // Handing out the C string may end the value in place, so the view taken earlier is compared
    // once more afterwards: its text and length must not have changed.
    EXPECT_EQ(ini.r_string("s0", "k"), value_of(0));
    EXPECT_EQ(kept[0][0].value, value_of(0));
    EXPECT_EQ(ini.r_string_wb("s23999", "k"), value_of(23999));
}

TEST_F(IniFileTest, BrokenLinesFailTheOpenNamingTheLine) {
    // The last case gives its length, 12, because a string built from the bare literal would stop
    // at the NUL and never bring it into the file.
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"key = 1\n", "line 1: a key before the first section"},
        {"[a]\nno equals sign\n",
         "line 2: expected \"[section]\" or \"key = value\": no equals sign"},
        {"[a]\n[b\n", "line 2: a section line must end with \"]\": [b"},
        {"[a]\r\n = 5\r\n", "line 2: a value without a key"},
        {std::string("[a]\nk = x\0y\n", 12), "line 2: the line holds a NUL byte"},
    };
    for (const Case& c : cases) {
        std::string path = file(c.text);
        CInifile ini(path, true, true, false);
        EXPECT_TRUE(ini.failed()) << c.message;
        EXPECT_EQ(ini.error(), path + ", " + c.message);
        // [a] itself was well formed and came before the broken line in all cases but the first,
        // yet it must not be found.
        EXPECT_FALSE(ini.section_exist("a"));  // nothing of a broken file is kept
    }
}

// The limit is tested from both sides: 4294967295 is the largest 32-bit value and is read,
// 4294967296 is refused. Signs are refused as well, even "+1", while leading zeros are allowed and
// stay decimal.
TEST_F(IniFileTest, NumbersAndBooleansAreCheckedNamingFileSectionAndKey) {
    struct Case {
        const char* value;
        bool number_ok;
        std::uint32_t number;
    } numbers[] = {
        {"0", true, 0},
        {"007", true, 7},
        {"4294967295", true, 4294967295u},
        {"4294967296", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {"1a", false, 0},
        {"", false, 0},
        {"0x10", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : numbers) {
        std::string path = file(std::string("[s]\nn = ") + c.value + "\n");
        CInifile ini(path, true, true, false);
        // A refused value reads as 0, the same as a stored "0"; only failed() tells the two apart.
        EXPECT_EQ(ini.r_u32("s", "n"), c.number) << c.value;
        EXPECT_EQ(ini.failed(), !c.number_ok) << c.value;
        if (!c.number_ok) {
            EXPECT_EQ(ini.error(), path + ": section [s], key \"n\": \"" + c.value +
                                       "\" is not an unsigned 32-bit decimal number");
        }
    }
    std::string path = file("[s]\na = TRUE\nb = off\nc = Yes\nd = 0\ne = maybe\n");
    CInifile ini(path, true, true, false);
    EXPECT_TRUE(ini.r_bool("s", "a"));
    EXPECT_FALSE(ini.r_bool("s", "b"));
    EXPECT_TRUE(ini.r_bool("s", "c"));
    EXPECT_FALSE(ini.r_bool("s", "d"));
    EXPECT_FALSE(ini.failed());
    // A word that is no boolean reads as false, so here too the caller has to ask for the error.
    EXPECT_FALSE(ini.r_bool("s", "e"));
    EXPECT_EQ(ini.error(),
              path + ": section [s], key \"e\": \"maybe\" is not a boolean (true or false)");

    // Integers are booleans too: zero is false, any other integer true.
    struct Flag {
        const char* text;
        bool ok;
        bool value;
    } flags[] = {{"2", true, true},     {"-1", true, true},   {"+0", true, false},
                 {"000", true, false},  {"0010", true, true}, {"99999999999999999999", true, true},
                 {"1.0", false, false}, {"-", false, false},  {"1 0", false, false},
                 {"0x1", false, false}};
    for (const Flag& flag : flags) {
        // Starts as the opposite of the expected value, so a parse that reports success without
        // setting it is noticed.
        bool value = !flag.value;
        EXPECT_EQ(CInifile::parse_bool(flag.text, value), flag.ok) << flag.text;
        if (flag.ok) {
            EXPECT_EQ(value, flag.value) << flag.text;
        }
    }
}

TEST_F(IniFileTest, MissingKeysAndSectionsNameThemAndTheFirstErrorIsKept) {
    std::string path = file("[s]\nk = v\n");
    CInifile ini(path, true, true, false);
    EXPECT_STREQ(ini.r_string("s", "gone"), "");
    EXPECT_EQ(ini.error(), path + ": section [s], key \"gone\": the key is missing");
    // This read fails as well, but the error must go on naming "gone". A caller can therefore do
    // many reads, check once at the end and still learn the first cause.
    ini.r_u32("nowhere", "k");
    EXPECT_EQ(ini.error(), path + ": section [s], key \"gone\": the key is missing");

    CInifile other(path, true, true, false);
    other.r_bool("nowhere", "k");
    // With the section missing, the message names the section only and leaves out the key that was
    // asked for.
    EXPECT_EQ(other.error(), path + ": section [nowhere]: the section is missing");
}

// A pair is removed only when the value both begins and ends with a quote and these are two
// different characters. Case d, "a"b", loses its outer two and keeps the inner one; case c is a
// single quote, which is no pair and stays; case f has four quotes and keeps two.
TEST_F(IniFileTest, QuotedValuesLoseOnePairOfQuotes) {
    CInifile ini(file("[s]\na = \"x\"\nb = \"\"\nc = \"\nd = \"a\"b\"\ne = x\"\nf = \"\"\"\"\n"),
                 true, true, false);
    EXPECT_EQ(ini.r_string_wb("s", "a"), "x");
    EXPECT_EQ(ini.r_string_wb("s", "b"), "");
    EXPECT_EQ(ini.r_string_wb("s", "c"), "\"");
    EXPECT_EQ(ini.r_string_wb("s", "d"), "a\"b");
    EXPECT_EQ(ini.r_string_wb("s", "e"), "x\"");
    EXPECT_EQ(ini.r_string_wb("s", "f"), "\"\"");
}

TEST_F(IniFileTest, UnreadableFilesFailWithTheSystemsReason) {
    CInifile missing(dir_ / "none.ini", true, true, false);
    EXPECT_EQ(missing.error(),
              "Cannot open " + (dir_ / "none.ini") + ": " + system_text(kNoFileCode));
    // A folder must give the system's reason as well, and not read as an empty file.
    CInifile folder(dir_.path(), true, true, false);
    EXPECT_EQ(folder.error(), "Cannot open " + dir_.path() + ": " + system_text(kIsFolderCode));
#ifndef _WIN32
    std::string fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    CInifile pipe(fifo, true, true, false);  // must not block waiting for a writer
    EXPECT_EQ(pipe.error(), fifo + " is not a regular file");
#endif
}

// Root reads every file, so the denied read comes from the platform's double.
class DeniedReads : public ForwardingPlatform {
public:
    // Fails without touching the file, so the test gives the same result under any user.
    bool read_file(const std::string&, std::string&) override {
        return fail_with(testing_support::kAccessDeniedCode);
    }
};

TEST_F(IniFileTest, AFileThatMayNotBeReadIsDeniedByName) {
    std::string path = file("[main]\ntype = root\n");
    // The double is declared before the scope that installs it, so it is still alive when the
    // scope ends and takes it out again.
    DeniedReads denied;
    platform::ScopedPlatform scoped(denied);
    CInifile ini(path, true, true, false);
    EXPECT_TRUE(ini.failed());
    EXPECT_EQ(ini.error(), "Access to " + path + " was denied.");
}

TEST_F(IniFileTest, SavesInTheOrderFirstWrittenAndReadsBackWhatWasWritten) {
    std::string path = dir_ / "out.ini";
    {
        // The last flag is true and save() is not called: the file is written when the inner block
        // ends, which is why the object has a block of its own.
        CInifile ini(path, false, false, true);
        ini.w_string("main", "type", "root");
        ini.w_u32("main", "count", 4294967295u);
        ini.w_string("main.0000", "text", "\"a ; b = c\"");
        ini.w_bool("main", "flag", false);
        ini.w_string("main", "type", "again");  // replaces, keeps its place
        ini.w_string("main.0000", "empty", "");
        EXPECT_STREQ(ini.r_string("main", "type"), "again");
    }  // saved at the end
    // "type" holds its second value in its first place, one blank line parts the sections, and an
    // empty value is written as "empty =" with no blank behind the sign.
    EXPECT_EQ(read_file(path),
              "[main]\ntype = again\ncount = 4294967295\nflag = false\n\n"
              "[main.0000]\ntext = \"a ; b = c\"\nempty =\n");
    CInifile back(path, true, true, false);
    EXPECT_EQ(back.r_u32("main", "count"), 4294967295u);
    EXPECT_FALSE(back.r_bool("main", "flag"));
    EXPECT_EQ(back.r_string_wb("main.0000", "text"), "a ; b = c");
    EXPECT_STREQ(back.r_string("main.0000", "empty"), "");
    EXPECT_FALSE(back.failed()) << back.error();
}

// The two [b] sections become one at the place of the first. Its x keeps the first position but
// takes the last value, 3, and y follows with the changed text. [a] had no keys, yet keeps its
// place after [b] and receives the new one.
TEST_F(IniFileTest, AFileOpenedForChangesKeepsWhatItHeldInItsOrder) {
    std::string path = file("; dropped comment\n[b]\nx = 1\n[a]\n[b]\ny = 2\nx = 3\n");
    CInifile ini(path, false, true, false);
    ASSERT_FALSE(ini.failed()) << ini.error();
    EXPECT_STREQ(ini.r_string("b", "x"), "3");
    ini.w_string("a", "new", "v");
    ini.w_string("b", "y", "changed");
    ASSERT_TRUE(ini.save()) << ini.error();
    EXPECT_EQ(read_file(path), "[b]\nx = 3\ny = changed\n\n[a]\nnew = v\n");
}

TEST_F(IniFileTest, ManyKeysInOneWrittenSectionStayInOrderAndReplaceable) {
    std::string path = dir_ / "many.ini";
    CInifile ini(path, false, false, false);
    for (int i = 0; i < 2000; ++i)
        ini.w_u32("s", "k" + std::to_string(i), static_cast<unsigned>(i));
    // Replaces a key in the middle of a long section; the total of 2000 counted below shows that
    // no second line was added for it.
    ini.w_string("s", "k1500", "x");
    ASSERT_TRUE(ini.save()) << ini.error();
    CInifile back(path, true, true, false);
    EXPECT_STREQ(back.r_string("s", "k1500"), "x");
    EXPECT_STREQ(back.r_string("s", "k1999"), "1999");
    std::string order;
    int seen = 0;
    back.for_each_key("s", [&](const char* key, const char*) {
        // Collects only the first three names to show the order, while `seen` goes on counting
        // every line.
        if (seen++ < 3)
            order += std::string(key) + " ";
    });
    EXPECT_EQ(order, "k0 k1 k2 ");
    EXPECT_EQ(seen, 2000);
}

TEST_F(IniFileTest, AKeyWrittenAgainKeepsItsPlaceAmongSectionsWrittenInTurns) {
    std::string path = dir_ / "turns.ini";
    CInifile ini = CInifile::create_for_saving(path);
    std::string expected_big;
    for (int i = 0; i < 40; ++i) {  // enough keys for a section to index them
        // Writing to the two sections in turns means the lines of neither arrive in one piece; the
        // saved file must still hold each section together. "a" is written 40 times and must end
        // up as a single line.
        ini.w_u32("big", "k" + std::to_string(i), static_cast<unsigned>(i));
        ini.w_string("small", "a", "1");
    }
    ini.w_string("small", "b", "2");
    ini.w_string("big", "k7", "seven");  // in the middle of a run of lines
    ini.w_string("big", "k7", "");       // and again
    ini.w_string("big", "k0", "zero");   // the first line
    ini.w_string("big", "k39", "last");  // the last line
    // w_quoted puts one pair of quotes around the value, which keeps the blank at its end;
    // w_string refuses such a value. The quotes inside are not escaped, and r_string_wb takes off
    // just the outer pair.
    ini.w_quoted("small", "q", "a \"quoted\" text ");
    ini.w_string("small", "a", "3");
    for (int i = 0; i < 40; ++i) {
        // Works out the final state of each key: k0, k7 and k39 carry their last replacement, the
        // others their number. For k7 the empty second write must win over "seven".
        std::string value = i == 0 ? "zero" : i == 7 ? "" : i == 39 ? "last" : std::to_string(i);
        expected_big += "k" + std::to_string(i) + (value.empty() ? " =\n" : " = " + value + "\n");
    }
    EXPECT_EQ(ini.r_string_wb("small", "q"), "a \"quoted\" text ");
    ASSERT_TRUE(ini.save()) << ini.error();
    EXPECT_EQ(read_file(path),
              "[big]\n" + expected_big + "\n[small]\na = 3\nb = 2\nq = \"a \"quoted\" text \"\n");
    std::vector<IniLine> lines;
    // The object can still be read after the save and shows the replaced value in the place where
    // "a" was first written.
    ASSERT_TRUE(ini.read_section("small", lines));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].key, "a");
    EXPECT_EQ(lines[0].value, "3");
}

// Stored as they are, such values would not read back the same: a line break would begin a new
// line, and blanks at the ends are dropped on reading.
TEST_F(IniFileTest, ValuesALineCannotHoldAreRefusedAndTheOldFileStays) {
    struct Case {
        std::string value;
        const char* what;
    } cases[] = {
        {"a\nb", "the value holds a line break or a NUL byte and cannot be stored"},
        {"a\rb", "the value holds a line break or a NUL byte and cannot be stored"},
        {std::string("a\0b", 3), "the value holds a line break or a NUL byte and cannot be stored"},
        {" lead", "the value begins or ends with a blank and cannot be stored"},
        {"trail\t", "the value begins or ends with a blank and cannot be stored"},
    };
    // This text is not valid INI, which does no harm because the objects below do not load it; it
    // only has to be found unchanged after each refused save.
    std::string path = file("old contents\n");
    for (const Case& c : cases) {
        CInifile ini(path, false, false, false);
        // The good key does not help: one value that cannot be stored stops the whole save, so no
        // file with a part of the data appears.
        ini.w_string("sec", "good", "1");
        ini.w_string("sec", "key", c.value);
        EXPECT_FALSE(ini.save());
        EXPECT_EQ(ini.error(), path + ": section [sec], key \"key\": " + c.what);
        EXPECT_EQ(read_file(path), "old contents\n");
    }
    CInifile bad_key(path, false, false, false);
    // The line would be "a=b = 1", which reads back as key "a" with the value "b = 1".
    bad_key.w_string("sec", "a=b", "1");
    EXPECT_FALSE(bad_key.save());
    EXPECT_EQ(bad_key.error(),
              path + ": section [sec], key \"a=b\": the key name cannot be stored in a line");
    // Counts what is in the folder after all the refused saves: test.ini and nothing else.
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir_.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);  // no temporary file left behind
}

// Fails one step of the save with a system code.
class FailingStep : public ForwardingPlatform {
public:
    enum Step { on_create, on_write, on_flush, on_close, on_replace };
    explicit FailingStep(Step step) : step_(step) {}

    // When creation is the failing step, no file is made and `temp_` stays empty. Otherwise the
    // real file is created and its name kept, so the test can look for it after the save.
    platform::Handle create_temp_file(const std::string& target, std::string& temp) override {
        if (step_ == on_create) {
            fail_with(EACCES);
            return platform::kNoHandle;
        }
        platform::Handle h = ForwardingPlatform::create_temp_file(target, temp);
        temp_ = temp;
        return h;
    }
    // Nothing is written when this step fails; the other steps go on to the real platform, so the
    // save meets the failure with a real temporary file in hand.
    bool write(platform::Handle f, const char* d, std::size_t n) override {
        return step_ == on_write ? fail_with(ENOSPC) : ForwardingPlatform::write(f, d, n);
    }
    bool flush(platform::Handle f) override {
        return step_ == on_flush ? fail_with(EIO) : ForwardingPlatform::flush(f);
    }
    // Closes the file for real before reporting the failure, so the handle is not left open and
    // the temporary file can be removed.
    bool close(platform::Handle f) override {
        bool ok = ForwardingPlatform::close(f);
        return step_ == on_close ? fail_with(EIO) : ok;
    }
    bool replace_file(const std::string& from, const std::string& to) override {
        return step_ == on_replace ? fail_with(EXDEV) : ForwardingPlatform::replace_file(from, to);
    }

    // Public because the test reads it after the save.
    std::string temp_;

private:
    Step step_;
};

// Each case breaks one step of the save, in the order they are taken: create, write, flush, close,
// replace. The old file must be whole after every one of them, since it is not touched before the
// last step succeeds.
TEST_F(IniFileTest, AFailedSaveLeavesTheOldFileWholeAndNoTemporaryFile) {
    struct Case {
        FailingStep::Step step;
        std::string reason;
    } cases[] = {
        {FailingStep::on_create, "cannot create a temporary file: " + system_text(EACCES)},
        {FailingStep::on_write, "cannot write: " + system_text(ENOSPC)},
        {FailingStep::on_flush, "cannot flush: " + system_text(EIO)},
        {FailingStep::on_close, "cannot close: " + system_text(EIO)},
        {FailingStep::on_replace, "cannot replace the file: " + system_text(EXDEV)},
    };
    std::string path = file("[old]\nkept = 1\n");
    for (const Case& c : cases) {
        FailingStep failing(c.step);
        platform::ScopedPlatform scope(failing);
        CInifile ini(path, false, false, false);
        ini.w_string("new", "k", "v");
        EXPECT_FALSE(ini.save());
        EXPECT_EQ(ini.error(), "Cannot save " + path + ": " + c.reason);
        EXPECT_EQ(read_file(path), "[old]\nkept = 1\n");
        // Empty in the on_create case, where there is no temporary file to look for.
        if (!failing.temp_.empty()) {
            EXPECT_FALSE(testing_support::file_exists(failing.temp_));
        }
    }
}

#ifndef _WIN32  // no permission bits on Windows, and symbolic links need a privilege there
TEST_F(IniFileTest, SaveKeepsPermissionsAndSavesThroughASymbolicLink) {
    std::string real = file("[old]\n");
    // These bits differ from the 0600 that temporary files commonly get, so a save that forgot to
    // carry them over would show.
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    std::string link = dir_ / "link.ini";
    fs::create_symlink(real, link);
    CInifile ini(link, false, false, false);
    ini.w_string("new", "k", "v");
    ASSERT_TRUE(ini.save()) << ini.error();
    // Had the save replaced the name it was given, the link would now be a regular file and the
    // file behind it would still hold [old].
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "[new]\nk = v\n");
    struct stat st;
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The mask drops the file type, which st_mode also holds, and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}
#endif

TEST_F(IniFileTest, OnlyAWritableRegularFileIsReplaced) {
    std::string read_only = file("[old]\n");
    // On POSIX a rename needs write permission on the folder and not on the file it replaces, so
    // the system alone would let the save through; the refusal has to come from a check of the
    // file.
    testing_support::set_read_only(read_only);
    CInifile ini(read_only, false, false, false);
    ini.w_string("new", "k", "v");
    EXPECT_FALSE(ini.save());
    EXPECT_EQ(ini.error(), "Access to " + read_only + " was denied.");
    EXPECT_EQ(read_file(read_only), "[old]\n");

    // A folder exists and may be writable, but it is not something a save can replace, so it gets
    // a message of its own.
    CInifile to_folder(dir_.path(), false, false, false);
    to_folder.w_string("new", "k", "v");
    EXPECT_FALSE(to_folder.save());
    EXPECT_EQ(to_folder.error(), dir_.path() + " is not a regular file");
}

// A device or a pipe has no file to replace: the text is written into it as it is.
TEST_F(IniFileTest, ADeviceOrAPipeIsWrittenStraightThrough) {
#ifndef _WIN32
    std::string fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string heard;
    // Opening a pipe for writing waits until someone opens it for reading, so the reader needs a
    // thread of its own, started before the save.
    std::thread reader([&] { heard = read_file(fifo); });
    CInifile to_pipe(fifo, false, false, false);
    to_pipe.w_string("new", "k", "v");
    // EXPECT and not ASSERT: an early return here would destroy a thread not yet joined, which
    // ends the whole test program.
    EXPECT_TRUE(to_pipe.save()) << to_pipe.error();
    // `heard` is written by the other thread and may be looked at only after this.
    reader.join();
    EXPECT_EQ(heard, "[new]\nk = v\n");
    EXPECT_TRUE(fs::is_fifo(fifo));
    // The pipe is the only name in the folder, so no temporary file was made beside it on the way.
    EXPECT_EQ(testing_support::files_below(dir_.path()), std::vector<std::string>{"pipe"});
    std::string device = "/dev/null";
#else
    std::string device = "NUL";
#endif
    CInifile to_device(device, false, false, false);
    to_device.w_string("new", "k", "v");
    EXPECT_TRUE(to_device.save()) << to_device.error();
}

#ifndef _WIN32
// /dev/stdout or /dev/fd/N lead to a file the process has open, perhaps a log it appends to:
// the save writes through that descriptor and never replaces the file behind it.
TEST_F(IniFileTest, ALinkToAnOpenDescriptorIsWrittenThroughIt) {
    // The inode number taken before the saves is compared at the end, as in a replaced file it
    // would be a different one even if the text agreed.
    std::string log = file("earlier lines\n");
    struct stat before;
    ASSERT_EQ(::stat(log.c_str(), &before), 0);
    // O_APPEND is what keeps the earlier line: both saves write at the end, and their texts follow
    // one another.
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    for (const std::string& name :
         {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)}) {
        CInifile ini(name, false, false, false);
        ini.w_string("s", "k", "v");
        EXPECT_TRUE(ini.save()) << ini.error();
    }
    ::close(fd);
    // One copy for each of the two names, with the old line still in front.
    EXPECT_EQ(read_file(log), "earlier lines\n[s]\nk = v\n[s]\nk = v\n");
    struct stat after;
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";

    // The descriptor is closed by now, so the name leads nowhere. The error must speak of opening,
    // since no temporary file is tried for such a name.
    CInifile closed("/dev/fd/" + std::to_string(fd), false, false, false);
    closed.w_string("s", "k", "v");
    EXPECT_FALSE(closed.save());
    EXPECT_EQ(closed.error(),
              "Cannot save /dev/fd/" + std::to_string(fd) + ": cannot open: " + system_text(EBADF));
}
#endif

TEST_F(IniFileTest, SaveIntoAMissingFolderFailsWithTheSystemsReason) {
    // The temporary file is made in the target's folder, so a missing folder already fails the
    // first step of the save; the save does not create folders.
    std::string path = dir_ / "no/such/folder.ini";
    CInifile ini(path, false, false, false);
    ini.w_string("s", "k", "v");
    EXPECT_FALSE(ini.save());
    EXPECT_EQ(ini.error(), "Cannot save " + path +
                               ": cannot create a temporary file: " + system_text(kNoPathCode));
}

}  // namespace

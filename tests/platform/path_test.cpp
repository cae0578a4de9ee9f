// The path routines every layer shares.
#include "platform/path.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/forwarding_platform.h"
#include "support/test_support.h"

namespace {

// Checks the platform layer's path helpers with tables of inputs and expected results that mix
// both kinds of separator. Folder creation runs twice: first against an in-memory platform that
// logs its create_folder calls and insists on an existing parent, so the order of the calls can be
// compared, then on the real disk under a temporary folder.
TEST(PathRoutines, AppendBackslashAddsOneSeparator) {
    // The added separator is the system's own, but a path already ending in either kind is left
    // alone. An empty path becomes a lone separator.
    std::string sep(1, platform::kSeparator);
    struct Case {
        std::string in, out;
    } cases[] = {
        {"d:\\data", "d:\\data" + sep},
        {"d:\\data\\", "d:\\data\\"},
        {"/srv/app/", "/srv/app/"},
        {"", sep},
    };
    for (const Case& c : cases) {
        std::string path = c.in;
        platform::append_backslash(path);
        EXPECT_EQ(path, c.out);
        EXPECT_EQ(platform::with_trailing_separator(c.in), c.out);
    }
}

// Letter case counts on POSIX and not on Windows; a key also takes "\\" for "/" (paths_equal
// compares the texts as they are).
TEST(PathRoutines, PathKeysAndEqualityFollowTheLetterCaseRule) {
#ifdef _WIN32
    const bool case_counts = false;
#else
    const bool case_counts = true;
#endif
    EXPECT_EQ(platform::kLetterCaseCounts, case_counts);
    struct Case {
        std::string a, b;
        // The columns part in the fourth row on Windows: the keys match because case and
        // separators are evened out, while the texts still differ in their separators.
        bool same_key, equal;
    } cases[] = {
        {"/srv/App/Bin", "/srv/App/Bin", true, true},
        {"D:\\Srv\\App", "D:/Srv/App", true, false},
        {"/srv/App/Bin", "/srv/app/bin", !case_counts, !case_counts},
        {"C:\\Data\\CAF\xc9", "c:/data/caf\xc9", !case_counts, false},
        {"C:\\Data\\CAF\xc9", "c:\\data\\caf\xe9", false, false},  // ASCII letters only
        {"/srv/app", "/srv/app/", false, false},
    };
    for (const Case& c : cases) {
        // Keys are compared with each other and not with a fixed text, so the form of a key stays
        // free to change.
        EXPECT_EQ(platform::path_key(c.a) == platform::path_key(c.b), c.same_key)
            << c.a << " " << c.b;
        EXPECT_EQ(platform::paths_equal(c.a, c.b), c.equal) << c.a << " " << c.b;
    }
}

// Folders that exist only in the test: a folder is made where its parent is there.
class RecordingFolders : public testing_support::ForwardingPlatform {
public:
    bool create_folder(const std::string& path) override {
        // Logged before the outcome is known, so refused and failed tries count too.
        tried.push_back(path);
        if (refused.count(path) != 0)
            return fail_with(code_of(platform::Condition::access_denied));
        if (there.count(path) != 0)
            return fail_with(code_of(platform::Condition::already_exists));
        std::size_t sep = path.find_last_of("\\/");
        // A name without a separator ("d:") or directly under the root ("/x", where sep is 0) has
        // no parent to look for.
        if (sep != std::string::npos && sep > 0 && there.count(path.substr(0, sep)) == 0)
            return fail_with(code_of(platform::Condition::path_not_found));
        there.insert(path);
        return true;
    }
    std::set<std::string> there;
    std::set<std::string> refused;
    std::vector<std::string> tried;
};

// The deepest folder first, its parents only where it is missing: a folder whose parent is
// there costs one call, and the folders made are told outer first.
TEST(PathRoutines, CreatePathFoldersMakesWhatIsMissingFromTheDeepestUp) {
    using Texts = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string path;
        std::set<std::string> there, refused;
        // In "two missing", c fails for want of b, b is made under a, and c is tried again: three
        // calls, two folders. A refusal ends the climb without a second try.
        Texts tried, made;
    } cases[] = {
        {"the parent is there", "/x/y/file", {"/x"}, {}, {"/x/y"}, {"/x/y"}},
        {"all there", "/x/y/", {"/x", "/x/y"}, {}, {"/x/y"}, {}},
        {"two missing",
         "d:\\a\\b\\c\\file.txt",
         {"d:", "d:\\a"},
         {},
         {"d:\\a\\b\\c", "d:\\a\\b", "d:\\a\\b\\c"},
         {"d:\\a\\b", "d:\\a\\b\\c"}},
        {"refused", "/x/y/z/file", {"/x"}, {"/x/y"}, {"/x/y/z", "/x/y"}, {}},
        {"nothing there", "/x/y/f", {}, {}, {"/x/y", "/x", "/x/y"}, {"/x", "/x/y"}},
    };
    for (const Case& c : cases) {
        RecordingFolders folders;
        folders.there = c.there;
        folders.refused = c.refused;
        Texts made;
        platform::create_path_folders(
            folders, c.path, [&made](const std::string& folder) { made.push_back(folder); });
        EXPECT_EQ(folders.tried, c.tried) << c.what;
        EXPECT_EQ(made, c.made) << c.what;
    }
}

TEST(PathRoutines, CreatePathFoldersMakesRealFolders) {
    testing_support::TempDir dir;
    // Both separators split folders here, and the part after the last one is taken as a file name
    // and not made.
    platform::create_path_folders(platform::native_platform(), dir / "one/two\\three/file.txt");
    EXPECT_TRUE(testing_support::file_exists(dir / "one/two/three"));
    EXPECT_FALSE(testing_support::file_exists(dir / "one/two/three/file.txt"));
}

TEST(PathRoutines, ConcatStringsJoinsInOrder) {
    EXPECT_EQ(platform::concat_strings(std::string("a"), "b", std::string("c")), "abc");
    EXPECT_EQ(platform::concat_strings(std::string("x"), "_copy"), "x_copy");
}

}  // namespace

// The path routines every layer shares.
#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/forwarding_platform.h"
#include "support/test_support.h"

namespace {

TEST(PathRoutines, AppendBackslashAddsOneSeparator) {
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
        EXPECT_EQ(platform::path_key(c.a) == platform::path_key(c.b), c.same_key)
            << c.a << " " << c.b;
        EXPECT_EQ(platform::paths_equal(c.a, c.b), c.equal) << c.a << " " << c.b;
    }
}

class RecordingFolders : public testing_support::ForwardingPlatform {
public:
    bool create_folder(const std::string& path) override {
        made.push_back(path);
        return fail_with(17);  // every folder "exists": the next prefix is tried all the same
    }
    std::vector<std::string> made;
};

TEST(PathRoutines, CreatePathFoldersTriesEveryPrefix) {
    RecordingFolders recording;
    platform::create_path_folders(recording, "d:\\a\\b\\file.txt");
    EXPECT_EQ(recording.made, (std::vector<std::string>{"d:", "d:\\a", "d:\\a\\b"}));
    recording.made.clear();
    platform::create_path_folders(recording, "/x/y/");
    EXPECT_EQ(recording.made, (std::vector<std::string>{"/x", "/x/y"}));
}

TEST(PathRoutines, CreatePathFoldersMakesRealFolders) {
    testing_support::TempDir dir;
    platform::create_path_folders(platform::native_platform(), dir / "one/two\\three/file.txt");
    EXPECT_TRUE(testing_support::file_exists(dir / "one/two/three"));
    EXPECT_FALSE(testing_support::file_exists(dir / "one/two/three/file.txt"));
}

TEST(PathRoutines, ConcatStringsJoinsInOrder) {
    EXPECT_EQ(platform::concat_strings(std::string("a"), "b", std::string("c")), "abc");
    EXPECT_EQ(platform::concat_strings(std::string("x"), "_copy"), "x_copy");
}

}  // namespace

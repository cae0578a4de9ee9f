// The looks at files that tell whether a copy would change anything: their stamps (size, time,
// identity) and a comparison of their bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "platform/stop_token.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

platform::Platform& native() {
    return platform::native_platform();
}

TEST(FileStamps, TellSizeTimeAndIdentity) {
    TempDir dir;
    write_file(dir / "a", "12345");
    write_file(dir / "b", "12345");
    // Whole seconds: some systems set times no finer (the C run-time's utime on Windows).
    auto time = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(dir / "a"));
    // Both files get the same rounded time and have the same size, which leaves the identity as
    // the only thing to tell them apart.
    fs::last_write_time(dir / "a", time);
    fs::last_write_time(dir / "b", time);
    platform::FileStamp a, b, again;
    ASSERT_TRUE(native().stamp_file(dir / "a", a));
    ASSERT_TRUE(native().stamp_file(dir / "b", b));
    // The same file spelled another way must yield the same identity.
    ASSERT_TRUE(native().stamp_file(dir / "./a", again));
    EXPECT_EQ(a.size, 5u);
    EXPECT_EQ(a.modified, b.modified);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.id, again.id);
    // A whole second is the smallest step that survives on systems that keep no finer times.
    fs::last_write_time(dir / "b", time + std::chrono::seconds(1));
    ASSERT_TRUE(native().stamp_file(dir / "b", b));
    EXPECT_NE(a.modified, b.modified);
}

// A folder and a missing name both fail, but with different conditions, so a caller can tell them
// apart.
TEST(FileStamps, OnlyRegularFilesHaveOne) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    platform::FileStamp stamp;
    EXPECT_FALSE(native().stamp_file(dir / "folder", stamp));
    EXPECT_EQ(native().condition(native().last_error()), platform::Condition::not_regular);
    EXPECT_FALSE(native().stamp_file(dir / "none", stamp));
    EXPECT_EQ(native().condition(native().last_error()), platform::Condition::not_found);
}

TEST(SameContent, ComparesEveryByte) {
    TempDir dir;
    // This makes 327683 bytes: five runs of 65536 and a short tail of 3. The last two rows change
    // the final byte of that tail and the byte at offset 65536, the first of the second run.
    const std::string big(5 * 65536 + 3, 'z');
    struct Case {
        const char* what;
        std::string a, b;
        bool equal;
    } cases[] = {
        {"empty", "", "", true},
        {"equal", "abc", "abc", true},
        {"first byte", "abc", "xbc", false},
        {"shorter", "abc", "ab", false},
        {"several blocks", big, big, true},
        {"last byte of several blocks", big, big.substr(0, big.size() - 1) + "y", false},
        {"a block boundary", big, big.substr(0, 65536) + "q" + big.substr(65537), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "a", c.a);
        write_file(dir / "b", c.b);
        // Starts as the opposite of the expected answer, so a call that succeeds without setting
        // it fails the check below.
        bool equal = !c.equal;
        ASSERT_TRUE(native().same_content(dir / "a", dir / "b", equal));
        EXPECT_EQ(equal, c.equal);
    }
}

// The return value tells whether the comparison could be made, and equal holds its answer. A false
// return must not be read as "the files differ".
TEST(SameContent, FailsWhenAFileCannotBeRead) {
    TempDir dir;
    write_file(dir / "a", "abc");
    fs::create_directory(dir / "folder");
    bool equal = true;
    EXPECT_FALSE(native().same_content(dir / "a", dir / "none", equal));
    EXPECT_EQ(native().condition(native().last_error()), platform::Condition::not_found);
    EXPECT_FALSE(native().same_content(dir / "folder", dir / "a", equal));
}

TEST(SameContent, AStopAbandonsTheComparison) {
    TempDir dir;
    write_file(dir / "a", "abc");
    write_file(dir / "b", "abc");
    platform::StopToken stop;
    // The stop is requested before the call, so the result depends on no timing. The files are
    // equal, so without the stop the call would succeed.
    stop.request();
    bool equal = true;
    EXPECT_FALSE(native().same_content(dir / "a", dir / "b", equal, &stop));
    EXPECT_EQ(native().condition(native().last_error()), platform::Condition::cancelled);
}

}  // namespace

// Fenced trees: below a fenced folder no write goes through a link out of the tree, whatever
// call makes it, and a link inside the tree is written through as before.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Condition;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Gives each test a fresh folder where tree/away is a link to outside, a sibling of tree. A write
// through away therefore shows up as a change in outside, which starts with victim.txt as its one
// file.
class Fence : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "tree/sub");
        fs::create_directories(dir_ / "outside");
        write_file(dir_ / "outside/victim.txt", "outside");
        write_file(dir_ / "new.txt", "new");
        fs::create_directory_symlink(dir_ / "outside", dir_ / "tree/away");
    }

    platform::Platform& os() { return platform::native_platform(); }
    // Reads the most recent error, so call it straight after the call that failed, before another
    // platform call can replace that error.
    Condition last() { return os().condition(os().last_error()); }
    std::string tree(const std::string& rest) { return dir_ / ("tree/" + rest); }

    TempDir dir_;
};

TEST_F(Fence, NoCallWritesThroughALinkedFolder) {
    // The fence holds until this object is destroyed, so it must be a named variable that outlives
    // the calls under test.
    platform::TreeFence fence(os(), dir_ / "tree");
    struct Case {
        const char* what;
        std::function<bool()> call;
    };
    // Each call is wrapped in a lambda so that it runs in the loop, where its error can be read
    // before the next call starts. The rename has its source behind the link and its destination
    // in the tree, so the source side has to be refused as well.
    const Case cases[] = {
        {"copy", [&] { return os().copy_file(dir_ / "new.txt", tree("away/victim.txt")); }},
        {"new copy", [&] { return os().copy_file(dir_ / "new.txt", tree("away/planted.txt")); }},
        {"folder", [&] { return os().create_folder(tree("away/made")); }},
        {"rename", [&] { return os().rename(tree("away/victim.txt"), tree("sub/taken.txt")); }},
        {"removal", [&] { return os().remove_file(tree("away/victim.txt")); }},
        {"read-only", [&] { return os().make_read_only(tree("away/victim.txt")); }},
        {"write probe", [&] { return os().probe_write(tree("away/victim.txt")); }},
        {"link", [&] { return os().create_link("x", tree("away/link")); }},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(last(), Condition::link_in_way) << c.what;
    }
    EXPECT_EQ(read_file(dir_ / "outside/victim.txt"), "outside");
    // One file left means that neither planted.txt, made nor link got through to outside.
    EXPECT_EQ(testing_support::files_below(dir_ / "outside").size(), 1u);
    EXPECT_TRUE(fs::is_symlink(dir_ / "tree/away"));
}

TEST_F(Fence, AFileLinkIsWrittenThroughOnlyWithinTheTree) {
    write_file(tree("sub/real.txt"), "old");
    // A relative target is resolved from the folder that holds the link: this one leads to
    // tree/sub/real.txt, while ../outside/victim.txt below climbs out of the tree.
    fs::create_symlink("sub/real.txt", tree("inside.txt"));
    fs::create_symlink("../outside/victim.txt", tree("out.txt"));
    fs::create_symlink(dir_ / "outside/victim.txt", tree("sub/absolute.txt"));
    platform::TreeFence fence(os(), dir_ / "tree");
    ASSERT_TRUE(os().copy_file(dir_ / "new.txt", tree("inside.txt")))
        << os().error_text(os().last_error());
    // The copy must land in real.txt and leave the link a link, not put a plain file in its place.
    EXPECT_TRUE(fs::is_symlink(tree("inside.txt")));
    EXPECT_EQ(read_file(tree("sub/real.txt")), "new");
    for (const char* link : {"out.txt", "sub/absolute.txt"}) {
        EXPECT_FALSE(os().copy_file(dir_ / "new.txt", tree(link))) << link;
        EXPECT_EQ(last(), Condition::link_in_way) << link;
        // Clearing the read-only mark would change the link's target, so it is refused like a
        // write.
        EXPECT_FALSE(os().clear_read_only(tree(link))) << link;
        EXPECT_TRUE(fs::is_symlink(tree(link))) << link;
    }
    EXPECT_EQ(read_file(dir_ / "outside/victim.txt"), "outside");
    // Renamed or removed, a link is only a name: its target is not touched.
    EXPECT_TRUE(os().remove_file(tree("out.txt")));
    EXPECT_EQ(read_file(dir_ / "outside/victim.txt"), "outside");
}

TEST_F(Fence, TheFencedFolderItselfMayBeALink) {
    // releases/2.3 with current pointing to it: the layout of many installations.
    fs::create_directories(dir_ / "releases/2.3/lib");
    // The target is relative, so it resolves beside current. Both later reads go by the real path,
    // which proves that the files arrived there.
    fs::create_directory_symlink("releases/2.3", dir_ / "current");
    platform::TreeFence fence(os(), dir_ / "current");
    // The folder comes first because the copy to bin/b.txt needs it; ASSERT ends the test if it
    // could not be made.
    ASSERT_TRUE(os().create_folder(dir_ / "current/bin"));
    ASSERT_TRUE(os().copy_file(dir_ / "new.txt", dir_ / "current/lib/a.txt"));
    ASSERT_TRUE(os().copy_file(dir_ / "new.txt", dir_ / "current/bin/b.txt"));
    EXPECT_EQ(read_file(dir_ / "releases/2.3/lib/a.txt"), "new");
    EXPECT_EQ(read_file(dir_ / "releases/2.3/bin/b.txt"), "new");
}

TEST_F(Fence, AStagedCopyKeepsItsNamesInTheTree) {
    platform::TreeFence fence(os(), dir_ / "tree");
    platform::CopyOutcome outcome;
    // A staged copy leaves the new content under a temporary name that starts with the prefix;
    // place_staged then gives it the final name.
    outcome.stage = true;
    outcome.temp_prefix = ".stage-";
    ASSERT_TRUE(os().copy_file(dir_ / "new.txt", tree("sub/s.txt"), &outcome));
    // The names a run records are the tree's own, never those of the system's descriptors.
    EXPECT_EQ(outcome.staged_target, tree("sub/s.txt"));
    // Searching back from position 0 can match only at the start, so a result of 0 means that the
    // path begins with this prefix.
    EXPECT_EQ(outcome.staged.rfind(dir_ / "tree/sub/.stage-", 0), 0u) << outcome.staged;
    ASSERT_TRUE(os().place_staged(outcome.staged, outcome.staged_target, false));
    EXPECT_EQ(read_file(tree("sub/s.txt")), "new");
}

TEST_F(Fence, WithoutAFenceLinksAreFollowedAsBefore) {
    ASSERT_TRUE(os().copy_file(dir_ / "new.txt", tree("away/victim.txt")));
    EXPECT_EQ(read_file(dir_ / "outside/victim.txt"), "new");
    { platform::TreeFence fence(os(), dir_ / "tree"); }
    // The fence in the block above is already destroyed, so the same call that a fence refuses
    // must now pass through the link.
    ASSERT_TRUE(os().create_folder(tree("away/made")));
    EXPECT_TRUE(fs::is_directory(dir_ / "outside/made"));
}

}  // namespace

#endif  // _WIN32

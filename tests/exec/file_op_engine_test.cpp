#include "exec/file_op_engine.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/native_platform.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::system_text;
using testing_support::TempDir;
using testing_support::write_file;

class Engine : public ::testing::Test {
protected:
    CFileOpEngine engine_{platform::native_platform()};
    TempDir dir_;
};

TEST_F(Engine, StartsWithNoError) {
    EXPECT_EQ(engine_.ErrorText(), "No error");
    EXPECT_EQ(engine_.ErrorCode(), 0u);
    EXPECT_EQ(engine_.nest_limit, -1);
}

TEST_F(Engine, FileOntoFolderOrFileReplaces) {
    fs::create_directory(dir_ / "out");
    write_file(dir_ / "a.txt", "new");
    write_file(dir_ / "out/a.txt", "old");
    EXPECT_TRUE(engine_.CopyPath(dir_ / "a.txt", dir_ / "out"));
    EXPECT_EQ(read_file(dir_ / "out/a.txt"), "new");
    write_file(dir_ / "b.txt", "other");
    EXPECT_TRUE(engine_.CopyPath(dir_ / "b.txt", dir_ / "out/a.txt"));
    EXPECT_EQ(read_file(dir_ / "out/a.txt"), "other");
    EXPECT_EQ(engine_.ErrorText(), "No error");
}

TEST_F(Engine, FolderOntoItsParentIsANoOp) {
    fs::create_directories(dir_ / "data/maps");
    write_file(dir_ / "data/maps/level1.map", "x");
    engine_.RecordError(std::string("earlier"));
    EXPECT_TRUE(engine_.CopyPath(dir_ / "data/maps", dir_ / "data"));
    EXPECT_EQ(engine_.ErrorText(), "earlier");
    EXPECT_FALSE(fs::exists(dir_ / "data/maps/maps"));
    EXPECT_EQ(fs::directory_iterator(dir_ / "data")->path().filename(), "maps");
    // Letter case counts on POSIX: another case is another folder, so a real copy is made.
    fs::create_directory(dir_ / "DATA");
    EXPECT_TRUE(engine_.CopyPath(dir_ / "data/maps", dir_ / "DATA"));
    EXPECT_EQ(read_file(dir_ / "DATA/maps/level1.map"), "x");
}

TEST_F(Engine, FolderOntoFolderMakesOrReusesItsSubFolder) {
    fs::create_directories(dir_ / "src/deep/er");
    fs::create_directory(dir_ / "src/empty");
    write_file(dir_ / "src/top.txt", "top");
    write_file(dir_ / "src/deep/er/low.txt", "low");
    fs::create_directories(dir_ / "dst/src");
    write_file(dir_ / "dst/src/top.txt", "old");
    write_file(dir_ / "dst/src/only_here.txt", "stays");

    EXPECT_TRUE(engine_.CopyPath(dir_ / "src", dir_ / "dst"));
    EXPECT_EQ(read_file(dir_ / "dst/src/top.txt"), "top");
    EXPECT_EQ(read_file(dir_ / "dst/src/deep/er/low.txt"), "low");
    EXPECT_TRUE(fs::is_directory(dir_ / "dst/src/empty"));
    EXPECT_EQ(read_file(dir_ / "dst/src/only_here.txt"), "stays");
    EXPECT_EQ(engine_.nest_limit, -1);
}

TEST_F(Engine, RelativeFolderWithoutSeparatorGetsItsOwnSubFolder) {
    fs::create_directories(dir_ / "src");
    fs::create_directories(dir_ / "dst");
    write_file(dir_ / "src/a.txt", "a");
    std::string previous = fs::current_path().string();
    fs::current_path(dir_.path());
    bool copied = engine_.CopyPath("src", "dst");
    fs::current_path(previous);
    EXPECT_TRUE(copied);
    EXPECT_EQ(read_file(dir_ / "dst/src/a.txt"), "a");
}

TEST_F(Engine, OwnFailuresCarryCodeZeroAndStayAfterASuccess) {
    fs::create_directory(dir_ / "folder");
    write_file(dir_ / "file.txt", "f");
    struct Case {
        std::string source, destination, text;
    };
    const Case cases[] = {
        {dir_ / "missing", dir_ / "folder", dir_ / "missing not found"},
        {dir_ / "file.txt", dir_ / "nowhere", dir_ / "nowhere not found"},
        {dir_ / "folder", dir_ / "file.txt", "Wrong operation"},
        {dir_ / "file.txt", dir_ / "file.txt",
         dir_ / "file.txt and " + dir_ / "file.txt are the same file"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(engine_.CopyPath(c.source, c.destination)) << c.text;
        EXPECT_EQ(engine_.ErrorText(), c.text);
        EXPECT_EQ(engine_.ErrorCode(), 0u) << c.text;
        EXPECT_TRUE(engine_.CopyPath(dir_ / "file.txt", dir_ / "folder"));
        EXPECT_EQ(engine_.ErrorText(), c.text) << "a success must not clear the failure";
    }
    EXPECT_EQ(read_file(dir_ / "file.txt"), "f");
}

TEST_F(Engine, SpecialFilesAreNamed) {
    fs::create_directory(dir_ / "out");
    write_file(dir_ / "file.txt", "f");
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
    EXPECT_FALSE(engine_.CopyPath(dir_ / "pipe", dir_ / "out"));
    EXPECT_EQ(engine_.ErrorText(), dir_ / "pipe is not a regular file");
    EXPECT_FALSE(engine_.CopyPath(dir_ / "file.txt", dir_ / "pipe"));
    EXPECT_EQ(engine_.ErrorText(), dir_ / "pipe is not a regular file");
    EXPECT_EQ(engine_.ErrorCode(), 0u);
#endif
    // A folder where the copy of a file should go.
    fs::create_directory(dir_ / "out/file.txt");
    EXPECT_FALSE(engine_.CopyPath(dir_ / "file.txt", dir_ / "out"));
    EXPECT_EQ(engine_.ErrorText(), dir_ / "out/file.txt is not a regular file");
}

TEST_F(Engine, PathOfUnknownKindFailsWithTheSystemsText) {
    write_file(dir_ / "file.txt", "f");
#ifdef _WIN32
    // A name with characters that the file system refuses.
    std::string refused = dir_ / "a<b>.txt";
    EXPECT_FALSE(engine_.CopyPath(refused, dir_.path()));
    EXPECT_NE(engine_.ErrorCode(), 0u);
    EXPECT_EQ(engine_.ErrorText(), system_text(engine_.ErrorCode()));
    EXPECT_FALSE(engine_.CopyPath(dir_ / "file.txt", refused));
    EXPECT_NE(engine_.ErrorCode(), 0u);
#else
    std::string too_long = dir_ / std::string(300, 'x');
    EXPECT_FALSE(engine_.CopyPath(too_long, dir_.path()));
    EXPECT_EQ(engine_.ErrorText(), std::strerror(ENAMETOOLONG));
    EXPECT_EQ(engine_.ErrorCode(), static_cast<std::uint32_t>(ENAMETOOLONG));
    EXPECT_FALSE(engine_.CopyPath(dir_ / "file.txt", too_long));
    EXPECT_EQ(engine_.ErrorCode(), static_cast<std::uint32_t>(ENAMETOOLONG));
#endif
}

TEST_F(Engine, DestinationInsideTheSourceEnds) {
    fs::create_directories(dir_ / "a/b");
    fs::create_directories(dir_ / "a/c/d");
    write_file(dir_ / "a/top.txt", "t");
    write_file(dir_ / "a/c/d/x.txt", "x");
    EXPECT_TRUE(engine_.CopyPath(dir_ / "a", dir_ / "a/b"));
    EXPECT_EQ(read_file(dir_ / "a/b/a/top.txt"), "t");
    // One sub-folder may be entered, and none below it: the copy never walks itself.
    EXPECT_FALSE(fs::exists(dir_ / "a/b/a/a"));
    EXPECT_FALSE(fs::exists(dir_ / "a/b/a/b/a"));
    EXPECT_EQ(engine_.nest_limit, -1);
}

#ifndef _WIN32  // symbolic links need a privilege on Windows
TEST_F(Engine, LinksToFoldersAreNotDescended) {
    fs::create_directories(dir_ / "src/sub");
    write_file(dir_ / "src/sub/a.txt", "a");
    fs::create_directory_symlink("..", dir_ / "src/sub/loop");
    fs::create_directory_symlink(dir_.path(), dir_ / "src/up");
    fs::create_symlink("sub/a.txt", dir_ / "src/file_link.txt");
    fs::create_directory(dir_ / "dst");
    EXPECT_TRUE(engine_.CopyPath(dir_ / "src", dir_ / "dst"));
    EXPECT_EQ(read_file(dir_ / "dst/src/sub/a.txt"), "a");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "dst/src/sub/loop")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "dst/src/up")));
    EXPECT_EQ(read_file(dir_ / "dst/src/file_link.txt"), "a");
    EXPECT_FALSE(fs::is_symlink(dir_ / "dst/src/file_link.txt"));
}
#endif

TEST_F(Engine, RenameNeverReplaces) {
    write_file(dir_ / "a", "a");
    write_file(dir_ / "b", "b");
    EXPECT_FALSE(engine_.RenamePath(dir_ / "a", dir_ / "b"));
    EXPECT_EQ(engine_.ErrorText(), system_text(testing_support::kAlreadyExistsCode));
    EXPECT_EQ(platform::platform().condition(engine_.ErrorCode()),
              platform::Condition::already_exists);
    EXPECT_EQ(read_file(dir_ / "b"), "b");
    EXPECT_TRUE(engine_.RenamePath(dir_ / "a", dir_ / "c"));
    EXPECT_EQ(read_file(dir_ / "c"), "a");
    EXPECT_FALSE(engine_.RenamePath(dir_ / "a", dir_ / "d"));
    EXPECT_TRUE(engine_.ErrorIsNotFound());
}

// A platform whose copies fail as a running program's file does.
class BusyCopies : public testing_support::NativePlatform {
public:
    bool copy_file(const std::string&, const std::string&, platform::CopyOutcome* = nullptr,
                   const platform::StopToken* = nullptr) override {
        return fail(testing_support::kInUseCode);
    }
};

TEST_F(Engine, InUseIsASystemFailure) {
    BusyCopies busy;
    CFileOpEngine engine(busy);
    write_file(dir_ / "a", "a");
    EXPECT_FALSE(engine.CopyPath(dir_ / "a", dir_.path()));
    EXPECT_TRUE(engine.ErrorIsInUse());
    EXPECT_EQ(engine.ErrorText(), system_text(testing_support::kInUseCode));
    engine.RecordError(std::string("own"));
    EXPECT_FALSE(engine.ErrorIsInUse());
}

}  // namespace

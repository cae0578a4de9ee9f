/*
 * Runs copies and renames through CFileOpEngine on real folder trees in temporary folders, then
 * checks the files left on disk as well as the error that the engine keeps. The error is sticky
 * state shared by consecutive calls on one engine: a failure sets it and a later success leaves
 * it, so several tests plant a text first and look for it afterwards. Table-driven tests build a
 * new folder for each case, because a copy into its own source changes the tree. Three tests make
 * their own engine over a platform subclass that overrides a single operation, which plays a
 * condition that is hard to produce on a real disk.
 */
#include "exec/file_op_engine.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/native_platform.h"
#include "support/test_support.h"
#include "task_helpers.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::system_text;
using testing_support::TempDir;
using testing_support::write_file;

// GoogleTest builds a new fixture for each test, so an error recorded in one test is not seen by
// the next, and each starts with an empty folder of its own.
class Engine : public ::testing::Test {
protected:
    CFileOpEngine engine_{platform::native_platform()};
    TempDir dir_;
};

TEST_F(Engine, StartsWithNoError) {
    EXPECT_EQ(engine_.ErrorText(), "No error");
    EXPECT_EQ(engine_.ErrorCode(), 0u);
}

// An existing folder as destination gets the source's name appended, so the first copy lands on
// out/a.txt. An existing file as destination is itself the target, so b.txt replaces the contents
// of out/a.txt and the name stays a.txt.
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
    // The planted text tells a true no-op from a copy that succeeds and resets the error on its
    // way.
    engine_.RecordError(std::string("earlier"));
    // With the source's name appended, data/maps into data gives data/maps again, which is the
    // source itself. The call reports success and must not nest a second maps below the first.
    EXPECT_TRUE(engine_.CopyPath(dir_ / "data/maps", dir_ / "data"));
    EXPECT_EQ(engine_.ErrorText(), "earlier");
    EXPECT_FALSE(fs::exists(dir_ / "data/maps/maps"));
    EXPECT_EQ(fs::directory_iterator(dir_ / "data")->path().filename(), "maps");
    // Letter case counts on POSIX: another case is another folder, so a real copy is made.
    fs::create_directory(dir_ / "DATA");
    EXPECT_TRUE(engine_.CopyPath(dir_ / "data/maps", dir_ / "DATA"));
    EXPECT_EQ(read_file(dir_ / "DATA/maps/level1.map"), "x");
}

// The destination already holds a src folder, so this is a merge: files of the same name are
// replaced, missing folders are made, even the empty one, and files found only in the destination
// remain.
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
}

// A bare name such as "src" has no separator to cut the last part at, yet the copy must still go
// to dst/src and not spill its files straight into dst.
TEST_F(Engine, RelativeFolderWithoutSeparatorGetsItsOwnSubFolder) {
    fs::create_directories(dir_ / "src");
    fs::create_directories(dir_ / "dst");
    write_file(dir_ / "src/a.txt", "a");
    // The current folder belongs to the whole process, so it is saved here and put back before any
    // check is made; otherwise later tests would run inside this test's folder.
    std::string previous = fs::current_path().string();
    fs::current_path(dir_.path());
    bool copied = engine_.CopyPath("src", "dst");
    fs::current_path(previous);
    EXPECT_TRUE(copied);
    EXPECT_EQ(read_file(dir_ / "dst/src/a.txt"), "a");
}

// Failures that the engine finds by itself, without a failing system call to quote, have its own
// text and the code 0. That zero is how a caller tells them from system failures.
TEST_F(Engine, OwnFailuresCarryCodeZeroAndStayAfterASuccess) {
    fs::create_directory(dir_ / "folder");
    write_file(dir_ / "file.txt", "f");
    struct Case {
        std::string source, destination, text;
    };
    // The / of the test folder binds tighter than +, so in the last case each half becomes a full
    // path followed by its piece of the sentence, and the joined text names the file twice.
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
        // A good copy follows each failure. The error text must still be that of the failure, so a
        // caller can run a series of copies and look at the error once at the end.
        EXPECT_TRUE(engine_.CopyPath(dir_ / "file.txt", dir_ / "folder"));
        EXPECT_EQ(engine_.ErrorText(), c.text) << "a success must not clear the failure";
    }
    // The copy of the file onto itself must be refused before the destination is opened for
    // writing, as that would empty the source.
    EXPECT_EQ(read_file(dir_ / "file.txt"), "f");
}

TEST_F(Engine, SpecialFilesAreNamed) {
    fs::create_directory(dir_ / "out");
    write_file(dir_ / "file.txt", "f");
#ifndef _WIN32
    // A FIFO exists but is neither file nor folder. Opening one for reading normally blocks until
    // a writer comes, so the kind has to be checked before any open, for the source and for the
    // destination.
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
    EXPECT_FALSE(engine_.CopyPath(dir_ / "pipe", dir_ / "out"));
    EXPECT_EQ(engine_.ErrorText(), dir_ / "pipe is not a regular file");
    EXPECT_FALSE(engine_.CopyPath(dir_ / "file.txt", dir_ / "pipe"));
    EXPECT_EQ(engine_.ErrorText(), dir_ / "pipe is not a regular file");
    EXPECT_EQ(engine_.ErrorCode(), 0u);
#endif
    // A folder where the copy of a file should go.
    fs::create_directory(dir_ / "out/file.txt");
    // The destination given is the folder out, but the error names out/file.txt: the kind is
    // checked again on the path that results after the source's name is appended.
    EXPECT_FALSE(engine_.CopyPath(dir_ / "file.txt", dir_ / "out"));
    EXPECT_EQ(engine_.ErrorText(), dir_ / "out/file.txt is not a regular file");
}

// When the system cannot even say what a path is, the engine must pass on the system's code and
// text and not report the path as "not found", which would be its own failure with code 0.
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
    // A single name of 300 characters is over the 255 that common POSIX file systems allow, so the
    // query of the path itself fails with ENAMETOOLONG.
    std::string too_long = dir_ / std::string(300, 'x');
    EXPECT_FALSE(engine_.CopyPath(too_long, dir_.path()));
    EXPECT_EQ(engine_.ErrorText(), std::strerror(ENAMETOOLONG));
    EXPECT_EQ(engine_.ErrorCode(), static_cast<std::uint32_t>(ENAMETOOLONG));
    EXPECT_FALSE(engine_.CopyPath(dir_ / "file.txt", too_long));
    EXPECT_EQ(engine_.ErrorCode(), static_cast<std::uint32_t>(ENAMETOOLONG));
#endif
}

// The tree of "s" below the test folder: two sub-folders side by side (a budget of folders to
// enter would drop the second), one level deeper, and the target folder "t" with a file.
void make_source_tree(const TempDir& dir) {
    fs::create_directories(dir / "s/sub/deeper");
    fs::create_directories(dir / "s/other");
    fs::create_directories(dir / "s/t");
    write_file(dir / "s/top.txt", "top");
    write_file(dir / "s/sub/low.txt", "low");
    write_file(dir / "s/sub/deeper/x.txt", "x");
    write_file(dir / "s/other/y.txt", "y");
    write_file(dir / "s/t/old.txt", "old");
}

// Has to match what make_source_tree writes, and has to stay in sorted order: some tests compare
// it directly with the list of files found, without passing it through sorted().
const std::vector<std::string> kSourceFiles = {"other/y.txt", "sub/deeper/x.txt", "sub/low.txt",
                                               "t/old.txt", "top.txt"};

// Takes its argument by value, so the caller's list keeps its order while the copy is sorted and
// returned.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// "@/" at the start of a path of the cases below stands for the case's own test folder.
std::string in_case(const TempDir& dir, const std::string& path) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. "@/s/t" becomes the full path of s/t in the case's folder, while "./s" is returned
    // unchanged and stays relative.
    return path.rfind("@/", 0) == 0 ? dir / path.substr(2) : path;
}

// A destination whose name holds the source's name is no destination inside the source: the
// whole tree is copied.
TEST_F(Engine, ADestinationNamedLikeTheSourceGetsTheWholeTree) {
    struct Case {
        std::string source, destination, copy_root;
    };
    // "srv/app" is a textual prefix of "srv/app2", and "data" of "database". A check that compared
    // the paths as plain strings would take these destinations for folders inside the source.
    const Case cases[] = {
        {"srv/app", "srv/app2", "srv/app2/app"},
        {"data", "database", "database/data"},
        {"@/srv/app", "@/srv/app2", "srv/app2/app"},
        {"./data", "./database/", "database/data"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Both possible sources are built for every case, though each case copies just one of
        // them; the other is a bystander that must not turn up in the result.
        for (std::string root : {"srv/app", "data"}) {
            fs::create_directories(dir / (root + "/a/b"));
            fs::create_directories(dir / (root + "/c"));
            write_file(dir / (root + "/top.txt"), "top");
            write_file(dir / (root + "/a/b/low.txt"), "low");
            write_file(dir / (root + "/c/side.txt"), "side");
        }
        fs::create_directories(dir / "srv/app2");
        fs::create_directories(dir / "database");
        bool copied = false;
        {
            // Relative spellings are resolved against the current folder, so the copy has to be
            // made while the case's folder is the current one.
            exec_tests::InFolder in(dir.path());
            copied = engine_.CopyPath(in_case(dir, c.source), in_case(dir, c.destination));
        }
        EXPECT_TRUE(copied) << c.source << ": " << engine_.ErrorText();
        // The whole list is compared, so a file too many fails the test as surely as a missing
        // one.
        EXPECT_EQ(testing_support::files_below(dir / c.copy_root),
                  (std::vector<std::string>{"a/b/low.txt", "c/side.txt", "top.txt"}))
            << c.source << " into " << c.destination;
    }
}

// The same folder spelled another way into a target inside it: the copy never walks its own
// copies, and each file of the source is copied once.
TEST_F(Engine, ADestinationInsideTheSourceIsToldByIdentityInEverySpelling) {
    struct Case {
        std::string in_folder;  // the current folder, below the case's folder
        std::string source;
        std::string destination;
        std::string copy_root;  // where the copies land, below "s"
    };
    // Where the source is spelled "." or "..", there is no folder name to append and the copies go
    // straight into the target, hence the root "t/". From inside s/t, copying ".." into "." puts
    // sub/low.txt at t/sub/low.txt. In the other cases the name s is appended, which gives for
    // example t/s/sub/low.txt.
    const Case cases[] = {
        {"", "s", "s/t", "t/s/"},     {"", "./s", "s/t", "t/s/"},
        {"", "s/", "s/t", "t/s/"},    {"", "@/s", "s/t", "t/s/"},
        {"", "@/s", "@/s/t", "t/s/"}, {"", "./s", "s/sub/deeper", "sub/deeper/s/"},
        {"s", ".", "t", "t/"},        {"s", ".", "./t/", "t/"},
        {"s/t", "..", ".", "t/"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        make_source_tree(dir);
        bool copied = false;
        {
            exec_tests::InFolder in(dir / c.in_folder);
            copied = engine_.CopyPath(in_case(dir, c.source), in_case(dir, c.destination));
        }
        std::string what = c.source + " into " + c.destination;
        EXPECT_TRUE(copied) << what << ": " << engine_.ErrorText();
        // The target's own files are part of the source, unless the copy goes straight into it.
        std::vector<std::string> want = kSourceFiles;
        // Each source file is expected a second time below the copy root. For "t/s/" that makes 5
        // + 5 = 10 files. For "t/" it makes 9, as t/old.txt already lies in the target and must
        // not show up again as t/t/old.txt. Any further file would mean that the walk had entered
        // its own copies.
        for (const std::string& name : kSourceFiles) {
            if (c.copy_root != "t/" || name != "t/old.txt")
                want.push_back(c.copy_root + name);
        }
        EXPECT_EQ(testing_support::files_below(dir / "s"), sorted(want)) << what;
    }
}

#ifndef _WIN32  // symbolic links need a privilege on Windows
TEST_F(Engine, ADestinationInsideTheSourceIsFoundThroughLinks) {
    struct Case {
        const char* name;
        std::string source, destination, copy_root;
    };
    // The copy is named as the source was spelled, so going through the link gives t/link and not
    // t/s. Whether the target lies inside the source has to be decided by the folders behind the
    // links, since the spellings share no prefix.
    const Case cases[] = {
        {"source through a link", "link", "s/t", "t/link/"},
        {"target through a link", "s", "target_link", "t/s/"},
        {"both through links", "link", "target_link", "t/link/"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        make_source_tree(dir);
        // The link's text is relative and is resolved from the folder that holds the link, so "s"
        // means the tree beside it. Both links lie outside s and therefore do not appear in the
        // list of files checked below.
        fs::create_directory_symlink("s", dir / "link");
        fs::create_directory_symlink("s/t", dir / "target_link");
        bool copied = false;
        {
            exec_tests::InFolder in(dir.path());
            copied = engine_.CopyPath(c.source, c.destination);
        }
        EXPECT_TRUE(copied) << c.name << ": " << engine_.ErrorText();
        std::vector<std::string> want = kSourceFiles;
        for (const std::string& name : kSourceFiles)
            want.push_back(c.copy_root + name);
        EXPECT_EQ(testing_support::files_below(dir / "s"), sorted(want)) << c.name;
    }
}

// A folder mounted inside itself leads back up without any link; the walk goes down it once
// only where it is no folder on the way. Played here with a platform that gives a sub-folder
// the identity of the source.
class LoopedFolder : public testing_support::NativePlatform {
public:
    explicit LoopedFolder(std::string loop) : loop_(std::move(loop)) {}
    // Any path that ends in the loop's name is answered with the identity of what precedes it.
    // With "/sub/mount", the path "<root>/s/sub/mount/" loses its trailing slash, then the suffix,
    // and is identified as "<root>/s". Other paths get their real identity.
    bool identify(const std::string& path, platform::FileId& id) override {
        std::string name = path;
        while (!name.empty() && name.back() == '/')
            name.pop_back();
        if (name.size() >= loop_.size() &&
            name.compare(name.size() - loop_.size(), loop_.size(), loop_) == 0) {
            return testing_support::NativePlatform::identify(
                name.substr(0, name.size() - loop_.size()), id);
        }
        return testing_support::NativePlatform::identify(path, id);
    }

private:
    std::string loop_;
};

// The walk reaches s/sub/mount by way of s, whose identity it shares, so it must turn back there.
// The copy still counts as a success, and m.txt is absent from the expected list because its
// folder was never entered.
TEST_F(Engine, AFolderThatLeadsBackUpIsNotEntered) {
    make_source_tree(dir_);
    fs::create_directories(dir_ / "s/sub/mount");
    write_file(dir_ / "s/sub/mount/m.txt", "m");
    fs::create_directory(dir_ / "dst");
    LoopedFolder looped("/sub/mount");
    CFileOpEngine engine(looped);
    EXPECT_TRUE(engine.CopyPath(dir_ / "s", dir_ / "dst")) << engine.ErrorText();
    EXPECT_EQ(testing_support::files_below(dir_ / "dst/s"), kSourceFiles);
}
#endif

// A sub-folder that cannot be listed is passed over, the rest of the tree is copied, and the
// copy fails naming that folder.
class UnlistableFolder : public testing_support::NativePlatform {
public:
    explicit UnlistableFolder(std::string folder) : folder_(std::move(folder)) {}
    // The paths are compared as text, so the folder given to the constructor has to be spelled
    // just as the engine will ask for it. Other folders are listed normally.
    bool list_folder(const std::string& path, std::vector<platform::DirEntry>& entries) override {
        if (path == folder_)
            return fail(testing_support::kAccessDeniedCode);
        return testing_support::NativePlatform::list_folder(path, entries);
    }

private:
    std::string folder_;
};

TEST_F(Engine, AFolderThatCannotBeListedFailsTheCopyAfterTheRest) {
    make_source_tree(dir_);
    fs::create_directory(dir_ / "dst");
    UnlistableFolder locked(dir_ / "s/sub");
    CFileOpEngine engine(locked);
    EXPECT_FALSE(engine.CopyPath(dir_ / "s", dir_ / "dst"));
    EXPECT_EQ(engine.ErrorText(), (dir_ / "s/sub") + " cannot be listed: " +
                                      system_text(testing_support::kAccessDeniedCode));
    // Passing over s/sub loses all that lies below it, so sub/low.txt and sub/deeper/x.txt are
    // missing, while its siblings are copied although the result is a failure.
    EXPECT_EQ(testing_support::files_below(dir_ / "dst/s"),
              (std::vector<std::string>{"other/y.txt", "t/old.txt", "top.txt"}));
}

TEST_F(Engine, AFolderOntoItselfInAnotherSpellingIsANoOp) {
    fs::create_directories(dir_ / "data/maps");
    write_file(dir_ / "data/maps/level1.map", "x");
    engine_.RecordError(std::string("earlier"));
    // Stays in force to the end of the test, since all the copies below use relative paths.
    exec_tests::InFolder in(dir_.path());
    // None of these spellings equals "data" as text, but each leads to the folder that already
    // holds maps, so the copy would land on its own source.
    for (const char* destination : {"./data", "data/", "data/../data"}) {
        EXPECT_TRUE(engine_.CopyPath("data/maps", destination)) << destination;
        EXPECT_TRUE(engine_.CopyPath("./data/maps", destination)) << destination;
    }
    EXPECT_TRUE(engine_.CopyPath(".", "."));
    EXPECT_EQ(engine_.ErrorText(), "earlier");
    EXPECT_EQ(testing_support::files_below(dir_.path()),
              (std::vector<std::string>{"data/maps/level1.map"}));
}

#ifndef _WIN32  // symbolic links need a privilege on Windows
// Covers three links: loop leads up to src and so stays in the tree, up leads to the test folder
// above src and so leaves it, and file_link.txt points at a file in the tree.
TEST_F(Engine, LinksInTheTreeAreCopiedAsLinksAndNoneLeadsOut) {
    fs::create_directories(dir_ / "src/sub");
    write_file(dir_ / "src/sub/a.txt", "a");
    fs::create_directory_symlink("..", dir_ / "src/sub/loop");
    fs::create_directory_symlink(dir_.path(), dir_ / "src/up");
    fs::create_symlink("sub/a.txt", dir_ / "src/file_link.txt");
    fs::create_directory(dir_ / "dst");
    // The folder out of the tree fails the copy, named; the rest of the tree is copied.
    EXPECT_FALSE(engine_.CopyPath(dir_ / "src", dir_ / "dst"));
    EXPECT_EQ(engine_.ErrorText(),
              (dir_ / "src/up") + " is a link to a folder outside the source folder: not copied");
    EXPECT_EQ(read_file(dir_ / "dst/src/sub/a.txt"), "a");
    // symlink_status looks at the link itself. A plain exists() would follow it, and would miss a
    // copied link whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "dst/src/up")));
    // Links that stay in the tree are links of the same text, never descended.
    ASSERT_TRUE(fs::is_symlink(dir_ / "dst/src/sub/loop"));
    // The text is kept and not turned into a full path, so the copied loop leads to dst/src and no
    // longer to the original tree.
    EXPECT_EQ(fs::read_symlink(dir_ / "dst/src/sub/loop").string(), "..");
    ASSERT_TRUE(fs::is_symlink(dir_ / "dst/src/file_link.txt"));
    EXPECT_EQ(fs::read_symlink(dir_ / "dst/src/file_link.txt").string(), "sub/a.txt");
    EXPECT_EQ(read_file(dir_ / "dst/src/file_link.txt"), "a");
}
#endif

// Unlike a copy, a rename onto an existing file is refused with the system's error, and both files
// stay as they were.
TEST_F(Engine, RenameNeverReplaces) {
    write_file(dir_ / "a", "a");
    write_file(dir_ / "b", "b");
    EXPECT_FALSE(engine_.RenamePath(dir_ / "a", dir_ / "b"));
    EXPECT_EQ(engine_.ErrorText(), system_text(testing_support::kAlreadyExistsCode));
    // The numeric code differs between systems; condition() maps it to a value that can be
    // compared on each of them.
    EXPECT_EQ(platform::platform().condition(engine_.ErrorCode()),
              platform::Condition::already_exists);
    EXPECT_EQ(read_file(dir_ / "b"), "b");
    EXPECT_TRUE(engine_.RenamePath(dir_ / "a", dir_ / "c"));
    EXPECT_EQ(read_file(dir_ / "c"), "a");
    // The rename above has taken "a" away, so this time it is the source that is missing.
    EXPECT_FALSE(engine_.RenamePath(dir_ / "a", dir_ / "d"));
    EXPECT_TRUE(engine_.ErrorIsNotFound());
}

// A platform whose copies fail as a running program's file does.
class BusyCopies : public testing_support::NativePlatform {
public:
    // Touches no file and only reports the in-use error, so the test needs no second process to
    // hold a file open.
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
    // Recording a plain text replaces the system's error as a whole. If the old code were left
    // behind, ErrorIsInUse would go on answering for a failure that is no longer the current one.
    engine.RecordError(std::string("own"));
    EXPECT_FALSE(engine.ErrorIsInUse());
}

}  // namespace

/*
 * Copies whole folder trees with a copy folder task and checks which files arrive, what they hold
 * and which lines are logged. The fixture's `copy` sets the two folders and runs the task;
 * `files_below` then lists the result in a fixed order and `count` looks for single lines. The run
 * returns true even for a missing folder or a skipped file, so problems are found in the log and
 * on the disk. The cases cover empty folders, links, pipes, and targets inside their own source.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>

#include "exec/file_op_engine.h"
#include "exec/task_helpers.h"
#include "support/run_harness.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using exec_tests::InFolder;
using exec_tests::OwnedTask;
using exec_tests::put_file;
using testing_support::read_file;
using testing_support::RunHarness;
using testing_support::TempDir;
using Lines = std::vector<std::string>;

// Every file below a folder, as relative paths in sorted order.
std::vector<std::string> files_below(const std::string& folder) {
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        // `is_directory` follows links, so a link to a folder would be left out without the second
        // test. Real folders are not listed, which means an empty folder does not show in the
        // result.
        if (!it->is_directory() || it->is_symlink()) {
            files.push_back(fs::relative(it->path(), folder).generic_string());
        }
    }
    // The iterator gives no fixed order, so the list is sorted to be comparable with the expected
    // one.
    std::sort(files.begin(), files.end());
    return files;
}

// Counts whole lines that are equal, not lines that merely contain the text.
long count(const Lines& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

class CopyFolderTask : public ::testing::Test {
protected:
    // Expects a true result for bad folders too; what went wrong has to be read from the log. A
    // test that compares the full log after several copies clears the harness before each one.
    void copy(const std::string& source, const std::string& target) {
        task_->source_folder = source;
        task_->target_folder = target;
        EXPECT_TRUE(run_.run(*task_));
    }

    TempDir dir_;
    // The name given here is the one in brackets at the start of the heading, "[tree]:".
    OwnedTask<CTaskCopyFolder> task_{TaskKind::copy_folder, "tree"};
    RunHarness run_;
};

TEST_F(CopyFolderTask, CopiesTheTreeWithoutEmptyFolders) {
    put_file(dir_ / "src/a.txt", "a");
    put_file(dir_ / "src/sub/deeper/b.txt", "b");
    put_file(dir_ / "src/.hidden/.c", "c");
    fs::create_directories(dir_ / "src/empty/empty_too");
    put_file(dir_ / "dst/old.txt", "stays");
    copy(dir_ / "src", dir_ / "dst");
    EXPECT_EQ(files_below(dir_ / "dst"),
              (std::vector<std::string>{".hidden/.c", "a.txt", "old.txt", "sub/deeper/b.txt"}));
    EXPECT_FALSE(fs::exists(dir_ / "dst/empty"));
    EXPECT_EQ(run_.lines().front(),
              "[tree]:Copying folder " + dir_ / "src" + " to " + dir_ / "dst ");
    EXPECT_EQ(count(run_.lines(), "Copying..."), 3);
    EXPECT_EQ(count(run_.lines(), "Done."), 3);
    // One heading for the whole tree and two lines for each of the three files: 1 + 3 * 2 = 7. The
    // empty folders add none.
    EXPECT_EQ(run_.lines().size(), 7u);
}

// Only the resulting trees are compared, since the headings repeat the paths as given and so
// differ by the separator.
TEST_F(CopyFolderTask, TrailingSeparatorGivesTheSameDestinations) {
    put_file(dir_ / "src/sub/a.txt", "a");
    copy(dir_ / "src/", dir_ / "one/");
    copy(dir_ / "src", dir_ / "two");
    EXPECT_EQ(files_below(dir_ / "one"), files_below(dir_ / "two"));
    EXPECT_EQ(files_below(dir_ / "one"), (std::vector<std::string>{"sub/a.txt"}));
}

// The heading comes once for the tree, while the attribute is handled file by file, just before
// the copy that needs it.
TEST_F(CopyFolderTask, ReadOnlyTargetFileIsReplaced) {
    put_file(dir_ / "src/a.txt", "new");
    put_file(dir_ / "dst/a.txt", "old");
    testing_support::set_read_only(dir_ / "dst/a.txt");
    copy(dir_ / "src", dir_ / "dst");
    EXPECT_EQ(read_file(dir_ / "dst/a.txt"), "new");
    EXPECT_EQ(run_.lines(), (Lines{"[tree]:Copying folder " + dir_ / "src" + " to " + dir_ / "dst ",
                                   "Warning: File " + dir_ / "dst/a.txt" +
                                       " has read-only attribute, trying to uncheck RO",
                                   "Done.", "Copying...", "Done."}));
}

TEST_F(CopyFolderTask, MissingOrEmptyFolders) {
    fs::create_directories(dir_ / "empty/only/empty");
    struct Case {
        std::string source, target;
        Lines tail;
    };
    // Each tail is what follows the heading. A tree without files is no error and adds nothing,
    // but a missing folder or an empty name adds one warning.
    const Case cases[] = {
        {dir_ / "missing", dir_ / "dst", {"Warning :" + dir_ / "missing not found"}},
        {dir_ / "empty", dir_ / "dst", {}},
        {"", dir_ / "dst", {"Warning :the source folder is empty"}},
        {dir_ / "empty", "", {"Warning :the target folder is empty"}},
    };
    // If an empty name were taken as the current folder, the run would work on this known empty
    // tree and not on the folder the tests were started in.
    InFolder here(dir_ / "empty");
    for (const Case& c : cases) {
        run_.clear();
        copy(c.source, c.target);
        Lines expected = {"[tree]:Copying folder " + c.source + " to " + c.target + " "};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(run_.lines(), expected);
    }
    // The target is not even created when there is no file to put into it.
    EXPECT_FALSE(fs::exists(dir_ / "dst"));
    EXPECT_EQ(files_below(dir_ / "empty"), (std::vector<std::string>{}));
}

TEST_F(CopyFolderTask, TargetInsideTheSourceCopiesEachFileOnce) {
    struct Case {
        std::string target;  // below the source
        std::vector<std::string> copied;
    };
    // The walk must leave the target out, or it would copy its own results. With `out` the file
    // already there is not copied again, so two copies are made; the other targets are new, and
    // `out/old.txt` counts as a source, which makes three.
    const Case cases[] = {
        {"out", {"a.txt", "old.txt", "sub/b.txt"}},  // old.txt was there before
        {"new/deeper", {"deeper/a.txt", "deeper/out/old.txt", "deeper/sub/b.txt"}},  // made
        {"./sub/../other", {"a.txt", "out/old.txt", "sub/b.txt"}},  // written another way
    };
    for (const Case& c : cases) {
        // A fresh tree for each case, because the copies are written into the source and would
        // become sources of the next one.
        TempDir dir;
        put_file(dir / "src/a.txt", "a");
        put_file(dir / "src/sub/b.txt", "b");
        put_file(dir / "src/out/old.txt", "o");
        run_.clear();
        copy(dir / "src", dir / "src/" + c.target);
        // The first folder of the cleaned-up target: `new/deeper` gives `new`, and
        // `./sub/../other` gives `other`. Listing from there shows the whole new part, hence the
        // `deeper/` in the second case.
        std::string first = fs::path(c.target).lexically_normal().begin()->string();
        EXPECT_EQ(files_below(dir / "src/" + first), c.copied) << c.target;
        long expected = c.target == "out" ? 2 : 3;  // out/old.txt is a source file elsewhere
        EXPECT_EQ(count(run_.lines(), "Copying..."), expected) << c.target << "\n" << run_.text();
    }
}

#ifndef _WIN32  // symbolic links need a privilege on Windows, and it has no pipes
TEST_F(CopyFolderTask, LinkLoopsAreNotFollowed) {
    put_file(dir_ / "src/a/f.txt", "f");
    fs::create_directory_symlink("..", dir_ / "src/a/loop");
    fs::create_directory_symlink("../b", dir_ / "src/b");  // a dangling link
    fs::create_symlink("a/f.txt", dir_ / "src/link.txt");
    copy(dir_ / "src", dir_ / "dst");
    // Links into the tree are copied as links, never walked; the dangling one leads out.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "dst/a/f.txt")));
    // The link's text is kept as it was, so in the copy it leads to the copied tree and not back
    // to the source.
    EXPECT_EQ(fs::read_symlink(dir_ / "dst/a/loop"), "..");
    EXPECT_EQ(fs::read_symlink(dir_ / "dst/link.txt"), "a/f.txt");
    EXPECT_EQ(read_file(dir_ / "dst/link.txt"), "f");
    // `symlink_status` looks at the link itself. A plain `exists` follows it and would say false
    // for a dangling link even if that had been copied.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "dst/b")));
}

TEST_F(CopyFolderTask, SpecialFilesAreWarnedAboutAndSkipped) {
    put_file(dir_ / "src/a.txt", "a");
    // Opening a pipe to read normally waits for a writer, so a copy that tried it could hang
    // instead of failing.
    ASSERT_EQ(::mkfifo((dir_ / "src/pipe").c_str(), 0644), 0);
    copy(dir_ / "src", dir_ / "dst");
    EXPECT_EQ(count(run_.lines(), "Warning :" + dir_ / "src/pipe is not a regular file"), 1);
    EXPECT_EQ(read_file(dir_ / "dst/a.txt"), "a");
    EXPECT_FALSE(fs::exists(dir_ / "dst/pipe"));
}
#endif

TEST_F(CopyFolderTask, FileInTheWayOfAFolderIsWarnedAbout) {
    put_file(dir_ / "src/sub/a.txt", "a");
    put_file(dir_ / "src/b.txt", "b");
    put_file(dir_ / "dst/sub", "a file where the folder should be");
    copy(dir_ / "src", dir_ / "dst");
    // The file in the way is kept and costs only what belongs below `sub`; `b.txt` beside it is
    // still copied.
    EXPECT_EQ(count(run_.lines(), "Warning :" + dir_ / "dst/sub is not a folder"), 1)
        << run_.text();
    EXPECT_EQ(read_file(dir_ / "dst/sub"), "a file where the folder should be");
    EXPECT_EQ(read_file(dir_ / "dst/b.txt"), "b");
}

}  // namespace

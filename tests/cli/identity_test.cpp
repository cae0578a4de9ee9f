// dravel-run copying a folder entry into a target whose name holds the source's name, or into a
// target inside the source in any spelling: the whole tree, each file once, exit status 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "support/program_run.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using cli_tests::copy_files;
using cli_tests::task_file;
using testing_support::files_below;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

void make_tree(const TempDir& dir, const std::string& root) {
    fs::create_directories(dir / (root + "/a/b"));
    fs::create_directories(dir / (root + "/c"));
    write_file(dir / (root + "/top.txt"), "top");
    write_file(dir / (root + "/a/b/low.txt"), "low");
    write_file(dir / (root + "/c/side.txt"), "side");
}

struct Case {
    std::string entry;   // "@/" stands for the test's folder
    std::string target;  // the same
    std::string copy;    // where the tree lands, below the test's folder
};

std::string in_dir(const TempDir& dir, const std::string& path) {
    return path.rfind("@/", 0) == 0 ? dir / path.substr(2) : path;
}

/// Runs a copy files task with the one entry, from the test's folder; the exit status.
int run_copy(const TempDir& dir, const Case& c) {
    write_file(dir / "tasks.ini",
               task_file({copy_files("copy", in_dir(dir, c.target), {in_dir(dir, c.entry)})}));
    testing_support::ProgramResult ran =
        testing_support::run_program(DRAVEL_RUN, {"--workdir=" + dir.path(), dir / "tasks.ini"},
                                     dir / "out.txt", dir / "err.txt");
    EXPECT_TRUE(ran.started);
    return ran.code;
}

const std::vector<std::string> kTree = {"a/b/low.txt", "c/side.txt", "top.txt"};

TEST(IdentityTest, ATargetNamedLikeTheSourceGetsTheWholeTree) {
    for (const Case& c : std::vector<Case>{{"srv/app", "srv/app2", "srv/app2/app"},
                                           {"data", "database", "database/data"},
                                           {"@/srv/app", "@/srv/app2", "srv/app2/app"}}) {
        TempDir dir;
        make_tree(dir, "srv/app");
        make_tree(dir, "data");
        fs::create_directories(dir / "srv/app2");
        fs::create_directories(dir / "database");
        EXPECT_EQ(run_copy(dir, c), 0) << c.entry << "\n" << read_file(dir / "out.txt");
        EXPECT_EQ(files_below(dir / c.copy), kTree) << c.entry << " into " << c.target;
    }
}

TEST(IdentityTest, ATargetInsideTheSourceInAnySpellingGetsEachFileOnce) {
    std::vector<Case> cases = {
        {"s", "s/t", "s/t/s"},     {"./s", "s/t", "s/t/s"}, {"@/s", "s/t", "s/t/s"},
        {"@/s", "@/s/t", "s/t/s"}, {".", "t", "t"},
    };
#ifndef _WIN32  // symbolic links need a privilege on Windows
    cases.push_back({"link", "s/t", "s/t/link"});
#endif
    for (const Case& c : cases) {
        TempDir dir;
        // "." is the test's folder itself: the tree then lies in it, with "t" beside.
        std::string root = c.entry == "." ? "" : "s";
        make_tree(dir, root.empty() ? "." : root);
        fs::create_directories(dir / (root.empty() ? "t" : "s/t"));
#ifndef _WIN32
        if (!root.empty())
            fs::create_directory_symlink("s", dir / "link");
#endif
        EXPECT_EQ(run_copy(dir, c), 0) << c.entry << "\n" << read_file(dir / "out.txt");
        std::vector<std::string> copied = files_below(dir / c.copy);
        // The task file and the program's own output lie in the test's folder too.
        if (root.empty()) {
            std::vector<std::string> tree = kTree;
            for (const char* own : {"err.txt", "out.txt", "tasks.ini"})
                tree.push_back(own);
            std::sort(tree.begin(), tree.end());
            EXPECT_EQ(copied, tree) << c.entry << " into " << c.target;
        } else {
            EXPECT_EQ(copied, kTree) << c.entry << " into " << c.target;
        }
    }
}

}  // namespace

// Who holds a file, asked of the real system: helper programs that run from a file, map one and
// hold one open, each named by its program's name, process id, user and way of holding.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/running_program.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Holder;
using platform::HoldKind;
using testing_support::RunningProgram;
using testing_support::TempDir;
using testing_support::write_file;

#ifndef _WIN32

using testing_support::HelperHolding;

std::string own_user() {
    struct passwd* user = ::getpwuid(::geteuid());
    return user != nullptr ? user->pw_name : std::to_string(::geteuid());
}

struct Expected {
    std::string path;
    std::string name;
    unsigned long pid;
    HoldKind how;
};

// One look serves every file: a program run from its file, a file mapped as a library is, a
// file held open; each with only its own holder.
TEST(Holders, OneLookNamesEachWayOfHoldingAFile) {
    TempDir dir;
    write_file(dir / "library.so", std::string(8192, 'l'));
    write_file(dir / "data.bin", "held open");
    RunningProgram running(dir / "tool");
    ASSERT_TRUE(running.file_is_busy());
    HelperHolding mapping("map", dir / "library.so");
    HelperHolding holding("hold", dir / "data.bin");
    std::unique_ptr<platform::HolderLookup> lookup = platform::native_platform().look_for_holders();
    ASSERT_NE(lookup, nullptr);
    for (const Expected& e :
         {Expected{dir / "tool", "tool", running.pid(), HoldKind::running},
          Expected{dir / "library.so", "dravel-helper", mapping.pid(), HoldKind::mapped},
          Expected{dir / "data.bin", "dravel-helper", holding.pid(), HoldKind::open}}) {
        SCOPED_TRACE(e.path);
        std::vector<Holder> holders = lookup->holders_of(e.path);
        ASSERT_EQ(holders.size(), 1u);
        EXPECT_EQ(holders[0].name, e.name);
        EXPECT_EQ(holders[0].pid, e.pid);
        EXPECT_EQ(holders[0].user, own_user());
        EXPECT_EQ(holders[0].how, e.how);
    }
}

// Files are matched by their identity: another name of the same file finds its holders, a file
// of the same name elsewhere has none, and several holders come in the order of their ids.
TEST(Holders, FilesAreKnownByIdentityNotByName) {
    TempDir dir;
    fs::create_directories(dir / "app");
    RunningProgram running(dir / "app/tool");
    ASSERT_TRUE(running.file_is_busy());
    HelperHolding holding("hold", dir / "app/tool");
    fs::create_hard_link(dir / "app/tool", dir / "other-name");
    fs::create_directories(dir / "elsewhere");
    fs::copy_file(dir / "app/tool", dir / "elsewhere/tool");
    fs::create_symlink(dir / "app/tool", dir / "link");
    std::unique_ptr<platform::HolderLookup> lookup = platform::native_platform().look_for_holders();
    ASSERT_NE(lookup, nullptr);
    for (const std::string& name : {dir / "other-name", dir / "link"}) {
        std::vector<Holder> holders = lookup->holders_of(name);
        ASSERT_EQ(holders.size(), 2u) << name;
        EXPECT_LT(holders[0].pid, holders[1].pid);
        std::map<unsigned long, HoldKind> ways = {{holders[0].pid, holders[0].how},
                                                  {holders[1].pid, holders[1].how}};
        EXPECT_EQ(ways, (std::map<unsigned long, HoldKind>{{running.pid(), HoldKind::running},
                                                           {holding.pid(), HoldKind::open}}));
    }
    EXPECT_TRUE(lookup->holders_of(dir / "elsewhere/tool").empty());
    EXPECT_TRUE(lookup->holders_of(dir / "missing").empty());
}

// A user who may not look at root's processes is told so; root sees them all.
TEST(Holders, ProcessesOfOtherUsersThatCannotBeReadAreTold) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to look as another user";
    EXPECT_FALSE(platform::native_platform().look_for_holders()->others_unreadable());
    TempDir dir;
    RunningProgram running(dir / "tool");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As "nobody": root's helper (and every other root process) cannot be read.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        auto lookup = platform::native_platform().look_for_holders();
        ::_exit(lookup && lookup->others_unreadable() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

#else  // _WIN32

// The Restart Manager names the running program; under Wine it names nobody, and the lookup
// says so by an empty list rather than a failure.
TEST(Holders, TheRestartManagerNamesTheRunningProgramOrNobodyUnderWine) {
    TempDir dir;
    RunningProgram running(dir / "tool.exe");
    ASSERT_TRUE(running.file_is_busy());
    std::unique_ptr<platform::HolderLookup> lookup = platform::native_platform().look_for_holders();
    ASSERT_NE(lookup, nullptr);
    std::vector<Holder> holders = lookup->holders_of(dir / "tool.exe");
    if (testing_support::under_wine()) {
        EXPECT_TRUE(holders.empty());
        return;
    }
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].pid, running.pid());
    EXPECT_EQ(holders[0].kind, platform::ProgramKind::console);
    EXPECT_TRUE(lookup->holders_of(dir / "missing.exe").empty());
}

#endif

}  // namespace

// The POSIX platform against the real system.
#ifndef _WIN32
#include "platform/posix/platform_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/stop_token.h"
#include "platform/temp_files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Condition;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Runs the POSIX platform's file copy and process start against real folders and programs, and
// reads the results back from the disk. Many copy tests count the folder's entries afterwards, so
// a temporary file left behind shows without its name being known. Subclasses of the platform
// override single steps of copy_file to make one fail, to look at the folder or the descriptors
// halfway, or to refuse a link. The process tests steer a helper program through environment
// variables and read what it wrote.
std::size_t entry_count(const std::string& folder) {
    std::size_t count = 0;
    for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it)
        ++count;
    return count;
}

class PosixCopy : public ::testing::Test {
protected:
    // Read it straight after the failed call, because it reports the platform's most recent error
    // and a later call may set another.
    Condition last_condition() { return system_.condition(system_.last_error()); }

    platform::PosixPlatform system_;
    TempDir dir_;
};

TEST_F(PosixCopy, TellsWhatItDidAndIsAbandonedWhenAStopIsAsked) {
    write_file(dir_ / "src", std::string(100000, 'x'));
    write_file(dir_ / "old", "old");
    platform::CopyOutcome outcome;
    ASSERT_TRUE(system_.copy_file(dir_ / "src", dir_ / "new", &outcome));
    EXPECT_EQ(outcome.bytes, 100000u);
    EXPECT_TRUE(outcome.created);
    // The same outcome object is passed again, so created has to be set back to false and not just
    // left from the first copy.
    ASSERT_TRUE(system_.copy_file(dir_ / "src", dir_ / "old", &outcome));
    EXPECT_FALSE(outcome.created);

    // The copy above filled this file with x's; it gets its old text back so that an abandoned
    // copy can be told from a finished one.
    write_file(dir_ / "old", "old");
    platform::StopToken stop;
    // The stop is asked for before the copy begins, so both an existing and a new destination must
    // come through untouched.
    stop.request(15);
    for (const char* target : {"old", "fresh"}) {
        EXPECT_FALSE(system_.copy_file(dir_ / "src", dir_ / target, nullptr, &stop)) << target;
        EXPECT_EQ(last_condition(), Condition::cancelled);
    }
    EXPECT_EQ(read_file(dir_ / "old"), "old");
    EXPECT_FALSE(fs::exists(dir_ / "fresh"));
    EXPECT_EQ(entry_count(dir_.path()), 3u);  // src, new, old: no temporary file is left
}

TEST_F(PosixCopy, CopiesDataPermissionsAndTimeAndReplaces) {
    // The odd 17 bytes keep the size off any block boundary, so a short last piece has to be
    // copied as well.
    std::string data(3 * 1024 * 1024 + 17, '\0');
    // The pattern repeats after 251 bytes, a prime, so a piece misplaced by a power of two would
    // not match the bytes expected there.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7919 % 251);
    write_file(dir_ / "src.bin", data);
    ::chmod((dir_ / "src.bin").c_str(), 0751);
    // The first entry leaves the access time as it is; the second sets a modification time far
    // from the present, which a newly written file would not have by chance.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (dir_ / "src.bin").c_str(), times, 0);
    write_file(dir_ / "dst.bin", "old contents");

    ASSERT_TRUE(system_.copy_file(dir_ / "src.bin", dir_ / "dst.bin"));
    EXPECT_EQ(read_file(dir_ / "dst.bin"), data);
    struct stat st;
    ASSERT_EQ(::stat((dir_ / "dst.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    // Two entries are src.bin and dst.bin.
    EXPECT_EQ(entry_count(dir_.path()), 2u) << "a temporary file was left behind";
}

TEST_F(PosixCopy, ReplacedFileKeepsItsOwner) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another user";
    write_file(dir_ / "src", "new");
    write_file(dir_ / "dst", "old");
    // chown takes plain numbers, so no such user or group needs to exist. The ids differ from each
    // other, which would show a swap of the two.
    ASSERT_EQ(::chown((dir_ / "dst").c_str(), 1234, 4321), 0);
    ASSERT_TRUE(system_.copy_file(dir_ / "src", dir_ / "dst"));
    // A new destination has no earlier owner to keep, so it belongs to the user running the copy,
    // here root with id 0.
    ASSERT_TRUE(system_.copy_file(dir_ / "src", dir_ / "fresh"));
    struct stat st;
    ASSERT_EQ(::stat((dir_ / "dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
    ASSERT_EQ(::stat((dir_ / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(PosixCopy, EmptySourceAndNewDestination) {
    write_file(dir_ / "empty", "");
    // There are no bytes to write, yet the destination must still come into being.
    ASSERT_TRUE(system_.copy_file(dir_ / "empty", dir_ / "new"));
    EXPECT_EQ(read_file(dir_ / "new"), "");
}

TEST_F(PosixCopy, BackslashesAreSeparators) {
    fs::create_directory(dir_ / "sub");
    write_file(dir_ / "sub/a.txt", "a");
    // To the system a backslash is an ordinary character in a name, so without translation both
    // paths would name files that do not exist in this folder.
    ASSERT_TRUE(system_.copy_file(dir_.path() + "\\sub\\a.txt", dir_.path() + "\\b.txt"));
    EXPECT_EQ(read_file(dir_ / "b.txt"), "a");
}

TEST_F(PosixCopy, LinkAsDestinationIsReplacedThroughToItsTarget) {
    fs::create_directory(dir_ / "real");
    write_file(dir_ / "real/target.txt", "old");
    // The link's text is relative and counts from the link's own folder, not from the current one.
    fs::create_symlink("real/target.txt", dir_ / "link.txt");
    write_file(dir_ / "src.txt", "new");

    ASSERT_TRUE(system_.copy_file(dir_ / "src.txt", dir_ / "link.txt"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
    EXPECT_EQ(read_file(dir_ / "real/target.txt"), "new");
    // The folder of the target is counted, since a temporary file placed beside the real file
    // would be left there and not beside the link.
    EXPECT_EQ(entry_count(dir_ / "real"), 1u);
}

TEST_F(PosixCopy, SameFileFailsAndKeepsTheData) {
    write_file(dir_ / "a.txt", "keep me");
    fs::create_symlink("a.txt", dir_ / "link.txt");
    fs::create_hard_link(dir_ / "a.txt", dir_ / "hard.txt");
    // The same file is reached by its own name, through a symbolic link and through a second hard
    // link. Comparing the path texts would catch the first alone, and opening the others for
    // truncation would empty the source.
    for (const char* other : {"a.txt", "link.txt", "hard.txt"}) {
        EXPECT_FALSE(system_.copy_file(dir_ / "a.txt", dir_ / other)) << other;
        EXPECT_EQ(last_condition(), Condition::same_file) << other;
    }
    EXPECT_EQ(read_file(dir_ / "a.txt"), "keep me");
}

TEST_F(PosixCopy, SpecialFilesAreRefusedWithoutBlocking) {
    // Opening a pipe for reading normally waits for a writer. None exists here, so a copy that
    // opened it plainly would hang the test.
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
    write_file(dir_ / "file.txt", "data");
    fs::create_directory(dir_ / "folder");

    EXPECT_FALSE(system_.copy_file(dir_ / "pipe", dir_ / "out.txt"));
    EXPECT_EQ(last_condition(), Condition::not_regular);
    EXPECT_FALSE(fs::exists(dir_ / "out.txt"));

    EXPECT_FALSE(system_.copy_file(dir_ / "file.txt", dir_ / "pipe"));
    EXPECT_EQ(last_condition(), Condition::not_regular);
    // A copy that renamed its temporary file over the pipe would succeed and leave a regular file
    // in its place.
    EXPECT_TRUE(fs::is_fifo(dir_ / "pipe"));

    EXPECT_FALSE(system_.copy_file(dir_ / "file.txt", dir_ / "folder"));
    EXPECT_EQ(last_condition(), Condition::not_regular);
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));

    // Writing to the null device would appear to work, and as root a rename over it would replace
    // the device for the whole system.
    EXPECT_FALSE(system_.copy_file(dir_ / "file.txt", "/dev/null"));
    EXPECT_EQ(last_condition(), Condition::not_regular);
}

TEST_F(PosixCopy, MissingSourceOrFolder) {
    write_file(dir_ / "file.txt", "data");
    EXPECT_FALSE(system_.copy_file(dir_ / "nothing", dir_ / "out"));
    EXPECT_EQ(last_condition(), Condition::not_found);
    EXPECT_FALSE(system_.copy_file(dir_ / "file.txt", dir_ / "no/such/folder/out"));
    EXPECT_EQ(last_condition(), Condition::not_found);
    // A regular file used as a folder gives ENOTDIR and is told as path_not_found, while the
    // missing folder above gives ENOENT and is told as not_found, just like a missing source.
    EXPECT_FALSE(system_.copy_file(dir_ / "file.txt", dir_ / "file.txt/out"));
    EXPECT_EQ(last_condition(), Condition::path_not_found);
}

TEST_F(PosixCopy, NameLongerThanTheSystemAllows) {
    write_file(dir_ / "file.txt", "data");
    // Common file systems allow 255 bytes for one name, so 300 is refused whatever the length of
    // the folder's path.
    std::string name(300, 'n');
    EXPECT_FALSE(system_.copy_file(dir_ / "file.txt", dir_ / name));
    EXPECT_EQ(system_.error_text(system_.last_error()), std::strerror(ENAMETOOLONG));
    EXPECT_EQ(entry_count(dir_.path()), 1u);
}

// A running program's own file: writing to it fails with ETXTBSY, so the copy reports "in use"
// and the old program stays whole.
TEST_F(PosixCopy, RunningProgramIsInUse) {
    std::string program = dir_ / "helper";
    // A private copy is run, so the test never writes to the helper that other tests start. The
    // permission bits are copied along, which keeps it executable.
    fs::copy_file(DRAVEL_HELPER, program);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("DRAVEL_HELPER_MODE", "stay", 1);
        ::setenv("DRAVEL_HELPER_SECONDS", "30", 1);
        ::execl(program.c_str(), "helper", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Wait until the kernel refuses writes, that is until the program runs from the file.
    bool busy = false;
    // Between fork and exec the file is not yet busy. The loop gives the child up to 200 tries of
    // 10 ms, about two seconds, before taking the kernel for one that permits such writes.
    for (int i = 0; i < 200 && !busy; ++i) {
        // Opened without O_TRUNC, so a try that succeeds leaves the program's bytes as they are.
        int fd = ::open(program.c_str(), O_WRONLY);
        busy = fd < 0 && errno == ETXTBSY;
        if (fd >= 0)
            ::close(fd);
        if (!busy)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string before = read_file(program);
    write_file(dir_ / "new", "new program");
    // The result and its condition are stored, and checked after the child is killed and reaped.
    // An assertion or skip before that would leave the helper running.
    bool copied = system_.copy_file(dir_ / "new", program);
    Condition condition = last_condition();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (!busy)
        GTEST_SKIP() << "this kernel does not refuse writes to a running program";
    EXPECT_FALSE(copied);
    EXPECT_EQ(condition, Condition::in_use);
    EXPECT_EQ(read_file(program), before);
}

// A platform that fails one step of the copy, as a full disk or a denied open would.
class FailingStep : public platform::PosixPlatform {
public:
    // The step at which the copy fails; none leaves the platform's own behaviour in place.
    enum class Step { none, open, write, finish, replace };
    Step step = Step::none;

protected:
    bool open_source(const std::string& source, int& fd, struct stat& info) override {
        if (step == Step::open)
            return fail(EACCES);
        return PosixPlatform::open_source(source, fd, info);
    }
    bool copy_data(const FileCopy& copy, const platform::StopToken* stop) override {
        if (step != Step::write)
            return PosixPlatform::copy_data(copy, stop);
        // Some bytes are written before the failure, so there is a half-filled file for the copy
        // to clear away.
        write(copy.out, "partial", 7);
        return fail(ENOSPC);
    }
    bool finish_copy(const FileCopy& copy) override {
        // The real step runs first and its result is then overruled: the data is complete, but the
        // copy must still not take the destination's name.
        bool ok = PosixPlatform::finish_copy(copy);
        return step == Step::finish ? fail(EIO) : ok;
    }
    // The copy cannot take its name, whichever way it takes it.
    bool link_copy(int out, const std::string& name) override {
        if (step == Step::replace)
            return fail(EXDEV);
        return PosixPlatform::link_copy(out, name);
    }
    bool replace_destination(const std::string& temp, const std::string& destination) override {
        if (step == Step::replace)
            return fail(EXDEV);
        return PosixPlatform::replace_destination(temp, destination);
    }
};

TEST(PosixCopySteps, FailedStepLeavesTheOldFileWholeAndNoTemporaryFile) {
    struct Case {
        FailingStep::Step step;
        int code;
    };
    const Case cases[] = {{FailingStep::Step::open, EACCES},
                          {FailingStep::Step::write, ENOSPC},
                          {FailingStep::Step::finish, EIO},
                          {FailingStep::Step::replace, EXDEV}};
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "src", "new data");
        write_file(dir / "dst", "old data");
        FailingStep system;
        system.step = c.step;
        EXPECT_FALSE(system.copy_file(dir / "src", dir / "dst"));
        // The code must be the one of the failed step. Closing and removing the temporary file
        // afterwards may not put another error over it.
        EXPECT_EQ(system.last_error(), static_cast<std::uint32_t>(c.code));
        EXPECT_EQ(read_file(dir / "dst"), "old data");
        EXPECT_EQ(entry_count(dir.path()), 2u);
        // A new destination goes through a temporary file as well: nothing under its name.
        EXPECT_FALSE(system.copy_file(dir / "src", dir / "new"));
        // Still just src and dst: the failed copy to "new" added neither that name nor a temporary
        // one.
        EXPECT_EQ(entry_count(dir.path()), 2u);
    }
}

// Looks at the destination's folder in the middle of a copy, written to a named temporary
// file (as on file systems without unnamed files) or to an unnamed one.
class LookingMidCopy : public platform::PosixPlatform {
public:
    explicit LookingMidCopy(bool unnamed) : unnamed_(unnamed) {}
    std::string folder;
    std::vector<std::string> names_mid_copy;
    std::size_t names_after_removal = 0;

protected:
    // False forces a named temporary file. True leaves the decision to the platform, so it can
    // still end up with a named one.
    bool use_unnamed_files() override { return unnamed_ && PosixPlatform::use_unnamed_files(); }
    bool copy_data(const FileCopy& copy, const platform::StopToken* stop) override {
        // The real copy goes first, so the folder is looked at when the data is written but the
        // file has not yet taken its final name.
        bool ok = PosixPlatform::copy_data(copy, stop);
        for (const auto& entry : fs::directory_iterator(folder))
            names_mid_copy.push_back(entry.path().filename().string());
        // A folder is listed in no fixed order. After sorting, a name starting with a dot comes
        // before "old" and "src".
        std::sort(names_mid_copy.begin(), names_mid_copy.end());
        // What a second Ctrl+C does at this moment.
        platform::remove_temp_files();
        // Counted here, before the copy goes on, because its later steps may add the destination's
        // name.
        names_after_removal = entry_count(folder);
        return ok;
    }

private:
    bool unnamed_;
};

// The data never goes to the destination's name; a named temporary file is one that a second
// Ctrl+C removes, and an unnamed one is never seen at all.
TEST(PosixCopySteps, TheDataGoesToAFileThatNoInterruptCanLeaveBehind) {
    for (bool unnamed : {false, true}) {
        for (const char* target : {"new", "old"}) {
            TempDir dir;
            write_file(dir / "src", "data");
            write_file(dir / "old", "old data");
            LookingMidCopy system(unnamed);
            system.folder = dir.path();
            bool copied = system.copy_file(dir / "src", dir / target);
            std::vector<std::string> names = system.names_mid_copy;
            // Besides src and old, a third name can only be the temporary file. A named run lists
            // the dotted name, old, src; an unnamed one lists old, src.
            bool named = names.size() == 3;
            if (unnamed && named)
                GTEST_SKIP() << "this file system has no unnamed files";
            ASSERT_EQ(names.size(), unnamed ? 2u : 3u) << target;
            if (named) {
                EXPECT_EQ(names[0].rfind(".dravel-", 0), 0u) << names[0];
            }
            EXPECT_EQ(names[named ? 1 : 0], "old");
            EXPECT_EQ(names.back(), "src");
            EXPECT_EQ(system.names_after_removal, 2u) << target;
            // A named file removed in the middle fails the copy; an unnamed one ends well.
            EXPECT_EQ(copied, !named) << target;
            // The old file changes in one case: the copy succeeded and was aimed at it. Comparing
            // with a std::string compares the text and not two pointers.
            EXPECT_EQ(read_file(dir / "old"),
                      copied && target == std::string("old") ? "data" : "old data");
            // A successful copy to "new" adds a third entry; replacing "old" or failing leaves
            // two.
            EXPECT_EQ(entry_count(dir.path()), copied && target == std::string("new") ? 3u : 2u);
        }
    }
}

// Refuses the second name that a given-up source would get, as another volume would.
class NoLinkOfTheSource : public platform::PosixPlatform {
public:
    // The source's descriptor, noted to recognise it later. The platform goes on owning it, so it
    // is not closed here.
    int source_fd = -1;

protected:
    bool open_source(const std::string& source, int& fd, struct stat& info) override {
        bool ok = PosixPlatform::open_source(source, fd, info);
        source_fd = fd;
        return ok;
    }
    bool link_copy(int out, const std::string& name) override {
        // Just the link of the source itself is refused. A file that copy_file has written can
        // still be linked, so the fallback to an ordinary copy is able to finish.
        if (out == source_fd)
            return fail(EXDEV);
        return PosixPlatform::link_copy(out, name);
    }
};

// A source given up becomes the copy itself where it can, with its bytes, mode and time, and is
// heard as a copy's bytes would be; one with another name, or one that cannot be linked, is
// copied. Either way the old file is kept as asked and no temporary name is left.
TEST(PosixCopySteps, AGivenUpSourceBecomesTheCopyWhereItCan) {
    struct Case {
        const char* what;
        bool replacing;
        bool staged;
        // Gives the source another hard link before the copy. Linking it to the destination too
        // would tie that other name to dst, so a change through one would show in both.
        bool second_name;
        bool refused;
        // The expected result: true where dst and kept should end as two names of one file.
        bool linked;
    };
    const Case cases[] = {
        {"new file", false, false, false, false, true},
        {"replacing, kept", true, false, false, false, true},
        {"staged, kept", true, true, false, false, true},
        {"source with a second name", true, false, true, false, false},
        {"no link possible", true, false, false, true, false},
        {"no link possible, staged", true, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "kept", "old content");
        ::chmod((dir / "kept").c_str(), 0750);
        // The old time and the mode 0750 mark this file, so dst shows them only if they were
        // carried over from it.
        struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, (dir / "kept").c_str(), times, 0);
        if (c.second_name) {
            ASSERT_EQ(::link((dir / "kept").c_str(), (dir / "other").c_str()), 0);
        }
        if (c.replacing)
            write_file(dir / "dst", "the run's content");
        NoLinkOfTheSource linking;
        platform::PosixPlatform plain;
        // A reference, so the overrides of NoLinkOfTheSource take effect when that object is
        // chosen.
        platform::PosixPlatform& system = c.refused ? linking : plain;
        platform::CopyOutcome outcome;
        outcome.give_source = true;
        // The name under which the replaced file is kept. It stays empty for a new destination,
        // where there is nothing to keep.
        outcome.keep_as = c.replacing ? dir / "undo-kept" : std::string();
        outcome.stage = c.staged;
        outcome.temp_prefix = ".stage-";
        std::string heard;
        outcome.written = [&heard](const char* data, std::size_t size) {
            heard.append(data, size);
        };
        ASSERT_TRUE(system.copy_file(dir / "kept", dir / "dst", &outcome));
        EXPECT_EQ(outcome.linked, c.linked);
        EXPECT_TRUE(outcome.hashed);
        // The callback has to hear the whole content even when the source was merely linked and no
        // bytes were copied.
        EXPECT_EQ(heard, "old content");
        // A staged copy waits under a temporary name, so dst keeps its old content until
        // place_staged puts the new file there.
        if (c.staged) {
            EXPECT_EQ(read_file(dir / "dst"), "the run's content");
            ASSERT_TRUE(system.place_staged(outcome.staged, dir / "dst", true));
        }
        EXPECT_EQ(read_file(dir / "dst"), "old content");
        // Equal content cannot tell a link from a copy; whether both names lead to the same file
        // can.
        EXPECT_EQ(system.same_entry(dir / "dst", dir / "kept"), c.linked);
        struct stat st;
        ASSERT_EQ(::stat((dir / "dst").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
        if (c.replacing) {
            EXPECT_EQ(read_file(dir / "undo-kept"), "the run's content");
        }
        EXPECT_EQ(read_file(dir / "kept"), "old content");
        // kept and dst make two, plus undo-kept when replacing and other when there is a second
        // name. The "source with a second name" case thus ends with four.
        EXPECT_EQ(entry_count(dir.path()), 2u + (c.replacing ? 1 : 0) + (c.second_name ? 1 : 0));
    }
}

TEST(TempFiles, RememberedFilesAreRemovedAtOnceAndForgottenOnesStay) {
    TempDir dir;
    std::vector<std::string> paths;
    // One file more than there are slots, so that the last is turned away.
    for (std::size_t i = 0; i < platform::kTempFileSlots + 1; ++i) {
        paths.push_back(dir / ("temp" + std::to_string(i)));
        write_file(paths.back(), "x");
    }
    std::vector<int> slots;
    for (const std::string& path : paths)
        slots.push_back(platform::remember_temp_file(path.c_str()));
    EXPECT_EQ(slots.back(), -1) << "every slot is taken";
    // As long as the whole slot, which leaves no room for the ending null.
    std::string too_long(platform::kTempPathSize, 'x');
    // A slot is freed first. Otherwise the -1 for the long path could just as well come from a
    // full table.
    platform::forget_temp_file(slots[0]);
    EXPECT_EQ(platform::remember_temp_file(too_long.c_str()), -1);
    // A file can be forgotten by its path as well as by its slot number; both ways are tried here.
    platform::forget_temp_file(paths[1].c_str());
    platform::remove_temp_files();
    EXPECT_TRUE(fs::exists(paths[0]));
    EXPECT_TRUE(fs::exists(paths[1]));
    for (std::size_t i = 2; i < platform::kTempFileSlots; ++i)
        EXPECT_FALSE(fs::exists(paths[i])) << i;
    // It never got a slot, so the removal does not know of it.
    EXPECT_TRUE(fs::exists(paths.back()));
    // The table belongs to the process and not to this test, so the remaining slots are given back
    // for the tests that follow.
    for (std::size_t i = 2; i < platform::kTempFileSlots; ++i)
        platform::forget_temp_file(slots[i]);
}

// The blocks a file takes on the disk.
std::uint64_t disk_bytes(const std::string& path) {
    struct stat st;
    // st_blocks counts units of 512 bytes whatever the file system's block size, and leaves holes
    // out. A file that cannot be looked up counts as 0.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

// A file of `size` bytes whose only data are `pieces` (offset, text); false where the file
// system keeps no holes.
bool make_sparse(const std::string& path, off_t size,
                 const std::vector<std::pair<off_t, std::string>>& pieces) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Growing the file this way writes no data, so what lies outside the pieces written below is a
    // hole where the file system supports them.
    if (fd < 0 || ::ftruncate(fd, size) != 0)
        return false;
    for (const auto& piece : pieces) {
        if (::pwrite(fd, piece.second.data(), piece.second.size(), piece.first) !=
            static_cast<ssize_t>(piece.second.size()))
            return false;
    }
    ::close(fd);
    // With holes kept, the few kilobytes written are far below half the size; a file system that
    // fills them in would use about all of it.
    return disk_bytes(path) < static_cast<std::uint64_t>(size) / 2;
}

TEST_F(PosixCopy, ACopyCountsItsBytesForProgressAsItGoes) {
    // Larger than one step of the copy, so that the count moves within the file.
    const std::string data((9 << 20) + 5, 'p');
    write_file(dir_ / "big.bin", data);
    // No stop is ever asked of this token; it serves purely as the counter of copied bytes.
    platform::StopToken watched;
    ASSERT_TRUE(system_.copy_file(dir_ / "big.bin", dir_ / "copy.bin", nullptr, &watched));
    EXPECT_EQ(watched.copied(), data.size());
    ASSERT_TRUE(system_.copy_file(dir_ / "big.bin", dir_ / "copy.bin", nullptr, &watched));
    // The count runs on from one copy to the next: 9437189 bytes after the first, 18874378 after
    // the second.
    EXPECT_EQ(watched.copied(), 2 * data.size());
}

TEST_F(PosixCopy, HolesOfASparseFileStayHoles) {
    // Widened before the shift, as 4 << 30 does not fit in an int. The size of 4 GiB also goes
    // beyond what 32-bit offsets can hold.
    const off_t kBig = off_t(4) << 30;
    struct Case {
        const char* name;
        off_t size;
        std::vector<std::pair<off_t, std::string>> pieces;
    };
    const Case cases[] = {
        {"data at the start", kBig, {{0, std::string(4096, 'a')}}},
        {"data at both ends", kBig, {{0, "head"}, {kBig - 4, "tail"}}},
        {"data in the middle", kBig, {{kBig / 2, std::string(10000, 'm')}}},
        {"nothing but a hole", kBig, {}},
    };
    for (const Case& c : cases) {
        std::string source = dir_ / "sparse";
        if (!make_sparse(source, c.size, c.pieces))
            GTEST_SKIP() << "this file system keeps no holes";
        // "copy" exists beforehand and "fresh" does not, so both replacing a file and making a new
        // one are tried.
        write_file(dir_ / "copy", "old");
        for (const char* target : {"copy", "fresh"}) {
            ASSERT_TRUE(system_.copy_file(source, dir_ / target)) << c.name;
            std::string copy = dir_ / target;
            EXPECT_EQ(fs::file_size(copy), static_cast<std::uintmax_t>(c.size)) << c.name;
            // The copy may be laid out a little differently, hence 1 MiB of room. Filling the hole
            // would cost about 4 GiB and go far past it.
            EXPECT_LE(disk_bytes(copy), disk_bytes(source) + (1 << 20)) << c.name;
            int fd = ::open(copy.c_str(), O_RDONLY);
            for (const auto& piece : c.pieces) {
                std::string back(piece.second.size(), '\0');
                EXPECT_EQ(::pread(fd, back.data(), back.size(), piece.first),
                          static_cast<ssize_t>(back.size()));
                EXPECT_EQ(back, piece.second) << c.name << " at " << piece.first;
            }
            // Starts as 1, so a read that delivers nothing cannot pass for the zero of a hole.
            char zero = 1;
            // A quarter of the size is 1 GiB in, which lies in the hole in all four cases: the
            // data sits at the start, the end or the 2 GiB mark.
            EXPECT_EQ(::pread(fd, &zero, 1, c.size / 4), 1);
            EXPECT_EQ(zero, 0) << c.name;
            ::close(fd);
            fs::remove(copy);
        }
    }
    // Both copies are removed in each round, so the sparse source alone remains.
    EXPECT_EQ(entry_count(dir_.path()), 1u);
}

// Looks at both descriptors in the middle of a copy: a program started then must not inherit
// them.
class CheckingMidCopy : public platform::PosixPlatform {
public:
    // Both flags start as false, so a copy that never came through copy_data would fail the test
    // instead of passing unchecked.
    bool source_closes_on_exec = false;
    bool destination_closes_on_exec = false;

protected:
    bool copy_data(const FileCopy& copy, const platform::StopToken* stop) override {
        // The descriptors are looked at inside this step because both are open here; after
        // copy_file returns there is nothing left to ask.
        source_closes_on_exec = (::fcntl(copy.in, F_GETFD) & FD_CLOEXEC) != 0;
        destination_closes_on_exec = (::fcntl(copy.out, F_GETFD) & FD_CLOEXEC) != 0;
        return PosixPlatform::copy_data(copy, stop);
    }
};

TEST(PosixCopySteps, DescriptorsCloseOnExec) {
    TempDir dir;
    write_file(dir / "src", "data");
    CheckingMidCopy system;
    ASSERT_TRUE(system.copy_file(dir / "src", dir / "dst"));
    EXPECT_TRUE(system.source_closes_on_exec);
    EXPECT_TRUE(system.destination_closes_on_exec);
}

class PosixProcess : public ::testing::Test {
protected:
    // The settings go into this process's environment, from which the started helper takes them.
    // By default it writes its arguments to a file in the test's folder.
    void SetUp() override {
        ::setenv("DRAVEL_HELPER_MODE", "echo", 1);
        ::setenv("DRAVEL_HELPER_OUT", (dir_ / "echo.txt").c_str(), 1);
    }
    // The environment outlives the fixture, so the variables are taken out again, along with the
    // exit code that one of the tests sets.
    void TearDown() override {
        ::unsetenv("DRAVEL_HELPER_MODE");
        ::unsetenv("DRAVEL_HELPER_OUT");
        ::unsetenv("DRAVEL_HELPER_CODE");
    }
    std::string echoed() { return read_file(dir_ / "echo.txt"); }

    platform::PosixPlatform system_;
    TempDir dir_;
};

TEST_F(PosixProcess, CommandLineBecomesTheArguments) {
    int code = -1;
    // Quotes hold words together and a backslash keeps a quote as a character. The first word
    // becomes argument 0, not an argument after the program's name.
    ASSERT_TRUE(system_.spawn_wait(DRAVEL_HELPER, R"(first "two words" a\"b)", code));
    EXPECT_EQ(code, 0);
    // The helper's text goes on with its working folder, which differs from run to run, so the
    // comparison stops before "cwd:".
    EXPECT_EQ(echoed().substr(0, echoed().find("cwd:")), "arg0:first\narg1:two words\narg2:a\"b\n");
}

TEST_F(PosixProcess, BlankCommandLineGivesTheProgramAsItsName) {
    int code = -1;
    // A blank line holds no words, so the program's path steps in as argument 0.
    ASSERT_TRUE(system_.spawn_wait(DRAVEL_HELPER, " ", code));
    EXPECT_EQ(echoed().substr(0, echoed().find("cwd:")),
              std::string("arg0:") + DRAVEL_HELPER + "\n");
}

TEST_F(PosixProcess, ExitCodesAndSignals) {
    ::setenv("DRAVEL_HELPER_MODE", "exit", 1);
    ::setenv("DRAVEL_HELPER_CODE", "7", 1);
    int code = -1;
    // True says that the program was started and waited for. Its exit code of 7 comes back through
    // code and does not make the call a failure.
    ASSERT_TRUE(system_.spawn_wait(DRAVEL_HELPER, "x", code));
    EXPECT_EQ(code, 7);
    ASSERT_TRUE(system_.spawn_wait("/bin/sh", "sh -c \"kill -9 $$\"", code));
    // Death by a signal is told as 128 plus its number, as shells do: 137 for SIGKILL here, 143
    // for SIGTERM below.
    EXPECT_EQ(code, 128 + SIGKILL);
    EXPECT_EQ(system_.run_system("exit 5"), 5);
    EXPECT_EQ(system_.run_system("kill -15 $$"), 128 + SIGTERM);
}

TEST_F(PosixProcess, NoSearchOfPathAndNoStartOfWhatCannotRun) {
    int code = -1;
    // "sh" is on PATH but not in the current folder.
    std::string previous = system_.current_folder();
    // The test's folder is empty at this point, so a bare "sh" could be started only by searching
    // PATH.
    ASSERT_TRUE(system_.set_current_folder(dir_.path()));
    bool started = system_.spawn_wait("sh", "sh -c true", code);
    // Taken before the next spawn_wait, which sets an error of its own.
    Condition missing = system_.condition(system_.last_error());
    // Written without an execute bit, so the system refuses to run it, even for root, though its
    // text is a valid script.
    write_file(dir_ / "not_executable", "#!/bin/sh\nexit 0\n");
    bool started_plain = system_.spawn_wait("not_executable", "x", code);
    Condition denied = system_.condition(system_.last_error());
    // The working folder belongs to the whole process, so it goes back before dir_ is removed and
    // before other tests use relative paths.
    ASSERT_TRUE(system_.set_current_folder(previous));
    EXPECT_FALSE(started);
    EXPECT_EQ(missing, Condition::not_found);
    EXPECT_FALSE(started_plain);
    EXPECT_EQ(denied, Condition::access_denied);
}

}  // namespace

#endif  // !_WIN32

// dravel-run under real signals: SIGTERM, SIGINT and SIGHUP in the middle of a copy stop the run
// with 128 + the signal and leave no file cut off under its name and no temporary file; a second
// Ctrl+C ends at once and still removes the temporary file; SIGKILL leaves no cut-off file
// under a real name; Ctrl+C to the process group stops a batch; a closed output pipe ends
// nothing.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli_helpers.h"
#include "support/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using cli_tests::batch;
using cli_tests::copy_files;
using cli_tests::copy_folder;
using cli_tests::task_file;
using testing_support::files_below;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using Clock = std::chrono::steady_clock;

/// dravel-run started as an operator's shell would start it: in a process group of its own, the
/// stop signals at their defaults, no standard input, its output into files.
class Runner {
public:
    Runner(const std::vector<std::string>& args, const std::string& out, const std::string& err,
           int output_fd = -1) {
        std::vector<std::string> all{DRAVEL_RUN};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (output_fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        }
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            sigaddset(&defaults, s);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
        if (posix_spawn(&pid_, DRAVEL_RUN, &actions, &attributes, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~Runner() {
        if (pid_ > 0 && !ended_) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    /// True while the program has a file open below `folder`: a copy in the middle of its data
    /// (the log, written in blocks, tells it too late).
    bool writing_into(const std::string& folder) const { return !open_below(folder).empty(); }
    /// The files below `folder` that the run holds open.
    std::vector<std::string> open_below(const std::string& folder) const {
        std::string prefix = folder + "/";
        std::vector<std::string> open;
        std::error_code ignored;
        for (const auto& fd :
             fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ignored)) {
            std::string target = fs::read_symlink(fd.path(), ignored).string();
            if (target.rfind(prefix, 0) == 0)
                open.push_back(target);
        }
        return open;
    }
    void signal(int number) const { ::kill(pid_, number); }
    void signal_group(int number) const { ::kill(-pid_, number); }
    /// True when the program ended by itself meanwhile.
    bool ended() {
        if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_)
            ended_ = true;
        return ended_;
    }
    /// The exit status (128 + the signal for a program killed), after at most 60 s.
    int wait() {
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!ended()) {
            if (Clock::now() > deadline) {
                ADD_FAILURE() << "dravel-run did not end";
                ::kill(-pid_, SIGKILL);
                ::waitpid(pid_, &status_, 0);
                ended_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

/// Waits until `ready` holds or the program ends; true when `ready` holds.
bool wait_until(Runner& runner, const std::function<bool()>& ready) {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        if (ready())
            return true;
        if (runner.ended())
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

bool holds(const std::string& path, const std::string& text) {
    return testing_support::file_exists(path) && read_file(path).find(text) != std::string::npos;
}

/// A file of `size` bytes of data (no holes), every 4 KiB block marked with its number.
void make_big_file(const std::string& path, std::size_t size) {
    std::string block(4096, 'd');
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::size_t offset = 0; offset < size; offset += block.size()) {
        std::string mark = std::to_string(offset);
        block.replace(0, mark.size(), mark);
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            break;
    }
    ::close(fd);
}

std::string last_line(const std::string& text) {
    std::size_t end = text.size();
    if (end > 0 && text[end - 1] == '\n')
        --end;
    std::size_t begin = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin + 1));
}

// Files with the names of the real destinations (no temporary file of a copy) below `folder`.
std::vector<std::string> real_names(const std::string& folder) {
    std::vector<std::string> names;
    for (const std::string& name : files_below(folder)) {
        if (fs::path(name).filename().string().rfind(".dravel-", 0) != 0)
            names.push_back(name);
    }
    return names;
}

class SignalTest : public ::testing::Test {
protected:
    std::string out() const { return dir_ / "stdout"; }
    std::string err() const { return dir_ / "stderr"; }
    std::string tasks(const std::vector<cli_tests::TaskText>& list) {
        std::string path = dir_ / "tasks.ini";
        write_file(path, task_file(list));
        return path;
    }
    /// A batch task after the copies: its file tells whether any task ran after the stop.
    cli_tests::TaskText later_task() const {
        return batch("later", "echo ran > " + (dir_ / "later.txt"));
    }

    TempDir dir_;
};

// A copy onto a new name and onto an existing file, stopped by each of the three signals in the
// middle of its data: the old file is whole, nothing is under the new name, no temporary file
// is left, no later task runs, and the exit status is 128 + the signal.
TEST_F(SignalTest, AStopSignalMidCopyLeavesTheOldFileWholeAndNothingCutOff) {
    std::size_t size = std::size_t(256) << 20;
    make_big_file(dir_ / "big.bin", size);
    std::string file = tasks({copy_files("copy", dir_ / "out", {dir_ / "big.bin"}), later_task()});
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        for (bool replacing : {false, true}) {
            std::string what = std::string(strsignal(number)) + (replacing ? ", onto a file" : "");
            int code = -1;
            for (int attempt = 0; attempt < 3; ++attempt) {
                fs::remove_all(dir_ / "out");
                fs::create_directories(dir_ / "out");
                if (replacing)
                    write_file(dir_ / "out/big.bin", "the old program");
                Runner run({file}, out(), err());
                ASSERT_TRUE(run.started());
                bool mid_copy = wait_until(run, [&] { return run.writing_into(dir_ / "out"); });
                run.signal(number);
                code = run.wait();
                if (mid_copy && !holds(out(), "Copying...\nDone."))
                    break;
                // The copy was done before the signal came: a larger file next time.
                size *= 2;
                make_big_file(dir_ / "big.bin", size);
            }
            EXPECT_EQ(code, 128 + number) << what << "\n" << read_file(out());
            EXPECT_EQ(last_line(read_file(out())), "Stopped") << what;
            std::vector<std::string> expected;
            if (replacing)
                expected.push_back("big.bin");
            EXPECT_EQ(files_below(dir_ / "out"), expected) << what;
            if (replacing) {
                EXPECT_EQ(read_file(dir_ / "out/big.bin"), "the old program") << what;
            }
            EXPECT_FALSE(testing_support::file_exists(dir_ / "later.txt")) << what;
        }
    }
}

// A tree stopped in the middle: each file at the destination is whole or not there at all.
TEST_F(SignalTest, AStopSignalMidTreeLeavesOnlyWholeFiles) {
    fs::create_directories(dir_ / "src/sub");
    const std::size_t size = std::size_t(64) << 20;
    for (const char* name : {"a.bin", "b.bin", "sub/c.bin", "sub/d.bin", "e.bin", "f.bin"})
        make_big_file(dir_ / (std::string("src/") + name), size);
    std::string file = tasks({copy_folder("tree", dir_ / "src", dir_ / "out"), later_task()});
    // Fewer threads than files, so that the stop finds files not yet begun.
    Runner run({"--jobs=2", file}, out(), err());
    ASSERT_TRUE(run.started());
    // After the first file is copied (whole and closed, staged to be put in place with the
    // others), in the middle of a later one.
    auto one_copied_one_going = [&] {
        std::vector<std::string> open = run.open_below(dir_ / "out");
        if (open.empty())
            return false;
        for (const std::string& name : files_below(dir_ / "out")) {
            std::string path = dir_ / ("out/" + name);
            std::error_code ignored;
            if (fs::file_size(path, ignored) == size &&
                std::find(open.begin(), open.end(), path) == open.end())
                return true;
        }
        return false;
    };
    ASSERT_TRUE(wait_until(run, one_copied_one_going)) << read_file(out());
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 128 + SIGTERM) << read_file(out());
    std::vector<std::string> copied = files_below(dir_ / "out");
    EXPECT_FALSE(copied.empty());
    EXPECT_LT(copied.size(), 6u) << "the stop came too late to be seen";
    for (const std::string& name : copied) {
        EXPECT_EQ(name.rfind(".dravel-", 0), std::string::npos) << name;
        EXPECT_EQ(fs::file_size(dir_ / ("out/" + name)), size) << name << " is cut off";
        EXPECT_TRUE(read_file(dir_ / ("out/" + name)) == read_file(dir_ / ("src/" + name)))
            << name << " differs from its source";
    }
    EXPECT_FALSE(testing_support::file_exists(dir_ / "later.txt"));
}

// SIGKILL cannot be handled: still no file under a real name is cut off.
TEST_F(SignalTest, SigkillMidCopyLeavesNoCutOffFileUnderARealName) {
    make_big_file(dir_ / "big.bin", std::size_t(256) << 20);
    fs::create_directories(dir_ / "out");
    write_file(dir_ / "out/old.bin", "the old program");
    std::string file = tasks({copy_files("copy", dir_ / "out", {dir_ / "big.bin"}),
                              copy_files("copy old", dir_ / "out", {dir_ / "big.bin"})});
    for (const char* target : {"new", "existing"}) {
        Runner run({file}, out(), err());
        ASSERT_TRUE(run.started());
        if (std::string(target) == "existing") {
            // The first task made big.bin; the second replaces it, killed in the middle.
            ASSERT_TRUE(wait_until(run, [&] {
                return testing_support::file_exists(dir_ / "out/big.bin") &&
                       fs::file_size(dir_ / "out/big.bin") == fs::file_size(dir_ / "big.bin") &&
                       run.writing_into(dir_ / "out");
            }));
        } else {
            ASSERT_TRUE(wait_until(run, [&] { return run.writing_into(dir_ / "out"); }));
        }
        run.signal(SIGKILL);
        EXPECT_EQ(run.wait(), 128 + SIGKILL);
        for (const std::string& name : real_names(dir_ / "out")) {
            std::uintmax_t bytes = fs::file_size(dir_ / ("out/" + name));
            EXPECT_TRUE(name == "old.bin" || bytes == fs::file_size(dir_ / "big.bin"))
                << target << ": " << name << " is cut off at " << bytes << " bytes";
        }
        EXPECT_EQ(read_file(dir_ / "out/old.bin"), "the old program");
    }
}

// A second Ctrl+C ends the process at once, and the temporary file of a save in progress goes
// with it; the old file stays whole.
TEST_F(SignalTest, ASecondInterruptEndsAtOnceAndRemovesTheTemporaryFile) {
    // A tree large enough that its save takes a while.
    std::vector<cli_tests::TaskText> many;
    for (int i = 0; i < 200000; ++i)
        many.push_back(batch("task " + std::to_string(i), "echo " + std::string(200, 'x')));
    std::string file = tasks(many);
    write_file(dir_ / "saved.ini", "the old file\n");
    Runner run({"--save-as=" + (dir_ / "saved.ini"), file}, out(), err());
    ASSERT_TRUE(run.started());
    auto temporary_file_there = [&] {
        for (const std::string& name : files_below(dir_.path())) {
            if (name.rfind("saved.ini.tmp-", 0) == 0)
                return true;
        }
        return false;
    };
    if (!wait_until(run, temporary_file_there))
        GTEST_SKIP() << "the save was over before it could be interrupted";
    run.signal(SIGINT);
    // Apart, so that the second is not merged into the first while that one is pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run.signal(SIGINT);
    EXPECT_EQ(run.wait(), 128 + SIGINT);
    EXPECT_FALSE(temporary_file_there()) << "a temporary file was left behind";
    std::string saved = read_file(dir_ / "saved.ini");
    if (saved != "the old file\n") {
        // The save was quicker than the second signal: then it is whole.
        EXPECT_NE(saved.find("task_name = \"task 199999\""), std::string::npos);
    }
}

// Ctrl+C reaches the whole foreground group: the command running and dravel-run. The run stops
// after that command; neither the next file's command nor a later task runs.
TEST_F(SignalTest, CtrlCToTheGroupStopsABatch) {
    std::string file =
        tasks({batch("wait", "sleep 20; echo $file$ >> " + (dir_ / "ran.txt"), {"one", "two"}),
               later_task()});
    Runner run({file}, out(), err());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(wait_until(run, [&] { return holds(out(), "[wait]:Executing sleep 20"); }));
    // The shell has started its command by now, or is about to: both end on the signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = Clock::now();
    run.signal_group(SIGINT);
    EXPECT_EQ(run.wait(), 128 + SIGINT) << read_file(out());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(testing_support::file_exists(dir_ / "ran.txt"));
    EXPECT_FALSE(testing_support::file_exists(dir_ / "later.txt"));
    EXPECT_EQ(last_line(read_file(out())), "Stopped");
}

// `dravel-run tasks.ini | head -1`: the reader goes away after one line; the run does all its
// work and ends with its usual status.
TEST_F(SignalTest, AClosedOutputPipeEndsNothing) {
    fs::create_directories(dir_ / "src");
    for (int i = 0; i < 300; ++i)
        write_file(dir_ / ("src/f" + std::to_string(i)), std::to_string(i));
    std::string file = tasks({copy_folder("tree", dir_ / "src", dir_ / "out"), later_task()});
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    Runner run({file}, out(), err(), pipe_fds[1]);
    ::close(pipe_fds[1]);
    char first[8];
    EXPECT_GT(::read(pipe_fds[0], first, sizeof first), 0);
    ::close(pipe_fds[0]);
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(files_below(dir_ / "out/").size(), 300u);
    EXPECT_TRUE(testing_support::file_exists(dir_ / "later.txt"));
}

}  // namespace

#endif  // _WIN32

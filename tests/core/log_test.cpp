// The log: lines are formatted as printf would, and the console writer's lines reach a pipe
// whole, in order and soon, and a terminal at once. The console cases replace the process's
// standard output with a pipe or a pseudo-terminal, which is done the POSIX way.
#include "core/log.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace {

TEST(LogTest, LinesReadAsPrintfWouldWriteThem) {
    testing_support::LogCapture capture;
    const std::string long_text(700, 'x');
    Msg("Loading %s ...", "release");
    Msg("[%s]:Exit code %d", "run", -3);
    Msg("%d %d %d%%", 0, INT_MAX, INT_MIN);
    Msg("plain");
    Msg("%s and %s", "", long_text.c_str());  // longer than the line buffer
    Msg("%u items, %.2f s, %5s|", 7u, 1.5, "ab");
    char expected[64];
    std::snprintf(expected, sizeof expected, "%d %d %d%%", 0, INT_MAX, INT_MIN);
    ASSERT_EQ(capture.lines().size(), 6u);
    EXPECT_EQ(capture.lines()[0], "Loading release ...");
    EXPECT_EQ(capture.lines()[1], "[run]:Exit code -3");
    EXPECT_EQ(capture.lines()[2], expected);
    EXPECT_EQ(capture.lines()[3], "plain");
    EXPECT_EQ(capture.lines()[4], " and " + long_text);
    EXPECT_EQ(capture.lines()[5], "7 items, 1.50 s,    ab|");
}

}  // namespace

#ifndef _WIN32
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

/// Standard output goes to `fd` for the object's lifetime.
class StdoutTo {
public:
    explicit StdoutTo(int fd) {
        std::fflush(stdout);
        saved_ = ::dup(1);
        ::dup2(fd, 1);
    }
    ~StdoutTo() {
        FlushLog();
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    StdoutTo(const StdoutTo&) = delete;
    StdoutTo& operator=(const StdoutTo&) = delete;

private:
    int saved_ = -1;
};

/// Reads `fd` until `wanted` bytes came, the other end closed, or `limit` passed.
std::string read_for(int fd, std::size_t wanted, std::chrono::milliseconds limit) {
    std::string text;
    const auto deadline = Clock::now() + limit;
    while (text.size() < wanted) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            break;
        char block[65536];
        ssize_t got = ::read(fd, block, sizeof block);
        if (got <= 0)
            break;
        text.append(block, static_cast<std::size_t>(got));
    }
    return text;
}

std::string numbered(int i) {
    return "line " + std::to_string(i) + " of the log";
}

TEST(ConsoleLogTest, FlushLogPutsEveryLineWholeBeforeWhatIsWrittenNext) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // Far more than one block, so some are written because the buffer is full.
    std::string expected;
    for (int i = 0; i < 20000; ++i)
        expected += numbered(i) + "\n";
    expected += "written beside the log\n";
    std::string got;
    std::thread reader(
        [&] { got = read_for(pipe_ends[0], expected.size(), std::chrono::seconds(20)); });
    {
        StdoutTo redirect(pipe_ends[1]);
        for (int i = 0; i < 20000; ++i)
            log_to_console(numbered(i).c_str());
        FlushLog();
        // What a started program would write to the same output.
        const char beside[] = "written beside the log\n";
        ASSERT_EQ(::write(1, beside, sizeof beside - 1), static_cast<ssize_t>(sizeof beside - 1));
    }
    reader.join();
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    EXPECT_EQ(got, expected);
}

TEST(ConsoleLogTest, OnATerminalEachLineIsWrittenAtOnce) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    {
        StdoutTo redirect(slave);
        log_to_console("first");
        // Written straight after the line: it comes after it only if the line did not wait.
        const char beside[] = "beside\n";
        ASSERT_EQ(::write(1, beside, sizeof beside - 1), static_cast<ssize_t>(sizeof beside - 1));
        log_to_console("second");
    }
    // The terminal turns each line feed into CR LF.
    const std::string expected = "first\r\nbeside\r\nsecond\r\n";
    EXPECT_EQ(read_for(master, expected.size(), std::chrono::seconds(10)), expected);
    ::close(master);
    ::close(slave);
}

// A process that logs and then goes on with other work (no flush point, no exit) is killed a
// second later: every line is on the pipe, since no line waits longer than a fraction of a
// second.
TEST(ConsoleLogTest, AKilledProcessLosesNoLineOlderThanAFractionOfASecond) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    std::fflush(stdout);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pipe_ends[1], 1);
        ::close(pipe_ends[0]);
        for (int i = 0; i < 3; ++i)
            log_to_console(numbered(i).c_str());
        ::sleep(30);  // busy elsewhere until killed
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    const std::string expected = numbered(0) + "\n" + numbered(1) + "\n" + numbered(2) + "\n";
    const auto start = Clock::now();
    std::string before_kill = read_for(pipe_ends[0], expected.size(), std::chrono::seconds(1));
    const auto arrived = Clock::now() - start;
    std::this_thread::sleep_until(start + std::chrono::seconds(1));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string after_kill = read_for(pipe_ends[0], 1, std::chrono::milliseconds(200));
    ::close(pipe_ends[0]);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(before_kill, expected);
    EXPECT_EQ(after_kill, "");
    // 100 ms is the promise; the rest is room for a busy machine.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(arrived).count(), 900);
}

}  // namespace

#endif  // _WIN32

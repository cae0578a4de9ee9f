// One platform object used by several threads at once, as the threads of a parallel copy use it:
// each thread is told its own failures, temporary names never meet, and the files a copy lets go
// of are closed.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/temp_files.h"
#include "support/native_platform.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(SharedPlatform, EachThreadIsToldItsOwnFailure) {
    TempDir dir;
    write_file(dir / "a.txt", "a");
    fs::create_directories(dir / "folder");
    testing_support::NativePlatform system;
    ASSERT_TRUE(system.allows_parallel_copies());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Half the threads miss their source, the others copy onto a folder.
                bool missing = t % 2 == 0;
                bool copied = missing ? system.copy_file(dir / "none.txt", dir / "x.txt")
                                      : system.copy_file(dir / "a.txt", dir / "folder");
                platform::Condition why = system.condition(system.last_error());
                platform::Condition expected =
                    missing ? platform::Condition::not_found : platform::Condition::not_regular;
#ifdef _WIN32
                // Windows refuses a folder as the destination of a file with access denied.
                if (!missing)
                    expected = why == platform::Condition::access_denied ? why : expected;
#endif
                if (copied || why != expected)
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

#ifndef _WIN32
// Copies under temporary names, as on a file system without unnamed files.
class NamedTemporaries : public testing_support::NativePlatform {
protected:
    bool use_unnamed_files() override { return false; }
};

std::size_t open_descriptors() {
    std::size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it)
        ++count;
    return count;
}
#endif

TEST(SharedPlatform, ThreadsReplacingFilesOfOneFolderLeaveEachFileWholeAndNothingElse) {
    TempDir dir;
    const int kThreads = 8;
    const int kFiles = 40;
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "dst");
    for (int i = 0; i < kThreads * kFiles; ++i) {
        write_file(dir / ("src/f" + std::to_string(i)), "new " + std::to_string(i));
        write_file(dir / ("dst/f" + std::to_string(i)), "old");
    }
#ifdef _WIN32
    testing_support::NativePlatform system;
#else
    NamedTemporaries system;
#endif
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < kThreads * kFiles; i += kThreads) {
                std::string name = "f" + std::to_string(i);
                if (!system.copy_file(dir / ("src/" + name), dir / ("dst/" + name)))
                    ++failed;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 0);
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir / "dst")) {
        ++entries;
        std::string name = entry.path().filename().string();
        EXPECT_EQ(read_file(entry.path().string()), "new " + name.substr(1)) << name;
    }
    EXPECT_EQ(entries, std::size_t(kThreads * kFiles));
}

TEST(SharedPlatform, TemporaryFilesOfManyThreadsAreAllRemovedAtOnce) {
    TempDir dir;
    const int kFiles = 48;  // every thread of a copy and more
    std::vector<int> slots;
    for (int i = 0; i < kFiles; ++i) {
        std::string path = dir / (".dravel-" + std::to_string(i));
        write_file(path, "being written");
        slots.push_back(platform::remember_temp_file(path.c_str()));
        EXPECT_GE(slots.back(), 0) << i;
    }
    platform::remove_temp_files();
    EXPECT_TRUE(fs::is_empty(dir.path()));
    for (int slot : slots)
        platform::forget_temp_file(slot);
}

#ifndef _WIN32
TEST(SharedPlatform, ReplacedFilesAreLetGoOfAndTheirSpaceFreed) {
    TempDir dir;
    const int kFiles = 600;  // more than wait to be closed at any time
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "dst");
    for (int i = 0; i < kFiles; ++i) {
        write_file(dir / ("src/f" + std::to_string(i)), "new");
        write_file(dir / ("dst/f" + std::to_string(i)), "old");
    }
    std::size_t before = open_descriptors();
    {
        platform::PosixPlatform system;
        for (int i = 0; i < kFiles; ++i) {
            std::string name = "f" + std::to_string(i);
            ASSERT_TRUE(system.copy_file(dir / ("src/" + name), dir / ("dst/" + name)));
            EXPECT_LE(open_descriptors(), before + 300) << "after " << i << " copies";
        }
        EXPECT_TRUE(system.sync_written_files());
    }
    EXPECT_EQ(open_descriptors(), before);
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(read_file(dir / ("dst/f" + std::to_string(i))), "new");
}

// A copy on its own flushes what it wrote from time to time, while it goes on; the flush at the
// end still tells how it went.
TEST(SharedPlatform, ACopyOnItsOwnFlushesWhileItGoesOn) {
    TempDir dir;
    const std::string block(std::size_t(1) << 20, 'b');
    platform::PosixPlatform system;
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "dst");
    for (int i = 0; i < 24; ++i) {
        std::string name = "f" + std::to_string(i);
        write_file(dir / ("src/" + name), block + name);
        ASSERT_TRUE(system.copy_file(dir / ("src/" + name), dir / ("dst/" + name)));
    }
    std::string folder;
    EXPECT_TRUE(system.sync_written_files(&folder));
    EXPECT_EQ(folder, "");
    for (int i = 0; i < 24; ++i) {
        std::string name = "f" + std::to_string(i);
        EXPECT_EQ(read_file(dir / ("dst/" + name)), block + name);
    }
    // Nothing written since: nothing to flush, nothing to fail.
    EXPECT_TRUE(system.sync_written_files());
}
#endif

}  // namespace

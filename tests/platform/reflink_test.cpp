// Copies on a file system with reflinks share the source's blocks: tried on an XFS image made and
// loop-mounted by the test. Skipped, saying why, where that cannot be done (not root, no
// mkfs.xfs, no loop devices).
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/platform_posix.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Runs a command quietly; its exit status, and its output in `output`.
int run(const std::string& command, std::string& output) {
    std::string file =
        fs::temp_directory_path().string() + "/reflink-test-output-" + std::to_string(::getpid());
    int status = std::system((command + " >" + file + " 2>&1").c_str());
    output = testing_support::file_exists(file) ? read_file(file) : std::string();
    fs::remove(file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool on_path(const std::string& program) {
    std::string ignored;
    return run("command -v " + program, ignored) == 0;
}

// A file system with reflinks for the test's lifetime: an XFS image of its own, loop-mounted.
class ReflinkFolder {
public:
    explicit ReflinkFolder(const TempDir& dir) : image_(dir / "xfs.img"), mount_(dir / "xfs") {
        if (::geteuid() != 0) {
            why_not_ = "loop-mounting an image needs root";
            return;
        }
        if (!on_path("mkfs.xfs") || !on_path("mount")) {
            why_not_ = "mkfs.xfs is not installed (xfsprogs; make deps installs it)";
            return;
        }
        // Sparse: it takes only what the file system writes. XFS wants 300 MiB at least.
        fs::resize_file(create(image_), std::uintmax_t(320) << 20);
        fs::create_directories(mount_);
        std::string output;
        if (run("mkfs.xfs -q -m reflink=1 " + image_, output) != 0) {
            why_not_ = "mkfs.xfs cannot make an XFS image with reflinks: " + output;
            return;
        }
        if (run("mount -o loop " + image_ + " " + mount_, output) != 0) {
            why_not_ = "no loop device to mount the image on: " + output;
            return;
        }
        mounted_ = true;
    }
    ~ReflinkFolder() {
        std::string ignored;
        if (mounted_ && run("umount " + mount_, ignored) != 0)
            run("umount -l " + mount_, ignored);
    }
    ReflinkFolder(const ReflinkFolder&) = delete;
    ReflinkFolder& operator=(const ReflinkFolder&) = delete;

    /// Empty when the folder is there; else why not.
    const std::string& why_not() const { return why_not_; }
    std::string operator/(const std::string& name) const { return mount_ + "/" + name; }

private:
    static const std::string& create(const std::string& path) {
        write_file(path, "");
        return path;
    }

    std::string image_;
    std::string mount_;
    bool mounted_ = false;
    std::string why_not_;
};

// True when every extent of the file is shared with another file.
bool blocks_shared(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::fsync(fd);  // the extents are there once written
    constexpr unsigned kExtents = 64;
    std::vector<char> buffer(sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent));
    auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
    map->fm_start = 0;
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    bool shared = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents > 0;
    for (unsigned i = 0; shared && i < map->fm_mapped_extents; ++i)
        shared = (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) != 0;
    ::close(fd);
    return shared;
}

TEST(Reflinks, ACopyOnAFileSystemWithReflinksSharesTheSourcesBlocks) {
    TempDir dir;
    ReflinkFolder xfs(dir);
    if (!xfs.why_not().empty())
        GTEST_SKIP() << xfs.why_not();
    std::string data;
    for (int i = 0; data.size() < (std::size_t(4) << 20); ++i)
        data += "block " + std::to_string(i) + "\n";
    write_file(xfs / "source.bin", data);
    write_file(xfs / "replaced.bin", "the old file");
    platform::PosixPlatform system;
    ASSERT_TRUE(system.copy_file(xfs / "source.bin", xfs / "new.bin"))
        << system.error_text(system.last_error());
    ASSERT_TRUE(system.copy_file(xfs / "source.bin", xfs / "replaced.bin"))
        << system.error_text(system.last_error());
    ASSERT_TRUE(system.sync_written_files());
    EXPECT_EQ(read_file(xfs / "new.bin"), data);
    EXPECT_EQ(read_file(xfs / "replaced.bin"), data);
    EXPECT_TRUE(blocks_shared(xfs / "new.bin"));
    EXPECT_TRUE(blocks_shared(xfs / "replaced.bin"));
    // The blocks part where one of the files changes: the source stays as it was.
    write_file(xfs / "new.bin", "changed");
    EXPECT_EQ(read_file(xfs / "source.bin"), data);
}

// A reflink of a source whose content the caller has on record for the stamp it had at its
// opening takes that hash, without reading the source; a source changed meanwhile, or one of
// no record, is read for the hash as before.
TEST(Reflinks, AReflinkOfASourceOnRecordTakesItsHashUnlessTheSourceChanged) {
    TempDir dir;
    ReflinkFolder xfs(dir);
    if (!xfs.why_not().empty())
        GTEST_SKIP() << xfs.why_not();
    std::string data(std::size_t(1) << 20, 'x');
    write_file(xfs / "source.bin", data);
    platform::PosixPlatform system;
    platform::FileStamp before;
    ASSERT_TRUE(system.stamp_file(xfs / "source.bin", before));
    struct Case {
        const char* what;
        bool on_record;
        bool changed_meanwhile;
        bool takes_record;
    };
    for (const Case& c :
         {Case{"on record", true, false, true}, Case{"no record", false, false, false},
          Case{"changed after its opening", true, true, false}}) {
        SCOPED_TRACE(c.what);
        platform::CopyOutcome outcome;
        std::size_t heard = 0;
        outcome.written = [&heard](const char*, std::size_t size) { heard += size; };
        std::vector<platform::FileStamp> asked;
        outcome.recorded_hash = [&](const platform::FileStamp& stamp) {
            asked.push_back(stamp);
            if (c.changed_meanwhile)
                write_file(xfs / "source.bin", data);  // same size, new times
            return c.on_record ? std::string("the recorded hash") : std::string();
        };
        ASSERT_TRUE(system.copy_file(xfs / "source.bin", xfs / "copy.bin", &outcome))
            << system.error_text(system.last_error());
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].size, before.size);
        EXPECT_EQ(asked[0].id.index, before.id.index);
        EXPECT_EQ(asked[0].id.volume, before.id.volume);
        if (c.takes_record) {
            EXPECT_EQ(outcome.recorded, "the recorded hash");
            EXPECT_EQ(heard, 0u);
            EXPECT_EQ(asked[0].modified, before.modified);
        } else {
            EXPECT_EQ(outcome.recorded, "");
            // The source is read for the hash; changed meanwhile, what was heard is forgotten.
            EXPECT_EQ(heard, data.size());
            EXPECT_EQ(outcome.hashed, !c.changed_meanwhile);
        }
        EXPECT_EQ(read_file(xfs / "copy.bin"), data);
        if (!c.changed_meanwhile) {
            EXPECT_TRUE(blocks_shared(xfs / "copy.bin"));  // a reflink, not a copy of the bytes
        }
        fs::remove(xfs / "copy.bin");
    }
}

}  // namespace
#endif  // !_WIN32

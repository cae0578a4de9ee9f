// The stamps of the manifest and what a run takes from the manifests before it: a stamp read
// back is the one written, a hand-made or cut-off one is no stamp, and the records taken are
// those of the run's target, newest first, along the chain of runs.
#include "exec/known_contents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exec/json_write.h"
#include "exec/run_store.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

TEST(Stamps, ReadBackOnlyWhatWasWritten) {
    platform::FileStamp stamp;
    stamp.size = 4096;
    stamp.modified = -1000;  // before 1970
    stamp.changed = 1766757600123456789;
    stamp.id.volume = 2049;
    stamp.id.index = 18446744073709551615ull;
    platform::FileStamp back;
    ASSERT_TRUE(exec::parse_stamp(exec::stamp_text(stamp), back));
    EXPECT_TRUE(exec::same_stamp(stamp, back));
    EXPECT_EQ(back.modified, -1000);
    EXPECT_EQ(back.id.index, 18446744073709551615ull);
    // A system that tells no change time gives no stamp at all.
    platform::FileStamp unknown = stamp;
    unknown.changed = 0;
    EXPECT_EQ(exec::stamp_text(unknown), "");
    EXPECT_FALSE(exec::same_stamp(unknown, unknown));
    for (const char* text : {"", "1 2 3 4", "1 2 3 4 5 6", "1 2 3 4 5 ", "1  2 3 4 5", "1 2 x 4 5",
                             "1 2 0 4 5", "+1 2 3 4 5"}) {
        EXPECT_FALSE(exec::parse_stamp(text, back)) << '"' << text << '"';
    }
    // A source changed just now cannot vouch for its bytes: a change in the same tick of the
    // clock could hide behind its stamp.
    TempDir dir;
    write_file(dir / "fresh", "new");
    platform::FileStamp fresh;
    ASSERT_TRUE(platform::native_platform().stamp_file(dir / "fresh", fresh));
    EXPECT_EQ(exec::settled_stamp_text(fresh), "");
    platform::FileStamp long_ago = fresh;
    long_ago.changed = 1000;  // the system's units, whatever they are: long past
    EXPECT_EQ(exec::settled_stamp_text(long_ago), exec::stamp_text(long_ago));
}

// A record of the target below another's, a chain that comes back to itself, and records of
// other folders: only the newest record of each file below the target is taken, and the walk
// along the chain ends.
TEST(KnownContentsLoad, TakesTheTargetsRecordsAlongTheChainOfRuns) {
    TempDir dir;
    const std::string runs = dir / "runs";
    std::filesystem::create_directories(runs);
    const std::string older =
        platform::with_trailing_separator(runs) + "20261201-000000-000-a.jsonl";
    const std::string newer =
        platform::with_trailing_separator(runs) + "20261202-000000-000-a.jsonl";
    const std::string other =
        platform::with_trailing_separator(runs) + "20261203-000000-000-b.jsonl";
    auto line = [](const std::string& body) { return "{\"v\":2," + body + "}\n"; };
    auto file = [&](int seq, const char* kind, const std::string& path, const char* hash,
                    const std::string& stamp, const std::string& extra = {}) {
        return line("\"seq\":" + std::to_string(seq) + ",\"record\":\"" + kind + "\",\"path\":\"" +
                    path + "\",\"xxh128\":\"" + hash + "\"" +
                    (stamp.empty() ? "" : ",\"stamp\":\"" + stamp + "\"") + extra);
    };
    write_file(older,
               line("\"seq\":1,\"record\":\"run\"") +
                   line("\"seq\":2,\"record\":\"target\",\"path\":\"/srv/app\"") +
                   line("\"seq\":3,\"record\":\"known\",\"target\":\"/srv/app\",\"manifest\":" +
                        exec::json_string(newer)) +
                   file(4, "file_created", "/srv/app/x", "old-x", "1 1 1 1 1") +
                   file(5, "file_created", "/srv/app/y", "old-y", "") +
                   line("\"seq\":6,\"record\":\"stamp\",\"of\":5,\"stamp\":\"2 2 2 2 2\""));
    write_file(newer,
               line("\"seq\":1,\"record\":\"run\"") +
                   line("\"seq\":2,\"record\":\"target\",\"path\":\"/srv/app/\"") +
                   line("\"seq\":3,\"record\":\"known\",\"target\":\"/srv/app\",\"manifest\":" +
                        exec::json_string(older)) +
                   file(4, "unchanged", "/srv/app/x", "new-x", "3 3 3 3 3",
                        ",\"source_stamp\":\"4 4 4 4 4\"") +
                   file(5, "file_created", "/srv/app2/z", "z", "5 5 5 5 5") +
                   file(6, "file_created", "/srv/app/link", "l", "6 6 6 6 6", ",\"link\":\"x\""));
    write_file(other, line("\"seq\":1,\"record\":\"run\"") +
                          line("\"seq\":2,\"record\":\"target\",\"path\":\"/srv/other\"") +
                          file(3, "file_created", "/srv/app/x", "other", "7 7 7 7 7"));
    for (const std::string& manifest : {older, newer, other}) {
        exec::ManifestReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(platform::native_platform(), manifest, error)) << error;
    }
    exec::KnownContents known(platform::native_platform(), runs, "/", "");
    EXPECT_EQ(known.add_target("/srv/app"), newer);
    EXPECT_EQ(known.add_target("/srv/app"), "");  // once
    exec::KnownContents::File found;
    ASSERT_TRUE(known.by_destination("/srv/app/x", found));
    EXPECT_EQ(found.hash, "new-x");
    platform::FileStamp source;
    ASSERT_TRUE(exec::parse_stamp("4 4 4 4 4", source));
    ASSERT_TRUE(found.has_source);
    EXPECT_TRUE(exec::same_stamp(found.source, source));
    ASSERT_TRUE(known.by_destination("srv/app/y", found));  // relative to "/"
    EXPECT_EQ(found.hash, "old-y");
    platform::FileStamp stamp;
    ASSERT_TRUE(exec::parse_stamp("2 2 2 2 2", stamp));
    EXPECT_TRUE(exec::same_stamp(found.stamp, stamp));
    EXPECT_FALSE(known.by_destination("/srv/app2/z", found));
    EXPECT_FALSE(known.by_destination("/srv/app/link", found));
    EXPECT_EQ(known.size(), 2u);
    exec::KnownContents::File by_source;
    ASSERT_TRUE(known.by_source(source, by_source));
    EXPECT_EQ(by_source.hash, "new-x");
    source.changed += 1;
    EXPECT_FALSE(known.by_source(source, by_source));
}

}  // namespace

// What a --skip-unchanged run takes from the records of the runs before, with dravel-run as a
// real process: a destination whose stamp is still the recorded one is known by its record (and
// its source too while that keeps its stamp), so nothing of it is read again; any change of
// either side, even one that keeps size and time, is still copied.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli_helpers.h"
#include "exec/known_contents.h"
#include "platform/platform.h"
#include "support/json_lines.h"
#include "support/program_run.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::JsonObject;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

class KnownContentsRuns : public ::testing::Test {
protected:
    void SetUp() override {
        released_ = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                             std::chrono::hours(24));
        for (const char* name : {"a", "b", "c", "d", "e"})
            put(dir_ / ("src/" + std::string(name)), std::string(4000, name[0]));
        put(dir_ / "single/tool", "tool 1.0");
        fs::create_directories(dir_ / "dst");
        fs::create_directories(dir_ / "dst2");
        write_file(dir_ / "task.ini",
                   cli_tests::task_file(
                       {cli_tests::copy_folder("tree", dir_ / "src", dir_ / "dst"),
                        cli_tests::copy_files("one", dir_ / "dst2", {dir_ / "single/tool"})}));
        // A source changed under two seconds before a run is not vouched for by its stamp.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }
    void put(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        write_file(path, text);
        fs::last_write_time(path, released_);
    }
    static std::vector<JsonObject> of_kind(const std::vector<JsonObject>& records,
                                           const std::string& kind) {
        std::vector<JsonObject> found;
        for (const JsonObject& record : records) {
            if (record.at("record") == kind)
                found.push_back(record);
        }
        return found;
    }
    static std::string stamp_now(const std::string& path) {
        platform::FileStamp stamp;
        EXPECT_TRUE(platform::native_platform().stamp_file(path, stamp)) << path;
        return exec::stamp_text(stamp);
    }

    TempDir dir_;
    testing_support::ScopedEnv env_{{{"XDG_STATE_HOME", dir_ / "state"}}};
    fs::file_time_type released_;
};

TEST_F(KnownContentsRuns, AnUntouchedFileIsKnownByItsRecordAndEveryChangeIsStillCopied) {
    // The runs keep their manifests in the runs folder, whose manifests alone are known.
    auto run_in_folder = [&](const std::string& name,
                             std::vector<std::string> args = {"--skip-unchanged"}) {
        args.push_back(dir_ / "task.ini");
        testing_support::ProgramResult result = testing_support::run_program(
            DRAVEL_RUN, args, dir_ / (name + ".out"), dir_ / (name + ".err"));
        EXPECT_EQ(result.code, 0) << read_file(dir_ / (name + ".out"))
                                  << read_file(dir_ / (name + ".err"));
        std::string newest;
        for (const auto& entry : fs::directory_iterator(dir_ / "state/dravel/runs")) {
            std::string path = entry.path().string();
            if (path.size() > 6 && path.substr(path.size() - 6) == ".jsonl" && path > newest)
                newest = path;
        }
        return std::make_pair(newest, testing_support::parse_json_lines(read_file(newest)));
    };

    // The first run copies: each file's record vouches for its source, and the stamp each
    // copy has with its name (a rename moves the change time) comes after it.
    auto [first, copied] = run_in_folder("first");
    std::map<std::string, std::string> stamp_of_seq;
    for (const JsonObject& stamp : of_kind(copied, "stamp"))
        stamp_of_seq[stamp.at("of")] = stamp.at("stamp");
    std::vector<JsonObject> created = of_kind(copied, "file_created");
    ASSERT_EQ(created.size(), 6u);
    for (const JsonObject& record : created) {
        ASSERT_EQ(record.count("source_stamp"), 1u) << record.at("path");
        EXPECT_EQ(record.at("source_stamp"), stamp_now(record.at("source")));
        EXPECT_EQ(stamp_of_seq[record.at("seq")], stamp_now(record.at("path")))
            << record.at("path");
    }
    EXPECT_TRUE(of_kind(copied, "known").empty());

    // Nothing changed: every file is known by the first run's records; nothing is learnt, so
    // nothing is recorded but where the knowledge came from, for each target.
    auto [second, left] = run_in_folder("second");
    EXPECT_NE(read_file(dir_ / "second.out").find("Unchanged."), std::string::npos);
    EXPECT_TRUE(of_kind(left, "file_created").empty());
    EXPECT_TRUE(of_kind(left, "file_replaced").empty());
    EXPECT_TRUE(of_kind(left, "unchanged").empty());
    std::vector<JsonObject> known = of_kind(left, "known");
    ASSERT_EQ(known.size(), 2u);
    for (const JsonObject& record : known)
        EXPECT_EQ(record.at("manifest"), first);

    // Changes that keep size and time, made by hand after the runs: b's source and c's
    // destination get other bytes; d's destination is touched but keeps its bytes.
    put(dir_ / "src/b", std::string(4000, 'B'));
    put(dir_ / "dst/c", std::string(4000, 'C'));
    fs::last_write_time(dir_ / "dst/d", released_);
    // The third run knows a and e through the second run's record of where its knowledge came
    // from (it learnt nothing itself) and reads nothing of them: no record of them. b and c
    // are copied; d is read, found the same, and its new stamp recorded.
    auto [third, changed] = run_in_folder("third");
    for (const JsonObject& record : of_kind(changed, "known"))
        EXPECT_EQ(record.at("manifest"), second);
    std::map<std::string, std::string> kinds;
    for (const JsonObject& record : changed) {
        if (record.count("path") != 0 && record.at("record") != "target")
            kinds[fs::path(record.at("path")).filename().string()] = record.at("record");
    }
    EXPECT_EQ(kinds, (std::map<std::string, std::string>{
                         {"b", "file_replaced"}, {"c", "file_replaced"}, {"d", "unchanged"}}));
    for (const JsonObject& record : of_kind(changed, "unchanged"))
        EXPECT_EQ(record.at("stamp"), stamp_now(record.at("path")));
    for (const char* name : {"a", "b", "c", "d", "e"})
        EXPECT_EQ(read_file(dir_ / ("dst/" + std::string(name))),
                  read_file(dir_ / ("src/" + std::string(name))))
            << name;
    EXPECT_EQ(read_file(dir_ / "dst2/tool"), "tool 1.0");

    // --checksum takes no record's word: it reads both files of every pair, each of which it
    // then records as learnt.
    auto [checked, read] = run_in_folder("checked", {"--checksum"});
    EXPECT_EQ(of_kind(read, "unchanged").size(), 6u);
    EXPECT_TRUE(of_kind(read, "file_replaced").empty());
}

}  // namespace

#endif  // _WIN32

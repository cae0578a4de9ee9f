// The undo of a run from its manifest: a real run of an update of every kind (a running program,
// a read-only file, new files and folders) and its undo, which must give the tree back byte for
// byte; an edited file is refused alone; the undo of the undo does the run again.
#include "exec/undo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/content_hash.h"
#include "exec/file_copier.h"
#include "exec/manifest.h"
#include "exec/run_store.h"
#include "exec/runner.h"
#include "exec/update_tree.h"
#include "platform/path.h"
#include "support/running_program.h"
#include "support/test_support.h"
#include "support/tree_listing.h"

namespace {

using exec::Event;
using exec::EventType;
using exec_tests::kTool;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::tree_listing;

// Appends each line to a file at once, as the manifest of a killed run would be left.
class AppendLines : public exec::LineSink {
public:
    explicit AppendLines(std::string path) : path_(std::move(path)) {}
    void line(const std::string& text) override {
        std::ofstream out(path_, std::ios::app | std::ios::binary);
        out << text << '\n';
    }

private:
    std::string path_;
};

class Recorder : public exec::EventSink, public exec::LineSink {
public:
    void on_event(const Event& event) override {
        events.push_back(event);
        exec::render_lines(event, *this);
    }
    void line(const std::string& text) override { lines.push_back(text); }
    std::size_t count(EventType type) const {
        std::size_t n = 0;
        for (const Event& e : events)
            n += e.type == type;
        return n;
    }
    std::vector<Event> events;
    std::vector<std::string> lines;
};

class Undo : public ::testing::Test {
protected:
    void SetUp() override { exec_tests::make_update_files(dir_); }

    exec::ManifestHeader header(const std::string& manifest, const std::string& undo_of = {}) {
        exec::ManifestHeader h;
        h.folder = dir_.path();
        h.keep_folder = exec::keep_folder_of(manifest);
        h.undo_of = undo_of;
        return h;
    }

    /// A real run of `root` that writes its manifest to `manifest`.
    exec::RunSummary run(CTask& root, const std::string& manifest) {
        platform::Platform& system = platform::native_platform();
        AppendLines out(manifest);
        exec::ManifestHeader h = header(manifest);
        exec::ManifestWriter writer(out, system, h);
        exec::KeepFolder keep(system, h.keep_folder);
        exec::EventFanOut sinks;
        sinks.add(writer);
        sinks.add(run_events_);
        CFileOpEngine engine(system);
        exec::Runner runner(
            system, engine, [](const std::string&) { return true; }, stop_, sinks);
        runner.set_keep_store(&keep);
        runner.set_journal(&writer);
        exec::RunSummary summary = runner.run(root);
        keep.remove_if_empty();
        return summary;
    }

    /// The undo of the run of `manifest`, with its own manifest `own`: the manifest held in
    /// memory, or read as the undo goes on `jobs` threads.
    exec::RunSummary undo(const std::string& manifest, const std::string& own,
                          bool streamed = false, unsigned jobs = exec::default_copy_jobs()) {
        platform::Platform& system = platform::native_platform();
        exec::ManifestFile file;
        exec::ManifestReader reader;
        std::string error;
        if (streamed) {
            EXPECT_TRUE(reader.open(system, manifest, error)) << error;
        } else {
            EXPECT_TRUE(exec::read_manifest(system, manifest, file, error)) << error;
        }
        AppendLines out(own);
        exec::ManifestHeader h = header(own, manifest);
        exec::ManifestWriter writer(out, system, h);
        exec::KeepFolder keep(system, h.keep_folder);
        undo_events_ = Recorder();
        exec::EventFanOut sinks;
        sinks.add(writer);
        sinks.add(undo_events_);
        CFileOpEngine engine(system);
        exec::Undo undo(system, engine, stop_, sinks);
        undo.set_keep_store(&keep);
        undo.set_journal(&writer);
        undo.on_record = [&writer](std::uint64_t seq) { writer.set_undoing(seq); };
        undo.set_copy_jobs(jobs);
        exec::RunSummary summary = streamed
                                       ? undo.run(reader, {})
                                       : undo.run(static_cast<exec::ManifestRecords&>(file), {});
        keep.remove_if_empty();
        return summary;
    }

    std::string refused_paths() const {
        std::string paths;
        for (const Event& e : undo_events_.events) {
            if (e.type == EventType::undo_refused)
                paths += e.destination + " (" + e.error + ")\n";
        }
        return paths;
    }

    testing_support::ScopedEnv env_{{"DRAVEL_HELPER_MODE", "exit"}, {"DRAVEL_HELPER_CODE", "0"}};
    TempDir dir_;
    platform::StopToken stop_;
    Recorder run_events_;
    Recorder undo_events_;
};

TEST_F(Undo, PutsTheTreeBackByteForByte) {
    testing_support::RunningProgram running(dir_ / ("app/bin/" + kTool));
    std::vector<std::string> before = tree_listing(dir_ / "app");
    platform::Platform& system = platform::native_platform();
    platform::FileId plain;
    ASSERT_TRUE(system.identify(dir_ / "app/bin/plain.txt", plain));
    TaskPtr root = exec_tests::make_update_tree(dir_);
    exec::RunSummary ran = run(*root, dir_ / "run.jsonl");
    ASSERT_EQ(ran.failed_step_count, 2u);  // the missing source, the copy into a file
    EXPECT_NE(tree_listing(dir_ / "app"), before);

    exec::RunSummary undone = undo(dir_ / "run.jsonl", dir_ / "undo.jsonl");
    std::vector<std::string> after = tree_listing(dir_ / "app");
    EXPECT_EQ(after, before) << testing_support::listing_difference(before, after);
#ifndef _WIN32
    // A replaced file gets back the very file it was, not a copy of it.
    platform::FileId now;
    ASSERT_TRUE(system.identify(dir_ / "app/bin/plain.txt", now));
    EXPECT_EQ(now, plain);
#endif
    EXPECT_EQ(undone.failed_step_count, 0u) << refused_paths();
    EXPECT_EQ(undo_events_.count(EventType::command_not_undone), 2u);
    // The copies kept for the undo are used up.
    EXPECT_TRUE(testing_support::files_below(dir_ / "run.keep").empty());
}

TEST_F(Undo, AFileEditedSinceTheRunIsRefusedAlone) {
    std::vector<std::string> before = tree_listing(dir_ / "app");
    TaskPtr root = exec_tests::make_update_tree(dir_);
    run(*root, dir_ / "run.jsonl");
    exec_tests::put_file(dir_ / "app/bin/plain.txt", "edited by hand");
    std::vector<std::string> edited = tree_listing(dir_ / "app");

    exec::RunSummary undone = undo(dir_ / "run.jsonl", dir_ / "undo.jsonl");
    EXPECT_EQ(undone.failed_step_count, 1u) << refused_paths();
    EXPECT_EQ(refused_paths(),
              dir_ / "app/bin/plain.txt" + " (" + exec::kChangedSinceTheRun + ")\n");
    EXPECT_EQ(read_file(dir_ / "app/bin/plain.txt"), "edited by hand");
    // Everything else is as before the run; the edited file is as the hand left it.
    std::vector<std::string> after = tree_listing(dir_ / "app");
    std::vector<std::string> expected;
    for (const std::string& line : before) {
        bool plain = line.rfind("bin/plain.txt ", 0) == 0;
        if (!plain)
            expected.push_back(line);
    }
    for (const std::string& line : edited) {
        if (line.rfind("bin/plain.txt ", 0) == 0)
            expected.push_back(line);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(after, expected) << testing_support::listing_difference(expected, after);
    EXPECT_NE(std::find(undo_events_.lines.begin(), undo_events_.lines.end(),
                        "Warning :" + dir_ / "app/bin/plain.txt" +
                            " is left as it is: its content changed since the run"),
              undo_events_.lines.end());
}

TEST_F(Undo, TheUndoOfTheUndoDoesTheRunAgain) {
    TaskPtr root = exec_tests::make_update_tree(dir_);
    run(*root, dir_ / "run.jsonl");
    std::vector<std::string> after_run = tree_listing(dir_ / "app");
    exec::RunSummary undone = undo(dir_ / "run.jsonl", dir_ / "undo.jsonl");
    ASSERT_EQ(undone.failed_step_count, 0u) << refused_paths();
    exec::RunSummary redone = undo(dir_ / "undo.jsonl", dir_ / "redo.jsonl");
    EXPECT_EQ(redone.failed_step_count, 0u) << refused_paths();
    std::vector<std::string> after_redo = tree_listing(dir_ / "app");
    EXPECT_EQ(after_redo, after_run) << testing_support::listing_difference(after_run, after_redo);
}

// An undo that was cut off is started again and does only the rest.
TEST_F(Undo, AnUndoCutOffGoesOnWhereItStopped) {
    std::vector<std::string> before = tree_listing(dir_ / "app");
    TaskPtr root = exec_tests::make_update_tree(dir_);
    run(*root, dir_ / "run.jsonl");
    platform::Platform& system = platform::native_platform();
    exec::ManifestFile file;
    std::string error;
    ASSERT_TRUE(exec::read_manifest(system, dir_ / "run.jsonl", file, error)) << error;
    // The first undo gets through the newest half of the changes only.
    std::vector<std::size_t> changes;
    for (std::size_t i = 0; i < file.records.size(); ++i) {
        std::string kind = file.records[i].text("record");
        if (kind != "run" && kind != "target" && kind != "placed" && kind != "end" &&
            kind != "command")
            changes.push_back(i);
    }
    ASSERT_GE(changes.size(), 4u);
    exec::ManifestFile newest_half = file;
    for (std::size_t i = changes.size() / 2; i-- > 0;)
        newest_half.records.erase(newest_half.records.begin() + static_cast<long>(changes[i]));
    {
        AppendLines out(dir_ / "undo1.jsonl");
        exec::ManifestWriter writer(out, system, header(dir_ / "undo1.jsonl", dir_ / "run.jsonl"));
        exec::KeepFolder keep(system, exec::keep_folder_of(dir_ / "undo1.jsonl"));
        CFileOpEngine engine(system);
        exec::Undo undo(system, engine, stop_, writer);
        undo.set_keep_store(&keep);
        undo.on_record = [&writer](std::uint64_t seq) { writer.set_undoing(seq); };
        undo.run(newest_half, {});
    }
    exec::ManifestFile first;
    ASSERT_TRUE(exec::read_manifest(system, dir_ / "undo1.jsonl", first, error)) << error;
    exec::UndoState state =
        exec::undo_states(system, {first})[platform::path_key(dir_ / "run.jsonl")];
    EXPECT_FALSE(state.done.empty());
    // The second undo skips what the first one did.
    AppendLines out(dir_ / "undo2.jsonl");
    exec::ManifestWriter writer(out, system, header(dir_ / "undo2.jsonl", dir_ / "run.jsonl"));
    exec::KeepFolder keep(system, exec::keep_folder_of(dir_ / "undo2.jsonl"));
    Recorder events;
    exec::EventFanOut sinks;
    sinks.add(writer);
    sinks.add(events);
    CFileOpEngine engine(system);
    exec::Undo undo(system, engine, stop_, sinks);
    undo.set_keep_store(&keep);
    exec::RunSummary summary = undo.run(file, state.done);
    EXPECT_EQ(summary.failed_step_count, 0u);
    std::vector<std::string> after = tree_listing(dir_ / "app");
    EXPECT_EQ(after, before) << testing_support::listing_difference(before, after);
}

// The manifest `text` as version 1 wrote it: each file's SHA-256 (of `hash`: the file of its
// record now, or no hash at all where it gives none) in place of its XXH3.
std::string as_version_1(const std::string& text,
                         const std::function<std::string(const std::string&)>& hash) {
    const std::string field = std::string(",\"") + ContentHash::kField + "\":\"";
    std::string old;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at) + 1;
        std::string line = text.substr(at, end - at);
        at = end;
        EXPECT_EQ(line.compare(0, 6, "{\"v\":2"), 0) << line;
        line.replace(0, 6, "{\"v\":1");
        std::size_t found = line.find(field);
        if (found == std::string::npos) {
            old += line;
            continue;
        }
        exec::JsonRecord record;
        std::string why;
        EXPECT_TRUE(record.parse(line.substr(0, line.size() - 1), why)) << why;
        std::string sha256 = hash(record.text("path"));
        line.replace(found, field.size() + 32 + 1,
                     sha256.empty() ? std::string() : ",\"sha256\":\"" + sha256 + "\"");
        old += line;
    }
    return old;
}

// A manifest of version 1, which recorded SHA-256, is undone as it always was.
TEST_F(Undo, AManifestOfVersion1IsUndoneByItsSha256) {
    std::vector<std::string> before = tree_listing(dir_ / "app");
    TaskPtr root = exec_tests::make_update_tree(dir_);
    run(*root, dir_ / "run.jsonl");
    platform::Platform& system = platform::native_platform();
    std::string old = as_version_1(read_file(dir_ / "run.jsonl"), [&](const std::string& path) {
        return exec::file_sha256(system, path);
    });
    ASSERT_NE(old.find("\"sha256\":"), std::string::npos);
    exec_tests::put_file(dir_ / "old.jsonl", old);
    // An edit since the run is still seen by the SHA-256; the rest is undone.
    exec_tests::put_file(dir_ / "app/bin/plain.txt", "edited by hand");
    exec::RunSummary undone = undo(dir_ / "old.jsonl", dir_ / "undo.jsonl");
    EXPECT_EQ(refused_paths(),
              dir_ / "app/bin/plain.txt" + " (" + exec::kChangedSinceTheRun + ")\n");
    EXPECT_EQ(undone.failed_step_count, 1u);
    exec_tests::put_file(dir_ / "app/bin/plain.txt", "plain, version 1");
    std::vector<std::string> after = tree_listing(dir_ / "app");
    EXPECT_EQ(after, before) << testing_support::listing_difference(before, after);
}

// A manifest that a later version wrote is not acted on: it may record what this one cannot
// check.
TEST_F(Undo, AManifestOfALaterVersionIsRefused) {
    exec_tests::put_file(dir_ / "later.jsonl", "{\"v\":3,\"seq\":1,\"record\":\"run\"}\n");
    exec::ManifestFile file;
    std::string error;
    EXPECT_FALSE(
        exec::read_manifest(platform::native_platform(), dir_ / "later.jsonl", file, error));
    EXPECT_EQ(error, dir_ / "later.jsonl" +
                         ", line 1: written by a newer version of Dravel (manifest version 3; "
                         "this one reads up to 2)");
}

// A manifest of version 1 whose run was killed before its last files were hashed: their records
// have no hash, and each file is compared with its source instead.
TEST_F(Undo, AFileNotHashedYetIsComparedWithItsSource) {
    std::vector<std::string> before = tree_listing(dir_ / "app");
    TaskPtr root = exec_tests::make_update_tree(dir_);
    run(*root, dir_ / "run.jsonl");
    std::string text = read_file(dir_ / "run.jsonl");
    std::string unhashed;
    for (const char* at = text.c_str(); *at != 0;) {
        const char* end = std::strchr(at, '\n') + 1;
        std::string line(at, end);
        if (line.find("\"record\":\"end\"") == std::string::npos)
            unhashed += line;
        at = end;
    }
    unhashed = as_version_1(unhashed, [](const std::string&) { return std::string(); });
    exec_tests::put_file(dir_ / "killed.jsonl", unhashed);
    // One source changed since: its copy cannot be told from an edit.
    exec_tests::put_file(dir_ / "release/data/sounds/boom.wav", "a new boom");
    exec::RunSummary undone = undo(dir_ / "killed.jsonl", dir_ / "undo.jsonl");
    EXPECT_EQ(refused_paths(), dir_ / "app/data/sounds/boom.wav" +
                                   " (its content cannot be checked: the run ended before it was "
                                   "hashed, and its source differs or is gone)\n");
    EXPECT_EQ(undone.failed_step_count, 1u);
    std::vector<std::string> after = tree_listing(dir_ / "app");
    std::vector<std::string> expected = before;
    for (const std::string& line : after) {
        if (line.rfind("data", 0) == 0)
            expected.push_back(line);  // boom.wav stays, and so do its folders
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(after, expected) << testing_support::listing_difference(expected, after);
}

TEST_F(Undo, AManifestIsReadBackWithACutOffLastLine) {
    TaskPtr root = exec_tests::make_update_tree(dir_);
    run(*root, dir_ / "run.jsonl");
    std::string text = read_file(dir_ / "run.jsonl");
    exec_tests::put_file(dir_ / "cut.jsonl", text + "{\"v\":1,\"seq\":99,\"ti");
    exec::ManifestFile whole;
    exec::ManifestFile cut;
    std::string error;
    platform::Platform& system = platform::native_platform();
    ASSERT_TRUE(exec::read_manifest(system, dir_ / "run.jsonl", whole, error)) << error;
    ASSERT_TRUE(exec::read_manifest(system, dir_ / "cut.jsonl", cut, error)) << error;
    EXPECT_EQ(cut.records.size(), whole.records.size());
    EXPECT_EQ(whole.result(), "failed_steps");
    // A broken line in the middle is no manifest.
    exec_tests::put_file(dir_ / "broken.jsonl", "{\"v\":1,\"record\":\"run\"}\nnot json\n{}\n");
    EXPECT_FALSE(exec::read_manifest(system, dir_ / "broken.jsonl", cut, error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    exec_tests::put_file(dir_ / "other.jsonl", "{\"v\":1,\"event\":\"run_started\"}\n");
    EXPECT_FALSE(exec::read_manifest(system, dir_ / "other.jsonl", cut, error));
}

namespace {

// Every record as the reader hands it, one a line, keys in order (oldest first, a file's record
// need not hold the hash of an older manifest's later "hash" record).
std::string records_of(const exec::ManifestRecords& manifest, bool newest_first) {
    std::string all;
    manifest.for_each(
        [&all, newest_first](const exec::JsonRecord& record) {
            for (const char* key : {"seq", "record", "path", "kept", "sha256", "result"})
                if (newest_first || std::string(key) != "sha256")
                    all += std::string(key) + "=" + record.text(key) +
                           std::to_string(record.integer(key)) + " ";
            all += "\n";
            return true;
        },
        newest_first);
    return all;
}

}  // namespace

// The reader that an undo goes through tells what read_manifest() tells, both ways, with the
// same errors: a cut-off last line, the hash records of older manifests, a name that is not
// UTF-8, blank lines, a manifest killed before its first record.
TEST_F(Undo, AManifestReadAsItGoesTellsWhatItReadWholeTells) {
    TaskPtr root = exec_tests::make_update_tree(dir_);
    run(*root, dir_ / "run.jsonl");
    const std::string text = read_file(dir_ / "run.jsonl");
    const std::string run_line = text.substr(0, text.find('\n') + 1);
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"as written", text},
        {"cut off", text + "{\"v\":1,\"seq\":99,\"ti"},
        {"blank lines", "\n" + text + "\r\n\n"},
        {"older hashes", run_line +
                             "{\"v\":1,\"seq\":2,\"record\":\"file_created\",\"path\":\"/a\"}\n"
                             "{\"v\":1,\"seq\":3,\"record\":\"file_created\",\"path\":\"/b\"}\n"
                             "{\"v\":1,\"seq\":4,\"record\":\"hash\",\"of\":2,\"sha256\":\"aa\"}\n"
                             "{\"v\":1,\"seq\":5,\"record\":\"end\",\"result\":\"done\"}\n"},
        {"bytes", run_line + "{\"v\":1,\"seq\":2,\"record\":\"file_created\",\"path\":\"/x\","
                             "\"path_bytes\":\"2f78ff\"}\n"},
        {"killed at once", "{\"v\":1,\"se"},
        {"empty", ""},
        {"broken", run_line + "not json\n{}\n"},
        {"no run", "{\"v\":1,\"record\":\"end\"}\n"},
    };
    platform::Platform& system = platform::native_platform();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ / "case.jsonl";
        exec_tests::put_file(path, c.content);
        exec::ManifestFile whole;
        exec::ManifestReader reader;
        std::string whole_error;
        std::string reader_error;
        bool read = exec::read_manifest(system, path, whole, whole_error);
        ASSERT_EQ(reader.open(system, path, reader_error), read);
        EXPECT_EQ(reader_error, whole_error);
        if (!read)
            continue;
        EXPECT_EQ(reader.header().text("temp_prefix"), whole.header().text("temp_prefix"));
        EXPECT_EQ(reader.result(), whole.result());
        EXPECT_EQ(reader.finished(), whole.finished());
        EXPECT_EQ(reader.empty(), whole.records.empty());
        EXPECT_EQ(records_of(reader, false), records_of(whole, false));
        EXPECT_EQ(records_of(reader, true), records_of(whole, true));
    }
}

// An undo on several threads, reading its manifest as it goes, does what one after the other
// does: the same log lines in the same order, the same tree, over hundreds of files that are
// replaced (some read-only), created in new folders, edited or removed since the run.
TEST_F(Undo, AnUndoOnThreadsTellsAndDoesWhatOneAfterTheOtherDoes) {
    for (int f = 0; f < 600; ++f) {
        const std::string name = "many/d" + std::to_string(f % 12) + "/f" + std::to_string(f);
        exec_tests::put_file(dir_ / ("release/" + name), "new " + std::to_string(f));
        if (f < 400)
            exec_tests::put_file(dir_ / ("app/" + name), "old " + std::to_string(f));
        if (f < 400 && f % 10 == 0)
            testing_support::set_read_only(dir_ / ("app/" + name));
    }
    TaskPtr root = exec_tests::make_update_tree(dir_);
    auto& many = exec_tests::add_task<CTaskCopyFolder>(*root, TaskKind::copy_folder, "many");
    many.source_folder = dir_ / "release/many";
    many.target_folder = dir_ / "app/many";
    const std::vector<std::string> before = tree_listing(dir_ / "app");
    std::vector<std::string> lines[2];
    std::vector<std::string> trees[2];
    for (int pass = 0; pass < 2; ++pass) {
        const std::string name = pass == 0 ? "one" : "threads";
        run(*root, dir_ / (name + ".jsonl"));
        exec_tests::put_file(dir_ / "app/many/d3/f3", "edited");
        exec_tests::put_file(dir_ / "app/many/d5/f401", "edited");
        std::filesystem::remove(dir_ / "app/many/d7/f7");
        std::filesystem::remove(dir_ / "app/many/d9/f405");
        undo(dir_ / (name + ".jsonl"), dir_ / ("undo-" + name + ".jsonl"), pass == 1,
             pass == 0 ? 1 : 8);
        for (std::string line : undo_events_.lines) {
            for (std::size_t at; (at = line.find(name + ".keep")) != std::string::npos;)
                line.replace(at, name.size(), "RUN");
            lines[pass].push_back(line);
        }
        trees[pass] = tree_listing(dir_ / "app");
        // The tree as it was before the run, for the next pass. Windows removes no read-only
        // file: the files get their write bit back first.
        for (const char* folder : {"app/many", "app/data"}) {
            if (!std::filesystem::exists(dir_ / folder))
                continue;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / folder))
                if (entry.is_regular_file())
                    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                                 std::filesystem::perm_options::add);
            std::filesystem::remove_all(dir_ / folder);
        }
        exec_tests::put_file(dir_ / "app/many/d3/f3", "old 3");
        exec_tests::put_file(dir_ / "app/many/d7/f7", "old 7");
        for (int f = 0; f < 400; ++f) {
            const std::string file =
                "app/many/d" + std::to_string(f % 12) + "/f" + std::to_string(f);
            exec_tests::put_file(dir_ / file, "old " + std::to_string(f));
            if (f % 10 == 0)
                testing_support::set_read_only(dir_ / file);
        }
        ASSERT_EQ(tree_listing(dir_ / "app"), before) << pass;
    }
    EXPECT_GT(lines[0].size(), 1500u);
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(trees[1], trees[0]) << testing_support::listing_difference(trees[0], trees[1]);
}

}  // namespace

namespace {

// A copy files task of its own in a tree of its own.
TaskPtr copy_files_tree(const std::string& target, std::vector<std::string> files) {
    TaskPtr root = create_task(TaskKind::root);
    root->set_name("root");
    auto& copy = exec_tests::add_task<CTaskCopyFiles>(*root, TaskKind::copy_files, "copy");
    copy.target_folder = target;
    copy.files = std::move(files);
    return root;
}

}  // namespace

// Two entries that write the same destination in one task, and a later task that writes it a
// third time: each record carries the hash of its own write, and the undo goes back through
// every one of them to the first content.
TEST_F(Undo, APathWrittenTwiceIsUndoneToItsFirstContent) {
    exec_tests::put_file(dir_ / "one/same.txt", "first");
    exec_tests::put_file(dir_ / "two/same.txt", "second, longer");
    exec_tests::put_file(dir_ / "three/same.txt", "third");
    exec_tests::put_file(dir_ / "to/same.txt", "the old one");
    TaskPtr root = copy_files_tree(dir_ / "to", {dir_ / "one/same.txt", dir_ / "two/same.txt"});
    auto& again = exec_tests::add_task<CTaskCopyFiles>(*root, TaskKind::copy_files, "again");
    again.target_folder = dir_ / "to";
    again.files = {dir_ / "three/same.txt"};
    EXPECT_EQ(run(*root, dir_ / "run.jsonl").failed_step_count, 0u);
    EXPECT_EQ(read_file(dir_ / "to/same.txt"), "third");
    platform::Platform& system = platform::native_platform();
    exec::ManifestFile file;
    std::string error;
    ASSERT_TRUE(exec::read_manifest(system, dir_ / "run.jsonl", file, error)) << error;
    std::vector<std::string> hashes;
    for (const exec::JsonRecord& r : file.records) {
        if (r.text("record") == "file_replaced")
            hashes.push_back(r.text(ContentHash::kField));
    }
    EXPECT_EQ(hashes,
              (std::vector<std::string>{ContentHash::of("first"), ContentHash::of("second, longer"),
                                        ContentHash::of("third")}));
    exec::RunSummary undone = undo(dir_ / "run.jsonl", dir_ / "undo.jsonl");
    EXPECT_EQ(undone.failed_step_count, 0u) << refused_paths();
    EXPECT_EQ(read_file(dir_ / "to/same.txt"), "the old one");
}

// A name that is not UTF-8 (any bytes are a name on POSIX) is recorded with its bytes, and the
// undo removes exactly that file.
TEST_F(Undo, ANameThatIsNotUtf8IsUndoneExactly) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows name is always text";
#else
    const std::string name = std::string("caf") + '\xe9' + ".txt";
    exec_tests::put_file(dir_ / ("from/" + name), "un caf\xc3\xa9");
    exec_tests::put_file(dir_ / "to/caf\xef\xbf\xbd.txt", "a file the run never made");
    TaskPtr root = copy_files_tree(dir_ / "to", {dir_ / ("from/" + name)});
    EXPECT_EQ(run(*root, dir_ / "run.jsonl").failed_step_count, 0u);
    ASSERT_TRUE(testing_support::file_exists(dir_ / ("to/" + name)));
    EXPECT_NE(read_file(dir_ / "run.jsonl").find("\"path_bytes\":\""), std::string::npos);
    exec::RunSummary undone = undo(dir_ / "run.jsonl", dir_ / "undo.jsonl");
    EXPECT_EQ(undone.failed_step_count, 0u) << refused_paths();
    EXPECT_FALSE(testing_support::file_exists(dir_ / ("to/" + name)));
    EXPECT_EQ(read_file(dir_ / "to/caf\xef\xbf\xbd.txt"), "a file the run never made");
#endif
}

// A manifest edited to name a path outside the folders its run wrote to: that record is
// refused and nothing outside is touched; the rest is undone.
TEST_F(Undo, ARecordNamingAnotherPathIsRefused) {
    exec_tests::put_file(dir_ / "from/a.txt", "new a");
    exec_tests::put_file(dir_ / "from/b.txt", "new b");
    exec_tests::put_file(dir_ / "elsewhere/b.txt", "new b");
    TaskPtr root = copy_files_tree(dir_ / "to", {dir_ / "from/a.txt", dir_ / "from/b.txt"});
    EXPECT_EQ(run(*root, dir_ / "run.jsonl").failed_step_count, 0u);
    std::string text = read_file(dir_ / "run.jsonl");
    // Paths as the manifest writes them: a backslash (Windows) escaped.
    auto in_json = [](std::string path) {
        for (std::size_t i = path.find('\\'); i != std::string::npos; i = path.find('\\', i + 2))
            path.insert(i, 1, '\\');
        return path;
    };
    const std::string b = in_json(dir_ / "to/b.txt");
    std::size_t at = text.find("\"path\":\"" + b + "\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at + 8, b.size(), in_json(dir_ / "elsewhere/b.txt"));
    exec_tests::put_file(dir_ / "edited.jsonl", text);
    exec::RunSummary undone = undo(dir_ / "edited.jsonl", dir_ / "undo.jsonl");
    // The refused record, and the folder the run made, which still holds the file it names.
    EXPECT_EQ(undone.failed_step_count, 2u) << refused_paths();
    EXPECT_NE(refused_paths().find("which lies outside the folders its run wrote to"),
              std::string::npos)
        << refused_paths();
    EXPECT_EQ(read_file(dir_ / "elsewhere/b.txt"), "new b");
    EXPECT_FALSE(testing_support::file_exists(dir_ / "to/a.txt"));
    EXPECT_EQ(read_file(dir_ / "to/b.txt"), "new b");
}

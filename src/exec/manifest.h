#pragma once

// The manifest of a run: the record of every change it made, as JSON Lines, written as the run
// goes. It says what the run created (files, folders), what it replaced (the path, and the
// backup the old file was moved to or the copy kept of it for an undo), each new file's size
// and SHA-256, every command with its exit code, the task file and its hash, the start and the
// end, the user. An undo reads it back (undo.h); docs/manifest.md is its schema.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "exec/console_log.h"
#include "exec/events.h"
#include "exec/run_context.h"
#include "platform/platform.h"

namespace exec {

/// What a manifest says of its run before the first change.
struct ManifestHeader {
    std::string task_file;         // absolute
    std::string task_file_sha256;  // of its bytes when the run began
    std::string user;
    std::string host;
    std::string program_version;
    /// The run's current folder: the relative paths of the run lie below it.
    std::string folder;
    /// Where the files the run replaces are kept (keep_folder_of the manifest).
    std::string keep_folder;
    /// For the manifest of an undo: the manifest it undoes.
    std::string undo_of;
};

class ManifestWriter : public EventSink {
public:
    static constexpr int kVersion = 1;

    /// Each record is one line of `out`, handed on at once (a FileLines writes it through), so a
    /// killed run leaves every record up to its last change. The files the run writes are hashed
    /// on a thread of the writer's own while the run goes on, each hash a "hash" record of its
    /// own once it is known; the "end" record waits for them all. `system` reads what the undo
    /// records need.
    ManifestWriter(LineSink& out, platform::Platform& system, ManifestHeader header);
    ~ManifestWriter() override;
    ManifestWriter(const ManifestWriter&) = delete;
    ManifestWriter& operator=(const ManifestWriter&) = delete;
    void on_event(const Event& event) override;
    /// Waits until every file written so far is hashed and its record written.
    void wait_for_hashes();

    /// The records written from now on undo the record number `seq` of the manifest being undone
    /// (0: none); they say so, so that an undo that was cut off can go on where it stopped.
    void set_undoing(std::uint64_t seq) { undoing_ = seq; }

private:
    class Record;
    class Hasher;
    std::string absolute(const std::string& path) const;
    void command_record(const Event& event);
    /// Writes a "hash" record for each (record number, SHA-256), from the hashing thread.
    void hash_records(const std::vector<std::pair<std::uint64_t, std::string>>& hashes);

    LineSink& out_;
    std::mutex out_mutex_;  // the lines come from the run's thread and the hashing one
    platform::Platform& system_;
    ManifestHeader header_;
    std::uint64_t sequence_ = 0;
    std::uint64_t undoing_ = 0;
    /// The files moved to backup whose replacement has not been written yet: path -> backup.
    std::map<std::string, std::string> moved_aside_;
    Event command_;  // the command under way
    /// The holders of the destination last found in use, for its move to backup.
    std::shared_ptr<const HolderReport> holders_;
    std::string holders_path_;
    std::unique_ptr<Hasher> hasher_;
};

/// A folder in which replaced files are kept under names made of their destination's path
/// (a 64-bit hash of it), the number of the name asked for that destination, and its file name
/// ("3f1d0a9c77e2b4a1-1-readme.txt"). It is made when the first file is kept. The threads of a
/// parallel copy ask at once, in any order: each destination's names come in the order of its
/// copies whatever the order of the others.
class KeepFolder : public KeepStore {
public:
    KeepFolder(platform::Platform& system, std::string folder);
    std::string name_for(const std::string& destination) override;
    /// Removes the folder again when nothing was kept in it.
    void remove_if_empty();

private:
    platform::Platform& system_;
    std::string folder_;
    std::mutex mutex_;
    bool made_ = false;
    bool unusable_ = false;
    /// The names asked so far for each destination's hash.
    std::map<std::uint64_t, std::uint64_t> asked_;
};

/// The SHA-256 of a file read through `system`; empty when the file cannot be read.
std::string file_sha256(platform::Platform& system, const std::string& path);

}  // namespace exec

#pragma once

// The manifest of a run: the record of every change it made, as JSON Lines, written as the run
// goes. It says what the run created (files, folders), what it replaced (the path, and the
// backup the old file was moved to or the copy kept of it for an undo), each new file's size
// and content hash, every command with its exit code, the task file and its hash, the start and the
// end, the user. An undo reads it back (undo.h); docs/manifest.md is its schema.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "exec/console_log.h"
#include "exec/events.h"
#include "exec/known_contents.h"
#include "exec/run_context.h"
#include "exec/run_store.h"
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
    /// The beginning of the names of staged copies (new_temp_prefix()); empty: none are staged.
    std::string temp_prefix;
};

class ManifestWriter : public EventSink, public Journal {
public:
    /// 2: contents are hashed with XXH3-128 (`xxh128`); version 1 recorded SHA-256 (`sha256`).
    static constexpr int kVersion = kManifestVersion;

    /// Each record is one line of `out`, written at once, so that a killed run leaves every
    /// record up to its last change; what must be on the disk before a change is made durable
    /// with out.sync() first. As a journal (Runner::set_journal) the writer has the run's
    /// copies staged: their records, with the hash of what they wrote, are written and made
    /// durable with the copies' data before the copies get their names (commit()). `system`
    /// makes the staged copies durable and puts them in place.
    ManifestWriter(LineSink& out, platform::Platform& system, ManifestHeader header);
    ~ManifestWriter() override;
    ManifestWriter(const ManifestWriter&) = delete;
    ManifestWriter& operator=(const ManifestWriter&) = delete;
    void on_event(const Event& event) override;

    /// The records written from now on undo the record number `seq` of the manifest being undone
    /// (0: none); they say so, so that an undo that was cut off can go on where it stopped.
    void set_undoing(std::uint64_t seq) { undoing_ = seq; }
    /// Where the run's knowledge of the contents below its targets is taken from (nullptr:
    /// none): each target is added to it as it is recorded, and a `known` record names the
    /// manifest that knowledge began with.
    void set_known_contents(KnownContents* known) { known_ = known; }

    std::string temp_prefix() const override { return temp_prefix_; }
    void target(const std::string& folder) override;
    void commit(const RunContext& context) override;
    bool is_staged(const std::string& path) override;
    bool failed() const override { return failed_.load(); }
    /// Why the manifest could not be written, and which records were lost; empty while every
    /// record was written.
    std::string failure() const override;

private:
    class Record;
    /// The staged copies whose records are written and which wait for their names, in the
    /// order of their records: what their switch needs (their temporary and real names), and
    /// what an abandoned batch names among the lost records. Each folder is held once and each
    /// file by its names in it, so that a task of many files holds little until it switches
    /// (its records themselves are written as they come).
    class StagedCopies {
    public:
        struct Copy {
            std::string staged;
            std::string target;
            bool replacing = false;
            std::string what;  // for the list of lost records
            std::uint64_t seq = 0;
            /// Its stamp is recorded once it has its name (its bytes were hashed).
            bool stamped = false;
        };
        void add(const std::string& staged, const std::string& target, const std::string& path,
                 bool replacing, bool replaced_record, std::uint64_t seq, bool stamped);
        std::size_t size() const { return entries_.size(); }
        bool empty() const { return entries_.empty(); }
        Copy operator[](std::size_t i) const;
        /// Which folder the real name of copy `i` is in: the same number for copies one after
        /// the other in one folder.
        std::size_t folder(std::size_t i) const { return entries_[i].folder; }
        std::uint64_t seq(std::size_t i) const { return entries_[i].seq; }
        void swap(StagedCopies& other) {
            folders_.swap(other.folders_);
            entries_.swap(other.entries_);
            text_.swap(other.text_);
        }

    private:
        struct Entry {
            std::size_t at = 0;  // in text_: the real name's, the temporary one's, the path's
            std::uint64_t seq = 0;
            std::uint32_t folder = 0;
            std::uint32_t target_size = 0;  // of the real name in its folder
            std::uint32_t staged_size = 0;
            std::uint32_t path_size = 0;    // 0: the record's path is the real name
            bool staged_in_folder = false;  // the temporary name is one in the same folder
            bool replacing = false;
            bool replaced_record = false;  // "file_replaced" (else "file_created")
            bool stamped = false;
        };
        std::vector<std::string> folders_;  // each with its separator
        std::vector<Entry> entries_;
        std::string text_;
    };
    std::string absolute(const std::string& path) const;
    void command_record(const Event& event);
    void file_record(const Event& event);
    /// Writes `text` (lines), telling a failure: the records `what` are lost then.
    void write(const std::string& text, const std::string& what);
    /// Writes the staged copies' records that wait in `pending_` (under out_mutex_).
    void write_pending();
    /// Takes the staged copies back: nothing of them is to be seen.
    void abandon(const StagedCopies& batch);
    /// Gives the staged copies their names; the failure code of each (0: in place).
    /// `stamps` receives the stamp_text() of each stamped copy in place (else empty).
    std::vector<std::uint32_t> place(const StagedCopies& batch, std::vector<std::string>& stamps);
    /// The threads that rename a batch into place at most.
    static constexpr std::size_t kPlacingThreads = 8;
    std::string record_line(std::uint64_t seq, const std::string& body);

    LineSink& out_;
    std::mutex out_mutex_;
    platform::Platform& system_;
    ManifestHeader header_;
    std::string temp_prefix_;
    std::uint64_t sequence_ = 0;
    std::uint64_t undoing_ = 0;
    KnownContents* known_ = nullptr;
    /// The files moved to backup whose replacement has not been written yet: path -> backup.
    std::map<std::string, std::string> moved_aside_;
    Event command_;  // the command under way
    /// The holders of the destination last found in use, for its move to backup.
    std::shared_ptr<const HolderReport> holders_;
    std::string holders_path_;
    StagedCopies staged_;
    /// The hashes of the keys of the staged copies' paths (is_staged(): a path that only
    /// shares a hash with one switches the staged copies early, which is always safe).
    std::unordered_set<std::size_t> staged_keys_;
    /// The number of the last staged copy's record.
    std::uint64_t last_staged_ = 0;
    /// The records of staged copies not written yet, one a line: written once they make
    /// kPendingBytes, before any other record, and before the batch is flushed.
    std::string pending_;
    static constexpr std::size_t kPendingBytes = 64 * 1024;
    std::set<std::string> targets_;
    std::atomic<bool> failed_{false};
    std::string failure_;
    std::vector<std::string> lost_;
};

/// The beginning of the names of a run's staged copies: ".dravel-" and a few letters of the
/// run's own.
std::string new_temp_prefix();

/// Removes what a run that was cut off (`manifest`) left of its staged copies: the files of its
/// temporary names below the targets it recorded, and those its records name. The number of
/// files removed.
std::size_t remove_staged_leftovers(platform::Platform& system, const ManifestRecords& manifest);

/// Marks the run of `manifest` as one that may leave staged copies if it is cut off: a file
/// MANIFEST.staging, removed by the run when it ends. Its name; empty when it cannot be made.
std::string mark_staging(platform::Platform& system, const std::string& manifest);

/// Removes the staged copies that the runs of `folder` which were cut off (killed, or by a power
/// cut: their mark is still there) left behind, unless such a run is still under way (it holds
/// its manifest locked) or is `own_manifest`'s; each such run's mark goes too. The manifests
/// cleaned up, with the number of files removed.
std::vector<std::pair<std::string, std::size_t>> remove_leftovers_of_cut_runs(
    platform::Platform& system, const std::string& folder, const std::string& own_manifest);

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

/// The hash of a file read through `system` as the manifest records a file's content
/// (ContentHash, in the field ContentHash::kField); empty when the file cannot be read. A file
/// is unchanged since a record when this equals the record's hash.
std::string file_content_hash(platform::Platform& system, const std::string& path);
/// The SHA-256 of a file, by which manifests of version 1 recorded content; empty when the file
/// cannot be read.
std::string file_sha256(platform::Platform& system, const std::string& path);
/// Whether `record` gives the hash of what its run wrote (a version-1 record its SHA-256).
bool records_content(const JsonRecord& record);
/// Whether the file at `path` holds the content whose hash `record` gives, in whichever of the
/// two forms it gives it; false when it gives none or the file cannot be read.
bool holds_recorded_content(platform::Platform& system, const std::string& path,
                            const JsonRecord& record);

}  // namespace exec

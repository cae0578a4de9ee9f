#pragma once

// The runs folder: one manifest per run, named by the time it began (UTC) and its task file
// ("20261222-104737-123-update.jsonl"), so that their names sort by age, and beside each the
// folder that keeps the files it replaced ("....keep"). Reading manifests back, the newest
// runs, and pruning the old ones.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "exec/json_read.h"
#include "exec/output_file.h"
#include "platform/platform.h"
#include "platform/stop_token.h"

namespace exec {

/// The newest version of the manifest's schema (docs/manifest.md) that this program writes and
/// reads; it reads every older one too.
constexpr int kManifestVersion = 2;

/// STATE/dravel/runs on POSIX, STATE\Dravel\runs on Windows, STATE being the user's state
/// folder (platform::state_folder()); empty when there is none.
std::string default_runs_folder();

/// The name of a new manifest for a run of `task_file` (for an undo, of "undo-" and the name of
/// the run undone) that begins at `time`.
std::string manifest_file_name(std::chrono::system_clock::time_point time,
                               const std::string& label);
/// Opens a new manifest for a run of `label` that begins now in `folder` (which exists):
/// created exclusively under the time's own name, or with "-2", "-3", ... before ".jsonl" when
/// another run took it, never probed first, so two runs that begin in the same millisecond never
/// share one. Its name goes to `path`; false with the reason in `error`.
bool open_new_manifest(platform::Platform& system, const std::string& folder,
                       const std::string& label, OutputFile& file, std::string& path,
                       std::string& error);
/// The folder beside a manifest that keeps the files its run replaced.
std::string keep_folder_of(const std::string& manifest);

/// The records of a manifest, for a reader that goes through them (an undo): held in memory
/// (ManifestFile) or read from the file as they are needed (ManifestReader).
class ManifestRecords {
public:
    virtual ~ManifestRecords() = default;
    /// The manifest's own path.
    virtual const std::string& file() const = 0;
    /// The "run" record: what the run was (empty when the file has none).
    virtual const JsonRecord& header() const = 0;
    /// Hands the records to `each`, oldest first or newest first, until it returns false; false
    /// when it did. Newest first, the hash of a file (the "hash" record of older manifests)
    /// comes in the file's own record, as read_manifest() puts it.
    virtual bool for_each(const std::function<bool(const JsonRecord&)>& each,
                          bool newest_first) const = 0;
};

/// A manifest read back.
struct ManifestFile : ManifestRecords {
    std::string path;
    std::vector<JsonRecord> records;

    const std::string& file() const override { return path; }
    bool for_each(const std::function<bool(const JsonRecord&)>& each,
                  bool newest_first) const override;
    /// The "run" record: what the run was (empty when the file has none).
    const JsonRecord& header() const override;
    /// True when the run's "end" record is there (a killed run has none).
    bool finished() const;
    /// The result of the run's "end" record; "killed" without one.
    std::string result() const;
    /// True for the manifest of an undo.
    bool is_undo() const { return !header().text("undo_of").empty(); }

private:
    static const JsonRecord kNone;
};

/// Reads a manifest; false with a message naming the file (and the line) when it cannot be read
/// or is no manifest. A last line cut off by a killed run is left out.
bool read_manifest(platform::Platform& system, const std::string& path, ManifestFile& out,
                   std::string& error);

/// A manifest read from its file as it is gone through, a part of it in memory at a time: what
/// read_manifest() reads, in memory that does not grow with the file.
class ManifestReader : public ManifestRecords {
public:
    /// Reads the file through once: false with read_manifest()'s message when it cannot be read
    /// or is no manifest.
    bool open(platform::Platform& system, const std::string& path, std::string& error);

    const std::string& file() const override { return path_; }
    const JsonRecord& header() const override { return header_; }
    bool for_each(const std::function<bool(const JsonRecord&)>& each,
                  bool newest_first) const override;
    /// True when the run's "end" record is there (a killed run has none).
    bool finished() const { return finished_; }
    /// The result of the run's "end" record; "killed" without one.
    const std::string& result() const { return result_; }
    /// True for the manifest of an undo.
    bool is_undo() const { return !header_.text("undo_of").empty(); }
    /// True when it holds no record (its run was killed before its first one was whole).
    bool empty() const { return empty_; }

private:
    /// The record of the line at [from, to); false when it is none.
    bool record_at(std::size_t from, std::size_t to, JsonRecord& record, std::string& error) const;
    /// Lets the memory of the bytes read go (a mapping's pages), from time to time.
    void forget(std::size_t from, std::size_t to) const;

    std::string path_;
    mutable platform::FileBytes bytes_;
    std::size_t end_ = 0;  // the end of the last whole record
    JsonRecord header_;
    bool finished_ = false;
    bool empty_ = true;
    std::string result_ = "killed";
};

/// The manifests in `folder`, newest first; none when the folder is missing.
std::vector<std::string> manifests_in(platform::Platform& system, const std::string& folder);

/// What the undos of a run have done, as their manifests in the runs folder tell.
struct UndoState {
    std::vector<std::string> undos;  // their manifests, oldest first
    std::set<std::uint64_t> done;    // the records of the run they undid
    bool complete = false;           // one of them went through and left nothing undone
};

/// The undo state of every run whose undos have manifests among `manifests`, by the path of the
/// run's manifest.
std::map<std::string, UndoState> undo_states(platform::Platform& system,
                                             const std::vector<ManifestFile>& manifests);
/// The undo state of the run of `manifest`, from the manifests of `folder`.
UndoState undo_state(platform::Platform& system, const std::string& folder,
                     const std::string& manifest);

/// Removes every manifest of `folder` but the newest `keep`, each with its keep folder. A run is
/// first marked as being pruned (its manifest renamed to NAME.pruning, on the disk before
/// anything else goes), so that a prune cut off never leaves a run that looks whole but lost
/// some of its kept files; the next prune finishes it. `stop` ends the prune between files. The
/// paths removed go to `removed`; false, with the reason in `error`, on the first failure or a
/// stop.
bool prune_runs(platform::Platform& system, const std::string& folder, std::size_t keep,
                std::vector<std::string>& removed, std::string& error,
                const platform::StopToken* stop = nullptr);

/// Removes a folder with everything below it; false on the first failure (the system's code is
/// then the platform's last error) or when `stop` asks.
bool remove_tree(platform::Platform& system, const std::string& folder,
                 const platform::StopToken* stop = nullptr);

}  // namespace exec

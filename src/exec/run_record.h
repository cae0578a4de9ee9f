#pragma once

// The record of one run or undo as both front ends keep it: its manifest, in the runs folder or
// where the caller names it, with the folder beside it that keeps the files it replaces (what an
// undo gives back), and the mark that tells a later run what a cut-off one left staged.

#include <memory>
#include <string>

#include "exec/manifest.h"
#include "exec/output_file.h"
#include "exec/run_store.h"
#include "platform/platform.h"

namespace exec {

class RunRecord {
public:
    /// Why open() failed, for the front end's own words.
    enum class Failure {
        none,
        no_runs_folder,  // there is no state folder to keep the runs in
        exists,          // the named manifest is there already
        cannot_open,     // the manifest cannot be created (the reason is in the error)
    };

    RunRecord() = default;
    /// The run has ended: the keep folder goes when nothing was kept in it, the manifest is
    /// closed and its staging mark removed.
    ~RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    /// Opens a new manifest: `path` when given (a new file), else a new file in the runs folder
    /// named after `label` (a task file's name, or "undo-" and one). The fields of `header` that
    /// every manifest has (user, host, version, folder, keep folder) are filled in here. False,
    /// with the system's reason in `error` and the kind of failure in failure(): the run must
    /// not begin then. It leaves what cut-off runs staged alone
    /// (remove_leftovers_of_cut_runs() is the caller's, which may tell of them).
    bool open(platform::Platform& system, const std::string& path, const std::string& label,
              ManifestHeader header, std::string& error);
    Failure failure() const { return failure_; }

    ManifestWriter& writer() { return *writer_; }
    KeepStore& keep() { return *keep_; }
    /// The manifest's path (after a failed open, the last one tried).
    const std::string& path() const { return path_; }
    /// The task file of the run, or for an undo the manifest it undoes: what its locks' note
    /// names.
    const std::string& subject() const { return subject_; }
    /// After the run: false, with the reason and the records lost in `error`, when the manifest
    /// could not be written whole.
    bool finish(std::string& error);

private:
    platform::Platform* system_ = nullptr;
    std::unique_ptr<OutputFile> file_;
    std::unique_ptr<KeepFolder> keep_;
    std::unique_ptr<ManifestWriter> writer_;
    std::string marker_;
    std::string path_;
    std::string subject_;
    Failure failure_ = Failure::none;
};

/// The header of the manifest of a run of `task_file` (made absolute; empty for a tree that has
/// no file): the task file and the SHA-256 of its bytes.
ManifestHeader run_header(platform::Platform& system, const std::string& task_file);
/// The header of the manifest of an undo of the run of `manifest`: its task file and hash, and
/// the manifest undone.
ManifestHeader undo_header(const ManifestRecords& manifest);

}  // namespace exec

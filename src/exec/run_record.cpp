/*
 * Opens, describes and closes the manifest of one run. open() creates the file, marks its staging,
 * completes the header and only then builds the keep folder and the writer, so writer() and keep()
 * may be used only after it returned true. finish() reports whether the records reached the file,
 * and the destructor clears up what is left, also after a failed open().
 */
#include "exec/run_record.h"

#include <utility>

#include "platform/path.h"
#include "platform/system_info.h"

namespace exec {

RunRecord::~RunRecord() {
    // The writer works on *file_, so it goes before the file is closed.
    writer_.reset();
    if (keep_)
        keep_->remove_if_empty();
    if (file_)
        file_->close();
    // The run ended: it left nothing staged.
    if (!marker_.empty())
        system_->remove_file(marker_);
}

bool RunRecord::open(platform::Platform& system, const std::string& path, const std::string& label,
                     ManifestHeader header, std::string& error) {
    system_ = &system;
    failure_ = Failure::none;
    file_ = std::make_unique<OutputFile>(system);
    if (path.empty()) {
        const std::string folder = default_runs_folder();
        if (folder.empty()) {
            failure_ = Failure::no_runs_folder;
            return false;
        }
        platform::create_path_folders(system, platform::with_trailing_separator(folder));
        // Created, never probed and then opened: two runs that begin in the same millisecond
        // must not both write into one manifest.
        if (!open_new_manifest(system, platform::absolute_path(system, folder), label, *file_,
                               path_, error)) {
            failure_ = Failure::cannot_open;
            return false;
        }
    } else {
        path_ = platform::absolute_path(system, path);
        if (!file_->open(path_, true, error)) {
            // The condition is read straight after the failed open, before another system call
            // could replace the last error.
            failure_ = system.condition(system.last_error()) == platform::Condition::already_exists
                           ? Failure::exists
                           : Failure::cannot_open;
            return false;
        }
    }
    // Held while the run goes on: a run that finds it held leaves its staged copies alone.
    file_->try_lock();
    marker_ = mark_staging(system, path_);
    subject_ = header.undo_of.empty() ? header.task_file : header.undo_of;
    header.keep_folder = keep_folder_of(path_);
    header.user = platform::user_name();
    header.host = platform::host_name();
    header.program_version = DRAVEL_VERSION;
    header.folder = system.current_folder();
    // This must precede the writer, which takes the header by move.
    keep_ = std::make_unique<KeepFolder>(system, header.keep_folder);
    writer_ = std::make_unique<ManifestWriter>(*file_, system, std::move(header));
    return true;
}

bool RunRecord::finish(std::string& error) {
    // The writer's own failure comes first; close() is tried here only without one, as it can
    // still fail on its own.
    error = writer_ ? writer_->failure() : std::string();
    if (error.empty() && file_ && !file_->close())
        error = file_->failure();
    if (!error.empty())
        error = "the manifest " + path_ + " is not whole: " + error;
    return error.empty();
}

ManifestHeader run_header(platform::Platform& system, const std::string& task_file) {
    ManifestHeader header;
    // A tree without a file gets an empty header, as there is no path or hash to look up.
    if (task_file.empty())
        return header;
    header.task_file = platform::absolute_path(system, task_file);
    header.task_file_sha256 = file_sha256(system, task_file);
    return header;
}

ManifestHeader undo_header(const ManifestRecords& manifest) {
    ManifestHeader header;
    header.task_file = manifest.header().text("task_file");
    header.task_file_sha256 = manifest.header().text("task_file_sha256");
    header.undo_of = manifest.file();
    return header;
}

}  // namespace exec

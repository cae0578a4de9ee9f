/*
 * Appends lines to one file or to standard output and remembers the first failure. Once failure_
 * is set, line() and sync() do no more work until open() starts afresh; close() still releases the
 * handle, but returns false.
 */
#include "exec/output_file.h"

namespace exec {

OutputFile::~OutputFile() {
    close();
}

bool OutputFile::open(const std::string& path, bool must_be_new, std::string& error) {
    close();
    failure_.clear();
    path_ = path;
    handle_ = path == "-" ? system_.open_through(path) : system_.open_append(path, must_be_new);
    if (handle_ == platform::kNoHandle) {
        error = "cannot open " + path + ": " + system_.error_text(system_.last_error());
        return false;
    }
    return true;
}

void OutputFile::failed(const std::string& what) {
    // Keeps the first reason only: a later failure must not hide the one that stopped the writing.
    if (failure_.empty())
        failure_ = "cannot " + what + " " + path_ + ": " + system_.error_text(system_.last_error());
}

void OutputFile::line(const std::string& text) {
    if (handle_ == platform::kNoHandle || !failure_.empty())
        return;
    std::string whole = text + "\n";
    if (!system_.write(handle_, whole.data(), whole.size()))
        failed("write to");
}

bool OutputFile::sync() {
    if (handle_ == platform::kNoHandle || !failure_.empty())
        return failure_.empty();
    // A pipe or a terminal (standard output) has nothing to make durable.
    if (path_ != "-" && !system_.flush(handle_))
        failed("write to");
    return failure_.empty();
}

bool OutputFile::try_lock() {
    return handle_ != platform::kNoHandle && system_.try_lock(handle_);
}

bool OutputFile::close() {
    if (handle_ == platform::kNoHandle)
        return failure_.empty();
    if (!system_.close(handle_))
        failed("write to");
    // Reset even after a failed close, so that a second close() or the destructor never closes the
    // handle again.
    handle_ = platform::kNoHandle;
    return failure_.empty();
}

}  // namespace exec

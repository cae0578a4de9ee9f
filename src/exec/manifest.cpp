#include "exec/manifest.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "core/sha256.h"
#include "exec/json_report.h"
#include "exec/json_write.h"
#include "platform/path.h"

namespace exec {

namespace {

const char* result_of(const RunSummary& summary) {
    if (summary.stopped)
        return "stopped";
    if (summary.answered_no)
        return "answered_no";
    return summary.failed_step_count > 0 ? "failed_steps" : "done";
}

}  // namespace

// One line of the manifest: the fields every record has, then its own.
class ManifestWriter::Record : public JsonFields {
public:
    Record(ManifestWriter& writer, const Event& event, const char* kind) : writer_(writer) {
        integer("v", kVersion);
        number("seq", ++writer.sequence_);
        text("time", json_time(event.time));
        text("record", kind);
    }
    ~Record() {
        if (writer_.undoing_ != 0)
            number("undoes", writer_.undoing_);
        writer_.out_.line(done());
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

private:
    ManifestWriter& writer_;
};

ManifestWriter::ManifestWriter(LineSink& out, platform::Platform& system, ManifestHeader header)
    : out_(out), system_(system), header_(std::move(header)) {}

std::string ManifestWriter::absolute(const std::string& path) const {
    if (path.empty() || platform::is_absolute(path) || header_.folder.empty())
        return path;
    return platform::with_trailing_separator(header_.folder) + path;
}

void ManifestWriter::command_record(const Event& event) {
    Record r(*this, event, "command");
    r.flag("shell", command_.shell);
    if (command_.shell) {
        r.text("command", command_.command);
    } else {
        r.text("program", command_.program);
        r.text("command_line", command_.command);
    }
    r.text("working_folder", command_.working_folder);
    if (event.type == EventType::command_exited)
        r.integer("code", event.code);
    else
        r.text("error", event.error);
}

void ManifestWriter::on_event(const Event& event) {
    switch (event.type) {
        case EventType::run_started: {
            Record r(*this, event, "run");
            r.text("task_file", header_.task_file);
            r.text("task_file_sha256", header_.task_file_sha256);
            r.text("user", header_.user);
            r.text("host", header_.host);
            r.text("version", header_.program_version);
            r.text("folder", header_.folder);
            r.text("keep_folder", header_.keep_folder);
            if (!header_.undo_of.empty())
                r.text("undo_of", header_.undo_of);
            break;
        }
        case EventType::folder_created: {
            Record r(*this, event, "folder_created");
            r.text("path", absolute(event.destination));
            break;
        }
        case EventType::read_only_cleared: {
            Record r(*this, event, "read_only_cleared");
            r.text("path", absolute(event.destination));
            break;
        }
        case EventType::moved_to_backup: {
            std::string path = absolute(event.source);
            std::string backup = absolute(event.backup);
            moved_aside_[path] = backup;
            Record r(*this, event, "moved_to_backup");
            r.text("path", path);
            r.text("backup", backup);
            break;
        }
        case EventType::file_copied: {
            std::string path = absolute(event.destination);
            std::string hash = file_sha256(system_, event.destination);
            auto aside = moved_aside_.find(path);
            bool replaced = !event.created || aside != moved_aside_.end();
            Record r(*this, event, replaced ? "file_replaced" : "file_created");
            r.text("path", path);
            r.text("source", absolute(event.source));
            r.number("size", event.bytes);
            r.text("sha256", hash);
            if (!event.kept.empty())
                r.text("kept", absolute(event.kept));
            if (aside != moved_aside_.end()) {
                r.text("backup", aside->second);
                moved_aside_.erase(aside);
            }
            break;
        }
        case EventType::command_started:
            command_ = event;
            break;
        case EventType::command_exited:
        case EventType::command_not_started:
            command_record(event);
            break;
        case EventType::file_removed: {
            Record r(*this, event, "file_removed");
            r.text("path", absolute(event.destination));
            r.text("kept", absolute(event.kept));
            r.text("sha256", event.kept.empty() ? std::string() : file_sha256(system_, event.kept));
            break;
        }
        case EventType::folder_removed: {
            Record r(*this, event, "folder_removed");
            r.text("path", absolute(event.destination));
            break;
        }
        case EventType::file_moved: {
            Record r(*this, event, "moved");
            r.text("from", absolute(event.source));
            r.text("path", absolute(event.destination));
            break;
        }
        case EventType::read_only_set: {
            Record r(*this, event, "read_only_set");
            r.text("path", absolute(event.destination));
            break;
        }
        case EventType::backup_removed: {
            Record r(*this, event, "backup_removed");
            r.text("path", absolute(event.destination));
            break;
        }
        case EventType::run_finished: {
            undoing_ = 0;
            Record r(*this, event, "end");
            if (event.summary) {
                const RunSummary& s = *event.summary;
                r.text("result", result_of(s));
                r.integer("signal", s.signal);
                r.number("files_copied", s.files_copied);
                r.number("commands", s.commands);
                r.number("failed_steps", s.failed_step_count);
            }
            r.seconds("elapsed", event.elapsed);
            break;
        }
        default:
            break;
    }
}

KeepFolder::KeepFolder(platform::Platform& system, std::string folder)
    : system_(system), folder_(std::move(folder)) {}

std::string KeepFolder::name_for(const std::string& destination) {
    // Made at the first need; when it cannot be made, the names still point into it and each
    // copy that replaces a file says that its old file could not be kept.
    if (!made_ && !unusable_) {
        platform::create_path_folders(system_, platform::with_trailing_separator(folder_));
        made_ = system_.probe(folder_).kind == platform::PathKind::folder;
        unusable_ = !made_;
    }
    platform::PathParts parts = platform::split_path(destination);
    char number[24];
    std::snprintf(number, sizeof number, "%06llu-", static_cast<unsigned long long>(++count_));
    return platform::with_trailing_separator(folder_) + number + parts.file_name + parts.ext;
}

void KeepFolder::remove_if_empty() {
    std::vector<platform::DirEntry> entries;
    if (made_ && system_.list_folder(folder_, entries) && entries.empty())
        system_.remove_folder(folder_);
}

std::string file_sha256(platform::Platform& system, const std::string& path) {
    Sha256 hash;
    bool read = system.read_blocks(path, [&hash](const char* data, std::size_t size) {
        hash.update(data, size);
        return true;
    });
    return read ? hash.hex_digest() : std::string();
}

}  // namespace exec

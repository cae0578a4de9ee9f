#include "exec/undo.h"

#include <chrono>
#include <utility>

#include "exec/manifest.h"
#include "platform/path.h"

namespace exec {

namespace {

using Clock = std::chrono::steady_clock;

Event path_change(EventType type, const std::string& path, const std::string& from = {}) {
    return path_event(type, path, from);
}

}  // namespace

Undo::Undo(platform::Platform& system, CFileOpEngine& engine, const platform::StopToken& stop,
           EventSink& sink)
    : system_(system),
      engine_(engine),
      stop_(stop),
      accounting_(std::make_unique<SummaryCounter>(sink)),
      context_(system, engine, stop, *accounting_),
      routines_(context_) {}

Undo::~Undo() = default;

RunSummary Undo::run(const ManifestFile& manifest, const std::set<std::uint64_t>& done) {
    Clock::time_point start = Clock::now();
    accounting_->summary = RunSummary();
    refused_.clear();
    context_.set_task(nullptr, nullptr);
    Event started;
    started.type = EventType::run_started;
    context_.report(std::move(started));
    context_.set_task(nullptr, std::make_shared<TaskLabel>(TaskLabel{"undo", ""}));
    bool stopped = false;
    for (auto record = manifest.records.rbegin(); record != manifest.records.rend(); ++record) {
        if (stop_.stop_requested()) {
            stopped = true;
            break;
        }
        std::uint64_t seq = static_cast<std::uint64_t>(record->integer("seq"));
        if (done.count(seq) != 0)
            continue;
        if (on_record)
            on_record(seq);
        undo(*record);
    }
    if (on_record)
        on_record(0);
    // The files given back are on the disk before the undo says it is done, as a run's are.
    std::string folder;
    if (!system_.sync_written_files(&folder)) {
        std::string error = system_.error_text(system_.last_error());
        Event warning;
        warning.type = EventType::warning;
        warning.text = "the files copied to " + folder + " may not be on the disk: " + error;
        context_.report(std::move(warning));
        context_.step_failed(folder, error);
    }
    context_.set_task(nullptr, nullptr);
    RunSummary& summary = accounting_->summary;
    if (stopped) {
        summary.stopped = true;
        summary.signal = stop_.signal();
        Event event;
        event.type = EventType::run_stopped;
        event.code = stop_.signal();
        context_.report(std::move(event));
    }
    summary.elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Event finished;
    finished.type = EventType::run_finished;
    finished.summary = std::make_shared<RunSummary>(summary);
    finished.elapsed = summary.elapsed;
    context_.report(std::move(finished));
    return summary;
}

void Undo::undo(const JsonRecord& record) {
    const std::string kind = record.text("record");
    const std::string path = record.text("path");
    if (kind == "file_created") {
        remove_written(record);
    } else if (kind == "file_replaced") {
        give_back(record);
    } else if (kind == "moved_to_backup") {
        move_back(record.text("backup"), path);
    } else if (kind == "folder_created") {
        remove_folder(path);
    } else if (kind == "read_only_cleared") {
        set_read_only(path);
    } else if (kind == "command") {
        not_undone(record);
    } else if (kind == "file_removed") {
        restore_removed(record);
    } else if (kind == "folder_removed") {
        make_folder(path);
    } else if (kind == "moved") {
        move_back(path, record.text("from"));
    } else if (kind == "read_only_set") {
        if (exists(path))
            routines_.clear_read_only(path);
    } else if (kind == "backup_removed") {
        Event warning;
        warning.type = EventType::warning;
        warning.text = "the old backup " + path + " was removed for good and does not come back";
        context_.report(std::move(warning));
    }
}

bool Undo::exists(const std::string& path) {
    return system_.probe(path).kind != platform::PathKind::missing;
}

void Undo::refuse(const std::string& path, const std::string& why) {
    refused_.insert(path);
    Event refused = path_change(EventType::undo_refused, path);
    refused.error = why;
    context_.report(std::move(refused));
    context_.step_failed(path, why);
}

bool Undo::refused_below(const std::string& folder) const {
    std::string prefix = platform::with_trailing_separator(folder);
    for (const std::string& path : refused_) {
        if (path.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

bool Undo::as_written(const JsonRecord& record, std::string& why) {
    const std::string path = record.text("path");
    platform::PathInfo info = system_.probe(path);
    if (info.kind != platform::PathKind::file) {
        why = info.kind == platform::PathKind::missing ? "it is gone since the run"
                                                       : "it is no file any more";
        return false;
    }
    why = kChangedSinceTheRun;
    if (record.has("size") && static_cast<long long>(info.size) != record.integer("size"))
        return false;
    std::string now = file_sha256(system_, path);
    if (!record.text("sha256").empty())
        return now == record.text("sha256");
    // A run killed before the file was hashed: it must still equal its source.
    const std::string source = record.text("source");
    if (!source.empty() && exists(source) && !now.empty() && file_sha256(system_, source) == now)
        return true;
    why =
        "its content cannot be checked: the run ended before it was hashed, and its source "
        "differs or is gone";
    return false;
}

// The file must still hold what the run wrote.
void Undo::remove_written(const JsonRecord& record) {
    const std::string path = record.text("path");
    if (!exists(path)) {
        Event warning;
        warning.type = EventType::warning;
        warning.text = path + " is gone already";
        context_.report(std::move(warning));
        return;
    }
    std::string why;
    if (!as_written(record, why))
        return refuse(path, why);
    remove_kept(path);
}

void Undo::remove_kept(const std::string& path) {
    std::string kept = keep_store_ != nullptr ? keep_store_->name_for(path) : std::string();
    bool removed = false;
    if (!kept.empty()) {
        // A rename keeps the file whole where the store is on the same volume; elsewhere it is
        // copied there first.
        removed = engine_.RenamePath(path, kept);
        if (!removed && !engine_.ErrorIsInUse() && system_.copy_file(path, kept)) {
            removed = system_.remove_file(path);
            if (!removed) {
                engine_.RecordError(system_.last_error());
                system_.remove_file(kept);
            }
        }
    } else {
        removed = system_.remove_file(path);
        if (!removed)
            engine_.RecordError(system_.last_error());
    }
    if (removed) {
        Event event = path_change(EventType::file_removed, path);
        if (!kept.empty())
            event.kept = kept;
        context_.report(std::move(event));
        return;
    }
    // A file in use that cannot be removed is moved aside, as a copy over it would be.
    if (engine_.ErrorIsInUse() && routines_.make_backup_copy(path))
        return;
    Event failed = path_change(EventType::remove_failed, path);
    failed.error = engine_.ErrorText();
    context_.report(std::move(failed));
    context_.step_failed(path, engine_.ErrorText());
}

void Undo::give_back(const JsonRecord& record) {
    const std::string path = record.text("path");
    std::string why;
    if (!as_written(record, why))
        return refuse(path, why);
    const std::string kept = record.text("kept");
    if (!kept.empty())
        return restore(path, kept);
    // The old file waits in its backup: its own record moves it back once this file is gone.
    if (!record.text("backup").empty())
        return remove_kept(path);
    refuse(path, "no copy of its old content was kept");
}

void Undo::restore(const std::string& path, const std::string& from) {
    if (!exists(from))
        return refuse(path, "the copy of its old content is gone: " + from);
    context_.report(path_change(EventType::restore_started, path, from));
    if (!routines_.copy_file_to(from, path)) {
        if (!stop_.stop_requested())
            context_.step_failed(path, engine_.ErrorText());
        return;
    }
    // The old content is back where it belongs; its copy is needed no more.
    system_.remove_file(from);
}

void Undo::restore_removed(const JsonRecord& record) {
    const std::string path = record.text("path");
    if (exists(path)) {
        if (file_sha256(system_, path) == record.text("sha256"))
            return;  // back already
        return refuse(path, "it is there again, with other content");
    }
    restore(path, record.text("kept"));
}

void Undo::move_back(const std::string& from, const std::string& to) {
    if (exists(to)) {
        if (refused_.count(to) != 0) {
            Event warning;
            warning.type = EventType::warning;
            warning.text = "the old file stays in " + from + ", since " + to + " is left as it is";
            context_.report(std::move(warning));
            return;
        }
        return refuse(to, "it is there again: its old file stays in " + from);
    }
    if (!exists(from))
        return refuse(to, "its old file is gone from " + from);
    if (!engine_.RenamePath(from, to)) {
        Event failed = path_event(EventType::rename_failed, to, from);
        failed.error = engine_.ErrorText();
        context_.report(std::move(failed));
        context_.step_failed(to, engine_.ErrorText());
        return;
    }
    context_.report(path_change(EventType::file_moved, to, from));
}

void Undo::remove_folder(const std::string& path) {
    std::vector<platform::DirEntry> entries;
    if (!exists(path))
        return;
    if (!system_.list_folder(path, entries)) {
        context_.step_failed(path, system_.error_text(system_.last_error()));
        return;
    }
    if (!entries.empty()) {
        if (refused_below(path))
            return;  // it holds what was left as it is
        return refuse(path, "it holds files the run did not make");
    }
    if (!system_.remove_folder(path)) {
        context_.step_failed(path, system_.error_text(system_.last_error()));
        return;
    }
    context_.report(path_change(EventType::folder_removed, path));
}

void Undo::make_folder(const std::string& path) {
    if (exists(path))
        return;
    platform::create_path_folders(
        system_, platform::with_trailing_separator(path), [this](const std::string& folder) {
            context_.report(path_change(EventType::folder_created, folder));
        });
}

void Undo::set_read_only(const std::string& path) {
    if (refused_.count(path) != 0 || !exists(path))
        return;
    if (!system_.make_read_only(path)) {
        context_.step_failed(path, system_.error_text(system_.last_error()));
        return;
    }
    context_.report(path_change(EventType::read_only_set, path));
}

void Undo::not_undone(const JsonRecord& record) {
    if (!record.has("code"))
        return;  // it never started
    Event event;
    event.type = EventType::command_not_undone;
    event.shell = record.flag("shell");
    event.program = record.text("program");
    event.command = event.shell ? record.text("command") : record.text("command_line");
    event.working_folder = record.text("working_folder");
    event.code = static_cast<int>(record.integer("code"));
    context_.report(std::move(event));
}

}  // namespace exec

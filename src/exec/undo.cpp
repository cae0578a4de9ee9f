#include "exec/undo.h"

#include <algorithm>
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
    given_back_.clear();
    targets_.clear();
    placed_through_ = 0;
    for (const JsonRecord& record : manifest.records) {
        if (record.text("record") == "target")
            targets_.push_back(record.text("path"));
        if (record.text("record") == "placed")
            placed_through_ = std::max(placed_through_, record.integer("through"));
    }
    checks_reach_ = manifest.header().has("temp_prefix");
    keep_folders_ = {keep_folder_of(manifest.path), manifest.header().text("keep_folder")};
    // What the run (or an undo of it that was cut off) left staged goes first.
    remove_staged_leftovers(system_, manifest);
    if (Journal* journal = context_.journal()) {
        for (const std::string& target : targets_)
            journal->target(target);
    }
    // Files first, newest first; then the folders the run made, when they are empty.
    bool stopped = false;
    for (int pass = 0; pass < 2 && !stopped; ++pass) {
        for (auto record = manifest.records.rbegin(); record != manifest.records.rend(); ++record) {
            if ((record->text("record") == "folder_created") != (pass == 1))
                continue;
            if (context_.stop_requested()) {
                stopped = true;
                break;
            }
            std::uint64_t seq = static_cast<std::uint64_t>(record->integer("seq"));
            resuming_ = done.count(seq) != 0;
            if (!within_reach(*record))
                continue;
            if (on_record)
                on_record(seq);
            undo(*record);
        }
    }
    resuming_ = false;
    if (on_record)
        on_record(0);
    // The files given back are on the disk before the undo says it is done, as a run's are.
    std::string folder;
    if (context_.journal() != nullptr) {
        std::uint64_t failed_before = accounting_->summary.failed_step_count;
        context_.commit_staged();
        // The old contents are in place: their copies are needed no more.
        if (!context_.journal()->failed() &&
            accounting_->summary.failed_step_count == failed_before) {
            for (const std::string& kept : given_back_)
                system_.remove_file(kept);
        }
    } else if (!system_.sync_written_files(&folder)) {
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
    // A path whose old content is staged has it in place before anything else is done to it
    // (its read-only flag set again).
    Journal* journal = context_.journal();
    if (journal != nullptr && !path.empty() && journal->is_staged(path))
        context_.commit_staged();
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

bool Undo::below_target(const std::string& path) const {
    std::string key = key_of_path(path);
    // No way up and out through "..".
    if (key.find("/../") != std::string::npos ||
        (key.size() >= 3 && key.compare(key.size() - 3, 3, "/..") == 0))
        return false;
    for (const std::string& target : targets_) {
        std::string root = key_of_path(target);
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        if (key == root || (key.size() > root.size() && key.compare(0, root.size(), root) == 0 &&
                            (key[root.size()] == '/' || root == "/")))
            return true;
    }
    return false;
}

bool Undo::within_reach(const JsonRecord& record) {
    if (!checks_reach_)
        return true;
    const std::string kind = record.text("record");
    const std::string path = record.text("path");
    std::string outside;
    auto in_keep = [this](const std::string& kept) {
        std::string key = key_of_path(kept);
        for (const std::string& folder : keep_folders_) {
            std::string root = key_of_path(folder) + "/";
            if (!folder.empty() && key.compare(0, root.size(), root) == 0 &&
                key.find("/../") == std::string::npos)
                return true;
        }
        return false;
    };
    if (kind == "folder_created") {
        // Also the folders made on the way to a target; only an empty one is ever removed.
        bool above = false;
        std::string key = key_of_path(path) + "/";
        for (const std::string& target : targets_)
            above = above || key_of_path(target + "/").compare(0, key.size(), key) == 0;
        if (!above && !below_target(path))
            outside = path;
    } else if (kind == "run" || kind == "end" || kind == "target" || kind == "placed" ||
               kind == "hash" || kind == "command" || kind == "backup_removed") {
        return true;
    } else {
        for (const char* key : {"path", "backup", "from"}) {
            const std::string value = record.text(key);
            if (!value.empty() && !below_target(value))
                outside = value;
        }
        const std::string kept = record.text("kept");
        if (!kept.empty() && !in_keep(kept))
            outside = kept;
    }
    if (outside.empty())
        return true;
    refuse(path.empty() ? outside : path, "record " + std::to_string(record.integer("seq")) +
                                              " names " + outside +
                                              ", which lies outside the folders its run wrote to");
    return false;
}

bool Undo::exists_as_written(const JsonRecord& record) {
    std::string text;
    const std::string path = record.text("path");
    return record.has("link") ? system_.read_link(path, text) || exists(path) : exists(path);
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
    if (record.has("link")) {
        // A link the run made: still the link it made, with its text.
        std::string now;
        if (!system_.read_link(path, now)) {
            why = exists(path) ? "it is no link any more" : "it is gone since the run";
            return false;
        }
        why = kChangedSinceTheRun;
        return now == record.text("link");
    }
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
    // A copy that never got its name (the run was cut off before), or one an undo that was cut
    // off took away already, leaves nothing to do.
    if (!exists_as_written(record) && (resuming_ || !record.text("temp").empty()))
        return;
    if (!exists_as_written(record)) {
        Event warning;
        warning.type = EventType::warning;
        warning.text = path + " is gone already";
        context_.report(std::move(warning));
        return;
    }
    std::string why;
    if (!as_written(record, why)) {
        // Staged and never put in place: another file took the name since, and stays.
        if (!record.text("temp").empty() && record.integer("seq") > placed_through_)
            return;
        return refuse(path, why);
    }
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
    const std::string kept = record.text("kept");
    const bool staged = !record.text("temp").empty();
    // Cut off before the copy got its name: the old file is still there, under both names.
    if (staged && !kept.empty() && exists(kept) && system_.same_entry(path, kept))
        return;
    if (staged && !record.text("backup").empty() && !exists(path))
        return;  // its old file waits in the backup, which its own record moves back
    std::string why;
    // A staged copy that no "placed" record covers may never have got its name: one that is
    // not there leaves nothing to undo.
    const bool maybe_placed = !staged || record.integer("seq") <= placed_through_;
    if (!as_written(record, why)) {
        if (!maybe_placed && kept.empty())
            return;
        // What an undo that was cut off gave back already, or a copy that never got its name.
        if ((resuming_ || staged) && !kept.empty() &&
            (!exists(kept) ? resuming_ : file_sha256(system_, path) == file_sha256(system_, kept)))
            return;
        if (resuming_ && !record.text("backup").empty() && !exists(path))
            return;
        return refuse(path, why);
    }
    // The link goes first, or the old file would be written through it.
    if (record.has("link") && !system_.remove_file(path))
        return refuse(path, system_.error_text(system_.last_error()));
    // What it replaced was a link too: that link comes back, with its own text.
    std::string old_link;
    if (record.has("link") && !kept.empty() && system_.read_link(kept, old_link)) {
        if (!system_.create_link(old_link, path))
            return refuse(path, system_.error_text(system_.last_error()));
        context_.report(path_change(EventType::restore_started, path, kept));
        system_.remove_file(kept);
        return;
    }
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
    // The old content is back where it belongs; its copy is needed no more once that is on
    // the disk (a copy staged is in place at the end of the undo).
    if (context_.journal() != nullptr) {
        given_back_.push_back(from);
    } else {
        system_.remove_file(from);
    }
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
    if (resuming_ && exists(to) && !exists(from))
        return;  // moved back already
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

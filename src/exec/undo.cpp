#include "exec/undo.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "exec/manifest.h"
#include "platform/path.h"

namespace exec {

namespace {

Event path_change(EventType type, const std::string& path, const std::string& from = {}) {
    return path_event(type, path, from);
}

// Removes the files, on several threads where the platform allows (freeing a file's blocks may
// wait for the disk).
void remove_files(platform::Platform& system, const std::vector<std::string>& paths) {
    constexpr std::size_t kThreads = 8;
    constexpr std::size_t kEach = 64;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t from = next.fetch_add(kEach); from < paths.size();
             from = next.fetch_add(kEach)) {
            for (std::size_t i = from; i < std::min(paths.size(), from + kEach); ++i)
                system.remove_file(paths[i]);
        }
    };
    std::size_t threads = system.allows_parallel_copies()
                              ? std::min(kThreads, (paths.size() + kEach - 1) / kEach)
                              : 1;
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the calling thread does the rest
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
}

}  // namespace

Undo::Undo(platform::Platform& system, CFileOpEngine& engine, const platform::StopToken& stop,
           EventSink& sink)
    : system_(system),
      engine_(engine),
      stop_(stop),
      frame_(system, engine, stop, sink),
      context_(frame_.context()),
      routines_(context_),
      copy_jobs_(default_copy_jobs()) {}

Undo::~Undo() {
    finish_removal();
}

RunSummary Undo::run(const ManifestRecords& manifest, const std::set<std::uint64_t>& done) {
    refused_.clear();
    frame_.begin();
    context_.set_task(nullptr, std::make_shared<TaskLabel>(TaskLabel{"undo", ""}));
    given_back_.clear();
    targets_.clear();
    known_folder_.clear();
    placed_through_ = 0;
    manifest.for_each(
        [this](const JsonRecord& record) {
            const std::string kind = record.text("record");
            if (kind == "target")
                targets_.push_back(record.text("path"));
            if (kind == "placed")
                placed_through_ = std::max(placed_through_, record.integer("through"));
            return true;
        },
        false);
    checks_reach_ = manifest.header().has("temp_prefix");
    keep_folders_ = {keep_folder_of(manifest.file()), manifest.header().text("keep_folder")};
    // Below its targets the undo writes through real folders only, as the run did: a folder
    // swapped for a link since cannot lead a write of the undo out of the tree.
    std::vector<std::unique_ptr<platform::TreeFence>> fences;
    for (const std::string& target : targets_)
        fences.push_back(std::make_unique<platform::TreeFence>(system_, target));
    // What the run (or an undo of it that was cut off) left staged goes first.
    remove_staged_leftovers(system_, manifest);
    if (Journal* journal = context_.journal()) {
        for (const std::string& target : targets_)
            journal->target(target);
    }
    // Files first, newest first; then the folders the run made, when they are empty.
    bool stopped = false;
    handed_ = 0;
    started_ = 0;
    {
        FileCopier copier(context_, system_.allows_parallel_copies() ? copy_jobs_ : 1);
        for (int pass = 0; pass < 2 && !stopped; ++pass) {
            manifest.for_each(
                [&](const JsonRecord& record) {
                    if ((record.text("record") == "folder_created") != (pass == 1))
                        return true;
                    if (context_.stop_requested()) {
                        stopped = true;
                        return false;
                    }
                    auto seq = static_cast<std::uint64_t>(record.integer("seq"));
                    dispatch(copier, record, done.count(seq) != 0);
                    return true;
                },
                true);
            copier.finish();
        }
    }
    // A file whose turn came when the undo was asked to stop was not undone.
    if (started_.load() != handed_)
        stopped = true;
    if (on_record)
        on_record(0);
    // The files given back are on the disk before the undo says it is done, as a run's are.
    std::string folder;
    if (context_.journal() != nullptr) {
        commit();
    } else if (!system_.sync_written_files(&folder)) {
        std::string error = system_.error_text(system_.last_error());
        Event warning;
        warning.type = EventType::warning;
        warning.text = "the files copied to " + folder + " may not be on the disk: " + error;
        context_.report(std::move(warning));
        context_.step_failed(folder, error);
    }
    finish_removal();
    context_.set_task(nullptr, nullptr);
    if (stopped)
        frame_.tell_stopped();
    return frame_.finish(false);
}

namespace {

// The records whose undo changes nothing (those of what a run knew and learnt of contents too).
bool changes_nothing(const std::string& kind) {
    return kind == "run" || kind == "end" || kind == "target" || kind == "placed" ||
           kind == "hash" || kind == "stamp" || kind == "known" || kind == "unchanged";
}

bool of_a_file(const std::string& kind) {
    return kind == "file_created" || kind == "file_replaced" || kind == "file_removed";
}

}  // namespace

void Undo::dispatch(FileCopier& copier, const JsonRecord& record, bool resuming) {
    const std::string kind = record.text("record");
    const std::string path = record.text("path");
    const auto seq = static_cast<std::uint64_t>(record.integer("seq"));
    const std::string outside = outside_reach(record);
    if (!outside.empty()) {
        copier.finish();
        refuse(context_, path.empty() ? outside : path,
               "record " + std::to_string(record.integer("seq")) + " names " + outside +
                   ", which lies outside the folders its run wrote to");
        return;
    }
    if (changes_nothing(kind))
        return;
    Journal* journal = context_.journal();
    // A file on one of the threads: its paths are touched by no other record under way, and
    // its folder is there (the folders are made in order).
    const bool apart = of_a_file(kind) && !copier.holds(path) &&
                       !copier.holds(record.text("kept")) && !copier.holds(record.text("source")) &&
                       folder_is_there(path);
    if (!apart)
        copier.finish();
    if (journal != nullptr && !path.empty() &&
        (given_back_.size() >= kGivenBackBatch || journal->is_staged(path))) {
        // A path whose old content is staged has it in place before anything else is done to
        // it (its read-only flag set again); and the old copies given back do not pile up.
        copier.finish();
        if (on_record)
            on_record(journal->is_staged(path) ? seq : 0);
        commit();
    }
    if (!apart) {
        if (on_record)
            on_record(seq);
        undo(record, resuming);
        return;
    }
    FileJob job;
    job.kind = FileJob::Kind::step;
    job.destination = path;
    job.source = record.text("source");
    job.folder = CopyRoutines::folder_of(path);
    job.ahead = [this, seq] {
        if (on_record)
            on_record(seq);
    };
    job.step = [this, record, resuming](const RunContext& context, CopyRoutines& routines) {
        ++started_;
        return undo_file(context, routines, record, resuming, true);
    };
    ++handed_;
    copier.add(std::move(job));
}

void Undo::finish_removal() {
    if (remover_.joinable())
        remover_.join();
    removing_.clear();
}

void Undo::commit() {
    std::uint64_t failed_before = frame_.summary().failed_step_count;
    context_.commit_staged();
    // The old contents are in place: their copies are needed no more.
    if (!context_.journal()->failed() && frame_.summary().failed_step_count == failed_before &&
        !given_back_.empty()) {
        // While the undo goes on; one batch at a time.
        finish_removal();
        removing_.swap(given_back_);
        try {
            remover_ = std::thread([this] { remove_files(system_, removing_); });
        } catch (const std::system_error&) {
            remove_files(system_, removing_);
        }
    }
    given_back_.clear();
}

bool Undo::folder_is_there(const std::string& path) {
    std::string folder = CopyRoutines::folder_of(path);
    if (folder == known_folder_)
        return true;
    if (system_.probe(folder).kind != platform::PathKind::folder)
        return false;
    known_folder_ = folder;
    return true;
}

Undo::Rest Undo::undo_file(const RunContext& context, CopyRoutines& routines,
                           const JsonRecord& record, bool resuming, bool in_folder) {
    const std::string kind = record.text("record");
    if (kind == "file_created")
        return remove_written(context, record, resuming);
    if (kind == "file_replaced")
        return give_back(context, routines, record, resuming, in_folder);
    if (kind == "file_removed")
        return restore_removed(context, routines, record, in_folder);
    return Rest();
}

void Undo::undo(const JsonRecord& record, bool resuming) {
    const std::string kind = record.text("record");
    const std::string path = record.text("path");
    Rest rest;
    if (of_a_file(kind)) {
        rest = undo_file(context_, routines_, record, resuming, false);
    } else if (kind == "moved_to_backup") {
        move_back(record.text("backup"), path, resuming);
    } else if (kind == "folder_created") {
        remove_folder(path);
    } else if (kind == "read_only_cleared") {
        set_read_only(path);
    } else if (kind == "command") {
        not_undone(record);
    } else if (kind == "folder_removed") {
        make_folder(path);
    } else if (kind == "moved") {
        move_back(path, record.text("from"), resuming);
    } else if (kind == "attributes_set") {
        give_back_attributes(record);
    } else if (kind == "read_only_set") {
        if (exists(path))
            routines_.clear_read_only(path);
    } else if (kind == "backup_removed") {
        Event warning;
        warning.type = EventType::warning;
        warning.text = "the old backup " + path + " was removed for good and does not come back";
        context_.report(std::move(warning));
    }
    if (rest)
        rest(context_, routines_);
}

bool Undo::below_target(const std::string& path) const {
    std::string key = platform::path_key(path);
    // No way up and out through "..".
    if (key.find("/../") != std::string::npos ||
        (key.size() >= 3 && key.compare(key.size() - 3, 3, "/..") == 0))
        return false;
    for (const std::string& target : targets_) {
        std::string root = platform::path_key(target);
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        if (key == root || (key.size() > root.size() && key.compare(0, root.size(), root) == 0 &&
                            (key[root.size()] == '/' || root == "/")))
            return true;
    }
    return false;
}

std::string Undo::outside_reach(const JsonRecord& record) const {
    if (!checks_reach_)
        return std::string();
    const std::string kind = record.text("record");
    const std::string path = record.text("path");
    std::string outside;
    auto in_keep = [this](const std::string& kept) {
        std::string key = platform::path_key(kept);
        for (const std::string& folder : keep_folders_) {
            std::string root = platform::path_key(folder) + "/";
            if (!folder.empty() && key.compare(0, root.size(), root) == 0 &&
                key.find("/../") == std::string::npos)
                return true;
        }
        return false;
    };
    if (kind == "folder_created") {
        // Also the folders made on the way to a target; only an empty one is ever removed.
        bool above = false;
        std::string key = platform::path_key(path) + "/";
        for (const std::string& target : targets_)
            above = above || platform::path_key(target + "/").compare(0, key.size(), key) == 0;
        if (!above && !below_target(path))
            outside = path;
    } else if (changes_nothing(kind) || kind == "command" || kind == "backup_removed") {
        return std::string();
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
    return outside;
}

// The bytes were never changed: the old attributes and time come back, unless the file has
// been changed since.
void Undo::give_back_attributes(const JsonRecord& record) {
    const std::string path = record.text("path");
    platform::FileStamp now;
    if (!system_.stamp_file(path, now))
        return refuse(context_, path,
                      exists(path) ? "it is no file any more" : "it is gone since the run");
    if (now.attributes != static_cast<std::uint32_t>(record.integer("new_mode")) ||
        now.modified != record.integer("new_modified"))
        return refuse(context_, path, "its mode or time changed since the run");
    platform::FileStamp old = now;
    old.attributes = static_cast<std::uint32_t>(record.integer("mode"));
    old.modified = record.integer("modified");
    if (!system_.set_attributes(path, old))
        return refuse(context_, path, system_.error_text(system_.last_error()));
    Event given = path_change(EventType::file_skipped, path);
    given.attributes = std::make_shared<const AttributeChange>(
        AttributeChange{now.attributes, now.modified, old.attributes, old.modified});
    context_.report(std::move(given));
}

bool Undo::exists_as_written(const JsonRecord& record) {
    std::string text;
    const std::string path = record.text("path");
    return record.has("link") ? system_.read_link(path, text) || exists(path) : exists(path);
}

bool Undo::exists(const std::string& path) {
    return system_.probe(path).kind != platform::PathKind::missing;
}

void Undo::refuse(const RunContext& context, const std::string& path, const std::string& why) {
    {
        std::lock_guard<std::mutex> lock(refused_mutex_);
        refused_.insert(path);
    }
    Event refused = path_change(EventType::undo_refused, path);
    refused.error = why;
    context.report(std::move(refused));
    context.step_failed(path, why);
}

bool Undo::refused(const std::string& path) {
    std::lock_guard<std::mutex> lock(refused_mutex_);
    return refused_.count(path) != 0;
}

bool Undo::refused_below(const std::string& folder) {
    std::string prefix = platform::with_trailing_separator(folder);
    std::lock_guard<std::mutex> lock(refused_mutex_);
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
    if (records_content(record))
        return holds_recorded_content(system_, path, record);
    // A run of version 1 killed before the file was hashed: it must still equal its source.
    const std::string source = record.text("source");
    std::string now = file_content_hash(system_, path);
    if (!source.empty() && exists(source) && !now.empty() &&
        file_content_hash(system_, source) == now)
        return true;
    why =
        "its content cannot be checked: the run ended before it was hashed, and its source "
        "differs or is gone";
    return false;
}

// The file must still hold what the run wrote.
Undo::Rest Undo::remove_written(const RunContext& context, const JsonRecord& record,
                                bool resuming) {
    const std::string path = record.text("path");
    // A copy that never got its name (the run was cut off before), or one an undo that was cut
    // off took away already, leaves nothing to do.
    if (!exists_as_written(record) && (resuming || !record.text("temp").empty()))
        return Rest();
    if (!exists_as_written(record)) {
        Event warning;
        warning.type = EventType::warning;
        warning.text = path + " is gone already";
        context.report(std::move(warning));
        return Rest();
    }
    std::string why;
    if (!as_written(record, why)) {
        // Staged and never put in place: another file took the name since, and stays.
        if (!record.text("temp").empty() && record.integer("seq") > placed_through_)
            return Rest();
        refuse(context, path, why);
        return Rest();
    }
    return remove_kept(context, path);
}

Undo::Rest Undo::remove_kept(const RunContext& context, const std::string& path) {
    CFileOpEngine& engine = context.engine();
    std::string kept = keep_store_ != nullptr ? keep_store_->name_for(path) : std::string();
    bool removed = false;
    if (!kept.empty()) {
        // A rename keeps the file whole where the store is on the same volume; elsewhere it is
        // copied there first.
        removed = engine.RenamePath(path, kept);
        if (!removed && !engine.ErrorIsInUse() && system_.copy_file(path, kept)) {
            removed = system_.remove_file(path);
            if (!removed) {
                engine.RecordError(system_.last_error());
                system_.remove_file(kept);
            }
        }
    } else {
        removed = system_.remove_file(path);
        if (!removed)
            engine.RecordError(system_.last_error());
    }
    if (removed) {
        Event event = path_change(EventType::file_removed, path);
        if (!kept.empty())
            event.kept = kept;
        context.report(std::move(event));
        return Rest();
    }
    // A file in use that cannot be removed is moved aside, as a copy over it would be: here, in
    // the order of the records.
    auto failed = [path](const RunContext& here) {
        Event event = path_change(EventType::remove_failed, path);
        event.error = here.engine().ErrorText();
        here.report(std::move(event));
        here.step_failed(path, here.engine().ErrorText());
    };
    if (!engine.ErrorIsInUse()) {
        failed(context);
        return Rest();
    }
    return [path, failed, text = engine.ErrorText(), code = engine.ErrorCode()](
               const RunContext& here, CopyRoutines& routines) {
        here.engine().TakeError(text, code);
        if (!routines.make_backup_copy(path))
            failed(here);
    };
}

Undo::Rest Undo::give_back(const RunContext& context, CopyRoutines& routines,
                           const JsonRecord& record, bool resuming, bool in_folder) {
    const std::string path = record.text("path");
    const std::string kept = record.text("kept");
    const bool staged = !record.text("temp").empty();
    // Cut off before the copy got its name: the old file is still there, under both names.
    if (staged && !kept.empty() && exists(kept) && system_.same_entry(path, kept))
        return Rest();
    if (staged && !record.text("backup").empty() && !exists(path))
        return Rest();  // its old file waits in the backup, which its own record moves back
    std::string why;
    // A staged copy that no "placed" record covers may never have got its name: one that is
    // not there leaves nothing to undo.
    const bool maybe_placed = !staged || record.integer("seq") <= placed_through_;
    if (!as_written(record, why)) {
        if (!maybe_placed && kept.empty())
            return Rest();
        // What an undo that was cut off gave back already, or a copy that never got its name.
        if ((resuming || staged) && !kept.empty() &&
            (!exists(kept) ? resuming
                           : file_content_hash(system_, path) == file_content_hash(system_, kept)))
            return Rest();
        if (resuming && !record.text("backup").empty() && !exists(path))
            return Rest();
        refuse(context, path, why);
        return Rest();
    }
    // The link goes first, or the old file would be written through it.
    if (record.has("link") && !system_.remove_file(path)) {
        refuse(context, path, system_.error_text(system_.last_error()));
        return Rest();
    }
    // What it replaced was a link too: that link comes back, with its own text.
    std::string old_link;
    if (record.has("link") && !kept.empty() && system_.read_link(kept, old_link)) {
        if (!system_.create_link(old_link, path)) {
            refuse(context, path, system_.error_text(system_.last_error()));
            return Rest();
        }
        context.report(path_change(EventType::restore_started, path, kept));
        system_.remove_file(kept);
        return Rest();
    }
    if (!kept.empty())
        return restore(context, routines, path, kept, in_folder);
    // The old file waits in its backup: its own record moves it back once this file is gone.
    if (!record.text("backup").empty())
        return remove_kept(context, path);
    refuse(context, path, "no copy of its old content was kept");
    return Rest();
}

Undo::Rest Undo::restore(const RunContext& context, CopyRoutines& routines, const std::string& path,
                         const std::string& from, bool in_folder) {
    if (!exists(from)) {
        refuse(context, path, "the copy of its old content is gone: " + from);
        return Rest();
    }
    context.report(path_change(EventType::restore_started, path, from));
    // The copy of one file to its name, as CopyRoutines::copy_file_to makes it; a destination
    // in use is dealt with in order.
    FileCopyState state;
    state.named = true;
    // The old file itself goes back where the system can: no byte is written, and taking its
    // kept name away frees none.
    state.give_source = true;
    const std::string folder = CopyRoutines::folder_of(path);
    // Its folder is there when a thread was handed the file (or the try looks itself).
    FolderCheck checked;
    if (in_folder) {
        checked.done = true;
        checked.kind = platform::PathKind::folder;
    }
    CopyTry first = routines.copy_first_try(from, folder, path, checked, state);
    // The old content is back where it belongs; its copy is needed no more once that is on
    // the disk (a copy staged is in place at a commit of the undo).
    auto copied = [this, path, from](const RunContext& here, bool done) {
        if (!done) {
            if (!stop_.stop_requested())
                here.step_failed(path, here.engine().ErrorText());
            return;
        }
        if (here.journal() != nullptr) {
            given_back_.push_back(from);
        } else {
            system_.remove_file(from);
        }
    };
    if (first == CopyTry::in_use) {
        return [copied, state, from, folder, path, text = context.engine().ErrorText(),
                code = context.engine().ErrorCode()](const RunContext& here,
                                                     CopyRoutines& rest) mutable {
            here.engine().TakeError(text, code);
            copied(here, rest.copy_after_in_use(from, folder, path, state));
        };
    }
    if (first != CopyTry::done || context.journal() == nullptr) {
        copied(context, first == CopyTry::done);
        return Rest();
    }
    // Counted here, once the copy's record is in the journal.
    return [copied](const RunContext& here, CopyRoutines&) { copied(here, true); };
}

Undo::Rest Undo::restore_removed(const RunContext& context, CopyRoutines& routines,
                                 const JsonRecord& record, bool in_folder) {
    const std::string path = record.text("path");
    if (exists(path)) {
        if (holds_recorded_content(system_, path, record))
            return Rest();  // back already
        refuse(context, path, "it is there again, with other content");
        return Rest();
    }
    return restore(context, routines, path, record.text("kept"), in_folder);
}

void Undo::move_back(const std::string& from, const std::string& to, bool resuming) {
    if (resuming && exists(to) && !exists(from))
        return;  // moved back already
    if (exists(to)) {
        if (refused(to)) {
            Event warning;
            warning.type = EventType::warning;
            warning.text = "the old file stays in " + from + ", since " + to + " is left as it is";
            context_.report(std::move(warning));
            return;
        }
        return refuse(context_, to, "it is there again: its old file stays in " + from);
    }
    if (!exists(from))
        return refuse(context_, to, "its old file is gone from " + from);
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
        return refuse(context_, path, "it holds files the run did not make");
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
    if (refused(path) || !exists(path))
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

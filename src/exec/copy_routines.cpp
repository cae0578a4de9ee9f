#include "exec/copy_routines.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "exec/file_copier.h"
#include "platform/path.h"

namespace exec {

bool CopyRoutines::copy_file_with_backup(const std::string& source, const std::string& folder,
                                         const std::string& dst_file_name) {
    return put_in_place(source, folder, dst_file_name, false);
}

bool CopyRoutines::copy_file_to(const std::string& source, const std::string& dst_file_name) {
    return put_in_place(source, folder_of(dst_file_name), dst_file_name, true);
}

std::string CopyRoutines::folder_of(const std::string& dst_file_name) {
    platform::PathParts parts = platform::split_path(dst_file_name);
    std::string folder = parts.drive + parts.dir;
    // "a/b/" is the folder "a/b"; a root keeps its separator.
    if (folder.size() > parts.drive.size() + 1 && platform::is_separator(folder.back()))
        folder.pop_back();
    if (folder.empty())
        folder = ".";
    return folder;
}

// `named`: the copy gets the name dst_file_name; otherwise it goes into `folder` under its own.
bool CopyRoutines::put_in_place(const std::string& source, const std::string& folder,
                                const std::string& dst_file_name, bool named) {
    FileCopyState state;
    state.named = named;
    CopyTry first = copy_first_try(source, folder, dst_file_name, FolderCheck(), state);
    if (first != CopyTry::in_use)
        return first == CopyTry::done;
    return copy_after_in_use(source, folder, dst_file_name, state);
}

CopyTry CopyRoutines::copy_first_try(const std::string& source, const std::string& folder,
                                     const std::string& dst_file_name, const FolderCheck& checked,
                                     FileCopyState& state) {
    CFileOpEngine& engine = context_.engine();
    // A destination equal to its source is left as it is: no copy, no backup, not even its
    // read-only flag cleared.
    std::uint64_t bytes = 0;
    platform::FileStamp from;
    platform::FileStamp to;
    using Sameness = CFileOpEngine::Sameness;
    Sameness same = Sameness::differs;
    ContentNote note;
    if (state.as_link) {
        same = engine.IsUnchangedLink(source, dst_file_name, &bytes) ? Sameness::same
                                                                     : Sameness::differs;
    } else {
        same = engine.Compare(source, dst_file_name, &bytes, &from, &to, &note);
    }
    // The same bytes with other attributes or another time: the destination gets the source's,
    // as a copy would give them, and its own are recorded for an undo. Where they cannot be
    // set, the file is copied.
    if (same == Sameness::attributes_only && !context_.system().set_attributes(dst_file_name, from))
        same = Sameness::differs;
    if (same == Sameness::attributes_only && !note.hash.empty()) {
        // Its change time moved: the content it still holds is known by its new stamp.
        platform::FileStamp now;
        note.learnt = context_.system().stamp_file(dst_file_name, now) && now.size == to.size;
        note.stamp = note.learnt ? stamp_text(now) : std::string();
        note.learnt = note.learnt && !note.stamp.empty();
    }
    if (same != Sameness::differs) {
        Event skipped = path_event(EventType::file_skipped, dst_file_name, source);
        skipped.folder = folder;
        skipped.bytes = bytes;
        skipped.by_content = true;
        RunContext::note_content(note, skipped);
        if (same == Sameness::attributes_only) {
            state.attributes = std::make_shared<const AttributeChange>(
                AttributeChange{to.attributes, to.modified, from.attributes, from.modified});
            skipped.attributes = state.attributes;
        }
        context_.report(std::move(skipped));
        report_finished(source, dst_file_name, CopyResult::unchanged, state);
        return CopyTry::done;
    }
    return try_copy(source, folder, dst_file_name, checked, 0, state);
}

bool CopyRoutines::copy_after_in_use(const std::string& source, const std::string& folder,
                                     const std::string& dst_file_name, FileCopyState& state) {
    // Only a destination in use is worth moving aside; and a source that stays locked would
    // make every retry fail the same way, so the backups are few.
    int backups = 0;
    for (int retry = 1;; ++retry) {
        if (context_.stop_requested())
            return false;
        if (backups == kMaxCopyRetries) {
            report_failure(source, dst_file_name, state);
            return false;
        }
        switch (settle_in_use(dst_file_name, state)) {
            case InUseStep::stop:
                return false;
            case InUseStep::fail:
                report_failure(source, dst_file_name, state);
                return false;
            case InUseStep::try_again:
                break;
            case InUseStep::backup:
                if (!make_backup_copy(dst_file_name, &state.backup)) {
                    report_failure(source, dst_file_name, state);
                    return false;
                }
                ++backups;
                break;
        }
        CopyTry result = try_copy(source, folder, dst_file_name, FolderCheck(), retry, state);
        // The old file is in backup: its replacement takes the name at once, not with the
        // task's other copies.
        if (result == CopyTry::done)
            context_.commit_staged();
        if (result != CopyTry::in_use)
            return result == CopyTry::done;
    }
}

CopyRoutines::InUseStep CopyRoutines::settle_in_use(const std::string& dst_file_name,
                                                    FileCopyState& state) {
    state.holders = name_holders(dst_file_name);
    const InUsePolicy& policy = context_.in_use_policy();
    switch (policy.mode) {
        case InUseMode::backup:
            break;
        case InUseMode::fail:
            return InUseStep::fail;
        case InUseMode::wait:
            // One wait for each file: a file that is taken again at once goes to backup.
            if (state.waited)
                break;
            state.waited = true;
            if (wait_until_free(dst_file_name, policy.wait_seconds)) {
                holder_lookup_.reset();  // the processes have changed
                return InUseStep::try_again;
            }
            return context_.stop_requested() ? InUseStep::stop : InUseStep::backup;
        case InUseMode::ask: {
            if (!policy.ask)
                break;
            InUseAnswer answer = policy.ask(dst_file_name, *state.holders);
            Event answered = path_event(EventType::in_use_answered, dst_file_name);
            answered.text = in_use_answer_name(answer);
            context_.report(std::move(answered));
            if (answer == InUseAnswer::retry) {
                // The operator closed programs: the next look is a new one.
                holder_lookup_.reset();
                return InUseStep::try_again;
            }
            if (answer == InUseAnswer::stop)
                return context_.stop_requested() ? InUseStep::stop : InUseStep::fail;
            break;
        }
    }
    return InUseStep::backup;
}

std::shared_ptr<const HolderReport> CopyRoutines::name_holders(const std::string& dst_file_name) {
    platform::Platform& system = context_.system();
    auto report = std::make_shared<HolderReport>();
    bool fresh = false;
    if (!holder_lookup_) {
        holder_lookup_ = system.look_for_holders();
        fresh = true;
    }
    if (holder_lookup_) {
        report->holders = holder_lookup_->holders_of(dst_file_name);
        // A look taken for an earlier file may have missed a program started since.
        if (report->holders.empty() && !fresh) {
            holder_lookup_ = system.look_for_holders();
            if (holder_lookup_)
                report->holders = holder_lookup_->holders_of(dst_file_name);
        }
        report->others_unreadable = holder_lookup_ && holder_lookup_->others_unreadable();
    }
    Event found = path_event(EventType::holders_found, dst_file_name);
    found.holders = report;
    context_.report(std::move(found));
    return report;
}

bool CopyRoutines::wait_until_free(const std::string& dst_file_name, int seconds) {
    using Clock = std::chrono::steady_clock;
    platform::Platform& system = context_.system();
    Event waiting = path_event(EventType::in_use_waiting, dst_file_name);
    waiting.code = seconds;
    context_.report(std::move(waiting));
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (context_.stop_requested())
            return false;
        // Free, or refused for another reason that the copy itself will tell.
        bool free = system.probe_write(dst_file_name) ||
                    system.condition(system.last_error()) != platform::Condition::in_use;
        Clock::time_point now = Clock::now();
        if (free || now >= deadline) {
            Event over = path_event(EventType::in_use_wait_over, dst_file_name);
            over.in_use = !free;
            over.code = seconds;
            context_.report(std::move(over));
            return free;
        }
        auto pause = std::min<Clock::duration>(std::chrono::milliseconds(100), deadline - now);
        std::this_thread::sleep_for(pause);
    }
}

FolderCheck CopyRoutines::check_folder(const std::string& folder,
                                       const std::string& dst_file_name) {
    FolderCheck checked;
    checked.done = true;
    checked.kind = context_.system().probe(folder).kind;
    if (checked.kind != platform::PathKind::folder)
        checked.made = create_path_folders(dst_file_name);
    return checked;
}

CopyTry CopyRoutines::try_copy(const std::string& source, const std::string& folder,
                               const std::string& dst_file_name, const FolderCheck& checked,
                               int retry, FileCopyState& state) {
    CFileOpEngine& engine = context_.engine();
    // One look at the folder spares making each folder on the way when it is there.
    platform::PathKind folder_kind =
        checked.done ? checked.kind : check_folder(folder, dst_file_name).kind;
    platform::PathInfo found;
    // A file of a tree going into a folder made for it a moment ago goes to a free name: it is
    // not looked at (a copy of the run's own that took the name fails when it is put in place).
    bool writable = (checked.made && retry == 0 && state.listed_file && !state.as_link) ||
                    clear_read_only(dst_file_name, &found);
    if (retry == 0 && !state.before_known)
        state.before = found;
    if (!writable) {
        report_finished(source, dst_file_name, CopyResult::failed, state);
        return CopyTry::failed;
    }
    Event started = path_event(EventType::copy_started, dst_file_name, source);
    started.folder = folder;
    context_.report(std::move(started));
    // The engine copies a file onto a file; here the destination is meant to be a folder,
    // and a file of that name must not be overwritten by a copy meant to go inside it.
    bool copied = false;
    if (folder_kind == platform::PathKind::file) {
        engine.RecordError(folder + " is not a folder");
    } else if (state.named) {
        copied = state.give_source ? engine.GiveFileAs(source, dst_file_name)
                                   : engine.CopyFileAs(source, dst_file_name);
    } else if (state.as_link) {
        copied = engine.CopyListedLink(source, folder, dst_file_name);
    } else if (state.listed_file) {
        // The look above found the name free: the copy does not look again.
        copied = engine.CopyListedFile(source, folder, dst_file_name,
                                       found.kind == platform::PathKind::missing && !found.link);
    } else {
        copied = engine.CopyPath(source, folder);
    }
    if (copied) {
        context_.report(path_event(EventType::copy_done, dst_file_name, source));
        CopyResult result = CopyResult::new_file;
        if (!state.named && engine.LastCopyWasFolder()) {
            result = CopyResult::folder;
        } else if (!state.backup.empty()) {
            result = CopyResult::in_use;
        } else if (state.before.kind != platform::PathKind::missing) {
            result = state.before.read_only ? CopyResult::replaced_read_only : CopyResult::replaced;
        }
        report_finished(source, dst_file_name, result, state);
        return CopyTry::done;
    }
    Event failed = path_event(EventType::copy_failed, dst_file_name, source);
    failed.error = engine.ErrorText();
    bool in_use = engine.ErrorIsInUse();
    failed.in_use = in_use;
    context_.report(std::move(failed));
    if (context_.stop_requested())
        return CopyTry::failed;
    if (!in_use) {
        report_failure(source, dst_file_name, state);
        return CopyTry::failed;
    }
    return CopyTry::in_use;
}

void CopyRoutines::report_failure(const std::string& source, const std::string& dst_file_name,
                                  const FileCopyState& state) const {
    platform::Platform& system = context_.system();
    CopyResult result = CopyResult::failed;
    if (system.probe(source).kind == platform::PathKind::missing) {
        result = CopyResult::missing_source;
    } else if (system.same_entry(source, dst_file_name)) {
        result = CopyResult::same_file;
    }
    report_finished(source, dst_file_name, result, state);
}

void CopyRoutines::report_finished(const std::string& source, const std::string& dst_file_name,
                                   CopyResult result, const FileCopyState& state) const {
    Event finished = path_event(EventType::copy_finished, dst_file_name, source);
    finished.result = result;
    finished.backup = state.backup;
    finished.holders = state.holders;
    if (state.as_link)
        context_.system().read_link(source, finished.link);
    finished.attributes = state.attributes;
    if (result >= CopyResult::same_file)
        finished.error = context_.engine().ErrorText();
    context_.report(std::move(finished));
}

bool CopyRoutines::make_backup_copy(const std::string& path, std::string* moved_to) {
    context_.report(path_event(EventType::backup_started, path));
    platform::PathParts parts = platform::split_path(path);
    std::string folder = parts.drive + parts.dir + "backup" + platform::kSeparator;
    for (int number = 0; number < kMaxBackupNames; ++number) {
        std::string new_file_name = platform::concat_strings(folder, parts.file_name, parts.ext,
                                                             "_old", std::to_string(number));
        if (path_exists(new_file_name))
            continue;
        create_path_folders(new_file_name);
        if (rename_with_warning(path, new_file_name)) {
            if (moved_to != nullptr)
                *moved_to = new_file_name;
            context_.backup_made(path, new_file_name);
            return true;
        }
        // The file to move is gone, or the backup folder could not be made: another number
        // cannot help.
        if (context_.engine().ErrorIsNotFound())
            return false;
    }
    return false;
}

bool CopyRoutines::rename_with_warning(const std::string& from, const std::string& to) {
    clear_read_only(to);
    CFileOpEngine& engine = context_.engine();
    if (engine.RenamePath(from, to)) {
        Event moved = path_event(EventType::moved_to_backup, to, from);
        moved.backup = to;
        context_.report(std::move(moved));
        return true;
    }
    Event failed = path_event(EventType::rename_failed, to, from);
    failed.error = engine.ErrorText();
    context_.report(std::move(failed));
    return false;
}

bool CopyRoutines::clear_read_only(const std::string& path, platform::PathInfo* found) {
    platform::Platform& system = context_.system();
    platform::PathInfo info = system.probe(path);
    if (found != nullptr)
        *found = info;
    // Only files and folders have their attributes changed; a device or a pipe is left alone
    // and refused by the copy itself.
    bool changeable =
        info.kind == platform::PathKind::file || info.kind == platform::PathKind::folder;
    if (!changeable || !info.read_only)
        return true;
    context_.report(path_event(EventType::read_only_found, path));
    if (!system.clear_read_only(path)) {
        // Recorded, so that the caller's ERROR block names this cause and no older one.
        context_.engine().RecordError(system.last_error());
        Event failed = path_event(EventType::read_only_failed, path);
        failed.error = context_.engine().ErrorText();
        context_.report(std::move(failed));
        return false;
    }
    context_.report(path_event(EventType::read_only_cleared, path));
    return true;
}

bool CopyRoutines::path_exists(const std::string& path) {
    return context_.system().probe(path).kind != platform::PathKind::missing;
}

bool CopyRoutines::create_path_folders(const std::string& path) {
    std::size_t deepest = 0;
    platform::create_path_folders(
        context_.system(), path, [this, &deepest](const std::string& folder) {
            context_.report(path_event(EventType::folder_created, folder));
            deepest = folder.size();
        });
    // The folders made are the path's own up to a separator, the deepest one last.
    return deepest != 0 && deepest < path.size() && platform::is_separator(path[deepest]) &&
           std::none_of(path.begin() + static_cast<std::ptrdiff_t>(deepest) + 1, path.end(),
                        [](char c) { return platform::is_separator(c); });
}

// The folders a folder copy must not walk: the target, and those of its parents that do not
// exist yet, since the copy makes them. They are compared as folders, not as texts, when the
// walk meets them, so "a/./b" and a folder reached through a link count too.
class CopyRoutines::WalkGuard {
public:
    WalkGuard(platform::Platform& system, const std::string& source, const std::string& target)
        : system_(system), source_(platform::with_trailing_separator(source)) {
        avoid_.push_back(target);
        std::string folder = target;
        while (system_.probe(folder).kind == platform::PathKind::missing) {
            std::size_t sep = folder.find_last_of("\\/");
            if (sep == std::string::npos || sep == 0)
                break;
            folder.erase(sep);
            if (system_.probe(folder).kind == platform::PathKind::missing)
                avoid_.push_back(folder);
        }
    }

    /// True when the link text `text` of an entry of the folder `folder` (of the source tree)
    /// names a place in the source tree: a relative text whose ".." never climb above it.
    bool leads_inside(const std::string& folder, const std::string& text) const {
        return platform::link_stays_below(source_, folder, text);
    }

    bool avoids(const std::string& folder) const {
        for (const std::string& avoided : avoid_) {
            if (system_.same_entry(folder, avoided))
                return true;
        }
        return false;
    }

private:
    platform::Platform& system_;
    std::string source_;
    std::vector<std::string> avoid_;
};

void CopyRoutines::copy_folder_tree(const std::string& source, const std::string& target,
                                    FileCopier& files) {
    WalkGuard guard(context_.system(), source, target);
    walk_folder(source, target, guard, false, files);
}

namespace {

// The name a copy of the file `path` gets in its folder: the listed name itself, unless it holds
// a backslash, which counts as a separator in every path.
std::string copy_name(const std::string& path, const std::string& listed) {
    if (listed.find('\\') == std::string::npos)
        return listed;
    platform::PathParts parts = platform::split_path(path);
    return parts.file_name + parts.ext;
}

}  // namespace

// A folder of the destination that is a link may lead anywhere: nothing goes through it, and the
// folder of the source it stands for is a failed step, named.
bool CopyRoutines::target_is_link(const std::string& target, const std::string& source,
                                  FileCopier& files) {
    std::string text;
    if (!context_.system().read_link(target, text))
        return false;
    std::string why = target +
                      " is a link where the source has a folder: nothing is copied "
                      "through it";
    Event warning;
    warning.type = EventType::warning;
    warning.source = source;
    warning.text = why;
    files.report(std::move(warning));
    Event failed;
    failed.type = EventType::step_failed;
    failed.source = target;
    failed.error = why;
    files.report(std::move(failed));
    return true;
}

// A link of the source that leads to a place in the source tree is copied as a link with its
// own text, as cp -a does, so that a tree of links (an npm tree's .bin, libfoo.so ->
// libfoo.so.1) works in its new place. One that leads out of the tree is never followed into a
// folder: that is a failed step, named; a link to a file out there is copied as that file, as
// ever. True when the entry was dealt with.
bool CopyRoutines::copies_link(const std::string& path, const std::string& name,
                               const std::string& folder, const std::string& target,
                               const WalkGuard& guard, bool below_backup, FileCopier& files) {
    platform::Platform& system = context_.system();
    std::string text;
    if (!system.read_link(path, text))
        return false;
    if (guard.leads_inside(folder, text)) {
        FileJob job;
        job.kind = FileJob::Kind::tree_file;
        job.destination = platform::with_trailing_separator(target) + copy_name(path, name);
        job.source = path;
        job.folder = target;
        job.as_link = true;
        job.below_backup = below_backup;
        files.add(std::move(job));
        return true;
    }
    if (system.probe(path).kind != platform::PathKind::folder)
        return false;
    std::string why = path + " is a link to a folder outside the source folder: not copied";
    Event warning;
    warning.type = EventType::warning;
    warning.source = path;
    warning.text = why;
    files.report(std::move(warning));
    Event failed;
    failed.type = EventType::step_failed;
    failed.source = path;
    failed.error = why;
    files.report(std::move(failed));
    return true;
}

// Depth first: a sub-folder is walked where its listing yields it. `below_backup`: the folder
// lies in a folder named "backup" of the tree, where the copy of a file in use may move the
// file it replaces.
void CopyRoutines::walk_folder(const std::string& source, const std::string& target,
                               const WalkGuard& guard, bool below_backup, FileCopier& files) {
    platform::Platform& system = context_.system();
    std::vector<platform::DirEntry> entries;
    bool listed = system.list_folder(source, entries);
    // The copies under way hold descriptors that one copy after the other would not: once
    // they are done, the listing has those too.
    if (!listed && system.condition(system.last_error()) == platform::Condition::too_many_open) {
        files.finish();
        listed = system.list_folder(source, entries);
    }
    if (!listed) {
        // Told in the engine's words for a missing source; any other reason by the system's.
        std::uint32_t code = system.last_error();
        platform::Condition condition = system.condition(code);
        bool missing = condition == platform::Condition::not_found ||
                       condition == platform::Condition::path_not_found;
        std::string why = missing
                              ? source + " not found"
                              : "cannot list the folder " + source + ": " + system.error_text(code);
        Event warning;
        warning.type = EventType::warning;
        warning.source = source;
        warning.text = why;
        files.report(std::move(warning));
        std::string hint = context_.relative_path_hint(source);
        if (!hint.empty()) {
            Event relative;
            relative.type = EventType::warning;
            relative.source = source;
            relative.text = std::move(hint);
            files.report(std::move(relative));
        }
        Event failed;
        failed.type = EventType::step_failed;
        failed.source = source;
        failed.error = why;
        files.report(std::move(failed));
        return;
    }
    std::string source_prefix = platform::with_trailing_separator(source);
    std::string target_prefix = platform::with_trailing_separator(target);
    for (const platform::DirEntry& entry : entries) {
        if (context_.stop_requested())
            return;
        std::string path = source_prefix + entry.name;
        if (entry.link && copies_link(path, entry.name, source, target, guard, below_backup, files))
            continue;
        if (entry.kind == platform::EntryKind::folder_link)
            continue;
        if (entry.kind == platform::EntryKind::folder) {
            if (target_is_link(target_prefix + entry.name, path, files))
                continue;
            if (!guard.avoids(path)) {
                walk_folder(path, target_prefix + entry.name, guard,
                            below_backup || platform::paths_equal(entry.name, "backup"), files);
            }
            continue;
        }
        FileJob job;
        job.kind = FileJob::Kind::tree_file;
        job.destination = target_prefix + copy_name(path, entry.name);
        job.source = std::move(path);
        job.folder = target;
        job.listed_file = entry.kind == platform::EntryKind::file;
        job.below_backup = below_backup;
        files.add(std::move(job));
    }
}

}  // namespace exec

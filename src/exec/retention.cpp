/*
 * Thins out what past runs keep, in two separate ways that both start from the manifests of the
 * runs folder. Keep folders are pruned by their manifest's place in the list, after every manifest
 * has been read. Backups are pruned after each move to backup: the first call gathers from the
 * manifests when backups were made and which are needed, each call adds its own backup to that
 * memory, then lists, ranks and deletes in that one backup folder. A completed undo frees the
 * backups of its run, while one that was cut off holds on to the keep folder.
 */
#include "exec/retention.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "exec/run_store.h"
#include "platform/path.h"

namespace exec {

bool prune_keep_folders(platform::Platform& system, const std::string& folder,
                        std::size_t keep_runs, std::vector<std::string>& removed,
                        std::string& error) {
    std::vector<std::string> paths = manifests_in(system, folder);
    // With 12 manifests and keep_runs 10 the last loop looks at indexes 10 and 11, so the list has
    // to come newest first. A keep_runs of 0 turns pruning off instead of removing every folder.
    if (keep_runs == 0 || paths.size() <= keep_runs)
        return true;
    std::vector<ManifestFile> manifests;
    // The newest manifests are read too, although their folders stay: an undo of an old run may be
    // recorded in one of them.
    for (const std::string& path : paths) {
        ManifestFile manifest;
        std::string why;
        if (!read_manifest(system, path, manifest, why)) {
            error =
                why + "; the copies that runs keep for an undo are not pruned while it is there";
            return false;
        }
        manifests.push_back(std::move(manifest));
    }
    std::map<std::string, UndoState> undos = undo_states(system, manifests);
    for (std::size_t i = keep_runs; i < paths.size(); ++i) {
        std::string kept = keep_folder_of(paths[i]);
        // A folder removed by an earlier call is gone while its manifest is still listed; it is
        // passed over and not reported again.
        if (system.probe(kept).kind != platform::PathKind::folder)
            continue;
        // An undo that was cut off goes on from these copies when it is started again.
        auto undo = undos.find(platform::path_key(paths[i]));
        if (undo != undos.end() && !undo->second.complete)
            continue;
        // The first failure ends the loop, but the folders already gone stay listed in `removed`.
        if (!remove_tree(system, kept)) {
            error = "cannot remove " + kept + ": " + system.error_text(system.last_error());
            return false;
        }
        removed.push_back(kept);
    }
    return true;
}

struct BackupRetention::Candidate {
    std::string path;
    std::string recorded;       // when a manifest made it; empty: unknown
    std::int64_t modified = 0;  // the time of its content, for those no manifest knows
    long number = 0;
};

BackupRetention::BackupRetention(std::size_t keep, std::string runs_folder)
    : keep_(keep), runs_folder_(std::move(runs_folder)) {}

void BackupRetention::learn(platform::Platform& system) {
    learned_ = true;
    std::vector<ManifestFile> manifests;
    for (const std::string& path : manifests_in(system, runs_folder_)) {
        ManifestFile manifest;
        std::string ignored;
        if (read_manifest(system, path, manifest, ignored))
            manifests.push_back(std::move(manifest));
    }
    std::map<std::string, UndoState> undos = undo_states(system, manifests);
    for (const ManifestFile& manifest : manifests) {
        auto undo = undos.find(platform::path_key(manifest.path));
        // An undone run gave its backups back; one that was not may still need every one.
        bool undone = undo != undos.end() && undo->second.complete;
        for (const JsonRecord& record : manifest.records) {
            if (record.text("record") != "moved_to_backup")
                continue;
            std::string key = platform::path_key(record.text("backup"));
            // A new key starts with an empty text, which sorts before any time; a backup name
            // found in several manifests ends with the latest one.
            std::string& when = recorded_[key];
            when = std::max(when, record.text("time"));
            // One run that was not undone is enough to keep the key needed, even if another run
            // that used the same backup name was undone.
            if (!undone)
                needed_.insert(key);
        }
    }
}

void BackupRetention::after_backup(const RunContext& context, const std::string& path,
                                   const std::string& backup) {
    platform::Platform& system = context.system();
    if (!learned_)
        learn(system);
    // This run's own manifest needs its backup; it is the newest of them.
    std::string own = platform::path_key(backup);
    needed_.insert(own);
    recorded_[own] = "~";  // sorts after every time

    platform::PathParts parts = platform::split_path(path);
    std::string prefix = parts.file_name + parts.ext + "_old";
    platform::PathParts backup_parts = platform::split_path(backup);
    std::string folder = backup_parts.drive + backup_parts.dir;
    std::vector<platform::DirEntry> entries;
    if (!system.list_folder(folder, entries))
        return;
    std::vector<Candidate> backups;
    for (const platform::DirEntry& entry : entries) {
        // For app.exe the prefix is app.exe_old: app.exe_old12 matches, while app.exe_old without
        // a number and app.exe_old1.txt do not.
        bool ours = entry.kind == platform::EntryKind::file && entry.name.size() > prefix.size() &&
                    platform::paths_equal(entry.name.substr(0, prefix.size()), prefix) &&
                    entry.name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
        // Nine digits at most, so that std::stol below cannot overflow a 32-bit long and throw.
        if (!ours || entry.name.size() - prefix.size() > 9)
            continue;
        Candidate candidate;
        candidate.path = folder + entry.name;
        auto known = recorded_.find(platform::path_key(candidate.path));
        if (known != recorded_.end())
            candidate.recorded = known->second;
        candidate.number = std::stol(entry.name.substr(prefix.size()));
        platform::FileStamp stamp;
        // Only backups without a recorded time are stamped; the others keep 0 here, so equal
        // recorded times are settled by the number.
        if (candidate.recorded.empty() && system.stamp_file(candidate.path, stamp))
            candidate.modified = stamp.modified;
        backups.push_back(std::move(candidate));
    }
    // Newest first. An empty recorded time is the smallest text, which puts unknown backups last,
    // and two backups of this run, both "~", are ordered by number: _old7 before _old3.
    std::sort(backups.begin(), backups.end(), [](const Candidate& a, const Candidate& b) {
        if (a.recorded != b.recorded)
            return a.recorded > b.recorded;
        if (a.modified != b.modified)
            return a.modified > b.modified;
        return a.number > b.number;
    });
    // Needed backups take up places in the count as well, so more than keep_ files can stay; with
    // keep_ 0 the backup just made still survives through needed_.
    for (std::size_t i = keep_; i < backups.size(); ++i) {
        const std::string& old = backups[i].path;
        if (needed_.count(platform::path_key(old)) != 0)
            continue;
        // A running program's old image stays where the program runs from.
        if (!system.probe_write(old) &&
            system.condition(system.last_error()) == platform::Condition::in_use) {
            continue;
        }
        if (system.remove_file(old)) {
            context.report(path_event(EventType::backup_removed, old));
        } else {
            Event warning;
            warning.type = EventType::warning;
            warning.source = old;
            warning.text = "the old backup " + old +
                           " could not be removed: " + system.error_text(system.last_error());
            context.report(std::move(warning));
        }
    }
}

}  // namespace exec

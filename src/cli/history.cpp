/*
 * Lists, undoes and prunes earlier runs, working from the manifests that each run leaves in the
 * runs folder. An undo writes a manifest of its own that names the one it took back, so undos form
 * chains: an odd distance from the original run is an undo, an even one a redo. undo_run finds its
 * manifest, takes the locks, reads what earlier undos did and only then opens its record and acts.
 * open_record and remove_leftovers_of_cut_runs serve ordinary runs as well. Notices go to standard
 * error, so that the list of runs has standard output to itself.
 */
#include "cli/history.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "cli/locks.h"
#include "cli/run_outputs.h"
#include "core/log.h"
#include "exec/retention.h"
#include "exec/run_assembly.h"
#include "exec/run_store.h"
#include "platform/path.h"
#include "platform/system_info.h"

namespace {

std::string stem_of(const std::string& path) {
    return platform::split_path(path).file_name;
}

std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What a run changed, in a few words: "3 files written, 1 folder made, 2 commands".
std::string changes_of(const exec::ManifestFile& manifest) {
    // Counts the records by kind. Asking for a kind that did not occur adds it with 0, so the
    // tests below need no lookup first; kinds not asked for are left out of the text.
    std::map<std::string, std::size_t> count;
    for (const exec::JsonRecord& record : manifest.records)
        ++count[record.text("record")];
    std::vector<std::string> parts;
    // New and replaced files are one figure to the reader: 2 created and 1 replaced give "3 files
    // written".
    std::size_t written = count["file_created"] + count["file_replaced"];
    if (written > 0)
        parts.push_back(plural(written, "file written", "files written"));
    if (count["file_removed"] > 0)
        parts.push_back(plural(count["file_removed"], "file removed", "files removed"));
    if (count["moved"] > 0)
        parts.push_back(plural(count["moved"], "file moved back", "files moved back"));
    if (count["folder_created"] > 0)
        parts.push_back(plural(count["folder_created"], "folder made", "folders made"));
    if (count["folder_removed"] > 0)
        parts.push_back(plural(count["folder_removed"], "folder removed", "folders removed"));
    if (count["command"] > 0)
        parts.push_back(plural(count["command"], "command", "commands"));
    if (parts.empty())
        return "no changes";
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

// How many undos deep a manifest is: 0 for a run, 1 for its undo, 2 for the undo of that (a
// redo, which puts the run's changes back), ...
int undo_depth(const std::map<std::string, const exec::ManifestFile*>& by_path,
               const exec::ManifestFile& manifest) {
    // Follows undo_of from manifest to manifest. For a redo of run A the steps are redo, undo, A,
    // which gives 2. When the manifest named is not in the map, the step to it still counts and
    // the walk ends, giving 1 for an undo whose run is gone. The limit of 64 ends a chain that
    // leads back to itself.
    int depth = 0;
    for (const exec::ManifestFile* at = &manifest; at != nullptr && at->is_undo() && depth < 64;
         ++depth) {
        auto undone = by_path.find(platform::path_key(at->header().text("undo_of")));
        at = undone == by_path.end() ? nullptr : undone->second;
    }
    return depth;
}

// The newest change of the runs folder that is in effect: a run, or a redo, that no undo has
// taken back. A manifest that cannot be read stops the search: what it did is not known. Each
// manifest is read through once, and what the search needs of it is kept.
bool last_run(platform::Platform& system, const std::string& folder, std::string& path,
              std::string& error) {
    struct Seen {
        std::string path;
        std::string undo_of;  // the key of the manifest it undoes; empty for a run
        bool done = false;    // ended without a failed step
    };
    // The selection below takes the first match, so it depends on manifests_in giving the newest
    // first and on this order being kept.
    std::vector<Seen> manifests;  // newest first
    for (const std::string& candidate : exec::manifests_in(system, folder)) {
        exec::ManifestReader manifest;
        std::string why;
        if (!manifest.open(system, candidate, why)) {
            // Going on to an older manifest could undo the wrong run, since the unreadable one may
            // be a newer run or an undo of the older one.
            error = why +
                    "\nthe newest runs cannot be told apart without it: undo a run by naming "
                    "its manifest, dravel-run --undo=MANIFEST (dravel-run --list-runs lists them)";
            return false;
        }
        // A run killed before its first record changed nothing.
        if (manifest.empty())
            continue;
        Seen seen;
        seen.path = candidate;
        // Stored as a path key, the same form that the map and the set below use, so that the
        // lookups compare like with like.
        if (manifest.is_undo())
            seen.undo_of = platform::path_key(manifest.header().text("undo_of"));
        // Only an undo that ended as "done" takes its run back. After a failed one the run still
        // counts as in effect, and "last" picks it again to finish the work.
        seen.done = manifest.result() == "done";
        manifests.push_back(std::move(seen));
    }
    // Points into the vector above, which must not grow from here on.
    std::map<std::string, const Seen*> by_path;
    std::set<std::string> undone;  // the runs one of whose undos went through
    for (const Seen& manifest : manifests) {
        by_path[platform::path_key(manifest.path)] = &manifest;
        if (!manifest.undo_of.empty() && manifest.done)
            undone.insert(manifest.undo_of);
    }
    // How many undos deep a manifest is: 0 for a run, 1 for its undo, 2 for a redo, ...
    auto depth_of = [&by_path](const Seen& manifest) {
        int depth = 0;
        for (const Seen* at = &manifest; at != nullptr && !at->undo_of.empty() && depth < 64;
             ++depth) {
            auto found = by_path.find(at->undo_of);
            at = found == by_path.end() ? nullptr : found->second;
        }
        return depth;
    };
    const Seen* newest_undone = nullptr;
    for (const Seen& manifest : manifests) {
        // An odd depth is an undo, which is not itself a candidate. Take run A, its undo B and the
        // redo C of B: A and B are in the undone set, C has depth 2 and is not, so C is chosen.
        // Without C, B is skipped, A is found undone, and the search goes on to the run before A.
        if (depth_of(manifest) % 2 != 0)
            continue;
        if (undone.count(platform::path_key(manifest.path)) == 0) {
            path = manifest.path;
            return true;
        }
        // Remembers only the first, thus newest, change found undone, for the case that no other
        // is left.
        if (newest_undone == nullptr)
            newest_undone = &manifest;
    }
    // Every change was taken back: the newest is named, and found undone already.
    if (newest_undone != nullptr) {
        // This counts as success: undo_run then finds the run complete and says that it was undone
        // already, which tells the user more than an error would.
        path = newest_undone->path;
        return true;
    }
    error = "there is no run to undo in " + folder;
    return false;
}

}  // namespace

void remove_leftovers_of_cut_runs(platform::Platform& system, const std::string& own_manifest) {
    // Callers open their own record first and pass its path, so that the run now under way can be
    // told from those that were cut off.
    for (const auto& [manifest, removed] :
         exec::remove_leftovers_of_cut_runs(system, exec::default_runs_folder(), own_manifest)) {
        std::fprintf(stderr, "dravel-run: removed %zu staged %s of the run %s, which was cut off\n",
                     removed, removed == 1 ? "copy" : "copies", manifest.c_str());
    }
}

bool open_record(exec::RunRecord& record, platform::Platform& system, const std::string& path,
                 const std::string& label, exec::ManifestHeader header, std::string& error) {
    // The header is moved into the record, so it is used up even when opening fails.
    if (record.open(system, path, label, std::move(header), error))
        return true;
    // The first two failures replace the error text with advice on what to set or name. The others
    // keep the text that open() gave and add which file it was about.
    switch (record.failure()) {
        case exec::RunRecord::Failure::no_runs_folder:
            error =
                "there is no folder for the manifest of the run (set XDG_STATE_HOME or HOME, "
                "or name a file with --manifest=PATH)";
            break;
        case exec::RunRecord::Failure::exists:
            error = "the manifest " + record.path() +
                    " is there already: name a new file with --manifest";
            break;
        case exec::RunRecord::Failure::none:
        case exec::RunRecord::Failure::cannot_open:
            error += " (the manifest of the run)";
            break;
    }
    return false;
}

int list_runs(platform::Platform& system) {
    std::string folder = exec::default_runs_folder();
    // All manifests are held at once, since the state of one run depends on the undos that come
    // after it.
    std::vector<exec::ManifestFile> manifests;
    for (const std::string& path : exec::manifests_in(system, folder)) {
        exec::ManifestFile manifest;
        std::string error;
        if (!exec::read_manifest(system, path, manifest, error)) {
            // A manifest that cannot be read costs only its own line here. last_run stops at one
            // instead, because it has to be sure which run is the newest.
            std::fprintf(stderr, "dravel-run: %s\n", error.c_str());
            continue;
        }
        manifests.push_back(std::move(manifest));
    }
    if (manifests.empty()) {
        std::fprintf(stderr, "dravel-run: no runs in %s\n", folder.c_str());
        // An empty history is no failure: the exit code is that of success and standard output
        // stays empty.
        return kExitDone;
    }
    std::map<std::string, exec::UndoState> undos = exec::undo_states(system, manifests);
    // Filled only after the vector is complete, because growing it would leave these pointers
    // dangling.
    std::map<std::string, const exec::ManifestFile*> by_path;
    for (const exec::ManifestFile& manifest : manifests)
        by_path[platform::path_key(manifest.path)] = &manifest;
    std::string text;
    for (const exec::ManifestFile& manifest : manifests) {
        const exec::JsonRecord& header = manifest.header();
        std::string result = manifest.result();
        auto undo = undos.find(platform::path_key(manifest.path));
        // Added to the run's own result, so a run that failed and was then taken back shows both
        // facts.
        if (undo != undos.end())
            result += undo->second.complete ? ", undone" : ", partly undone";
        int depth = undo_depth(by_path, manifest);
        std::string what = header.text("task_file");
        // Depth 0 shows the task file, 1 "undo of" and 2 "redo"; 3, the undo of a redo, is odd and
        // reads as an undo again.
        if (depth % 2 == 1)
            what = "undo of " + header.text("undo_of");
        else if (depth > 0)
            what = "redo (undo of " + header.text("undo_of") + ")";
        // Fields are set apart by two spaces. The manifest's path comes last, ready to be given to
        // --undo.
        text += header.text("time") + "  " + result + "  " + changes_of(manifest) + "  " + what +
                "  " + manifest.path + "\n";
    }
    std::fputs(text.c_str(), stdout);
    return kExitDone;
}

int prune_runs(platform::Platform& system, long keep, const platform::StopToken& stop) {
    std::string folder = exec::default_runs_folder();
    std::vector<std::string> removed;
    std::string error;
    // Takes no lock itself: the caller holds the runs folder exclusively. keep must not be
    // negative, since the cast would turn -1 into a huge count.
    bool ok =
        exec::prune_runs(system, folder, static_cast<std::size_t>(keep), removed, error, &stop);
    // Reported before the result is looked at, so runs removed ahead of a failure or a stop are
    // named too.
    for (const std::string& path : removed)
        std::fprintf(stderr, "dravel-run: removed the run %s\n", path.c_str());
    // A stop by signal follows the shell's convention of 128 plus the signal's number, so an
    // interrupt (signal 2) gives 130.
    if (!ok && stop.stop_requested())
        return fail(error, 128 + stop.signal());
    return ok ? kExitDone : fail(error, kExitFileError);
}

void prune_keep_copies(platform::Platform& system, long keep) {
    // A negative number means that the option was not given and the default applies; 0 is passed
    // on as it is and keeps all copies.
    std::size_t runs = keep < 0 ? exec::kDefaultKeptRuns : static_cast<std::size_t>(keep);
    // Only while no other run writes a manifest or an undo reads the copies: the runs folder is
    // held exclusively, as --prune-runs holds it. Busy now, the copies wait for a later run.
    exec::RunLock lock(exec::default_lock_folder());
    lock.add_runs_folder(exec::default_runs_folder(), true);
    std::string message;
    // Nothing requests a stop on this token, so a stop already asked of the run does not carry
    // over to this step.
    platform::StopToken never;
    exec::RunLock::Result taken = lock.take(
        exec::note_of_this_run("--keep-copies"), false, never, [](const std::string&) {}, message);
    // The message is the holder's description when the folder is busy and an error text otherwise;
    // both formats take it as their one %s.
    if (taken != exec::RunLock::Result::taken) {
        FlushLog();
        std::fprintf(stderr,
                     taken == exec::RunLock::Result::busy
                         ? "dravel-run: the copies of older runs stay until a later run: the runs "
                           "folder is in use by %s\n"
                         : "dravel-run: %s\n",
                     message.c_str());
        // Nothing is returned to the caller, so a tidying that could not be done leaves the run's
        // exit code as it was.
        return;
    }
    std::vector<std::string> removed;
    std::string error;
    bool ok = exec::prune_keep_folders(system, exec::default_runs_folder(), runs, removed, error);
    // The log is flushed before the direct writes to standard error, so that these lines come
    // after the run's own.
    FlushLog();
    for (const std::string& folder : removed) {
        std::fprintf(stderr,
                     "dravel-run: removed %s, the files an older run replaced: only the newest "
                     "%zu runs keep them for an undo (--keep-copies=N, 0 keeps all)\n",
                     folder.c_str(), runs);
    }
    if (!ok)
        std::fprintf(stderr, "dravel-run: %s\n", error.c_str());
}

int undo_run(const RunOptions& options, platform::Platform& real, platform::StopToken& stop) {
    std::string error;
    std::string folder = exec::default_runs_folder();
    std::string path = options.undo;
    // "last" is a keyword and is replaced by the manifest that last_run finds. A manifest file of
    // that very name can still be given as ./last.
    if (path == "last" && !last_run(real, folder, path, error))
        return fail(error, kExitFileError);
    // Made absolute so that the locks, the search for earlier undos and the messages all use one
    // form of the path.
    path = platform::absolute_path(real, path);
    // Read as the undo goes, not held whole.
    exec::ManifestReader manifest;
    if (!manifest.open(real, path, error))
        return fail(error, kExitFileError);
    // What the undos so far did is read once no other undo of the run can be under way.
    exec::RunLock lock(exec::default_lock_folder());
    // A dry run changes nothing and so takes no locks; it neither waits for other runs nor holds
    // them up.
    if (!options.dry_run) {
        exec::add_locks_of_undo(lock, manifest);
        int code = take_locks(lock, path, options, stop);
        if (code != kExitDone)
            return code;
    }
    exec::UndoState state = exec::undo_state(real, folder, path);
    // Nothing has been opened for writing yet, so asking for the same undo twice leaves no second
    // manifest.
    if (state.complete) {
        std::fprintf(stderr, "dravel-run: the run of %s was undone already (%s): nothing to do\n",
                     path.c_str(), state.undos.back().c_str());
        return kExitDone;
    }

    exec::RunSettings settings;
    settings.dry_run = options.dry_run;
    settings.copy_jobs = options.jobs;
    settings.keep_backups = options.keep_backups;
    exec::RunAssembly undo(real, std::move(settings), stop);
    RunOutputs outputs;
    // Opened through the undo's own system, which in a dry run plans instead of acting.
    if (!outputs.open(options, path, undo.system(), error))
        return fail(error, kExitFileError);
    undo.add(outputs.sinks());
    // The undo records its changes as a run does, and this is what allows it to be undone in turn.
    exec::RunRecord own;
    if (!options.dry_run) {
        exec::ManifestHeader header = exec::undo_header(manifest);
        // Built before the header is moved into open_record; afterwards its task_file could no
        // longer be relied on.
        const std::string label = "undo-" + stem_of(header.task_file);
        if (!open_record(own, real, options.manifest, label, std::move(header), error))
            return fail(error, kExitFileError);
        undo.set_record(&own);
        outputs.set_manifest(own.path());
        remove_leftovers_of_cut_runs(real, own.path());
    }
    // state.done carries what earlier, unfinished undos of this run achieved, so that this one
    // continues from there.
    exec::RunSummary summary = undo.undo(manifest, state.done);
    int code = outputs.finish(summary);
    // A record that cannot be completed turns success into kExitFailedSteps, but an exit code that
    // already tells of a failure is kept.
    if (!options.dry_run && !own.finish(error))
        code = fail(error, code == kExitDone ? kExitFailedSteps : code);
    return code;
}

#include "exec/run_store.h"

#include <algorithm>
#include <ctime>
#include <functional>

#include "exec/json_report.h"
#include "exec/json_write.h"
#include "platform/path.h"
#include "platform/system_info.h"

namespace exec {

namespace {

constexpr char kManifestSuffix[] = ".jsonl";
constexpr char kKeepSuffix[] = ".keep";

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A name part that every file system takes: letters, digits, ".", "-" and "_".
std::string name_part(const std::string& text) {
    std::string part;
    for (char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '-' || c == '_';
        part += plain ? c : '_';
        if (part.size() == 40)
            break;
    }
    return part.empty() ? std::string("run") : part;
}

}  // namespace

std::string key_of_path(const std::string& path) {
    std::string key = path;
    for (char& c : key) {
        if (c == '\\')
            c = '/';
#ifdef _WIN32
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
#endif
    }
    return key;
}

std::string default_runs_folder() {
    std::string state = platform::state_folder();
    if (state.empty())
        return state;
#ifdef _WIN32
    return platform::with_trailing_separator(state) + "Dravel\\runs";
#else
    return platform::with_trailing_separator(state) + "dravel/runs";
#endif
}

std::string manifest_file_name(std::chrono::system_clock::time_point time,
                               const std::string& label) {
    UtcTime t = utc_time(time);
    const std::tm& utc = t.date;
    long millis = t.millis;
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d-%03ld-", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return stamp + name_part(label) + kManifestSuffix;
}

bool open_new_manifest(platform::Platform& system, const std::string& folder,
                       const std::string& label, OutputFile& file, std::string& path,
                       std::string& error) {
    const std::string base = platform::with_trailing_separator(folder) +
                             manifest_file_name(std::chrono::system_clock::now(), label);
    const std::string stem = base.substr(0, base.size() - (sizeof kManifestSuffix - 1));
    for (int n = 1; n < 1000; ++n) {
        path = n == 1 ? base : stem + "-" + std::to_string(n) + kManifestSuffix;
        if (file.open(path, true, error))
            return true;
        if (system.condition(system.last_error()) != platform::Condition::already_exists)
            return false;
    }
    return false;
}

std::string keep_folder_of(const std::string& manifest) {
    std::string base = manifest;
    if (ends_with(base, kManifestSuffix))
        base.resize(base.size() - (sizeof kManifestSuffix - 1));
    return base + kKeepSuffix;
}

const JsonRecord ManifestFile::kNone;

const JsonRecord& ManifestFile::header() const {
    return !records.empty() && records.front().text("record") == "run" ? records.front() : kNone;
}

bool ManifestFile::finished() const {
    return std::any_of(records.begin(), records.end(),
                       [](const JsonRecord& r) { return r.text("record") == "end"; });
}

std::string ManifestFile::result() const {
    for (const JsonRecord& record : records) {
        if (record.text("record") == "end")
            return record.text("result");
    }
    return "killed";
}

bool read_manifest(platform::Platform& system, const std::string& path, ManifestFile& out,
                   std::string& error) {
    out = ManifestFile();
    out.path = path;
    std::string text;
    if (!system.read_file(path, text)) {
        error = "cannot read the manifest " + path + ": " + system.error_text(system.last_error());
        return false;
    }
    std::size_t line_number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        bool whole = end != std::string::npos;
        std::string line = text.substr(at, whole ? end - at : std::string::npos);
        at = whole ? end + 1 : text.size();
        ++line_number;
        if (line.empty() || line == "\r")
            continue;
        JsonRecord record;
        std::string why;
        if (!record.parse(line, why)) {
            // A run killed in the middle of a line leaves that line cut off; it was no change.
            if (!whole)
                break;
            error = path + ", line " + std::to_string(line_number) + ": not a manifest record (" +
                    why + ")";
            return false;
        }
        // A name that is not UTF-8 is read from its bytes.
        for (const char* key : {"path", "source", "kept", "backup", "temp", "from"}) {
            std::string bytes;
            if (record.has(std::string(key) + "_bytes") &&
                bytes_of_hex(record.text(std::string(key) + "_bytes"), bytes))
                record.set_text(key, bytes);
        }
        out.records.push_back(std::move(record));
    }
    // Killed before its first record was whole: it recorded, and so changed, nothing.
    if (out.records.empty() &&
        text.compare(0, 6, "{\"v\":1", 0, std::min<std::size_t>(6, text.size())) == 0)
        return true;
    if (out.header().text("record") != "run") {
        error = path + " is no manifest of a run (it does not begin with a \"run\" record)";
        return false;
    }
    // A file's hash comes in a record of its own after the file's: it is put with the file's.
    std::map<long long, JsonRecord*> by_seq;
    for (JsonRecord& record : out.records) {
        if (record.text("record") == "hash") {
            auto file = by_seq.find(record.integer("of"));
            if (file != by_seq.end())
                file->second->set_text("sha256", record.text("sha256"));
        } else {
            by_seq[record.integer("seq")] = &record;
        }
    }
    return true;
}

std::vector<std::string> manifests_in(platform::Platform& system, const std::string& folder) {
    std::vector<platform::DirEntry> entries;
    std::vector<std::string> names;
    if (!system.list_folder(folder, entries))
        return names;
    for (const platform::DirEntry& entry : entries) {
        if (entry.kind == platform::EntryKind::file && ends_with(entry.name, kManifestSuffix))
            names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end(), std::greater<std::string>());
    for (std::string& name : names)
        name = platform::with_trailing_separator(folder) + name;
    return names;
}

std::map<std::string, UndoState> undo_states(platform::Platform& system,
                                             const std::vector<ManifestFile>& manifests) {
    (void)system;
    std::map<std::string, UndoState> states;
    // Oldest first, so that each run's undos are listed in their order.
    for (auto manifest = manifests.rbegin(); manifest != manifests.rend(); ++manifest) {
        if (!manifest->is_undo())
            continue;
        UndoState& state = states[key_of_path(manifest->header().text("undo_of"))];
        state.undos.push_back(manifest->path);
        for (const JsonRecord& record : manifest->records) {
            if (record.integer("undoes") > 0)
                state.done.insert(static_cast<std::uint64_t>(record.integer("undoes")));
        }
        if (manifest->result() == "done")
            state.complete = true;
    }
    return states;
}

UndoState undo_state(platform::Platform& system, const std::string& folder,
                     const std::string& manifest) {
    std::vector<ManifestFile> manifests;
    for (const std::string& path : manifests_in(system, folder)) {
        ManifestFile file;
        std::string ignored;
        if (read_manifest(system, path, file, ignored) && file.is_undo())
            manifests.push_back(std::move(file));
    }
    std::map<std::string, UndoState> states = undo_states(system, manifests);
    auto found = states.find(key_of_path(manifest));
    return found == states.end() ? UndoState() : found->second;
}

bool remove_tree(platform::Platform& system, const std::string& folder,
                 const platform::StopToken* stop) {
    std::vector<platform::DirEntry> entries;
    if (!system.list_folder(folder, entries))
        return false;
    for (const platform::DirEntry& entry : entries) {
        if (stop != nullptr && stop->stop_requested())
            return false;
        std::string path = platform::with_trailing_separator(folder) + entry.name;
        bool removed = entry.kind == platform::EntryKind::folder ? remove_tree(system, path, stop)
                                                                 : system.remove_file(path);
        if (!removed)
            return false;
    }
    return system.remove_folder(folder);
}

namespace {

constexpr char kPruningSuffix[] = ".pruning";

// The rest of a run marked as being pruned: its keep folder, then the mark.
bool finish_pruning(platform::Platform& system, const std::string& mark, std::string& error,
                    const platform::StopToken* stop) {
    std::string kept = mark.substr(0, mark.size() - (sizeof kPruningSuffix - 1)) + kKeepSuffix;
    if (system.probe(kept).kind == platform::PathKind::folder && !remove_tree(system, kept, stop)) {
        error = stop != nullptr && stop->stop_requested()
                    ? "the prune was asked to stop; the next one finishes " + kept
                    : "cannot remove " + kept + ": " + system.error_text(system.last_error());
        return false;
    }
    if (!system.remove_file(mark)) {
        error = "cannot remove " + mark + ": " + system.error_text(system.last_error());
        return false;
    }
    return true;
}

}  // namespace

bool prune_runs(platform::Platform& system, const std::string& folder, std::size_t keep,
                std::vector<std::string>& removed, std::string& error,
                const platform::StopToken* stop) {
    // What a prune that was cut off left.
    std::vector<platform::DirEntry> entries;
    if (system.list_folder(folder, entries)) {
        for (const platform::DirEntry& entry : entries) {
            if (entry.kind == platform::EntryKind::file && ends_with(entry.name, kPruningSuffix) &&
                !finish_pruning(system, platform::with_trailing_separator(folder) + entry.name,
                                error, stop))
                return false;
        }
    }
    std::vector<std::string> manifests = manifests_in(system, folder);
    for (std::size_t i = keep; i < manifests.size(); ++i) {
        if (stop != nullptr && stop->stop_requested()) {
            error = "the prune was asked to stop";
            return false;
        }
        const std::string& manifest = manifests[i];
        std::string mark =
            manifest.substr(0, manifest.size() - (sizeof kManifestSuffix - 1)) + kPruningSuffix;
        if (!system.rename(manifest, mark)) {
            error = "cannot remove " + manifest + ": " + system.error_text(system.last_error());
            return false;
        }
        // The mark is on the disk before the first kept file goes.
        platform::Handle held = system.open_append(mark, false);
        bool durable = held != platform::kNoHandle && system.flush(held);
        if (held != platform::kNoHandle)
            system.close(held);
        if (!durable) {
            error =
                "cannot mark " + manifest + " as pruned: " + system.error_text(system.last_error());
            return false;
        }
        if (!finish_pruning(system, mark, error, stop))
            return false;
        removed.push_back(manifest);
    }
    return true;
}

}  // namespace exec

/*
 * Names, finds, reads and prunes the manifests that runs leave in one folder. The time at the
 * front of a generated name carries the order: manifests_in() sorts by name, newest first, and
 * undo_state() and prune_runs() depend on that. A manifest can be read whole with read_manifest()
 * or line by line with ManifestReader, both through parse_record() and with the same tolerance for
 * a last line that was cut off. prune_runs() first renames a manifest to a mark, so that a prune
 * that is interrupted can be finished by the next one.
 */
#include "exec/run_store.h"

#include <algorithm>
#include <cstring>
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
    // Each byte counts for itself, so a character of several UTF-8 bytes becomes as many
    // underscores; "my task.ini" gives "my_task.ini". The part ends at 40 bytes, and an empty text
    // gives "run".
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
    // Fixed widths with leading zeros make the order of the names the order of the times.
    // 07:40:01.123 UTC on 26 December 2026 with the label "update.ini" gives
    // "20261226-074001-123-update.ini.jsonl".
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
    // The first name has no number, the next ones end in "-2" to "-999". Creating the file is
    // itself the test, so of two runs that want one name, the later gets the next.
    for (int n = 1; n < 1000; ++n) {
        path = n == 1 ? base : stem + "-" + std::to_string(n) + kManifestSuffix;
        if (file.open(path, true, error))
            return true;
        // Another name helps only against a name already taken; any other failure is handed to the
        // caller at once.
        if (system.condition(system.last_error()) != platform::Condition::already_exists)
            return false;
    }
    return false;
}

std::string keep_folder_of(const std::string& manifest) {
    std::string base = manifest;
    // "a.jsonl" gives "a.keep"; a manifest that the caller named "a.txt" keeps its whole name and
    // gives "a.txt.keep".
    if (ends_with(base, kManifestSuffix))
        base.resize(base.size() - (sizeof kManifestSuffix - 1));
    return base + kKeepSuffix;
}

// header() returns a reference, so the answer for a missing header has to outlive the call.
const JsonRecord ManifestFile::kNone;

const JsonRecord& ManifestFile::header() const {
    return !records.empty() && records.front().text("record") == "run" ? records.front() : kNone;
}

bool ManifestFile::finished() const {
    return std::any_of(records.begin(), records.end(),
                       [](const JsonRecord& r) { return r.text("record") == "end"; });
}

std::string ManifestFile::result() const {
    // The first "end" record decides. A run that never wrote one was cut off, and counts as
    // killed.
    for (const JsonRecord& record : records) {
        if (record.text("record") == "end")
            return record.text("result");
    }
    return "killed";
}

namespace {

// One line of a manifest as its record; false, with why in `error`, when it is none.
bool parse_record(const std::string& line, JsonRecord& record, std::string& error) {
    if (!record.parse(line, error))
        return false;
    // A name that is not UTF-8 is read from its bytes.
    for (const char* key :
         {"path", "source", "kept", "backup", "temp", "from", "target", "manifest"}) {
        std::string bytes;
        // A key such as "path_bytes" holds the name in hex and replaces the text under "path"; if
        // the hex cannot be read, the text stays as it was.
        if (record.has(std::string(key) + "_bytes") &&
            bytes_of_hex(record.text(std::string(key) + "_bytes"), bytes))
            record.set_text(key, bytes);
    }
    return true;
}

bool blank_line(const char* line, std::size_t size) {
    // A lone carriage return is what an empty line of a file with CRLF ends leaves once the line
    // feed is cut off.
    return size == 0 || (size == 1 && line[0] == '\r');
}

// Killed before its first record was whole: it recorded, and so changed, nothing.
bool begun_manifest(const char* text, std::size_t size) {
    // At most the first five bytes are compared: a file of three bytes has to be {"v to pass, and
    // an empty file passes too.
    return std::string(text, std::min<std::size_t>(5, size)) ==
           std::string("{\"v\":").substr(0, std::min<std::size_t>(5, size));
}

// A later version may record what this one would not check: such a manifest is not acted on.
bool newer_version(const JsonRecord& record, const std::string& path, std::size_t line_number,
                   std::string& error) {
    if (record.integer("v") <= kManifestVersion)
        return false;
    error = path + ", line " + std::to_string(line_number) +
            ": written by a newer version of Dravel (manifest version " +
            std::to_string(record.integer("v")) + "; this one reads up to " +
            std::to_string(kManifestVersion) + ")";
    return true;
}

std::string no_run_record(const std::string& path) {
    return path + " is no manifest of a run (it does not begin with a \"run\" record)";
}

std::string cannot_read(platform::Platform& system, const std::string& path) {
    return "cannot read the manifest " + path + ": " + system.error_text(system.last_error());
}

std::string bad_line(const std::string& path, std::size_t line, const std::string& why) {
    return path + ", line " + std::to_string(line) + ": not a manifest record (" + why + ")";
}

}  // namespace

bool ManifestFile::for_each(const std::function<bool(const JsonRecord&)>& each,
                            bool newest_first) const {
    if (newest_first) {
        for (auto record = records.rbegin(); record != records.rend(); ++record) {
            if (!each(*record))
                return false;
        }
        return true;
    }
    for (const JsonRecord& record : records) {
        if (!each(record))
            return false;
    }
    return true;
}

// Reads the whole manifest into memory and parses it line by line; a second pass then puts hashes
// with their files. A bad line in the middle fails the read, and `out` then holds the records up
// to it.
bool read_manifest(platform::Platform& system, const std::string& path, ManifestFile& out,
                   std::string& error) {
    out = ManifestFile();
    out.path = path;
    std::string text;
    if (!system.read_file(path, text)) {
        error = cannot_read(system, path);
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
        if (blank_line(line.data(), line.size()))
            continue;
        JsonRecord record;
        std::string why;
        if (!parse_record(line, record, why)) {
            // A run killed in the middle of a line leaves that line cut off; it was no change.
            if (!whole)
                break;
            error = bad_line(path, line_number, why);
            return false;
        }
        if (newer_version(record, path, line_number, error))
            return false;
        out.records.push_back(std::move(record));
    }
    // Accepted with no records at all: header() then gives kNone and result() "killed".
    if (out.records.empty() && begun_manifest(text.data(), text.size()))
        return true;
    if (out.header().text("record") != "run") {
        error = no_run_record(path);
        return false;
    }
    // A file's hash comes in a record of its own after the file's: it is put with the file's.
    std::map<long long, JsonRecord*> by_seq;
    // The map points into out.records, so nothing may be added to that vector from here on. A hash
    // whose file has not come before it finds no entry and is dropped.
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

namespace {

// The memory of a mapping read through is let go of in steps of this many bytes.
constexpr std::size_t kForgetStep = std::size_t(1) << 20;

}  // namespace

// Checks the manifest line by line in one pass and keeps just the header, the result and the end
// of the readable part; for_each() parses the lines again. The fields are reset first, so that
// nothing of a manifest opened before shows through.
bool ManifestReader::open(platform::Platform& system, const std::string& path, std::string& error) {
    path_ = path;
    bytes_ = platform::FileBytes();
    end_ = 0;
    header_ = JsonRecord();
    finished_ = false;
    empty_ = true;
    result_ = "killed";
    if (!system.read_file_bytes(path, bytes_)) {
        error = cannot_read(system, path);
        return false;
    }
    const char* text = bytes_.data();
    const std::size_t size = bytes_.size();
    std::size_t line_number = 0;
    std::size_t at = 0;
    std::size_t forgotten = 0;
    bool any = false;
    JsonRecord record;
    end_ = size;
    while (at < size) {
        const void* found = std::memchr(text + at, '\n', size - at);
        std::size_t end = found != nullptr
                              ? static_cast<std::size_t>(static_cast<const char*>(found) - text)
                              : size;
        std::size_t next = found != nullptr ? end + 1 : size;
        ++line_number;
        if (!blank_line(text + at, end - at)) {
            std::string why;
            if (!record_at(at, end, record, why)) {
                // A run killed in the middle of a line leaves that line cut off; it was no
                // change.
                if (found == nullptr) {
                    // for_each() runs to end_, so the cut-off line is outside its reach from here
                    // on.
                    end_ = at;
                    break;
                }
                error = bad_line(path, line_number, why);
                return false;
            }
            if (newer_version(record, path, line_number, error))
                return false;
            // Only the first record that is not blank can be the header; a "run" record further
            // down is ignored, and the check after the loop fails.
            if (!any && record.text("record") == "run")
                header_ = record;
            any = true;
            if (!finished_ && record.text("record") == "end") {
                finished_ = true;
                result_ = record.text("result");
            }
        }
        at = next;
        if (at - forgotten >= kForgetStep) {
            forget(forgotten, at);
            // Rounded down to a whole step, so the part of a step just begun is let go of again
            // later: at 1100000 this gives 1048576.
            forgotten = at - at % kForgetStep;
        }
    }
    // The bytes can still be read after this: begun_manifest() below and for_each() later go back
    // to them.
    forget(0, size);
    empty_ = !any;
    if (!any && begun_manifest(text, size))
        return true;
    if (header_.text("record") != "run") {
        error = no_run_record(path);
        return false;
    }
    return true;
}

bool ManifestReader::record_at(std::size_t from, std::size_t to, JsonRecord& record,
                               std::string& error) const {
    return parse_record(std::string(bytes_.data() + from, to - from), record, error);
}

void ManifestReader::forget(std::size_t from, std::size_t to) const {
    bytes_.forget(from, to);
}

// Oldest first, hash records are handed on as they come and are not joined to their files. Newest
// first, a hash is met before its file and can be put into the file's record before `each` sees
// it. Either way the bytes are let go of before the method returns.
bool ManifestReader::for_each(const std::function<bool(const JsonRecord&)>& each,
                              bool newest_first) const {
    const char* text = bytes_.data();
    JsonRecord record;
    std::string ignored;
    if (!newest_first) {
        std::size_t at = 0;
        std::size_t forgotten = 0;
        while (at < end_) {
            const void* found = std::memchr(text + at, '\n', end_ - at);
            std::size_t end = found != nullptr
                                  ? static_cast<std::size_t>(static_cast<const char*>(found) - text)
                                  : end_;
            // Each line was read once already: one that is no record now is passed over.
            if (!blank_line(text + at, end - at) && record_at(at, end, record, ignored) &&
                !each(record)) {
                forget(0, end_);
                return false;
            }
            at = found != nullptr ? end + 1 : end_;
            if (at - forgotten >= kForgetStep) {
                forget(forgotten, at);
                forgotten = at - at % kForgetStep;
            }
        }
        forget(0, end_);
        return true;
    }
    // The hashes of older manifests come after their files' records: met first, they wait.
    std::map<long long, std::string> hashes;
    std::size_t stop = end_;
    std::size_t forgotten = end_;
    while (stop > 0) {
        // The line ends before its line feed, if it has one. For "a\nb\n", stop goes from 4 to 2
        // to 0, and the lines are "b" and then "a".
        std::size_t end = text[stop - 1] == '\n' ? stop - 1 : stop;
        std::size_t start = end;
        while (start > 0 && text[start - 1] != '\n')
            --start;
        stop = start;
        if (blank_line(text + start, end - start) || !record_at(start, end, record, ignored))
            continue;
        if (record.text("record") == "hash") {
            // emplace() keeps the hash met first, which is the newest; reading oldest first,
            // read_manifest() lets the last one win, with the same outcome.
            hashes.emplace(record.integer("of"), record.text("sha256"));
        } else if (!hashes.empty()) {
            auto hash = hashes.find(record.integer("seq"));
            if (hash != hashes.end()) {
                record.set_text("sha256", hash->second);
                hashes.erase(hash);
            }
        }
        if (!each(record)) {
            forget(0, end_);
            return false;
        }
        if (forgotten - stop >= kForgetStep) {
            forget(stop, forgotten);
            forgotten = stop;
        }
    }
    forget(0, end_);
    return true;
}

std::vector<std::string> manifests_in(platform::Platform& system, const std::string& folder) {
    std::vector<platform::DirEntry> entries;
    std::vector<std::string> names;
    // A folder that cannot be listed counts as one without manifests.
    if (!system.list_folder(folder, entries))
        return names;
    for (const platform::DirEntry& entry : entries) {
        if (entry.kind == platform::EntryKind::file && ends_with(entry.name, kManifestSuffix))
            names.push_back(entry.name);
    }
    // Sorted while still bare names; descending order puts the newest first, since generated names
    // begin with their time.
    std::sort(names.begin(), names.end(), std::greater<std::string>());
    for (std::string& name : names)
        name = platform::with_trailing_separator(folder) + name;
    return names;
}

// Gathers the undos of each run under the key of the manifest undone. `manifests` has to be newest
// first, the order in which manifests_in() gives the paths; runs that are no undos add nothing.
std::map<std::string, UndoState> undo_states(platform::Platform& system,
                                             const std::vector<ManifestFile>& manifests) {
    (void)system;
    std::map<std::string, UndoState> states;
    // Oldest first, so that each run's undos are listed in their order.
    for (auto manifest = manifests.rbegin(); manifest != manifests.rend(); ++manifest) {
        if (!manifest->is_undo())
            continue;
        UndoState& state = states[platform::path_key(manifest->header().text("undo_of"))];
        state.undos.push_back(manifest->path);
        for (const JsonRecord& record : manifest->records) {
            // What an undo did before it was cut off counts too; only `complete` needs a result of
            // "done".
            if (record.integer("undoes") > 0)
                state.done.insert(static_cast<std::uint64_t>(record.integer("undoes")));
        }
        if (manifest->result() == "done")
            state.complete = true;
    }
    return states;
}

namespace {

// False when the first line of `path` shows that it is no manifest of an undo of the run whose
// manifest has the key `wanted`: a look that spares reading the manifests of other runs.
bool may_be_undo_of(platform::Platform& system, const std::string& path,
                    const std::string& wanted) {
    platform::FileBytes bytes;
    // A file that cannot be read is ruled out; one whose first line cannot be parsed is left for
    // the full read to judge.
    if (!system.read_file_bytes(path, bytes))
        return false;
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    if (found == nullptr)
        return true;  // one line at most: the whole read tells
    const char* text = bytes.data();
    std::string line(text, static_cast<const char*>(found));
    JsonRecord first;
    std::string ignored;
    if (blank_line(line.data(), line.size()) || !parse_record(line, first, ignored))
        return true;
    return first.text("record") == "run" && platform::path_key(first.text("undo_of")) == wanted;
}

}  // namespace

UndoState undo_state(platform::Platform& system, const std::string& folder,
                     const std::string& manifest) {
    UndoState state;
    const std::string wanted = platform::path_key(manifest);
    const std::vector<std::string> paths = manifests_in(system, folder);
    // Oldest first, so that the run's undos are listed in their order; one at a time.
    for (auto path = paths.rbegin(); path != paths.rend(); ++path) {
        if (!may_be_undo_of(system, *path, wanted))
            continue;
        ManifestReader file;
        std::string ignored;
        // The first look may have said yes without knowing, so the header is checked again after
        // the full read.
        if (!file.open(system, *path, ignored) || !file.is_undo() ||
            platform::path_key(file.header().text("undo_of")) != wanted)
            continue;
        state.undos.push_back(*path);
        file.for_each(
            [&state](const JsonRecord& record) {
                if (record.integer("undoes") > 0)
                    state.done.insert(static_cast<std::uint64_t>(record.integer("undoes")));
                return true;
            },
            false);
        if (file.result() == "done")
            state.complete = true;
    }
    return state;
}

// Empties the folder depth first, then removes it. It ends at the first failure or at a requested
// stop and leaves the rest in place, so false can mean a tree that is half gone. With a null
// `stop` no stop is looked for.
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
    // "x.pruning" leads to "x.keep" beside it.
    std::string kept = mark.substr(0, mark.size() - (sizeof kPruningSuffix - 1)) + kKeepSuffix;
    // No keep folder is no failure: the run may have kept nothing, or an earlier prune got this
    // far.
    if (system.probe(kept).kind == platform::PathKind::folder && !remove_tree(system, kept, stop)) {
        error = stop != nullptr && stop->stop_requested()
                    ? "the prune was asked to stop; the next one finishes " + kept
                    : "cannot remove " + kept + ": " + system.error_text(system.last_error());
        return false;
    }
    // The mark goes last, because it is what leads the next prune to a keep folder that is still
    // there.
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
    // A marked run no longer ends in ".jsonl", so manifests_in() would pass it over and it has to
    // be looked for here. It is not added to `removed`.
    if (system.list_folder(folder, entries)) {
        for (const platform::DirEntry& entry : entries) {
            if (entry.kind == platform::EntryKind::file && ends_with(entry.name, kPruningSuffix) &&
                !finish_pruning(system, platform::with_trailing_separator(folder) + entry.name,
                                error, stop))
                return false;
        }
    }
    std::vector<std::string> manifests = manifests_in(system, folder);
    // The list is newest first, so skipping `keep` entries spares the newest: with 5 manifests and
    // a `keep` of 2, indexes 2 to 4 go. A `keep` of 5 or more removes none.
    for (std::size_t i = keep; i < manifests.size(); ++i) {
        if (stop != nullptr && stop->stop_requested()) {
            error = "the prune was asked to stop";
            return false;
        }
        const std::string& manifest = manifests[i];
        std::string mark =
            manifest.substr(0, manifest.size() - (sizeof kManifestSuffix - 1)) + kPruningSuffix;
        // The rename takes the run out of what manifests_in() lists in one step, before its kept
        // files are touched.
        if (!system.rename(manifest, mark)) {
            error = "cannot remove " + manifest + ": " + system.error_text(system.last_error());
            return false;
        }
        // The mark is on the disk before the first kept file goes.
        platform::Handle held = system.open_append(mark, false);
        bool durable = held != platform::kNoHandle && system.flush(held);
        if (held != platform::kNoHandle)
            system.close(held);
        // Without a flushed mark no kept file is removed. The mark stays where it is, for the next
        // prune to find.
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

#include "exec/manifest.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/content_hash.h"
#include "core/sha256.h"
#include "exec/in_use.h"
#include "exec/json_report.h"
#include "exec/json_write.h"
#include "exec/output_file.h"
#include "platform/path.h"

namespace exec {

// One line of the manifest: the fields every record has, then its own, written when the record
// goes out of scope.
class ManifestWriter::Record : public JsonFields {
public:
    Record(ManifestWriter& writer, std::chrono::system_clock::time_point time, const char* kind)
        : writer_(writer), lock_(writer.out_mutex_), seq_(++writer.sequence_), kind_(kind) {
        integer("v", kVersion);
        number("seq", seq_);
        text("time", json_time(time));
        text("record", kind);
    }
    Record(ManifestWriter& writer, const Event& event, const char* kind)
        : Record(writer, event.time, kind) {}
    ~Record() {
        // A change of an undo says which record it undoes.
        if (writer_.undoing_ != 0)
            number("undoes", writer_.undoing_);
        writer_.write(done(), kind_ + " " + what_);
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    std::uint64_t seq() const { return seq_; }
    /// A path field; the path also names the record in the list of those lost.
    void path(const char* key, const std::string& value) {
        path_text(key, value);
        if (what_.empty())
            what_ = value;
    }

private:
    ManifestWriter& writer_;
    std::lock_guard<std::mutex> lock_;
    std::uint64_t seq_;
    std::string kind_;
    std::string what_;
};

std::string new_temp_prefix() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t bits =
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) *
        0x9e3779b97f4a7c15ull;
    bits ^= bits >> 29;
    std::string prefix = ".dravel-";
    for (int i = 0; i < 6; ++i) {
        prefix += kLetters[bits % 36];
        bits /= 36;
    }
    return prefix + "-";
}

ManifestWriter::ManifestWriter(LineSink& out, platform::Platform& system, ManifestHeader header)
    : out_(out), system_(system), header_(std::move(header)) {
    if (header_.temp_prefix.empty())
        header_.temp_prefix = new_temp_prefix();
    temp_prefix_ = header_.temp_prefix;
}

ManifestWriter::~ManifestWriter() = default;

void ManifestWriter::write(const std::string& text, const std::string& what) {
    // In the order of their numbers.
    write_pending();
    if (failed_.load()) {
        lost_.push_back(what);
        return;
    }
    out_.line(text);
    if (out_.failure().empty())
        return;
    failure_ = out_.failure();
    failed_.store(true);
    lost_.push_back(what);
}

void ManifestWriter::write_pending() {
    if (pending_.empty())
        return;
    // Once a record is lost, nothing more is written; the staged copies of these records are
    // abandoned, and their records counted lost, when the batch is to switch.
    if (!failed_.load()) {
        out_.line(pending_);
        if (!out_.failure().empty()) {
            failure_ = out_.failure();
            failed_.store(true);
        }
    }
    pending_.clear();
}

std::string ManifestWriter::failure() const {
    if (!failed_.load())
        return std::string();
    std::string text = failure_ + "; " + std::to_string(lost_.size()) +
                       (lost_.size() == 1 ? " record" : " records") + " lost";
    constexpr std::size_t kShown = 10;
    for (std::size_t i = 0; i < lost_.size() && i < kShown; ++i)
        text += (i == 0 ? ": " : ", ") + lost_[i];
    if (lost_.size() > kShown)
        text += ", ...";
    return text;
}

std::string ManifestWriter::absolute(const std::string& path) const {
    if (path.empty() || platform::is_absolute(path) || header_.folder.empty())
        return path;
    return platform::with_trailing_separator(header_.folder) + path;
}

void ManifestWriter::target(const std::string& folder) {
    std::string path = absolute(folder);
    if (path.empty() || !targets_.insert(platform::path_key(path)).second)
        return;
    {
        Record r(*this, std::chrono::system_clock::now(), "target");
        r.path("path", path);
    }
    // What the runs before knew of the files below it, and where that came from, so that the
    // next run finds it through this one.
    std::string known_from = known_ != nullptr ? known_->add_target(path) : std::string();
    if (!known_from.empty()) {
        // Named apart from the paths an undo takes back, which older readers check.
        Record r(*this, std::chrono::system_clock::now(), "known");
        r.path("target", path);
        r.path_text("manifest", known_from);
    }
    // Before the first staged copy can be made below it.
    std::lock_guard<std::mutex> lock(out_mutex_);
    if (!failed_.load() && !out_.sync()) {
        failure_ = out_.failure();
        failed_.store(true);
        lost_.push_back("target " + path);
    }
}

bool ManifestWriter::is_staged(const std::string& path) {
    std::lock_guard<std::mutex> lock(out_mutex_);
    return !staged_keys_.empty() &&
           staged_keys_.count(std::hash<std::string>()(platform::path_key(absolute(path)))) != 0;
}

void ManifestWriter::StagedCopies::add(const std::string& staged, const std::string& target,
                                       const std::string& path, bool replacing,
                                       bool replaced_record, std::uint64_t seq, bool stamped) {
    std::size_t name_at = 0;
    for (std::size_t i = target.size(); i > 0; --i) {
        if (platform::is_separator(target[i - 1])) {
            name_at = i;
            break;
        }
    }
    if (folders_.empty() || folders_.back().compare(0, std::string::npos, target, 0, name_at) != 0)
        folders_.push_back(target.substr(0, name_at));
    Entry entry;
    entry.at = text_.size();
    entry.folder = static_cast<std::uint32_t>(folders_.size() - 1);
    entry.target_size = static_cast<std::uint32_t>(target.size() - name_at);
    entry.replacing = replacing;
    entry.replaced_record = replaced_record;
    entry.seq = seq;
    entry.stamped = stamped;
    text_.append(std::string_view(target).substr(name_at));
    entry.staged_in_folder =
        staged.size() > name_at && staged.compare(0, name_at, target, 0, name_at) == 0 &&
        std::none_of(staged.begin() + static_cast<std::ptrdiff_t>(name_at), staged.end(),
                     [](char c) { return platform::is_separator(c); });
    std::size_t staged_from = entry.staged_in_folder ? name_at : 0;
    entry.staged_size = static_cast<std::uint32_t>(staged.size() - staged_from);
    text_.append(std::string_view(staged).substr(staged_from));
    if (path != target) {
        entry.path_size = static_cast<std::uint32_t>(path.size());
        text_ += path;
    }
    entries_.push_back(entry);
}

ManifestWriter::StagedCopies::Copy ManifestWriter::StagedCopies::operator[](std::size_t i) const {
    const Entry& entry = entries_[i];
    const std::string& folder = folders_[entry.folder];
    Copy copy;
    copy.target = folder;
    copy.target.append(text_, entry.at, entry.target_size);
    if (entry.staged_in_folder)
        copy.staged = folder;
    copy.staged.append(text_, entry.at + entry.target_size, entry.staged_size);
    copy.replacing = entry.replacing;
    copy.seq = entry.seq;
    copy.stamped = entry.stamped;
    copy.what = entry.replaced_record ? "file_replaced " : "file_created ";
    if (entry.path_size == 0) {
        copy.what += copy.target;
    } else {
        copy.what.append(text_, entry.at + entry.target_size + entry.staged_size, entry.path_size);
    }
    return copy;
}

std::string ManifestWriter::record_line(std::uint64_t seq, const std::string& body) {
    JsonFields r;
    r.integer("v", kVersion);
    r.number("seq", seq);
    return r.done().substr(0, r.done().size() - 1) + "," + body;
}

// The old files stay kept: a record that reached the manifest before a failure still names its
// kept file, in which an undo sees that the copy never got its name.
void ManifestWriter::abandon(const StagedCopies& batch) {
    for (std::size_t i = 0; i < batch.size(); ++i)
        system_.remove_file(batch[i].staged);
}

// The write-ahead order of a staged copy: its record and its data on the disk, then its name.
// The records were written as the copies came (no flush); a power cut or a kill before they
// are durable leaves the old files and only staged names below the recorded targets, one after
// them leaves every record of what may have changed.
void ManifestWriter::commit(const RunContext& context) {
    StagedCopies batch;
    std::uint64_t last = 0;
    {
        std::lock_guard<std::mutex> lock(out_mutex_);
        write_pending();
        batch.swap(staged_);
        staged_keys_.clear();
        last = last_staged_;
        if (!batch.empty() && !failed_.load()) {
            out_.sync();
            if (!out_.failure().empty()) {
                failure_ = out_.failure();
                failed_.store(true);
            }
        }
        if (failed_.load()) {
            for (std::size_t i = 0; i < batch.size(); ++i)
                lost_.push_back(batch[i].what);
        }
    }
    auto step_failed = [&context](const std::string& what, const std::string& text,
                                  const std::string& error) {
        Event warning;
        warning.type = EventType::warning;
        warning.text = text;
        context.report(std::move(warning));
        context.step_failed(what, error);
    };
    if (failed_.load()) {
        abandon(batch);
        return;
    }
    // The data of every copy made since the last commit: staged ones, and those put in place
    // at once by a platform that stages nothing.
    std::string folder;
    if (!system_.sync_written_files(&folder)) {
        std::string error = system_.error_text(system_.last_error());
        step_failed(folder, "the files copied to " + folder + " may not be on the disk: " + error,
                    error);
        // Nothing that may not be whole takes a real name.
        abandon(batch);
        return;
    }
    if (batch.empty())
        return;
    auto first = std::chrono::steady_clock::now();
    std::vector<std::string> stamps;
    std::vector<std::uint32_t> codes = place(batch, stamps);
    double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (codes[i] == 0)
            continue;
        StagedCopies::Copy copy = batch[i];
        std::string error = system_.error_text(codes[i]);
        step_failed(copy.target, "cannot put " + copy.target + " in place: " + error, error);
        system_.remove_file(copy.staged);
    }
    if (!system_.sync_written_files(&folder)) {
        std::string error = system_.error_text(system_.last_error());
        step_failed(folder, "the new names in " + folder + " may not be on the disk: " + error,
                    error);
    }
    {
        Record r(*this, std::chrono::system_clock::now(), "placed");
        r.number("through", last);
        r.number("files", batch.size());
        r.seconds("seconds", window);
    }
    // The stamps the copies have with their names (a rename moves the change time): a later
    // run that finds one still so knows the file's content by its record. Not made durable:
    // one lost makes that run read the file.
    // Written as the staged copies' records are, a piece at a time.
    std::string time = json_time(std::chrono::system_clock::now());
    std::lock_guard<std::mutex> lock(out_mutex_);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (codes[i] != 0 || stamps[i].empty())
            continue;
        JsonFields r;
        r.text("time", time);
        r.text("record", "stamp");
        r.number("of", batch.seq(i));
        r.text("stamp", stamps[i]);
        if (undoing_ != 0)
            r.number("undoes", undoing_);
        if (!pending_.empty())
            pending_ += '\n';
        pending_ += record_line(++sequence_, r.done().substr(1));
        if (pending_.size() >= kPendingBytes)
            write_pending();
    }
    write_pending();
}

// The renames of a batch, on several threads where the platform allows: each thread takes the
// files of one folder after the other (renames in one folder wait for each other), so that the
// whole batch switches in a short burst. The failure code of each (0: in place).
std::vector<std::uint32_t> ManifestWriter::place(const StagedCopies& batch,
                                                 std::vector<std::string>& stamps) {
    std::vector<std::uint32_t> codes(batch.size(), 0);
    stamps.assign(batch.size(), std::string());
    // Runs of files of one folder, as the copies came.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (runs.empty() || batch.folder(i) != batch.folder(runs.back().first))
            runs.emplace_back(i, i);
        runs.back().second = i + 1;
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t run = next++; run < runs.size(); run = next++) {
            for (std::size_t i = runs[run].first; i < runs[run].second; ++i) {
                StagedCopies::Copy copy = batch[i];
                if (!system_.place_staged(copy.staged, copy.target, copy.replacing)) {
                    codes[i] = std::max<std::uint32_t>(1, system_.last_error());
                } else if (copy.stamped) {
                    platform::FileStamp placed;
                    if (system_.stamp_file(copy.target, placed))
                        stamps[i] = stamp_text(placed);
                }
            }
        }
    };
    std::size_t threads =
        system_.allows_parallel_copies() ? std::min<std::size_t>(runs.size(), kPlacingThreads) : 1;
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
    return codes;
}

void ManifestWriter::command_record(const Event& event) {
    Record r(*this, event, "command");
    r.flag("shell", command_.shell);
    if (command_.shell) {
        r.path("command", command_.command);
    } else {
        r.path("program", command_.program);
        r.text("command_line", command_.command);
    }
    r.text("working_folder", command_.working_folder);
    if (event.type == EventType::command_exited)
        r.integer("code", event.code);
    else
        r.text("error", event.error);
}

void ManifestWriter::file_record(const Event& event) {
    std::string path = absolute(event.destination);
    auto aside = moved_aside_.find(path);
    bool replaced = !event.created || aside != moved_aside_.end();
    const char* kind = replaced ? "file_replaced" : "file_created";
    std::string backup;
    if (aside != moved_aside_.end()) {
        backup = aside->second;
        moved_aside_.erase(aside);
    }
    auto fill = [&](JsonFields& r) {
        r.path_text("path", path);
        r.path_text("source", absolute(event.source));
        r.number("size", event.bytes);
        if (!event.hash.empty())
            r.text(ContentHash::kField, event.hash);
        if (!event.kept.empty())
            r.path_text("kept", absolute(event.kept));
        if (!backup.empty())
            r.path_text("backup", backup);
        if (!event.staged.empty())
            r.path_text("temp", event.staged);
        if (!event.link.empty())
            r.path_text("link", event.link);
        if (!event.source_stamp.empty())
            r.text("source_stamp", event.source_stamp);
        if (!event.stamp.empty())
            r.text("stamp", event.stamp);
    };
    if (event.staged.empty()) {
        Record r(*this, event, kind);
        fill(r);
        return;
    }
    // Written now, made durable when the copy is put in place, before it is.
    JsonFields r;
    r.text("time", json_time(event.time));
    r.text("record", kind);
    fill(r);
    if (undoing_ != 0)
        r.number("undoes", undoing_);
    std::string body = r.done();
    std::lock_guard<std::mutex> lock(out_mutex_);
    last_staged_ = ++sequence_;
    if (!pending_.empty())
        pending_ += '\n';
    pending_ += record_line(last_staged_, body.substr(1));
    staged_keys_.insert(std::hash<std::string>()(platform::path_key(path)));
    staged_.add(event.staged, event.staged_target.empty() ? path : event.staged_target, path,
                !event.created, replaced, last_staged_, !event.hash.empty() && event.link.empty());
    if (pending_.size() >= kPendingBytes)
        write_pending();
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
            r.text("temp_prefix", header_.temp_prefix);
            if (!header_.undo_of.empty())
                r.text("undo_of", header_.undo_of);
            break;
        }
        case EventType::folder_created: {
            Record r(*this, event, "folder_created");
            r.path("path", absolute(event.destination));
            break;
        }
        case EventType::read_only_cleared: {
            Record r(*this, event, "read_only_cleared");
            r.path("path", absolute(event.destination));
            break;
        }
        case EventType::holders_found:
            holders_ = event.holders;
            holders_path_ = event.destination;
            break;
        case EventType::moved_to_backup: {
            std::string path = absolute(event.source);
            std::string backup = absolute(event.backup);
            moved_aside_[path] = backup;
            {
                Record r(*this, event, "moved_to_backup");
                r.path("path", path);
                r.path_text("backup", backup);
                // Who kept the file in use: the programs that may still run from the backup.
                // One text, so that every record stays a flat object.
                if (holders_ && holders_path_ == event.source) {
                    r.text("holders", holders_list(*holders_));
                    if (holders_->others_unreadable)
                        r.flag("holders_incomplete", true);
                }
                holders_.reset();
            }
            // The old file is under another name: that is on the disk at once.
            std::lock_guard<std::mutex> lock(out_mutex_);
            if (!failed_.load() && !out_.sync()) {
                failure_ = out_.failure();
                failed_.store(true);
            }
            break;
        }
        case EventType::file_copied:
            file_record(event);
            break;
        case EventType::command_started:
            command_ = event;
            break;
        case EventType::command_exited:
        case EventType::command_not_started:
            command_record(event);
            break;
        case EventType::file_removed: {
            Record r(*this, event, "file_removed");
            r.path("path", absolute(event.destination));
            r.path_text("kept", absolute(event.kept));
            r.text(ContentHash::kField,
                   event.kept.empty() ? std::string() : file_content_hash(system_, event.kept));
            break;
        }
        case EventType::folder_removed: {
            Record r(*this, event, "folder_removed");
            r.path("path", absolute(event.destination));
            break;
        }
        case EventType::file_moved: {
            Record r(*this, event, "moved");
            r.path_text("from", absolute(event.source));
            r.path("path", absolute(event.destination));
            break;
        }
        case EventType::read_only_set: {
            Record r(*this, event, "read_only_set");
            r.path("path", absolute(event.destination));
            break;
        }
        case EventType::backup_removed: {
            Record r(*this, event, "backup_removed");
            r.path("path", absolute(event.destination));
            break;
        }
        case EventType::run_finished: {
            undoing_ = 0;
            {
                Record r(*this, event, "end");
                if (event.summary) {
                    const RunSummary& s = *event.summary;
                    r.text("result", result_name(s));
                    r.integer("signal", s.signal);
                    r.number("files_copied", s.files_copied);
                    r.number("commands", s.commands);
                    r.number("failed_steps", s.failed_step_count);
                }
                r.seconds("elapsed", event.elapsed);
            }
            std::lock_guard<std::mutex> lock(out_mutex_);
            if (!failed_.load() && !out_.sync()) {
                failure_ = out_.failure();
                failed_.store(true);
                lost_.push_back("end");
            }
            break;
        }
        case EventType::task_started:
        case EventType::task_finished:
        case EventType::task_skipped:
        case EventType::files_entry:
        case EventType::folder_copy_started:
        case EventType::copy_started:
        case EventType::copy_done:
        case EventType::copy_failed:
        case EventType::file_skipped: {
            // Only a change of the attributes and time alone is a change; what the run learnt
            // of a file's content is recorded for the next run.
            if (!event.attributes && event.stamp.empty())
                break;
            Record r(*this, event, event.attributes ? "attributes_set" : "unchanged");
            r.path("path", absolute(event.destination));
            if (event.attributes) {
                r.integer("mode", event.attributes->old_attributes);
                r.integer("modified", event.attributes->old_modified);
                r.integer("new_mode", event.attributes->new_attributes);
                r.integer("new_modified", event.attributes->new_modified);
            }
            if (!event.stamp.empty()) {
                r.text(ContentHash::kField, event.hash);
                r.text("stamp", event.stamp);
                if (!event.source_stamp.empty())
                    r.text("source_stamp", event.source_stamp);
            }
            break;
        }
        case EventType::read_only_found:
        case EventType::read_only_failed:
        case EventType::backup_started:
        case EventType::rename_failed:
        case EventType::entry_failed:
        case EventType::command_output:
        case EventType::command_done:
        case EventType::question_asked:
        case EventType::question_answered:
        case EventType::warning:
        case EventType::step_failed:
        case EventType::run_stopped:
        case EventType::copy_finished:
        case EventType::restore_started:
        case EventType::remove_failed:
        case EventType::undo_refused:
        case EventType::command_not_undone:
        case EventType::in_use_waiting:
        case EventType::in_use_wait_over:
        case EventType::in_use_answered:
            break;
    }
}

KeepFolder::KeepFolder(platform::Platform& system, std::string folder)
    : system_(system), folder_(std::move(folder)) {}

std::string KeepFolder::name_for(const std::string& destination) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Made at the first need; when it cannot be made, the names still point into it and each
    // copy that replaces a file says that its old file could not be kept.
    if (!made_ && !unusable_) {
        platform::create_path_folders(system_, platform::with_trailing_separator(folder_));
        made_ = system_.probe(folder_).kind == platform::PathKind::folder;
        unusable_ = !made_;
    }
    // FNV-1a: two destinations with one hash count on together, so that names stay unique.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : destination)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    std::uint64_t number = ++asked_[hash];
    platform::PathParts parts = platform::split_path(destination);
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "%016llx-%llu-", static_cast<unsigned long long>(hash),
                  static_cast<unsigned long long>(number));
    return platform::with_trailing_separator(folder_) + prefix + parts.file_name + parts.ext;
}

void KeepFolder::remove_if_empty() {
    std::vector<platform::DirEntry> entries;
    if (made_ && system_.list_folder(folder_, entries) && entries.empty())
        system_.remove_folder(folder_);
}

namespace {

template <typename Hash>
std::string hash_of_file(platform::Platform& system, const std::string& path) {
    Hash hash;
    bool read = system.read_blocks(path, [&hash](const char* data, std::size_t size) {
        hash.update(data, size);
        return true;
    });
    return read ? hash.hex_digest() : std::string();
}

}  // namespace

std::string file_content_hash(platform::Platform& system, const std::string& path) {
    return hash_of_file<ContentHash>(system, path);
}

std::string file_sha256(platform::Platform& system, const std::string& path) {
    return hash_of_file<Sha256>(system, path);
}

bool records_content(const JsonRecord& record) {
    return !record.text(ContentHash::kField).empty() || !record.text("sha256").empty();
}

bool holds_recorded_content(platform::Platform& system, const std::string& path,
                            const JsonRecord& record) {
    std::string hash = record.text(ContentHash::kField);
    if (!hash.empty())
        return file_content_hash(system, path) == hash;
    // Written by version 1, which recorded SHA-256.
    std::string sha256 = record.text("sha256");
    return !sha256.empty() && file_sha256(system, path) == sha256;
}

}  // namespace exec

namespace exec {

namespace {

// Only a prefix as new_temp_prefix() makes it: an edited manifest must not name every file.
bool usable_prefix(const std::string& prefix) {
    const std::string start = ".dravel-";
    if (prefix.size() != start.size() + 7 || prefix.compare(0, start.size(), start) != 0 ||
        prefix.back() != '-')
        return false;
    for (std::size_t i = start.size(); i + 1 < prefix.size(); ++i) {
        char c = prefix[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

bool begins_with(const std::string& text, const std::string& start) {
    return text.size() > start.size() && text.compare(0, start.size(), start) == 0;
}

// `whole` is cleared when a folder below could not be gone through.
std::size_t remove_below(platform::Platform& system, const std::string& folder,
                         const std::string& prefix, int depth, bool& whole) {
    std::vector<platform::DirEntry> entries;
    if (depth > 256 || !system.list_folder(folder, entries)) {
        whole = false;
        return 0;
    }
    std::size_t removed = 0;
    for (const platform::DirEntry& entry : entries) {
        std::string path = platform::with_trailing_separator(folder) + entry.name;
        if (entry.kind == platform::EntryKind::folder) {
            removed += remove_below(system, path, prefix, depth + 1, whole);
        } else if (entry.kind == platform::EntryKind::file && begins_with(entry.name, prefix) &&
                   system.remove_file(path)) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace

std::size_t remove_staged_leftovers(platform::Platform& system, const ManifestRecords& manifest) {
    const std::string prefix = manifest.header().text("temp_prefix");
    if (!usable_prefix(prefix))
        return 0;
    std::size_t removed = 0;
    // A target is recorded before any copy below it: once its tree is gone through, the staged
    // names of the records below it are gone already.
    std::vector<std::string> walked;
    auto below_walked = [&walked](const std::string& path) {
        const std::string key = platform::path_key(path);
        return std::any_of(walked.begin(), walked.end(), [&key](const std::string& root) {
            return key.size() > root.size() && key.compare(0, root.size(), root) == 0;
        });
    };
    manifest.for_each(
        [&](const JsonRecord& record) {
            const std::string temp = record.text("temp");
            if (!temp.empty() && !below_walked(temp)) {
                platform::PathParts parts = platform::split_path(temp);
                if (begins_with(parts.file_name + parts.ext, prefix) &&
                    system.probe(temp).kind == platform::PathKind::file && system.remove_file(temp))
                    ++removed;
            }
            if (record.text("record") == "target") {
                const std::string target = record.text("path");
                bool whole = true;
                removed += remove_below(system, target, prefix, 0, whole);
                if (whole && !target.empty())
                    walked.push_back(platform::path_key(platform::with_trailing_separator(target)));
            }
            return true;
        },
        false);
    return removed;
}

namespace {

constexpr char kStagingMark[] = ".staging";

}  // namespace

std::string mark_staging(platform::Platform& system, const std::string& manifest) {
    std::string mark = manifest + kStagingMark;
    platform::Handle made = system.open_append(mark, false);
    if (made == platform::kNoHandle)
        return std::string();
    system.close(made);
    return mark;
}

std::vector<std::pair<std::string, std::size_t>> remove_leftovers_of_cut_runs(
    platform::Platform& system, const std::string& folder, const std::string& own_manifest) {
    std::vector<std::pair<std::string, std::size_t>> cleaned;
    std::vector<platform::DirEntry> entries;
    if (folder.empty() || !system.list_folder(folder, entries))
        return cleaned;
    const std::string mark = kStagingMark;
    for (const platform::DirEntry& entry : entries) {
        if (entry.name.size() <= mark.size() ||
            entry.name.compare(entry.name.size() - mark.size(), mark.size(), mark) != 0)
            continue;
        std::string marker = platform::with_trailing_separator(folder) + entry.name;
        std::string manifest = marker.substr(0, marker.size() - mark.size());
        if (platform::path_key(manifest) == platform::path_key(own_manifest))
            continue;
        // A run under way holds its manifest.
        OutputFile held(system);
        std::string ignored;
        if (system.probe(manifest).kind == platform::PathKind::file &&
            (!held.open(manifest, false, ignored) || !held.try_lock()))
            continue;
        ManifestReader cut;
        std::size_t removed = 0;
        if (cut.open(system, manifest, ignored))
            removed = remove_staged_leftovers(system, cut);
        held.close();
        system.remove_file(marker);
        if (removed > 0)
            cleaned.emplace_back(manifest, removed);
    }
    return cleaned;
}

}  // namespace exec

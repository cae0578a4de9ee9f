#include "exec/manifest.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "core/sha256.h"
#include "exec/in_use.h"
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

// One line of the manifest: the fields every record has, then its own. The writer is held for
// the record's lifetime, since the hashing thread writes records too.
class ManifestWriter::Record : public JsonFields {
public:
    Record(ManifestWriter& writer, std::chrono::system_clock::time_point time, const char* kind,
           bool of_the_run = true)
        : writer_(writer),
          lock_(writer.out_mutex_),
          seq_(++writer.sequence_),
          of_the_run_(of_the_run) {
        integer("v", kVersion);
        number("seq", seq_);
        text("time", json_time(time));
        text("record", kind);
    }
    Record(ManifestWriter& writer, const Event& event, const char* kind)
        : Record(writer, event.time, kind) {}
    ~Record() {
        // A change of an undo says which record it undoes; a hash is of a record of its own.
        if (of_the_run_ && writer_.undoing_ != 0)
            number("undoes", writer_.undoing_);
        writer_.out_.line(done());
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    std::uint64_t seq() const { return seq_; }

private:
    ManifestWriter& writer_;
    std::lock_guard<std::mutex> lock_;
    std::uint64_t seq_;
    bool of_the_run_;
};

// Hashes the files the run writes, one after the other, while the run goes on: the next copies,
// and the wait for the disk at the end of a task, hide the time it takes. Small files are taken
// in groups (it is woken for a large file, for a full group, and otherwise looks a few
// milliseconds later), and the hashes of a group are written in one go. It reads through a
// platform object of its own.
class ManifestWriter::Hasher {
public:
    explicit Hasher(ManifestWriter& writer)
        : writer_(writer), system_(platform::new_native_platform()), thread_([this] { work(); }) {}
    ~Hasher() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void add(std::uint64_t seq, std::string path, std::uint64_t size) {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back({seq, std::move(path)});
            wake = size >= kLargeFile || jobs_.size() >= kGroup;
        }
        if (wake)
            wake_.notify_one();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_ = true;
        wake_.notify_one();
        idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
        waiting_ = false;
    }

private:
    static constexpr std::uint64_t kLargeFile = std::uint64_t(1) << 18;
    static constexpr std::size_t kGroup = 64;

    struct Job {
        std::uint64_t seq;
        std::string path;
    };

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (jobs_.empty())
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            else if (!stopping_ && !waiting_ && jobs_.size() < kGroup)
                wake_.wait_for(lock, std::chrono::milliseconds(5));
            if (jobs_.empty()) {
                if (stopping_)
                    return;
                continue;
            }
            std::deque<Job> group;
            group.swap(jobs_);
            busy_ = true;
            lock.unlock();
            std::vector<std::pair<std::uint64_t, std::string>> hashes;
            for (const Job& job : group)
                hashes.emplace_back(job.seq, file_sha256(*system_, job.path));
            writer_.hash_records(hashes);
            lock.lock();
            busy_ = false;
            if (jobs_.empty())
                idle_.notify_all();
        }
    }

    ManifestWriter& writer_;
    std::unique_ptr<platform::Platform> system_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    bool waiting_ = false;
    bool busy_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

ManifestWriter::ManifestWriter(LineSink& out, platform::Platform& system, ManifestHeader header)
    : out_(out), system_(system), header_(std::move(header)) {}

ManifestWriter::~ManifestWriter() = default;

void ManifestWriter::wait_for_hashes() {
    if (hasher_)
        hasher_->wait();
}

void ManifestWriter::hash_records(
    const std::vector<std::pair<std::uint64_t, std::string>>& hashes) {
    // One write for the group: its records, each a line of its own.
    std::lock_guard<std::mutex> lock(out_mutex_);
    std::string time = json_time(std::chrono::system_clock::now());
    std::string lines;
    for (const auto& [of, sha256] : hashes) {
        JsonFields r;
        r.integer("v", kVersion);
        r.number("seq", ++sequence_);
        r.text("time", time);
        r.text("record", "hash");
        r.number("of", of);
        r.text("sha256", sha256);
        lines += (lines.empty() ? "" : "\n") + r.done();
    }
    out_.line(lines);
}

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
        case EventType::holders_found:
            holders_ = event.holders;
            holders_path_ = event.destination;
            break;
        case EventType::moved_to_backup: {
            std::string path = absolute(event.source);
            std::string backup = absolute(event.backup);
            moved_aside_[path] = backup;
            Record r(*this, event, "moved_to_backup");
            r.text("path", path);
            r.text("backup", backup);
            // Who kept the file in use: the programs that may still run from the backup. One
            // text, so that every record stays a flat object.
            if (holders_ && holders_path_ == event.source) {
                r.text("holders", holders_list(*holders_));
                if (holders_->others_unreadable)
                    r.flag("holders_incomplete", true);
            }
            holders_.reset();
            break;
        }
        case EventType::file_copied: {
            // Recorded at once; its hash follows in a record of its own.
            std::string path = absolute(event.destination);
            auto aside = moved_aside_.find(path);
            bool replaced = !event.created || aside != moved_aside_.end();
            std::uint64_t seq = 0;
            {
                Record r(*this, event, replaced ? "file_replaced" : "file_created");
                seq = r.seq();
                r.text("path", path);
                r.text("source", absolute(event.source));
                r.number("size", event.bytes);
                if (!event.kept.empty())
                    r.text("kept", absolute(event.kept));
                if (aside != moved_aside_.end()) {
                    r.text("backup", aside->second);
                    moved_aside_.erase(aside);
                }
            }
            if (!hasher_)
                hasher_ = std::make_unique<Hasher>(*this);
            hasher_->add(seq, path, event.bytes);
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
            wait_for_hashes();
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

std::string file_sha256(platform::Platform& system, const std::string& path) {
    Sha256 hash;
    bool read = system.read_blocks(path, [&hash](const char* data, std::size_t size) {
        hash.update(data, size);
        return true;
    });
    return read ? hash.hex_digest() : std::string();
}

}  // namespace exec

/*
 * Remembers, from the manifests of earlier runs, which content hash each file below a target had
 * and the stamp it had then, so that a caller can look up a file's hash by its destination or by
 * its source. Targets are loaded when added or, in lazy mode, by the first lookup. One mutex lets
 * a single thread load at a time; a second, shared one guards the maps and is held only for short
 * steps or for one manifest. Manifests are taken from the newest to the oldest and the first
 * usable record of a path stays.
 */
#include "exec/known_contents.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/content_hash.h"
#include "exec/run_store.h"
#include "platform/path.h"

namespace exec {

namespace {

// A chain of runs, each of which took its knowledge from the one before, ends after so many.
constexpr std::size_t kLongestChain = 10000;
// The manifests of other folders read, one after the other, before the look for one of the
// target's ends: a runs folder of many other updates costs a new target no more.
constexpr std::size_t kOthersRead = 64;

// Trailing separators are dropped so that "/data/a/" and "/data/a" give one key, while the root
// "/" keeps its only character.
std::string folder_key(const std::string& path) {
    std::string key = platform::path_key(path);
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

// The separator check keeps "/data/ab" from counting as below "/data/a"; a folder that ends in
// one, like the root, needs no further separator. The folder itself is not below itself, and the
// folder must not be empty.
bool below(const std::string& key, const std::string& folder) {
    return key.size() > folder.size() && key.compare(0, folder.size(), folder) == 0 &&
           (key[folder.size()] == '/' || folder.back() == '/');
}

// The stamp clock's units in a second, and the clock's reading now in them.
#ifdef _WIN32
constexpr std::int64_t kUnitsPerSecond = 10000000;
// 100 ns units since 1601-01-01, as FILETIME counts.
std::int64_t stamp_clock_now() {
    auto since_1970 =
        std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
            std::chrono::system_clock::now().time_since_epoch());
    // The constant is the time from 1601 to 1970, 11644473600 seconds, in units of 100 ns.
    return since_1970.count() + 116444736000000000LL;
}
#else
constexpr std::int64_t kUnitsPerSecond = 1000000000;
std::int64_t stamp_clock_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
#endif

}  // namespace

// A change time of 0 stands for no usable stamp and gives an empty text. The field order is the
// one parse_stamp() reads back. Five numbers of at most 20 characters, four spaces and the final
// zero come to 105 bytes, so the buffer is large enough.
std::string stamp_text(const platform::FileStamp& stamp) {
    if (stamp.changed == 0)
        return std::string();
    char text[128];
    std::snprintf(text, sizeof text, "%" PRIu64 " %" PRId64 " %" PRId64 " %" PRIu64 " %" PRIu64,
                  stamp.size, stamp.modified, stamp.changed, stamp.id.volume, stamp.id.index);
    return text;
}

bool parse_stamp(const std::string& text, platform::FileStamp& stamp) {
    if (text.empty())
        return false;
    const char* at = text.c_str();
    char* end = nullptr;
    std::uint64_t numbers[5] = {};
    for (int i = 0; i < 5; ++i) {
        if (i > 0) {
            if (*at != ' ')
                return false;
            ++at;
        }
        bool negative = *at == '-';
        // strtoull() would itself skip spaces and take a plus sign. Checking the first character
        // allows just one space between numbers, as stamp_text() writes them.
        if ((*at < '0' || *at > '9') && !negative)
            return false;
        // Times before the epoch are negative and need the signed conversion; the casts below give
        // the same value back.
        numbers[i] = negative ? static_cast<std::uint64_t>(std::strtoll(at, &end, 10))
                              : std::strtoull(at, &end, 10);
        if (end == at)
            return false;
        at = end;
    }
    if (*at != '\0')
        return false;
    stamp.size = numbers[0];
    stamp.modified = static_cast<std::int64_t>(numbers[1]);
    stamp.changed = static_cast<std::int64_t>(numbers[2]);
    stamp.id.volume = numbers[3];
    stamp.id.index = numbers[4];
    return stamp.changed != 0;
}

// Two stamps without a change time are not the same, even when all their fields agree: nothing is
// known of either.
bool same_stamp(const platform::FileStamp& a, const platform::FileStamp& b) {
    return a.changed != 0 && a.size == b.size && a.modified == b.modified &&
           a.changed == b.changed && a.id == b.id;
}

std::string settled_stamp_text(const platform::FileStamp& stamp) {
    // A file changed within the last two seconds could change again without its stamp showing it,
    // where the clock of the file system is coarse. One changed 3 seconds ago gets its text, one
    // changed 1 second ago an empty one, and so does a change time in the future.
    if (stamp.changed == 0 || stamp.changed > stamp_clock_now() - 2 * kUnitsPerSecond)
        return std::string();
    return stamp_text(stamp);
}

KnownContents::KnownContents(platform::Platform& system, std::string runs_folder,
                             std::string folder, std::string own_manifest, bool lazy)
    : system_(system),
      runs_folder_(std::move(runs_folder)),
      folder_(std::move(folder)),
      own_manifest_(std::move(own_manifest)),
      lazy_(lazy) {}

// Relative paths are taken from folder_, so a relative and an absolute spelling of one file can
// meet at the same key.
std::string KnownContents::key(const std::string& path) const {
    if (path.empty() || platform::is_absolute(path) || folder_.empty())
        return platform::path_key(path);
    return platform::path_key(platform::with_trailing_separator(folder_) + path);
}

// Returns the newest manifest found for the target, or an empty text when there is none or the
// target was loaded before. In lazy mode the answer is empty as well, since nothing has been read
// yet.
std::string KnownContents::add_target(const std::string& target) {
    std::lock_guard<std::mutex> lock(load_mutex_);
    if (lazy_) {
        pending_.push_back(target);
        has_pending_.store(true);
        return std::string();
    }
    return load(target);
}

// Must be called before mutex_ is taken, because load() locks it exclusively and the same thread
// would wait for itself. Once nothing is pending, a lookup pays only for reading the atomic flag.
void KnownContents::load_pending() const {
    if (!has_pending_.load())
        return;
    std::lock_guard<std::mutex> lock(load_mutex_);
    for (const std::string& target : pending_)
        load(target);
    pending_.clear();
    // Cleared last: a thread that sees false may rely on the maps being filled, and one that still
    // sees true waits for load_mutex_ and then finds the list empty.
    has_pending_.store(false);
}

std::string KnownContents::load(const std::string& target) const {
    const std::string target_key = folder_key(key(target));
    {
        // The lock ends with this block, since take() locks the same mutex again. Inserting the
        // key first also makes a target given twice load only once.
        std::lock_guard<std::shared_mutex> lock(mutex_);
        if (target_key.empty() || !targets_.insert(target_key).second)
            return std::string();
    }
    if (runs_folder_.empty())
        return std::string();
    // The newest run that wrote below the target: its records, then those of the run it took
    // its own knowledge from (its `known` record), and so on; a run that names none (one of an
    // older program, or without --skip-unchanged) is followed by the next older run that wrote
    // below the target.
    const std::string own = platform::path_key(own_manifest_);
    const std::vector<std::string> manifests = manifests_in(system_, runs_folder_);
    // Reads a manifest only until the target's record is found. The keys must be equal: a run
    // whose target was a folder above or below this one does not count. The current run's own
    // manifest is passed over.
    auto wrote_below = [&](const std::string& manifest) {
        ManifestReader reader;
        std::string error;
        if (platform::path_key(manifest) == own || !reader.open(system_, manifest, error))
            return false;
        bool found = false;
        reader.for_each(
            [&](const JsonRecord& record) {
                found = record.text("record") == "target" &&
                        folder_key(record.text("path")) == target_key;
                return !found;
            },
            false);
        return found;
    };
    // Gives the index of the next matching manifest, or manifests.size() for none. Each search
    // looks at no more than kOthersRead of them: from 10, those at 10 to 73.
    auto next_below = [&](std::size_t from) {
        for (std::size_t i = from; i < manifests.size() && i < from + kOthersRead; ++i) {
            if (wrote_below(manifests[i]))
                return i;
        }
        return manifests.size();
    };
    std::size_t at = next_below(0);
    std::string head = at < manifests.size() ? manifests[at] : std::string();
    // The index grows with each round, as both ways to the next manifest start behind the current
    // one, so the loop ends even if manifests name each other.
    for (std::size_t taken = 0; at < manifests.size() && taken < kLongestChain; ++taken) {
        std::string named;
        take(manifests[at], target_key, named);
        // Only older runs: a chain never comes back.
        std::size_t next = manifests.size();
        for (std::size_t i = at + 1; !named.empty() && i < manifests.size(); ++i) {
            if (platform::path_key(manifests[i]) == platform::path_key(named)) {
                next = i;
                break;
            }
        }
        // A named manifest that is not among the older ones is treated like none named: the search
        // goes on from the next.
        at = next < manifests.size() ? next : next_below(at + 1);
    }
    return head;
}

// Adds one manifest's files below the target and puts the manifest that run drew on into next,
// which stays as given if there is no such record. Lookups wait while it reads, as the lock is
// held throughout.
void KnownContents::take(const std::string& manifest, const std::string& target_key,
                         std::string& next) const {
    ManifestReader reader;
    std::string error;
    if (!reader.open(system_, manifest, error))
        return;
    // A staged copy's stamp comes after its record: newest first, before it.
    std::map<long long, std::string> stamps;
    std::lock_guard<std::shared_mutex> lock(mutex_);
    reader.for_each(
        [&](const JsonRecord& record) {
            const std::string kind = record.text("record");
            if (kind == "stamp") {
                // Kept under the sequence number of the record it belongs to, which is met later
                // in this backward reading.
                stamps[record.integer("of")] = record.text("stamp");
                return true;
            }
            if (kind == "known") {
                if (next.empty() && folder_key(record.text("target")) == target_key)
                    next = record.text("manifest");
                return true;
            }
            if (kind != "file_created" && kind != "file_replaced" && kind != "unchanged" &&
                kind != "attributes_set")
                return true;
            const std::string hash = record.text(ContentHash::kField);
            if (hash.empty() || record.has("link"))
                return true;
            std::string path_key = platform::path_key(record.text("path"));
            // A path already known came from a newer record, which must not be overwritten by this
            // older one.
            if (!below(path_key, target_key) || files_.count(path_key) != 0)
                return true;
            File file;
            file.hash = hash;
            std::string stamp = record.text("stamp");
            if (stamp.empty()) {
                auto later = stamps.find(record.integer("seq"));
                if (later != stamps.end())
                    stamp = later->second;
            }
            // Without a usable stamp the hash could not be tied to a state of the file, so nothing
            // is added, and an older record of the path may still count.
            if (!parse_stamp(stamp, file.stamp))
                return true;
            file.has_source = parse_stamp(record.text("source_stamp"), file.source);
            // The source index copies the key, so it has to be filled before the key is moved into
            // files_ below.
            if (file.has_source)
                sources_.emplace(std::make_pair(file.source.id.volume, file.source.id.index),
                                 path_key);
            files_.emplace(std::move(path_key), std::move(file));
            return true;
        },
        true);
}

// Hands out a copy, as the lock is gone on return. The stamp is not compared here; the caller gets
// it with the hash and has to check it against the file as it is now.
bool KnownContents::by_destination(const std::string& path, File& file) const {
    load_pending();
    std::string path_key = key(path);
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto found = files_.find(path_key);
    if (found == files_.end())
        return false;
    file = found->second;
    return true;
}

// One source may have been copied to several destinations, so each entry under its volume and
// index is tried. The identity alone is not enough: size and times must match too, or the recorded
// hash may be that of earlier contents.
bool KnownContents::by_source(const platform::FileStamp& source, File& file) const {
    load_pending();
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto range = sources_.equal_range(std::make_pair(source.id.volume, source.id.index));
    for (auto it = range.first; it != range.second; ++it) {
        auto found = files_.find(it->second);
        if (found != files_.end() && found->second.has_source &&
            same_stamp(found->second.source, source)) {
            file = found->second;
            return true;
        }
    }
    return false;
}

std::size_t KnownContents::size() const {
    load_pending();
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return files_.size();
}

}  // namespace exec

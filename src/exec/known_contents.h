#pragma once

// What earlier runs know of the contents of the files they wrote: each file's hash, with the
// stamp the file had once it was in place (size, time, change time, identity), and the stamp
// of the source it was copied from. A file whose stamp is still the recorded one was not
// touched since, so it still holds the recorded bytes: a run that leaves unchanged files alone
// need not read it again, and not even its source when that still has its recorded stamp.
// docs/manifest.md tells the records this is read from.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace exec {

/// A stamp as the manifest writes it: "SIZE MODIFIED CHANGED VOLUME INDEX", decimal, the times
/// in the system's own units; empty for a stamp that cannot vouch for a file (the system told
/// no change time).
std::string stamp_text(const platform::FileStamp& stamp);
/// Reads stamp_text() back; false when `text` is no stamp.
bool parse_stamp(const std::string& text, platform::FileStamp& stamp);
/// True when two stamps tell one untouched file: the same size, times and identity.
bool same_stamp(const platform::FileStamp& a, const platform::FileStamp& b);
/// stamp_text() of a source's stamp, or empty when the source was changed so lately (under two
/// seconds before now) that a change in the same tick of the clock could hide behind it.
std::string settled_stamp_text(const platform::FileStamp& stamp);

class KnownContents {
public:
    struct File {
        std::string hash;            // ContentHash, as the manifest records it
        platform::FileStamp stamp;   // the file's, once it was in place
        platform::FileStamp source;  // its source's, when known (has_source)
        bool has_source = false;
    };

    /// Knowledge of the runs whose manifests are in `runs_folder` (but `own_manifest`); the
    /// relative paths of this run are below `folder`. `lazy`: the manifests are read only when
    /// something is first asked (a run that may never ask), and add_target() tells nothing.
    KnownContents(platform::Platform& system, std::string runs_folder, std::string folder,
                  std::string own_manifest, bool lazy = false);

    /// Learns what the runs before knew of the files below `target`: the newest manifest of the
    /// runs folder that wrote below it, and those it took its own knowledge from (its `known`
    /// records), newest first. Once per target. The manifest it began with (empty: none, or
    /// lazy). Any thread may ask while another adds.
    std::string add_target(const std::string& target);

    /// What is known of the file at `path` (as a run names it); false when nothing.
    bool by_destination(const std::string& path, File& file) const;
    /// What is known of the file that was copied from a source of the stamp `source` (still
    /// that source, untouched); false when nothing.
    bool by_source(const platform::FileStamp& source, File& file) const;
    /// The number of files known.
    std::size_t size() const;

private:
    std::string key(const std::string& path) const;
    /// add_target() at once; what a lazy one was told, when first asked.
    std::string load(const std::string& target) const;
    void load_pending() const;
    /// Takes the records of one manifest below `target_key`; its `known` record for the
    /// target goes to `next`.
    void take(const std::string& manifest, const std::string& target_key, std::string& next) const;

    platform::Platform& system_;
    std::string runs_folder_;
    std::string folder_;
    std::string own_manifest_;
    bool lazy_;
    // What is known, read by any thread (shared) and filled by the one that loads.
    mutable std::shared_mutex mutex_;
    mutable std::set<std::string> targets_;
    mutable std::map<std::string, File> files_;  // by platform::path_key of the absolute path
    /// The newest record of each source: its identity -> the path key of its file.
    mutable std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> sources_;
    // The targets of a lazy one not read yet; one thread loads at a time.
    mutable std::mutex load_mutex_;
    mutable std::vector<std::string> pending_;
    mutable std::atomic<bool> has_pending_{false};
};

}  // namespace exec

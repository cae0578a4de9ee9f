#pragma once

// The fences of a run's trees (Platform::fence_tree): the folders of a fenced tree are opened
// one by one from the tree's own folder, none of them through a link, and a system call is then
// handed the path of the file inside the last folder opened ("/proc/self/fd/N/NAME"). A folder
// of the tree swapped for a link, before a write or while it is under way, makes the write
// fail; it never leads it out of the tree.

#include <memory>
#include <string>

namespace platform::fence {

/// A folder held open.
struct Folder;

/// The code of a write refused by a fence; no errno value comes near it.
constexpr int kLinkInWay = 0x20000004;

/// How the last part of a fenced path is taken.
enum class Leaf {
    name,    // as the name itself: a link there is the link (rename, unlink, mkdir)
    follow,  // a link there is followed, only to a file or name inside the same tree
};

/// A path ready for a system call. Holds the folder it names a file in, for its own lifetime.
class FencedPath {
public:
    /// The path to hand to the system.
    const std::string& path() const { return path_; }
    const char* c_str() const { return path_.c_str(); }
    /// Where a followed link led: the file it names, as a path of the tree (empty when the path
    /// is no link, or not fenced).
    const std::string& reached() const { return reached_; }

private:
    friend bool fenced(const std::string& native, Leaf leaf, FencedPath& out);
    std::string path_;
    std::string reached_;
    std::shared_ptr<const Folder> folder_;
};

/// Fills `out` for the native path `native`: the path itself when no fence covers it, else the
/// path through the last folder, opened as above. False, with errno set (kLinkInWay for a link
/// in the way or a link leading out of the tree), when the path cannot be reached so.
bool fenced(const std::string& native, Leaf leaf, FencedPath& out);

/// Starts fencing the tree below `root` (a native path; the folder itself may be a link, which
/// is followed once, when the folder is first needed). Fences nest; each add() is ended by one
/// remove() of the same text.
void add(const std::string& root);
void remove(const std::string& root);
/// True while some fence is up (a quick look that spares a lock).
bool any();

/// Lets go of the folders remembered from earlier walks, after a change of the folders
/// themselves (or for want of descriptors). False when none was remembered.
bool forget_folders();

}  // namespace platform::fence

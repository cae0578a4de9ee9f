#pragma once

// The one door to the operating system. Everything above this layer names conditions
// (not found, in use, ...) and never tests a raw errno or GetLastError() value, so that the
// same engine runs on POSIX and Win32 and a test can put a double in place of the real system
// to provoke a fault that root cannot provoke for real (a full disk, a denied rename).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/holders.h"

namespace platform {

class StopToken;

/// The separator of paths that the program composes itself.
#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

/// The conditions that the engine and the copy routines act upon. On Windows they are the
/// codes 2, 3, 5, 32 and 183; on POSIX the errno values that mean the same.
enum class Condition {
    none,
    not_found,       // the file does not exist
    path_not_found,  // a folder on the way does not exist
    access_denied,
    in_use,  // another process holds the file (a running program's own file)
    already_exists,
    same_file,      // a copy whose source and destination are one file
    not_regular,    // a copy from or onto something that is no regular file
    cancelled,      // a copy abandoned because the run was asked to stop
    not_empty,      // a folder to remove still holds entries
    link_in_way,    // a write below a fenced folder would go through a link (see fence_tree)
    too_many_open,  // the process or the system has no descriptor (handle) left to open a file
    disk_full,      // no room (or no quota) left on the file system
    other,
};

enum class PathKind {
    missing,  // not found or path not found
    file,     // a regular file, or a symbolic link to one
    folder,   // a folder, or a symbolic link to one
    special,  // exists, but is no regular file and no folder: device, pipe, socket
    unknown,  // the attributes cannot be read for another reason (last_error() tells why)
};

struct PathInfo {
    PathKind kind = PathKind::missing;
    bool read_only = false;
    std::uint64_t size = 0;  // of a file, in bytes
    /// The name itself is a symbolic link (the fields above tell what it leads to; `missing`:
    /// nothing). A platform that knows no links leaves it false.
    bool link = false;
};

enum class EntryKind {
    file,         // a regular file, or a symbolic link to one (copied as the file)
    folder,       // a real folder, never a link
    folder_link,  // a symbolic link to a folder: a tree walk never descends it
    other,        // a special file, or a link whose target cannot be read
};

struct DirEntry {
    std::string name;
    EntryKind kind = EntryKind::file;
    /// The entry is a symbolic link; `kind` tells what it leads to (other: nowhere).
    bool link = false;
};

/// Who a file or folder is, whatever name it is reached by: its volume and its number there.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileId& other) const {
        return volume == other.volume && index == other.index;
    }
    bool operator!=(const FileId& other) const { return !(*this == other); }
};

/// What one look at a file tells, enough to see that a copy onto it would change nothing.
struct FileStamp {
    std::uint64_t size = 0;
    /// The modification time in the system's own units (nanoseconds on POSIX, 100 ns on
    /// Windows), only ever compared with another stamp's.
    std::int64_t modified = 0;
    FileId id;
    /// What a copy carries over besides the bytes and the time: the permission bits on POSIX,
    /// the read-only attribute on Windows.
    std::uint32_t attributes = 0;
    /// The time of the file's last change of any kind (its data, its name, its attributes),
    /// which no program can set back (ctime on POSIX, ChangeTime on Windows), in the units of
    /// `modified`; 0 where the system does not tell it.
    std::int64_t changed = 0;
};

/// What one copy of a file did.
struct CopyOutcome {
    std::uint64_t bytes = 0;  // the size of the file as copied
    bool created = false;     // no file of the destination's name was there before

    /// Asked by the caller: the name under which a file that the copy replaces is kept, so that
    /// its content survives the replacement (a hard link where both names are on one volume, a
    /// copy otherwise). The name must be free; empty asks for nothing.
    std::string keep_as;
    /// Asked instead, where keep_as is empty, only when the copy does replace a file: the name
    /// to keep it under (the copy sets keep_as to it). A copy to a new name asks nothing.
    std::function<std::string()> name_keep;
    /// The replaced file now bears the name keep_as as well.
    bool kept = false;
    /// Why the replaced file could not be kept (0: it was, or nothing was asked). The copy goes
    /// on without it.
    std::uint32_t keep_error = 0;

    /// Asked by the caller: every byte the copy writes, in order, as it writes it. Where the
    /// system copied the data itself (a reflink, a copy in the kernel), the source's bytes are
    /// read instead, when the source is shown not to have changed from before the copy to after
    /// the reading (else the new file is read back before it gets its name): the copy's pages
    /// are then those of the source, which are in the cache, where a reflink's own are not.
    /// Called on the copying thread; `hashed` tells that it heard the whole file.
    std::function<void(const char* data, std::size_t size)> written;
    bool hashed = false;
    /// Asked by the caller beside `written`: the hash it has on record for the content of a
    /// source of this stamp (the source as the copy opened it), empty when none. Asked only
    /// where the system copied the data itself, before the source is read for `written`. A
    /// hash given is taken (`recorded`) when the source is the same after the copy as at its
    /// opening; the source is then not read, and `written` hears nothing.
    std::function<std::string(const FileStamp& source)> recorded_hash;
    std::string recorded;

    /// Asked by the caller: the source is a symbolic link, to be copied as a link with the same
    /// text, never followed; it replaces a file or link of the destination's name as a copy of
    /// a file would (kept as asked, staged as asked). `link` receives the text.
    bool copy_link = false;
    std::string link;

    /// Asked by the caller: the source is given up, so that its file may itself become the copy
    /// (a second name of it, no byte written and none freed) where both names are on one volume
    /// and the source has no other name. Its bytes, permission bits, owner and times are then
    /// the copy's as they are the source's; the copy is kept and staged as asked. The source's
    /// own name stays: the caller takes it away once the copy is in place. Elsewhere the file
    /// is copied. `linked` tells which.
    bool give_source = false;
    bool linked = false;

    /// Told by the caller: neither a file nor a link had the destination's name when it looked,
    /// a moment ago, so the copy need not look again. A name taken since then fails the copy
    /// where it would get its name (already_exists); it is never replaced. A platform may look
    /// all the same.
    bool destination_free = false;

    /// Asked by the caller: stage the copy instead of putting it in place. The new file is
    /// left whole, with its permission bits and time, under a temporary name beside the
    /// destination (`temp_prefix` and a few random letters); the old file, kept as asked, is
    /// not touched. place_staged() gives it its name later. A platform that cannot stage puts
    /// the copy in place at once and leaves `staged` empty.
    bool stage = false;
    std::string temp_prefix;
    /// Where the staged copy waits, and the file it is to replace or become (a link as
    /// destination resolved to its target).
    std::string staged;
    std::string staged_target;

    /// The source as the copy opened it, before it read a byte (`source_stamped` tells that
    /// the platform gave it): a source whose stamp is still this one later holds the bytes
    /// this copy read.
    FileStamp source_stamp;
    bool source_stamped = false;
};

/// A whole file's bytes, held for reading: a private mapping of the file where the system has
/// one (nothing is copied, and the pages come straight from the system's cache), else a copy in
/// memory. The bytes may be changed in memory after make_writable(); the file never changes.
class FileBytes {
public:
    /// What keeps a mapping alive; ends it when destroyed.
    class Holder {
    public:
        virtual ~Holder() = default;
        virtual bool make_writable() = 0;
        /// Lets go of the pages that lie wholly in [from, to): they are read again from the
        /// system's cache when they are next looked at. Only for pages never written.
        virtual void forget(std::size_t from, std::size_t to) = 0;
    };

    FileBytes() = default;
    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&& other) noexcept;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    /// True when the byte after the last one may be read and is NUL.
    bool terminated() const { return terminated_; }
    /// Lets the bytes be changed in memory (a mapping's pages are then copied as they are
    /// written). False when that cannot be done.
    bool make_writable();
    /// Lets the memory of the bytes in [from, to) go until they are next read, where they are
    /// a mapping (a copy stays as it is). The bytes stay the same; none may have been changed.
    void forget(std::size_t from, std::size_t to);

    /// Holds a copy of the file.
    void hold(std::string text);
    /// Holds a mapping of `size` bytes at `data`.
    void hold(char* data, std::size_t size, bool terminated, std::unique_ptr<Holder> holder);

private:
    std::string text_;
    char* data_ = &text_[0];
    std::size_t size_ = 0;
    bool terminated_ = true;
    std::unique_ptr<Holder> holder_;
};

/// An open file of the platform; kNoHandle when none.
using Handle = std::intptr_t;
constexpr Handle kNoHandle = -1;

class Platform {
public:
    virtual ~Platform() = default;

    /// True when several threads may make copies through this object at once: copy_file,
    /// probe, clear_read_only, list_folder, create_folder, rename, identify, stamp_file and
    /// same_content, each thread with its own last_error(). A run copies on one thread where
    /// it is false (a test's double that counts or plays its calls in order).
    virtual bool allows_parallel_copies() const { return false; }

    // Errors. Every failing call below leaves its code for last_error(), which tells the
    // latest failure of the calling thread where allows_parallel_copies() is true.
    virtual std::uint32_t last_error() const = 0;
    /// The system's own message text for a code.
    virtual std::string error_text(std::uint32_t code) const = 0;
    virtual Condition condition(std::uint32_t code) const = 0;
    /// The system's own code for a condition: what a call that fails for that reason leaves.
    virtual std::uint32_t code_of(Condition condition) const = 0;

    // Attributes.
    virtual PathInfo probe(const std::string& path) = 0;
    /// Makes an existing path writable (POSIX: adds the owner's write bit).
    virtual bool clear_read_only(const std::string& path) = 0;
    /// Makes an existing path read-only (POSIX: takes the owner's write bit away).
    virtual bool make_read_only(const std::string& path) = 0;
    /// Fails as a copy onto `path` would for want of access, without changing anything: an
    /// existing file is opened for writing without truncating it and closed again (a running
    /// program's file fails as in use); a folder must take new entries (POSIX).
    virtual bool probe_write(const std::string& path) = 0;

    /// Lets go of what the platform holds for copies already made (replaced files that wait to
    /// be closed, folders kept open), so that a copy that ran short of descriptors or room may
    /// be tried again. False when it holds nothing of the kind (this default).
    virtual bool let_go_of_held() { return false; }

    // Links and fences.
    /// Fences the tree below the folder `root` for the writes of this process (every thread's
    /// and every platform object's) until unfence_tree() of the same text: below it, a change
    /// (a copy, a new folder, a rename, attributes, a removal) reaches its folder through real
    /// folders only, each opened from the one above without following a link, so that a folder
    /// swapped for a link, before the run or while it writes, cannot lead a write out of the
    /// tree. The folder `root` itself may be a link: it is followed once. A file of the tree
    /// that is a link is written through only where the link leads to a place in the tree.
    /// What a fence refuses fails with link_in_way. Fences nest. Paths are compared as texts:
    /// a fenced path is one that begins with `root` and a separator. Without fences (this
    /// default) nothing changes.
    virtual void fence_tree(const std::string& root) { (void)root; }
    virtual void unfence_tree(const std::string& root) { (void)root; }
    /// The text of the symbolic link `path` itself (not followed); false when `path` is no
    /// link or cannot be read. This default knows no links.
    virtual bool read_link(const std::string& path, std::string& text);
    /// Makes a symbolic link named `path` whose text is `text`; fails with already_exists when
    /// the name is taken. This default fails: the platform makes no links.
    virtual bool create_link(const std::string& text, const std::string& path);

    // Folders.
    /// The entries of a folder without "." and "..", in the file system's order. False when the
    /// folder cannot be listed.
    virtual bool list_folder(const std::string& path, std::vector<DirEntry>& entries) = 0;
    /// Creates one folder; fails with already_exists when the name is taken.
    virtual bool create_folder(const std::string& path) = 0;
    /// Removes an empty folder; one that holds entries fails with not_empty.
    virtual bool remove_folder(const std::string& path) = 0;
    virtual std::string current_folder() = 0;
    virtual bool set_current_folder(const std::string& path) = 0;
    /// Holds on to the current folder, so that it can be made current again later even when
    /// its path is longer than the system takes or its name changed meanwhile (POSIX: an open
    /// descriptor). kNoHandle when it cannot be held.
    virtual Handle hold_current_folder() = 0;
    /// Makes a held folder the current one again.
    virtual bool return_to_folder(Handle folder) = 0;
    /// Lets go of a held folder.
    virtual void release_folder(Handle folder) = 0;

    // Files.
    /// Copies a regular file, replacing a file of the destination's name; the copy takes the
    /// source's permission bits and modification time. A running program's file as destination
    /// fails with the in-use condition, a source or an existing destination that is no regular
    /// file with not_regular, one file as both with same_file. A failed copy leaves an existing
    /// destination as it was.
    /// `outcome`, when given, receives what the copy did. A `stop` that asks while the data is
    /// copied abandons the copy (the destination stays as it was); the failure's condition is
    /// then `cancelled`. Every override repeats these defaults.
    virtual bool copy_file(const std::string& source, const std::string& destination,
                           CopyOutcome* outcome = nullptr, const StopToken* stop = nullptr) = 0;
    /// Makes the data of every file that copy_file() put in place since the last call durable,
    /// so that a power cut after the run cannot leave an empty or cut-off file (on POSIX one
    /// syncfs per file system written to). False when a file system reports that data could
    /// not be written; `failed_folder` then names a folder of it.
    virtual bool sync_written_files(std::string* failed_folder = nullptr) = 0;
    /// Gives a copy staged by copy_file() its name: over the old file (`replacing`), or as a
    /// new name, which fails with already_exists when another file took it meanwhile. The file
    /// system it is on counts as written for sync_written_files(), so that the new names are
    /// made durable by the next sync.
    virtual bool place_staged(const std::string& staged, const std::string& target, bool replacing);
    /// Renames or moves; fails with already_exists when the destination exists.
    virtual bool rename(const std::string& from, const std::string& to) = 0;
    virtual bool read_file(const std::string& path, std::string& contents) = 0;
    /// The whole file for reading (see FileBytes). This default reads a copy with read_file.
    virtual bool read_file_bytes(const std::string& path, FileBytes& bytes);
    /// Hands the bytes of a regular file to `consume` block by block, in order; false when the
    /// file cannot be read or `consume` returns false.
    virtual bool read_blocks(
        const std::string& path,
        const std::function<bool(const char* data, std::size_t size)>& consume) = 0;
    /// Follows symbolic links to the file a write should reach; the path itself when it is none.
    virtual std::string resolve_path(const std::string& path) = 0;
    /// True when both paths exist and name the same file or folder (links followed).
    virtual bool same_entry(const std::string& a, const std::string& b) = 0;
    /// The identity of the file or folder that `path` names (links followed); false when it
    /// cannot be read.
    virtual bool identify(const std::string& path, FileId& id) = 0;
    /// The size, modification time and identity of a regular file (links followed), in one
    /// look. False when it cannot be read or is no regular file (not_regular).
    virtual bool stamp_file(const std::string& path, FileStamp& stamp) = 0;
    /// Compares two regular files byte for byte, reading both in blocks; `equal` receives the
    /// answer. False when either cannot be read, or when `stop` asks (cancelled).
    virtual bool same_content(const std::string& a, const std::string& b, bool& equal,
                              const StopToken* stop = nullptr) = 0;
    /// Gives the existing regular file `path` (links followed) the attributes and modification
    /// time of `like`, as a copy from that file would, without touching its bytes.
    virtual bool set_attributes(const std::string& path, const FileStamp& like) = 0;

    // The steps of an atomic save: a new file beside the target, written, flushed, closed, and
    // renamed over the target.
    /// Creates an empty file in `target`'s folder that takes `target`'s permission bits when
    /// the target exists; its name goes to `temp_path`.
    virtual Handle create_temp_file(const std::string& target, std::string& temp_path) = 0;
    virtual bool write(Handle file, const char* data, std::size_t size) = 0;
    /// Makes the written data durable (fsync, FlushFileBuffers).
    virtual bool flush(Handle file) = 0;
    virtual bool close(Handle file) = 0;
    /// Renames `from` over `to`, replacing it.
    virtual bool replace_file(const std::string& from, const std::string& to) = 0;
    /// True for a save target that must be written straight through, never replaced: "-"
    /// (standard output), a device, a pipe, or a link to one of the process's own open files
    /// (/dev/stdout, /dev/fd/N), which would otherwise lead a save to replace the file behind it.
    virtual bool writes_through(const std::string& path) = 0;
    /// Opens such a target for writing without truncating it; the file behind a link to an open
    /// descriptor is written through that descriptor, at its own position.
    virtual Handle open_through(const std::string& path) = 0;
    virtual bool remove_file(const std::string& path) = 0;
    /// Opens a file for appending lines to it (a manifest, a log file, a report), creating it
    /// when it is missing; with `must_be_new` a file of that name fails with already_exists.
    /// Written with write(), made durable with flush(), ended with close(). kNoHandle on
    /// failure.
    virtual Handle open_append(const std::string& path, bool must_be_new);
    /// Holds an open file for this process alone, until it is closed or the process ends (a
    /// kill or a power cut lets go of it too); false at once when another process holds it.
    virtual bool try_lock(Handle file);

    // Processes.
    /// Hears each line that a started program writes (without its line break), on the thread
    /// that waits for the program, as the lines come.
    using OutputLines = std::function<void(const std::string& line)>;
    /// Starts the program file `program` (no search of PATH) with `command_line` as its whole
    /// command line, first word included, and waits for it. False when it cannot be started.
    /// A child ended by a signal gives 128 + the signal's number. With `output`, the child's
    /// standard output and error are one pipe whose lines go there, read as they come (a
    /// program that writes without end never blocks); what the child leaves behind holding the
    /// pipe is not waited for. Without it the child writes to the process's own outputs.
    virtual bool spawn_wait(const std::string& program, const std::string& command_line,
                            int& exit_code, const OutputLines* output = nullptr) = 0;
    /// Runs a command through the system's interpreter and waits; its exit status, or -1 when
    /// no interpreter could be started. `output` as for spawn_wait().
    virtual int run_system(const std::string& command, const OutputLines* output = nullptr) = 0;
    /// A look at the processes that hold files (see HolderLookup), taken now; nullptr where the
    /// system cannot tell. Costly on POSIX (every process is looked at): asked only once a
    /// destination is found in use.
    virtual std::unique_ptr<HolderLookup> look_for_holders() { return nullptr; }
};

/// A fence (Platform::fence_tree) for its own lifetime.
class TreeFence {
public:
    TreeFence(Platform& system, std::string root) : system_(system), root_(std::move(root)) {
        system_.fence_tree(root_);
    }
    ~TreeFence() { system_.unfence_tree(root_); }
    TreeFence(const TreeFence&) = delete;
    TreeFence& operator=(const TreeFence&) = delete;

private:
    Platform& system_;
    std::string root_;
};

/// The platform in force: the real one, or a test's substitute.
Platform& platform();
/// The real system.
Platform& native_platform();
/// Another object of the real system, for work on another thread: a platform object keeps its
/// last error and buffers, so two threads never share one.
std::unique_ptr<Platform> new_native_platform();

/// Puts another platform in force for its own lifetime (tests only).
class ScopedPlatform {
public:
    explicit ScopedPlatform(Platform& substitute);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    Platform* previous_;
};

}  // namespace platform

#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/fence_posix.h"

namespace platform {

/// The POSIX system. Its methods are virtual so that a test can derive from it and fail one
/// step (a write, a rename) while everything else stays real. Several threads may use one
/// object at once: each copy keeps its state to itself, and the last error is the calling
/// thread's.
class PosixPlatform : public Platform {
public:
    PosixPlatform();
    ~PosixPlatform() override;

    bool allows_parallel_copies() const override { return true; }

    std::uint32_t last_error() const override;
    std::string error_text(std::uint32_t code) const override;
    Condition condition(std::uint32_t code) const override;
    std::uint32_t code_of(Condition condition) const override;

    PathInfo probe(const std::string& path) override;
    bool clear_read_only(const std::string& path) override;
    bool make_read_only(const std::string& path) override;
    bool probe_write(const std::string& path) override;
    bool let_go_of_held() override;
    void fence_tree(const std::string& root) override;
    void unfence_tree(const std::string& root) override;
    bool read_link(const std::string& path, std::string& text) override;
    bool create_link(const std::string& text, const std::string& path) override;

    bool list_folder(const std::string& path, std::vector<DirEntry>& entries) override;
    bool create_folder(const std::string& path) override;
    bool remove_folder(const std::string& path) override;
    std::string current_folder() override;
    bool set_current_folder(const std::string& path) override;
    Handle hold_current_folder() override;
    bool return_to_folder(Handle folder) override;
    void release_folder(Handle folder) override;

    bool copy_file(const std::string& source, const std::string& destination,
                   CopyOutcome* outcome = nullptr, const StopToken* stop = nullptr) override;
    bool sync_written_files(std::string* failed_folder = nullptr) override;
    bool place_staged(const std::string& staged, const std::string& target,
                      bool replacing) override;
    bool rename(const std::string& from, const std::string& to) override;
    bool read_file(const std::string& path, std::string& contents) override;
    bool read_file_bytes(const std::string& path, FileBytes& bytes) override;
    bool read_blocks(
        const std::string& path,
        const std::function<bool(const char* data, std::size_t size)>& consume) override;
    std::string resolve_path(const std::string& path) override;
    bool same_entry(const std::string& a, const std::string& b) override;
    bool identify(const std::string& path, FileId& id) override;
    bool stamp_file(const std::string& path, FileStamp& stamp) override;
    bool same_content(const std::string& a, const std::string& b, bool& equal,
                      const StopToken* stop = nullptr) override;
    bool set_attributes(const std::string& path, const FileStamp& like) override;

    Handle create_temp_file(const std::string& target, std::string& temp_path) override;
    bool write(Handle file, const char* data, std::size_t size) override;
    bool flush(Handle file) override;
    bool close(Handle file) override;
    bool replace_file(const std::string& from, const std::string& to) override;
    bool writes_through(const std::string& path) override;
    Handle open_through(const std::string& path) override;
    bool remove_file(const std::string& path) override;
    Handle open_append(const std::string& path, bool must_be_new) override;
    bool try_lock(Handle file) override;

    bool spawn_wait(const std::string& program, const std::string& command_line, int& exit_code,
                    const OutputLines* output = nullptr) override;
    int run_system(const std::string& command, const OutputLines* output = nullptr) override;
    /// From /proc (holders_posix.cpp).
    std::unique_ptr<HolderLookup> look_for_holders() override;

    /// The codes of the copy's own refusals; no errno value comes near them.
    static constexpr int kSameFile = 0x20000001;
    static constexpr int kNotRegular = 0x20000002;
    static constexpr int kCancelled = 0x20000003;

protected:
    /// Records a failure for last_error() and gives false.
    bool fail(int code);
    bool fail_errno();
    /// `native` as a system call is to reach it (see fence_posix.h); false with the failure
    /// recorded.
    bool fence_path(const std::string& native, fence::Leaf leaf, fence::FencedPath& at);

    /// Starts `path` with `argv`, its output into `output` when given, and waits for it; its
    /// exit code, or -1 with the failure recorded.
    int start_and_wait(const char* path, char* const argv[], const OutputLines* output);

    /// One copy of a file while it is made: what the steps of copy_file share. Each call has
    /// its own, so that copies on several threads never meet.
    struct FileCopy {
        int in = -1;   // the source, open for reading
        int out = -1;  // the file being written
        struct stat source {};
        /// Whether the file written was made with the source's permission bits.
        bool mode_set = false;
        /// The source has fewer blocks than its size needs: its holes are kept.
        bool sparse = false;
        /// The owner of the file being replaced, which its replacement keeps.
        uid_t owner = 0;
        gid_t group = 0;
        /// The file being replaced, held open: let go of by another thread once replaced.
        int old = -1;
        /// Hears every byte written (CopyOutcome::written), when someone asked.
        const std::function<void(const char*, std::size_t)>* written = nullptr;
        /// The bytes went to `written` while they were copied.
        mutable bool fed = false;
        /// The caller saw the destination's name free (CopyOutcome::destination_free).
        bool destination_free = false;
    };

    // The steps of copy_file, each of which a test may fail. A step that fails records its
    // code; copy_file then removes the temporary file, so the destination stays as it was.

    /// Opens the source for reading and fills `info`; a source that is no regular file fails
    /// with kNotRegular. Callers look at the source first, so that no device is ever opened.
    virtual bool open_source(const std::string& source, int& fd, struct stat& info);
    /// Refuses an existing destination that is no regular file, the source itself, or a running
    /// program (opening it for writing, without truncating, gives ETXTBSY); `found` is what a
    /// look at the destination saw. The file opened stays open in `copy.old` until the copy
    /// has replaced it.
    virtual bool check_destination(const std::string& destination, const struct stat& found,
                                   FileCopy& copy);
    /// The file the copy writes: a new file in the destination's folder, unnamed where the file
    /// system allows (`temp_path` then empty), else under a temporary name that goes to
    /// `temp_path`. -1 on failure.
    virtual int create_copy_temp(const std::string& destination, const struct stat& source,
                                 std::string& temp_path);
    /// Whether copies are written to unnamed files where the file system has them.
    virtual bool use_unnamed_files();
    /// Gives the finished unnamed copy `out` the name `name`, which must be free.
    virtual bool link_copy(int out, const std::string& name);
    /// Copies every byte of the source to the file written, sharing the blocks where the file
    /// system can (a reflink), else in the kernel where it can; the holes of a sparse source
    /// stay holes.
    virtual bool copy_data(const FileCopy& copy, const StopToken* stop);
    /// Gives the file written the source's permission bits (unless it got them when it was
    /// made), its owner and its modification time; the caller closes it.
    virtual bool finish_copy(const FileCopy& copy);
    /// Renames the finished, closed temporary file over the destination.
    virtual bool replace_destination(const std::string& temp_path, const std::string& destination);
    /// Gives the file `path` the second name `keep_as` (a copy of it where no link can be made);
    /// the reason of a failure is the result, 0 on success.
    virtual int keep_replaced_file(const std::string& path, const std::string& keep_as);

private:
    std::string temp_name_for(const std::string& destination);
    /// The name of a staged copy in its destination's folder.
    static std::string staged_name(const std::string& prefix);
    /// Gives the source's file the copy's name (CopyOutcome::give_source): the staged name in
    /// `temp_path`, else a temporary one beside the file it replaces, else `destination`
    /// itself; `temp_path` then holds that name. False, with no name left, where it cannot.
    bool link_source(const FileCopy& copy, const std::string& destination, bool replacing,
                     std::string& temp_path, int& slot);
    /// Copies through a buffer of this thread's, handing each block to `copy.written`.
    bool copy_hearing(const FileCopy& copy, const StopToken* stop);
    /// copy_file() of a link as a link (CopyOutcome::copy_link).
    bool copy_link(const std::string& source, const std::string& destination, CopyOutcome& outcome);
    /// Hands the source's bytes to copy.written and sets copy.fed; false (copy.fed stays false)
    /// when the source cannot be read or changed since it was opened (its size, time of change
    /// or time of modification differ): what was handed on then is to be forgotten.
    bool hear_unchanged_source(const FileCopy& copy);
    /// Whether the source's size, change and modification times are those it had when opened.
    bool source_unchanged(const FileCopy& copy);
    /// Takes the hash that outcome.recorded_hash() has for the source's stamp into
    /// outcome.recorded, when there is one and the source did not change; false otherwise.
    bool take_recorded_hash(const FileCopy& copy, CopyOutcome& outcome);
    int copy_hashing_alongside(const FileCopy& copy, const StopToken* stop);
    /// Heard copies from this size on are made by the kernel, and heard from the source.
    static constexpr std::uint64_t kHashAlongsideFrom = std::uint64_t(16) << 20;
    void start_writing_out(const FileCopy& copy, std::uint64_t offset, ssize_t length);
    /// Copies from this size on are written out to the disk while they are made.
    static constexpr std::uint64_t kWriteOutEarly = std::uint64_t(1) << 20;
    /// Copies the file `from` to the new name `to` with its permission bits and modification
    /// time; the reason of a failure is the result, 0 on success.
    int copy_to_new_name(const std::string& from, const std::string& to);
    /// The copies being made at this moment, on all threads.
    std::atomic<int> copies_in_progress_{0};
    int clone_data(const FileCopy& copy);
    int copy_data_and_holes(const FileCopy& copy, const StopToken* stop);
    bool copy_range(int in, int out, off_t offset, off_t length, const StopToken* stop);
    /// One file system that the copies wrote to since the last sync, held open from before the
    /// first write: its flush then tells every failure to write since (a flush through a folder
    /// opened later would miss those of the writing out that went on meanwhile).
    struct Written {
        Written(dev_t device_, std::string folder_, int fd_)
            : device(device_), folder(std::move(folder_)), fd(fd_) {}
        ~Written();
        Written(const Written&) = delete;
        Written& operator=(const Written&) = delete;
        dev_t device;
        std::string folder;
        int fd;
        /// A failure that a flush while copying found (errno), told by sync_written_files().
        std::atomic<int> error{0};
    };
    /// Remembers the file system that a copy into `folder` writes to, for sync_written_files().
    std::shared_ptr<Written> note_written(const std::string& folder);
    /// After a copy of `bytes` into `written`: a copy on its own asks for a flush of the file
    /// system from time to time, which the releaser's thread makes while the copies go on.
    void flush_meanwhile(const std::shared_ptr<Written>& written, std::uint64_t bytes);
    /// Flushes written data that a copy on its own leaves to be written from this much on.
    static constexpr std::uint64_t kFlushEvery = std::uint64_t(8) << 20;
    /// The releaser's flush is done.
    void flushed();

    /// The file a write should reach (a link is followed), whether it exists, and its owner.
    /// `at` is where the system calls reach `target`.
    bool find_destination(const std::string& destination, std::string& target,
                          fence::FencedPath& at, bool& exists, FileCopy& copy);

    /// A thread of its own for work on finished copies (see platform_posix.cpp).
    class Releaser;
    Releaser* releaser();
    /// Closes a replaced file, on the releaser's thread where it can.
    void release_replaced(int fd);
    /// Waits until the replaced files that the releasers of the process hold are closed, their
    /// descriptors and blocks given back; false when none held any.
    static bool let_go_of_replaced();
    std::mutex releaser_mutex_;
    std::unique_ptr<Releaser> releaser_;
    bool no_releaser_ = false;

    // The file systems that copies wrote to since the last sync, and the folders already looked
    // at (a tree is copied folder by folder, by several threads).
    std::mutex written_mutex_;
    std::vector<std::shared_ptr<Written>> written_;
    std::unordered_map<std::string, std::shared_ptr<Written>> noted_folders_;
    // The flush while copying: what was written since the last, and whether one is under way.
    std::uint64_t written_since_flush_ = 0;
    bool flushing_ = false;
    std::condition_variable flush_done_;
};

}  // namespace platform

#pragma once

#include <sys/stat.h>

#include "platform/platform.h"

namespace platform {

/// The POSIX system. Its methods are virtual so that a test can derive from it and fail one
/// step (a write, a rename) while everything else stays real.
class PosixPlatform : public Platform {
public:
    std::uint32_t last_error() const override;
    std::string error_text(std::uint32_t code) const override;
    Condition condition(std::uint32_t code) const override;
    std::uint32_t code_of(Condition condition) const override;

    PathInfo probe(const std::string& path) override;
    bool clear_read_only(const std::string& path) override;
    bool make_read_only(const std::string& path) override;
    bool probe_write(const std::string& path) override;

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

    Handle create_temp_file(const std::string& target, std::string& temp_path) override;
    bool write(Handle file, const char* data, std::size_t size) override;
    bool flush(Handle file) override;
    bool close(Handle file) override;
    bool replace_file(const std::string& from, const std::string& to) override;
    bool writes_through(const std::string& path) override;
    Handle open_through(const std::string& path) override;
    bool remove_file(const std::string& path) override;

    bool spawn_wait(const std::string& program, const std::string& command_line,
                    int& exit_code) override;
    int run_system(const std::string& command) override;

    /// The codes of the copy's own refusals; no errno value comes near them.
    static constexpr int kSameFile = 0x20000001;
    static constexpr int kNotRegular = 0x20000002;
    static constexpr int kCancelled = 0x20000003;

protected:
    /// Records a failure for last_error() and gives false.
    bool fail(int code);
    bool fail_errno();

    // The steps of copy_file, each of which a test may fail. A step that fails records its
    // code; copy_file then removes the temporary file, so the destination stays as it was.

    /// Opens the source for reading and fills `info`; a source that is no regular file fails
    /// with kNotRegular. Callers look at the source first, so that no device is ever opened.
    virtual bool open_source(const std::string& source, int& fd, struct stat& info);
    /// Refuses an existing destination that is no regular file, the source itself, or a running
    /// program (opening it for writing, without truncating, gives ETXTBSY).
    virtual bool check_destination(const std::string& destination, const struct stat& source);
    /// The file the copy writes: a new file in the destination's folder, unnamed where the file
    /// system allows (`temp_path` then empty), else under a temporary name that goes to
    /// `temp_path`. -1 on failure.
    virtual int create_copy_temp(const std::string& destination, const struct stat& source,
                                 std::string& temp_path);
    /// Whether copies are written to unnamed files where the file system has them.
    virtual bool use_unnamed_files();
    /// Gives the finished unnamed copy `out` the name `name`, which must be free.
    virtual bool link_copy(int out, const std::string& name);
    /// Copies every byte of `in` to `out`, in the kernel where it can; the holes of a sparse
    /// source stay holes.
    virtual bool copy_data(int in, int out, const StopToken* stop);
    /// Gives `out` the source's permission bits (unless it got them when it was made) and its
    /// modification time; the caller closes it.
    virtual bool finish_copy(int out, const struct stat& source);
    /// Renames the finished, closed temporary file over the destination.
    virtual bool replace_destination(const std::string& temp_path, const std::string& destination);
    /// Gives the file `path` the second name `keep_as` (a copy of it where no link can be made);
    /// the reason of a failure is the result, 0 on success.
    virtual int keep_replaced_file(const std::string& path, const std::string& keep_as);

private:
    std::string temp_name_for(const std::string& destination);
    void start_writing_out(int out, std::uint64_t offset, ssize_t length);
    /// Copies from this size on are written out to the disk while they are made.
    static constexpr std::uint64_t kWriteOutEarly = std::uint64_t(1) << 20;
    /// Copies the file `from` to the new name `to` with its permission bits and modification
    /// time; the reason of a failure is the result, 0 on success.
    int copy_to_new_name(const std::string& from, const std::string& to);
    int copy_data_and_holes(int in, int out, const StopToken* stop);
    bool copy_range(int in, int out, off_t offset, off_t length, const StopToken* stop);
    /// Remembers the file system of a file the copies wrote, for sync_written_files().
    void note_written(const std::string& path);

    /// The file a write should reach (a link is followed) and whether it exists.
    bool find_destination(const std::string& destination, std::string& target, bool& exists);

    int last_error_ = 0;
    // The copy in progress: the source's size when opened, and whether the file written was
    // created with the source's permission bits.
    std::uint64_t source_size_ = 0;
    bool source_sparse_ = false;
    bool mode_set_ = false;
    // The file systems that copies wrote to since the last sync: one folder of each.
    struct Written {
        dev_t device;
        std::string folder;
    };
    std::vector<Written> written_;
    std::string last_written_folder_;
    // The buffer of read_blocks(), kept between calls.
    std::vector<char> read_buffer_;
    // The owner of the file being replaced, which its replacement keeps.
    uid_t old_owner_ = 0;
    gid_t old_group_ = 0;
};

}  // namespace platform

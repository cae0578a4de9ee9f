#pragma once

#include <map>

#include "platform/platform.h"

namespace platform {

/// The Win32 system, through the narrow (ANSI code page) calls. Error codes are GetLastError()
/// values. Its methods are virtual so that a test can derive from it and fail one step while
/// everything else stays real. Several threads may copy through one object at once; the last
/// error is the calling thread's.
class Win32Platform : public Platform {
public:
    bool allows_parallel_copies() const override { return true; }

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
    bool place_staged(const std::string& staged, const std::string& target,
                      bool replacing) override;
    bool rename(const std::string& from, const std::string& to) override;
    bool read_file(const std::string& path, std::string& contents) override;
    bool read_blocks(
        const std::string& path,
        const std::function<bool(const char* data, std::size_t size)>& consume) override;
    std::string resolve_path(const std::string& path) override;
    bool same_entry(const std::string& a, const std::string& b) override;
    bool identify(const std::string& path, FileId& id) override;
    bool stamp_file(const std::string& path, FileStamp& stamp) override;
    bool set_attributes(const std::string& path, const FileStamp& like) override;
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
    Handle open_append(const std::string& path, bool must_be_new) override;
    bool try_lock(Handle file) override;

    bool spawn_wait(const std::string& program, const std::string& command_line, int& exit_code,
                    const OutputLines* output = nullptr) override;
    int run_system(const std::string& command, const OutputLines* output = nullptr) override;
    /// Through the Restart Manager (holders_win32.cpp).
    std::unique_ptr<HolderLookup> look_for_holders() override;

    // The program's own codes, in the range Windows leaves to applications (bit 29 set).
    static constexpr std::uint32_t kSameFile = 0x20000001;
    static constexpr std::uint32_t kNotRegular = 0x20000002;
    /// No fence refuses a write here yet (Platform::fence_tree); the code of that condition.
    static constexpr std::uint32_t kLinkInWay = 0x20000004;

protected:
    /// Records a failure for last_error() and gives false.
    bool fail(std::uint32_t code);
    /// Records GetLastError().
    bool fail_last();

private:
    bool move_over(const std::string& from, const std::string& to);
    /// Starts `program` with its output into a pipe whose lines go to `output`, and waits.
    bool start_with_pipe(const std::string& program, const std::string& command_line,
                         const OutputLines& output, int& exit_code);

    // The held folders by their handles: Windows has no way back into a folder but its name.
    std::map<Handle, std::string> held_folders_;
    Handle next_held_folder_ = 1;
};

}  // namespace platform

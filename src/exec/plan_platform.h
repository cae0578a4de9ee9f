#pragma once

// The system as a dry run sees it. Every look at the file system (probe, listing, identity,
// reading) sees the real disk as the run would have left it so far: the folders the run made,
// the files it copied and the files it moved aside are present or gone for the later steps,
// exactly as after a real run. Every change (copy, rename, new folder, attributes, removal) is
// only recorded, and answers as the real call would: a copy onto a running program's file is
// refused as in use after the file was probed for writing without changing it, so backup
// names, retries and every event of the run come out as those of the real run. Programs and
// commands are not started: they are taken to end with exit code 0.
//
// Nothing here writes to the disk or starts a process; the real system is only asked to look.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace exec {

class PlanPlatform : public platform::Platform {
public:
    /// A plan over the real system `real`, starting in its current folder.
    explicit PlanPlatform(platform::Platform& real);

    std::uint32_t last_error() const override { return last_error_; }
    std::string error_text(std::uint32_t code) const override { return real_.error_text(code); }
    platform::Condition condition(std::uint32_t code) const override {
        return real_.condition(code);
    }
    std::uint32_t code_of(platform::Condition condition) const override {
        return real_.code_of(condition);
    }

    platform::PathInfo probe(const std::string& path) override;
    bool clear_read_only(const std::string& path) override;
    bool make_read_only(const std::string& path) override;
    bool probe_write(const std::string& path) override;
    /// Fences change nothing on the disk: the real system's are put up, so that the plan's
    /// looks for writing are refused as the run's writes would be.
    void fence_tree(const std::string& root) override { real_.fence_tree(root); }
    void unfence_tree(const std::string& root) override { real_.unfence_tree(root); }
    bool read_link(const std::string& path, std::string& text) override;

    bool list_folder(const std::string& path, std::vector<platform::DirEntry>& entries) override;
    bool create_folder(const std::string& path) override;
    bool remove_folder(const std::string& path) override;
    std::string current_folder() override { return current_; }
    bool set_current_folder(const std::string& path) override;
    platform::Handle hold_current_folder() override;
    bool return_to_folder(platform::Handle folder) override;
    void release_folder(platform::Handle folder) override;

    bool copy_file(const std::string& source, const std::string& destination,
                   platform::CopyOutcome* outcome = nullptr,
                   const platform::StopToken* stop = nullptr) override;
    bool sync_written_files(std::string* failed_folder = nullptr) override;
    bool rename(const std::string& from, const std::string& to) override;
    bool read_file(const std::string& path, std::string& contents) override;
    bool read_blocks(
        const std::string& path,
        const std::function<bool(const char* data, std::size_t size)>& consume) override;
    std::string resolve_path(const std::string& path) override { return real_.resolve_path(path); }
    bool same_entry(const std::string& a, const std::string& b) override;
    bool identify(const std::string& path, platform::FileId& id) override;
    bool stamp_file(const std::string& path, platform::FileStamp& stamp) override;
    bool set_attributes(const std::string& path, const platform::FileStamp& like) override;
    bool same_content(const std::string& a, const std::string& b, bool& equal,
                      const platform::StopToken* stop = nullptr) override;

    // A plan saves nothing: the steps of a save are refused.
    platform::Handle create_temp_file(const std::string& target, std::string& temp_path) override;
    bool write(platform::Handle file, const char* data, std::size_t size) override;
    bool flush(platform::Handle file) override;
    bool close(platform::Handle file) override;
    bool replace_file(const std::string& from, const std::string& to) override;
    bool writes_through(const std::string& path) override { return real_.writes_through(path); }
    platform::Handle open_through(const std::string& path) override;
    bool remove_file(const std::string& path) override;

    /// The program file must exist (in the plan's view); it is not started and gives 0.
    bool spawn_wait(const std::string& program, const std::string& command_line, int& exit_code,
                    const OutputLines* output = nullptr) override;
    /// Not run; gives 0.
    int run_system(const std::string& command, const OutputLines* output = nullptr) override;
    /// The real system's holders of the real file that a path of the plan's view is (a file
    /// the plan moved is asked of under its old name); a file the plan made has none.
    std::unique_ptr<platform::HolderLookup> look_for_holders() override;

private:
    class Holders;
    enum class State { file, folder, gone };
    /// What the plan has done to one path.
    struct Entry {
        State state = State::gone;
        std::string name;  // the last part of the path, as it was spelled
        std::uint64_t size = 0;
        bool read_only = false;
        platform::FileId id;
        /// The real file whose bytes this file holds (a copy's source); empty for a folder.
        std::string content;
        /// Only the attributes of a real entry were changed: its folder listing stays real.
        bool real = false;
        /// The bytes are those of the very file `content` (moved, not copied): whether it is in
        /// use is asked of that file.
        bool same_file_as_content = false;
    };
    /// A path made absolute against the current folder, with "/" between its parts and "."
    /// and ".." resolved; the text a real call is given.
    std::string absolute(const std::string& path) const;
    /// The key of an absolute path in the record (letter case folded where the system does).
    static std::string key_of(const std::string& absolute);
    static std::string parent_of(const std::string& absolute);
    const Entry* recorded(const std::string& absolute) const;
    /// probe() of an absolute path.
    platform::PathInfo look(const std::string& absolute);
    /// The record of an existing path, made from the real entry when the plan has none.
    Entry* entry_for_change(const std::string& absolute);
    bool fail(platform::Condition condition);
    /// Takes the real system's last failure as this one's.
    bool fail_as_real();
    platform::FileId new_id();
    /// The real file that holds the bytes of an existing file of the plan's view.
    bool bytes_of(const std::string& path, std::string& real);

    platform::Platform& real_;
    std::map<std::string, Entry> record_;
    std::string current_;
    std::vector<std::string> held_;  // the folders held to return to, by their handles
    std::uint32_t last_error_ = 0;
    std::uint64_t next_id_ = 1;
};

}  // namespace exec

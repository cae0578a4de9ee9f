/*
 * Wraps the native platform so that a derived double can replace single steps while the others go
 * on working. Most overrides call the same method of real_ and send its result through pass(),
 * which clears the forced error, tells called() and gives the result back unchanged. An override
 * that wants a failure returns fail_with(code) instead, and last_error() then reports that code
 * until a later call comes through pass(). The one changing state here is that forced code, and
 * nothing guards it against use from several threads.
 */
#pragma once

// A platform that hands every call to the real system. A test derives from it, overrides the one
// step it wants to fail or watch, and puts it in force with platform::ScopedPlatform.

#include "platform/platform.h"

namespace testing_support {

class ForwardingPlatform : public platform::Platform {
public:
    // Bound once, at construction, so forwarding goes to the native platform even while this
    // double is the one in force.
    ForwardingPlatform() : real_(platform::native_platform()) {}

    // A forced code hides the real error. After fail_with(ENOSPC) this gives ENOSPC, and after the
    // next passed call it gives whatever real_ reports again.
    std::uint32_t last_error() const override {
        return forced_error_ ? forced_error_ : real_.last_error();
    }
    // These three translate codes without touching the forced error. A forced code is translated
    // by the real system like one of its own, which is why fail_with() takes a system code and not
    // a platform::Condition.
    std::string error_text(std::uint32_t code) const override { return real_.error_text(code); }
    platform::Condition condition(std::uint32_t code) const override {
        return real_.condition(code);
    }
    std::uint32_t code_of(platform::Condition condition) const override {
        return real_.code_of(condition);
    }

    platform::PathInfo probe(const std::string& path) override { return pass(real_.probe(path)); }
    bool clear_read_only(const std::string& path) override {
        return pass(real_.clear_read_only(path));
    }
    bool make_read_only(const std::string& path) override {
        return pass(real_.make_read_only(path));
    }
    bool probe_write(const std::string& path) override { return pass(real_.probe_write(path)); }
    // This call and the two fence calls skip pass(): called() does not hear of them and a forced
    // error stays in place.
    bool let_go_of_held() override { return real_.let_go_of_held(); }
    void fence_tree(const std::string& root) override { real_.fence_tree(root); }
    void unfence_tree(const std::string& root) override { real_.unfence_tree(root); }
    bool read_link(const std::string& path, std::string& text) override {
        return pass(real_.read_link(path, text));
    }
    bool create_link(const std::string& text, const std::string& path) override {
        return pass(real_.create_link(text, path));
    }
    bool list_folder(const std::string& path, std::vector<platform::DirEntry>& entries) override {
        return pass(real_.list_folder(path, entries));
    }
    bool create_folder(const std::string& path) override { return pass(real_.create_folder(path)); }
    bool remove_folder(const std::string& path) override { return pass(real_.remove_folder(path)); }
    std::string current_folder() override { return pass(real_.current_folder()); }
    bool set_current_folder(const std::string& path) override {
        return pass(real_.set_current_folder(path));
    }
    // The handle comes from real_, so return_to_folder() and release_folder() can hand it straight
    // back to the same object.
    platform::Handle hold_current_folder() override { return pass(real_.hold_current_folder()); }
    bool return_to_folder(platform::Handle folder) override {
        return pass(real_.return_to_folder(folder));
    }
    void release_folder(platform::Handle folder) override {
        // There is no result to send through pass(), so called() is told by hand, and a forced
        // error outlives this call.
        real_.release_folder(folder);
        called();
    }
    // Steps that real_ takes on itself during a copy do not come back to this object: overriding
    // write() or flush() here leaves copy_file() untouched, and called() hears of the whole copy
    // once. To fail a copy, override this method.
    bool copy_file(const std::string& source, const std::string& destination,
                   platform::CopyOutcome* outcome = nullptr,
                   const platform::StopToken* stop = nullptr) override {
        return pass(real_.copy_file(source, destination, outcome, stop));
    }
    bool sync_written_files(std::string* failed_folder = nullptr) override {
        return pass(real_.sync_written_files(failed_folder));
    }
    bool place_staged(const std::string& staged, const std::string& target,
                      bool replacing) override {
        return pass(real_.place_staged(staged, target, replacing));
    }
    bool rename(const std::string& from, const std::string& to) override {
        return pass(real_.rename(from, to));
    }
    bool read_file(const std::string& path, std::string& contents) override {
        return pass(real_.read_file(path, contents));
    }
    bool read_blocks(
        const std::string& path,
        const std::function<bool(const char* data, std::size_t size)>& consume) override {
        // The blocks reach consume inside the real call, so called() runs once, after the last of
        // them.
        return pass(real_.read_blocks(path, consume));
    }
    std::string resolve_path(const std::string& path) override {
        return pass(real_.resolve_path(path));
    }
    bool same_entry(const std::string& a, const std::string& b) override {
        return pass(real_.same_entry(a, b));
    }
    bool identify(const std::string& path, platform::FileId& id) override {
        return pass(real_.identify(path, id));
    }
    bool stamp_file(const std::string& path, platform::FileStamp& stamp) override {
        return pass(real_.stamp_file(path, stamp));
    }
    bool same_content(const std::string& a, const std::string& b, bool& equal,
                      const platform::StopToken* stop = nullptr) override {
        return pass(real_.same_content(a, b, equal, stop));
    }
    bool set_attributes(const std::string& path, const platform::FileStamp& like) override {
        return pass(real_.set_attributes(path, like));
    }
    platform::Handle create_temp_file(const std::string& target, std::string& temp_path) override {
        // The real call has filled temp_path before pass() runs, so an override of called() may
        // already find the temporary file there.
        return pass(real_.create_temp_file(target, temp_path));
    }
    bool write(platform::Handle file, const char* data, std::size_t size) override {
        return pass(real_.write(file, data, size));
    }
    bool flush(platform::Handle file) override { return pass(real_.flush(file)); }
    bool close(platform::Handle file) override { return pass(real_.close(file)); }
    bool replace_file(const std::string& from, const std::string& to) override {
        return pass(real_.replace_file(from, to));
    }
    bool remove_file(const std::string& path) override { return pass(real_.remove_file(path)); }
    platform::Handle open_append(const std::string& path, bool must_be_new) override {
        return pass(real_.open_append(path, must_be_new));
    }
    bool try_lock(platform::Handle file) override { return pass(real_.try_lock(file)); }
    bool writes_through(const std::string& path) override {
        return pass(real_.writes_through(path));
    }
    platform::Handle open_through(const std::string& path) override {
        return pass(real_.open_through(path));
    }
    bool spawn_wait(const std::string& program, const std::string& command_line, int& exit_code,
                    const OutputLines* output = nullptr) override {
        return pass(real_.spawn_wait(program, command_line, exit_code, output));
    }
    int run_system(const std::string& command, const OutputLines* output = nullptr) override {
        return pass(real_.run_system(command, output));
    }
    std::unique_ptr<platform::HolderLookup> look_for_holders() override {
        // Handed over directly: a lookup neither clears a forced error nor counts as a call.
        return real_.look_for_holders();
    }

protected:
    /// Hears of every call that reached the real system through this double.
    virtual void called() {}
    /// Makes the calling step fail with a system code (an errno value on POSIX).
    bool fail_with(std::uint32_t code) {
        // Zero stands for no forced error, so a code of 0 would let the real system's last error
        // show through.
        forced_error_ = code;
        // The fixed false lets an override of a bool step end with "return fail_with(ENOSPC);".
        return false;
    }

private:
    // The argument is worked out first, so the real call is over when the body starts. T is
    // whatever that call gives: a bool, a handle, a string or an exit code.
    template <typename T>
    T pass(T result) {
        // Cleared whether the real call succeeded or not, since its own error is now the one to
        // report. It comes before called(), so a code that an override sets there stays.
        forced_error_ = 0;
        called();
        return result;
    }

    // Not owned: the native platform must outlive this object.
    platform::Platform& real_;
    std::uint32_t forced_error_ = 0;
};

}  // namespace testing_support

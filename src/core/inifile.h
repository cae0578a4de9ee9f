#pragma once

// INI files. Syntax: "[section]", "key = value"; ";" or "#" at the start of a line is a comment;
// blanks around keys and values are trimmed; a UTF-8 byte-order mark is skipped; LF, CRLF or a
// lone CR ends a line; a repeated section is merged and a repeated key keeps its last value; names
// are case-sensitive. A file opened for reading is mapped (or read) whole and checked in one pass
// that finds its sections; keys and values are read where they stand in the file's text. A file
// opened for writing keeps sections and keys in the order first written and is saved atomically:
// a temporary file beside the target is written, flushed and renamed over it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// One key line of a section as read: key and value with the blanks around them trimmed. Both
/// point into the file's text and stay valid while their CInifile lives.
struct IniLine {
    std::string_view key;
    std::string_view value;
};

/// What a loader that builds its own data hears during the one pass that checks a file opened
/// for reading: each section line and key line in file order, the texts pointing into the file's
/// bytes (valid while the CInifile lives; their memory may have been let go meanwhile and is
/// then read again from the system's cache). A file that fails its check has handed over the
/// lines before the broken one: a sink keeps nothing of a failed open.
class IniLineSink {
public:
    virtual ~IniLineSink() = default;
    /// Before the first line: the size of the file's text.
    virtual void begin(std::size_t bytes) { (void)bytes; }
    /// A section line; `place` is its number among the file's section lines (from 0).
    virtual void section(std::uint32_t place, std::string_view name) = 0;
    /// A key line of the latest section, its key and value trimmed.
    virtual void key(std::string_view key, std::string_view value) = 0;
    /// After the last line of a file that passed its check, while the texts are still valid.
    virtual void end() {}
};

namespace platform {
class Platform;
}

/// A file written as a stream of its sections and lines, in the order the file will hold them,
/// for a writer that knows that order (the save of a task file): no index is built and nothing
/// is kept but the piece on its way to the file. Lines are formatted as CInifile's writer
/// formats them; the writer checks its values itself (nothing is checked here).
class IniStream {
public:
    IniStream(const IniStream&) = delete;
    IniStream& operator=(const IniStream&) = delete;

    void section(std::string_view name);
    void line(std::string_view key, std::string_view value);
    /// The value in a pair of double quotes, as CInifile::w_quoted writes it.
    void quoted_line(std::string_view key, std::string_view value);

private:
    friend class CInifile;
    IniStream(std::intptr_t file, platform::Platform& system);
    void flush_piece();
    /// Room for `size` more bytes of the piece (`size` at most the piece's room).
    char* room(std::size_t size);
    /// Writes what is left; false when any write failed.
    bool finish();

    std::intptr_t file_;
    platform::Platform& system_;
    std::unique_ptr<char[]> piece_;
    std::size_t used_ = 0;
    bool first_ = true;
    bool failed_ = false;
    std::uint64_t total_ = 0;
};

class CInifile {
public:
    /// The largest file that is read (1 GiB): a larger one is refused before it is read, so that
    /// a wrong file named by mistake costs no memory.
    static constexpr std::uint64_t kMaxFileSize = std::uint64_t(1) << 30;

    /// Opening a task file: (name, true, true, false). Saving one: (name, false, false, true).
    /// A file that cannot be read or parsed leaves the object failed(), with error() telling why.
    CInifile(const std::string& file_name, bool read_only, bool load, bool save_at_end);
    /// Saves when asked to at construction and save() was not called; a failure is logged.
    ~CInifile();
    CInifile(const CInifile&) = delete;
    CInifile& operator=(const CInifile&) = delete;
    CInifile(CInifile&& other) noexcept;
    CInifile& operator=(CInifile&& other) = delete;

    // The usual ways to open a file.
    /// Reads the whole file at once for look-ups; it cannot be written.
    static CInifile open_for_reading(const std::string& file_name);
    /// Checks the file as open_for_reading does, handing every line to `sink` as it goes, and
    /// keeps nothing of it (no index of its sections is made). False, with the message that
    /// open_for_reading would give in `error`, when the file cannot be read or is broken.
    static bool read_lines(const std::string& file_name, IniLineSink& sink, std::string& error);
    /// Starts empty; the file is written by save(), and only then.
    static CInifile create_for_saving(const std::string& file_name);

    // The value forms of the reader, for callers that sweep a section's values themselves.
    /// An unsigned 32-bit decimal number: ASCII digits only, no sign.
    static bool parse_u32(std::string_view text, std::uint32_t& value);
    /// true/false, also yes/no, on/off and 1/0, in any case.
    static bool parse_bool(std::string_view text, bool& value);
    /// The text with one pair of enclosing double quotes removed.
    static std::string strip_quotes(std::string_view text);
    /// Records the error that r_u32 or r_bool give for `value`.
    void set_number_error(const std::string& section, const std::string& key,
                          std::string_view value);
    void set_bool_error(const std::string& section, const std::string& key, std::string_view value);
    /// Records the error of a missing section or key, as the reads do.
    void set_missing_error(const std::string& section, const std::string& key);

    const std::string& file_name() const;

    // Reading. A missing section or key, or a value of the wrong form, records an error that
    // names the file, the section and the key (the first one is kept), and gives an empty text,
    // 0 or false.
    // Sections are found without a look-up of their own when they are asked for in the order
    // of the file (the next one after the last one found), as a loader of a tree does.
    bool section_exist(std::string_view section) const;
    /// The number of sections (read or written so far).
    std::size_t section_count() const;
    bool line_exist(std::string_view section, std::string_view key) const;
    /// The value as stored, valid while the object lives.
    const char* r_string(std::string_view section, std::string_view key);
    /// The value with one pair of enclosing double quotes removed.
    std::string r_string_wb(std::string_view section, std::string_view key);
    /// An unsigned 32-bit decimal number: ASCII digits only, no sign.
    std::uint32_t r_u32(std::string_view section, std::string_view key);
    /// true/false, also yes/no, on/off and 1/0, in any case.
    bool r_bool(std::string_view section, std::string_view key);
    /// Every key line of a section, in file order (a repeated key once per line, the lines of a
    /// repeated section in their places), into `lines`, which is emptied first. False, with
    /// nothing recorded, when there is no such section. The one sweep of a section that a
    /// loader needs: no look-up per key, nothing copied.
    bool read_section(std::string_view section, std::vector<IniLine>& lines) const;
    /// Every key of a section with its value, in file order (a repeated key once per line), as
    /// texts that stay valid while the object lives.
    void for_each_key(std::string_view section,
                      const std::function<void(const char* key, const char* value)>& visit) const;

    // Writing. A second write of a key replaces its value. A value with a line break (CR or LF)
    // or a NUL byte cannot be stored in a line, nor one that begins or ends with a blank (it would
    // read back trimmed): it is refused with an error naming the section and the key, and save()
    // fails. Writing into a file opened read-only is a failed check.
    void w_string(std::string_view section, std::string_view key, std::string_view value,
                  const char* comment = nullptr);
    void w_u32(std::string_view section, std::string_view key, std::uint32_t value,
               const char* comment = nullptr);
    void w_bool(std::string_view section, std::string_view key, bool value,
                const char* comment = nullptr);
    /// The value in a pair of double quotes, as r_string_wb reads it back.
    void w_quoted(std::string_view section, std::string_view key, std::string_view value);

    /// Writes the file now. False, with error() set, when anything written was refused or any
    /// step of the save failed; the old file is then left whole and no temporary file remains.
    bool save();
    /// Saves `file_name` as save() would (atomically; a device or a pipe written through), its
    /// text given by `write` into a stream. False when a step of the save failed (the reason in
    /// `error`) or when `write` gave false (then `error` is left empty); the old file is then
    /// left whole and no temporary file remains, though a device or a pipe may have been
    /// written to.
    static bool save_stream(const std::string& file_name,
                            const std::function<bool(IniStream& out)>& write, std::string& error);

    bool failed() const;
    const std::string& error() const;
    /// Records "FILE: section [S], key "K": what" (no key part when `key` is empty).
    void set_error_at(const std::string& section, const std::string& key, const std::string& what);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// A text fit for a one-line message: line breaks and other control characters become escapes.
std::string printable_text(const std::string& text);

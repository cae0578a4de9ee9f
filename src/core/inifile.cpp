#include "core/inifile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "core/debug.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Sections with more keys than this get a hash index of their own; smaller ones are scanned,
// which costs less memory than an index for each of a million small task sections.
constexpr std::uint32_t kScanLimit = 16;
// A written file is handed to the system in pieces of about this size.
constexpr std::size_t kWriteChunk = 1 << 20;

std::uint32_t hash_text(const char* text, std::size_t size) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(text[i]);
        hash *= 16777619u;
    }
    return hash;
}

std::uint32_t hash_text(const std::string& text) {
    return hash_text(text.data(), text.size());
}

// The bytes that end a line (and NUL, which no line may hold).
struct LineStops {
    bool stop[256] = {};
    constexpr LineStops() : stop() {
        stop[static_cast<unsigned char>('\n')] = true;
        stop[static_cast<unsigned char>('\r')] = true;
        stop[0] = true;
    }
    constexpr bool operator[](unsigned char c) const { return stop[c]; }
};
constexpr LineStops kLineStop;

/// Compares a stored text with a wanted one in one pass; a wanted text with a NUL inside is
/// never stored.
bool same_text(const char* stored, const std::string& wanted) {
    return std::strcmp(stored, wanted.c_str()) == 0 &&
           std::char_traits<char>::length(wanted.c_str()) == wanted.size();
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string printable(const std::string& text) {
    return printable_text(text);
}

}  // namespace

std::string printable_text(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

/// Open addressing over ids 0..n-1; each slot keeps the id's hash, so growing needs no rehash
/// of the texts. The caller supplies the equality of an id with the text searched for.
class HashIndex {
public:
    template <typename Equal>
    std::uint32_t find(std::uint32_t hash, Equal equal) const {
        if (slots_.empty())
            return kNone;
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.id_plus_one == 0)
                return kNone;
            if (slot.hash == hash && equal(slot.id_plus_one - 1))
                return slot.id_plus_one - 1;
        }
    }

    /// Makes room for `count` ids at once, so filling the index never rehashes.
    void reserve(std::size_t count) {
        std::size_t size = 16;
        while (size < count * 2)
            size *= 2;
        if (size > slots_.size()) {
            std::vector<Slot> old = std::move(slots_);
            slots_.assign(size, Slot{});
            for (const Slot& slot : old) {
                if (slot.id_plus_one != 0)
                    place(slot.hash, slot.id_plus_one - 1);
            }
        }
    }

    /// Adds an id that the index does not hold yet.
    void insert(std::uint32_t hash, std::uint32_t id) {
        if ((used_ + 1) * 2 > slots_.size())
            grow();
        place(hash, id);
        ++used_;
    }

    /// Points the slot of an id equal to `id` at `id`, or adds it.
    template <typename Equal>
    void insert_or_replace(std::uint32_t hash, std::uint32_t id, Equal equal) {
        if (!slots_.empty()) {
            std::size_t mask = slots_.size() - 1;
            for (std::size_t i = hash & mask; slots_[i].id_plus_one != 0; i = (i + 1) & mask) {
                Slot& slot = slots_[i];
                if (slot.hash == hash && equal(slot.id_plus_one - 1)) {
                    slot.id_plus_one = id + 1;
                    return;
                }
            }
        }
        insert(hash, id);
    }

private:
    struct Slot {
        std::uint32_t id_plus_one = 0;  // 0: empty
        std::uint32_t hash = 0;
    };

    void place(std::uint32_t hash, std::uint32_t id) {
        std::size_t mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        while (slots_[i].id_plus_one != 0)
            i = (i + 1) & mask;
        slots_[i] = Slot{id + 1, hash};
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
        for (const Slot& slot : old) {
            if (slot.id_plus_one != 0)
                place(slot.hash, slot.id_plus_one - 1);
        }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

}  // namespace

// The file as read: one buffer whose keys and values are NUL-terminated in place, and tables of
// offsets into it.
struct ReadSide {
    struct Entry {
        std::uint32_t key;
        std::uint32_t value;
        std::uint32_t section;
    };
    struct Section {
        std::uint32_t name;
        std::uint32_t first = 0;  // into entries
        std::uint32_t count = 0;
        std::uint32_t index = kNone;  // into key_indexes, for large sections
    };

    std::string buffer;
    std::vector<Entry> entries;
    std::vector<Section> sections;
    HashIndex section_index;
    std::vector<HashIndex> key_indexes;
    mutable std::uint32_t last_section = kNone;

    const char* text(std::uint32_t offset) const { return buffer.data() + offset; }

    std::uint32_t find_section(const std::string& name) const {
        // A task reads all its keys from one section in a row: try the last one found first.
        if (last_section != kNone && same_text(text(sections[last_section].name), name)) {
            return last_section;
        }
        std::uint32_t id = section_index.find(hash_text(name), [&](std::uint32_t i) {
            return same_text(text(sections[i].name), name);
        });
        if (id != kNone)
            last_section = id;
        return id;
    }

    std::uint32_t find_entry(const std::string& section, const std::string& key) const {
        std::uint32_t id = find_section(section);
        if (id == kNone)
            return kNone;
        const Section& s = sections[id];
        auto matches = [&](std::uint32_t entry) {
            return same_text(text(entries[entry].key), key);
        };
        if (s.index != kNone)
            return key_indexes[s.index].find(hash_text(key), matches);
        for (std::uint32_t i = s.first + s.count; i > s.first; --i) {
            if (matches(i - 1))
                return i - 1;  // from the end: a repeated key keeps its last value
        }
        return kNone;
    }

    /// Groups the entries by section (a repeated section is merged, its lines kept in file
    /// order) and indexes the large sections.
    void finish(bool merged) {
        if (merged) {
            std::stable_sort(entries.begin(), entries.end(),
                             [](const Entry& a, const Entry& b) { return a.section < b.section; });
        }
        for (std::uint32_t i = static_cast<std::uint32_t>(entries.size()); i > 0; --i) {
            Section& s = sections[entries[i - 1].section];
            s.first = i - 1;
            ++s.count;
        }
        for (Section& s : sections) {
            if (s.count <= kScanLimit)
                continue;
            s.index = static_cast<std::uint32_t>(key_indexes.size());
            key_indexes.emplace_back();
            HashIndex& index = key_indexes.back();
            for (std::uint32_t i = s.first; i < s.first + s.count; ++i) {
                const char* key = text(entries[i].key);
                index.insert_or_replace(hash_text(key, std::strlen(key)), i, [&](std::uint32_t e) {
                    return std::strcmp(text(entries[e].key), key) == 0;
                });
            }
        }
    }
};

// What has been written: texts in one arena, sections and keys in the order first written.
struct WriteSide {
    struct Entry {
        std::uint32_t key;
        std::uint32_t key_size;
        std::uint32_t value;
        std::uint32_t value_size;
    };
    struct Section {
        std::uint32_t name;
        std::uint32_t name_size;
        std::vector<Entry> entries;
        std::unique_ptr<HashIndex> index;  // once the section is large
    };

    std::string arena;
    std::vector<Section> sections;
    HashIndex section_index;
    std::uint32_t last_section = kNone;

    bool same(std::uint32_t offset, std::uint32_t size, const std::string& text) const {
        return size == text.size() && arena.compare(offset, size, text) == 0;
    }

    std::uint32_t add_text(const std::string& text) {
        auto offset = static_cast<std::uint32_t>(arena.size());
        arena += text;
        return offset;
    }

    std::uint32_t find_section(const std::string& name) const {
        if (last_section != kNone) {
            const Section& s = sections[last_section];
            if (same(s.name, s.name_size, name))
                return last_section;
        }
        return section_index.find(hash_text(name), [&](std::uint32_t id) {
            return same(sections[id].name, sections[id].name_size, name);
        });
    }

    Section& section_for(const std::string& name) {
        std::uint32_t id = find_section(name);
        if (id == kNone) {
            id = static_cast<std::uint32_t>(sections.size());
            sections.push_back(
                Section{add_text(name), static_cast<std::uint32_t>(name.size()), {}, nullptr});
            section_index.insert(hash_text(name), id);
        }
        last_section = id;
        return sections[id];
    }

    std::uint32_t find_entry(const Section& s, const std::string& key) const {
        auto matches = [&](std::uint32_t i) {
            return same(s.entries[i].key, s.entries[i].key_size, key);
        };
        if (s.index)
            return s.index->find(hash_text(key), matches);
        for (std::uint32_t i = 0; i < s.entries.size(); ++i) {
            if (matches(i))
                return i;
        }
        return kNone;
    }

    void set(const std::string& section, const std::string& key, const std::string& value) {
        Section& s = section_for(section);
        std::uint32_t id = find_entry(s, key);
        if (id != kNone) {
            s.entries[id].value = add_text(value);
            s.entries[id].value_size = static_cast<std::uint32_t>(value.size());
            return;
        }
        id = static_cast<std::uint32_t>(s.entries.size());
        Entry entry{add_text(key), static_cast<std::uint32_t>(key.size()), 0, 0};
        entry.value = add_text(value);
        entry.value_size = static_cast<std::uint32_t>(value.size());
        s.entries.push_back(entry);
        if (s.index) {
            s.index->insert(hash_text(key), id);
        } else if (s.entries.size() > kScanLimit) {
            s.index = std::make_unique<HashIndex>();
            for (std::uint32_t i = 0; i < s.entries.size(); ++i) {
                const Entry& e = s.entries[i];
                s.index->insert(hash_text(arena.data() + e.key, e.key_size), i);
            }
        }
    }
};

struct CInifile::Impl {
    std::string file_name;
    bool read_only = false;
    bool save_at_end = false;
    bool saved = false;
    std::string error;
    ReadSide read;
    WriteSide write;
    // Values handed out by r_string on a file being written (kept alive with the object).
    std::vector<std::unique_ptr<std::string>> handed_out;

    void fail(const std::string& message) {
        if (error.empty())
            error = message;
    }

    std::string where(const std::string& section, const std::string& key) const {
        std::string text = file_name + ": section [" + printable(section) + "]";
        if (!key.empty())
            text += ", key \"" + printable(key) + "\"";
        return text;
    }

    void fail_at(const std::string& section, const std::string& key, const std::string& what) {
        fail(where(section, key) + ": " + what);
    }

    void load();
    bool parse(char* data, std::size_t size);
    bool check_storable(const std::string& section, const std::string& key,
                        const std::string& value);
    void render(std::string& out, platform::Handle file, bool& ok, platform::Platform& system);
    bool save();
    bool write_to(const std::string& target);
    bool write_through(const std::string& target);
};

void CInifile::Impl::load() {
    platform::Platform& system = platform::platform();
    platform::PathInfo info = system.probe(file_name);
    if (info.kind == platform::PathKind::special) {
        fail(file_name + " is not a regular file");
        return;
    }
    if (!system.read_file(file_name, read.buffer)) {
        std::uint32_t code = system.last_error();
        // A file the user may not read is told in the words the editor uses for it; a folder
        // opened as a file (also "access denied" on Windows) keeps the system's reason.
        if (info.kind == platform::PathKind::file &&
            system.condition(code) == platform::Condition::access_denied) {
            fail("Access to " + file_name + " was denied.");
        } else {
            fail("Cannot open " + file_name + ": " + system.error_text(code));
        }
        return;
    }
    if (read.buffer.size() >= kNone) {
        fail(file_name + ": the file is too large");
        read.buffer.clear();
        return;
    }
    if (!parse(read.buffer.data(), read.buffer.size())) {
        read = ReadSide();
        return;
    }
    if (!read_only) {
        // A file opened for changes is edited on the write side, which keeps the file's order.
        for (const ReadSide::Section& s : read.sections) {
            std::string name = read.text(s.name);
            if (s.count == 0)
                write.section_for(name);
            for (std::uint32_t i = s.first; i < s.first + s.count; ++i) {
                write.set(name, read.text(read.entries[i].key), read.text(read.entries[i].value));
            }
        }
        read = ReadSide();
    }
}

// One pass over the text. Keys and values are cut out by writing NUL bytes into the buffer, so
// nothing of the text is copied; the buffer's own terminator closes the last line.
bool CInifile::Impl::parse(char* data, std::size_t size) {
    char* const base = data;
    char* p = data;
    char* const end = data + size;
    if (size >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        p += 3;
    // Room for what a file of this size usually holds (a key line of about 24 bytes, a section
    // for every 10 keys), so the tables seldom move or rehash while they fill.
    read.entries.reserve(size / 24 + 16);
    read.sections.reserve(size / 240 + 16);
    read.section_index.reserve(size / 240 + 16);
    std::uint32_t current = kNone;
    bool merged = false;
    unsigned long line = 0;
    auto offset = [&](const char* at) { return static_cast<std::uint32_t>(at - base); };
    auto line_error = [&](const std::string& what) {
        fail(file_name + ", line " + std::to_string(line) + ": " + what);
        return false;
    };
    while (p < end) {
        ++line;
        char* line_end = p;
        while (line_end < end && !kLineStop[static_cast<unsigned char>(*line_end)])
            ++line_end;
        if (line_end < end && *line_end == '\0')
            return line_error("the line holds a NUL byte");
        char* next = line_end;
        if (next < end)
            next += (*next == '\r' && next + 1 < end && next[1] == '\n') ? 2 : 1;
        char* s = p;
        char* e = line_end;
        p = next;
        while (s < e && is_blank(*s))
            ++s;
        while (e > s && is_blank(e[-1]))
            --e;
        if (s == e || *s == ';' || *s == '#')
            continue;
        if (*s == '[') {
            if (e[-1] != ']' || e - s < 2) {
                return line_error("a section line must end with \"]\": " +
                                  printable(std::string(s, e)));
            }
            char* name = s + 1;
            char* name_end = e - 1;
            while (name < name_end && is_blank(*name))
                ++name;
            while (name_end > name && is_blank(name_end[-1]))
                --name_end;
            *name_end = '\0';
            std::string key(name, name_end);
            std::uint32_t id = read.find_section(key);
            if (id == kNone) {
                id = static_cast<std::uint32_t>(read.sections.size());
                read.sections.push_back(ReadSide::Section{offset(name)});
                read.section_index.insert(hash_text(key), id);
            } else if (id != current) {
                merged = true;
            }
            current = id;
            continue;
        }
        char* eq = static_cast<char*>(std::memchr(s, '=', static_cast<std::size_t>(e - s)));
        if (eq == nullptr) {
            return line_error("expected \"[section]\" or \"key = value\": " +
                              printable(std::string(s, e)));
        }
        if (current == kNone)
            return line_error("a key before the first section");
        char* key_end = eq;
        while (key_end > s && is_blank(key_end[-1]))
            --key_end;
        if (key_end == s)
            return line_error("a value without a key");
        char* value = eq + 1;
        while (value < e && is_blank(*value))
            ++value;
        *key_end = '\0';
        *e = '\0';
        read.entries.push_back(ReadSide::Entry{offset(s), offset(value), current});
    }
    read.finish(merged);
    return true;
}

CInifile::CInifile(const std::string& file_name, bool read_only, bool load, bool save_at_end)
    : impl_(std::make_unique<Impl>()) {
    impl_->file_name = file_name;
    impl_->read_only = read_only;
    impl_->save_at_end = save_at_end;
    if (load)
        impl_->load();
}

CInifile::CInifile(CInifile&& other) noexcept = default;

CInifile CInifile::open_for_reading(const std::string& file_name) {
    return CInifile(file_name, true, true, false);
}

CInifile CInifile::create_for_saving(const std::string& file_name) {
    return CInifile(file_name, false, false, false);
}

CInifile CInifile::open_for_editing(const std::string& file_name) {
    return CInifile(file_name, false, true, false);
}

CInifile::~CInifile() {
    if (impl_ && impl_->save_at_end && !impl_->saved && !impl_->read_only) {
        if (!save())
            Msg("%s", impl_->error.c_str());
    }
}

const std::string& CInifile::file_name() const {
    return impl_->file_name;
}

bool CInifile::section_exist(const std::string& section) const {
    if (impl_->read_only)
        return impl_->read.find_section(section) != kNone;
    return impl_->write.find_section(section) != kNone;
}

std::size_t CInifile::section_count() const {
    return impl_->read_only ? impl_->read.sections.size() : impl_->write.sections.size();
}

bool CInifile::line_exist(const std::string& section, const std::string& key) const {
    if (impl_->read_only)
        return impl_->read.find_entry(section, key) != kNone;
    std::uint32_t id = impl_->write.find_section(section);
    return id != kNone && impl_->write.find_entry(impl_->write.sections[id], key) != kNone;
}

const char* CInifile::r_string(const std::string& section, const std::string& key) {
    if (impl_->read_only) {
        std::uint32_t entry = impl_->read.find_entry(section, key);
        if (entry != kNone)
            return impl_->read.text(impl_->read.entries[entry].value);
    } else {
        const WriteSide& w = impl_->write;
        std::uint32_t id = w.find_section(section);
        std::uint32_t entry = id == kNone ? kNone : w.find_entry(w.sections[id], key);
        if (entry != kNone) {
            const WriteSide::Entry& e = w.sections[id].entries[entry];
            impl_->handed_out.push_back(
                std::make_unique<std::string>(w.arena, e.value, e.value_size));
            return impl_->handed_out.back()->c_str();
        }
    }
    set_missing_error(section, key);
    return "";
}

std::string CInifile::r_string_wb(const std::string& section, const std::string& key) {
    return strip_quotes(r_string(section, key));
}

bool CInifile::parse_u32(const char* text, std::uint32_t& value) {
    std::uint64_t number = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        number = number * 10 + static_cast<std::uint64_t>(*p - '0');
        if (number > std::numeric_limits<std::uint32_t>::max())
            return false;
    }
    if (p == text || *p != '\0')
        return false;
    value = static_cast<std::uint32_t>(number);
    return true;
}

bool CInifile::parse_bool(const char* text, bool& value) {
    std::string lower = lower_ascii(text);
    if (lower == "true" || lower == "yes" || lower == "on" || lower == "1") {
        value = true;
        return true;
    }
    if (lower == "false" || lower == "no" || lower == "off" || lower == "0") {
        value = false;
        return true;
    }
    return false;
}

std::string CInifile::strip_quotes(const char* text) {
    std::size_t size = std::strlen(text);
    if (size >= 2 && text[0] == '"' && text[size - 1] == '"')
        return std::string(text + 1, size - 2);
    return std::string(text, size);
}

void CInifile::set_number_error(const std::string& section, const std::string& key,
                                const char* value) {
    impl_->fail_at(section, key,
                   "\"" + printable(value) + "\" is not an unsigned 32-bit decimal number");
}

void CInifile::set_bool_error(const std::string& section, const std::string& key,
                              const char* value) {
    impl_->fail_at(section, key,
                   "\"" + printable(lower_ascii(value)) + "\" is not a boolean (true or false)");
}

void CInifile::set_missing_error(const std::string& section, const std::string& key) {
    if (!section_exist(section)) {
        impl_->fail_at(section, std::string(), "the section is missing");
    } else {
        impl_->fail_at(section, key, "the key is missing");
    }
}

std::uint32_t CInifile::r_u32(const std::string& section, const std::string& key) {
    if (!line_exist(section, key)) {
        set_missing_error(section, key);
        return 0;
    }
    const char* value = r_string(section, key);
    std::uint32_t number = 0;
    if (!parse_u32(value, number)) {
        set_number_error(section, key, value);
        return 0;
    }
    return number;
}

bool CInifile::r_bool(const std::string& section, const std::string& key) {
    if (!line_exist(section, key)) {
        set_missing_error(section, key);
        return false;
    }
    const char* value = r_string(section, key);
    bool flag = false;
    if (!parse_bool(value, flag)) {
        set_bool_error(section, key, value);
        return false;
    }
    return flag;
}

void CInifile::for_each_key(
    const std::string& section,
    const std::function<void(const char* key, const char* value)>& visit) const {
    if (impl_->read_only) {
        const ReadSide& r = impl_->read;
        std::uint32_t id = r.find_section(section);
        if (id == kNone)
            return;
        const ReadSide::Section& s = r.sections[id];
        for (std::uint32_t i = s.first; i < s.first + s.count; ++i) {
            visit(r.text(r.entries[i].key), r.text(r.entries[i].value));
        }
        return;
    }
    const WriteSide& w = impl_->write;
    std::uint32_t id = w.find_section(section);
    if (id == kNone)
        return;
    for (const WriteSide::Entry& e : w.sections[id].entries) {
        std::string key(w.arena, e.key, e.key_size);
        std::string value(w.arena, e.value, e.value_size);
        visit(key.c_str(), value.c_str());
    }
}

bool CInifile::Impl::check_storable(const std::string& section, const std::string& key,
                                    const std::string& value) {
    if (holds_line_break(section) || has_blank_edge(section)) {
        fail_at(section, std::string(), "the section name cannot be stored in a line");
        return false;
    }
    if (key.empty() || holds_line_break(key) || has_blank_edge(key) ||
        key.find('=') != std::string::npos || key[0] == '[' || key[0] == ';' || key[0] == '#') {
        fail_at(section, key, "the key name cannot be stored in a line");
        return false;
    }
    if (holds_line_break(value)) {
        fail_at(section, key, "the value holds a line break or a NUL byte and cannot be stored");
        return false;
    }
    if (has_blank_edge(value)) {
        fail_at(section, key, "the value begins or ends with a blank and cannot be stored");
        return false;
    }
    return true;
}

void CInifile::w_string(const std::string& section, const std::string& key,
                        const std::string& value, const char*) {
    if (!DRAVEL_CHECK(!impl_->read_only))
        return;
    if (!impl_->check_storable(section, key, value))
        return;
    if (impl_->write.arena.size() + section.size() + key.size() + value.size() >= kNone) {
        impl_->fail(impl_->file_name + ": too much data for one file");
        return;
    }
    impl_->write.set(section, key, value);
}

void CInifile::w_u32(const std::string& section, const std::string& key, std::uint32_t value,
                     const char* comment) {
    w_string(section, key, std::to_string(value), comment);
}

void CInifile::w_bool(const std::string& section, const std::string& key, bool value,
                      const char* comment) {
    w_string(section, key, value ? "true" : "false", comment);
}

// Appends the text of the file to `out`, handing full pieces to the system as it goes.
void CInifile::Impl::render(std::string& out, platform::Handle file, bool& ok,
                            platform::Platform& system) {
    const std::string& arena = write.arena;
    bool first = true;
    for (const WriteSide::Section& s : write.sections) {
        if (!first)
            out += '\n';
        first = false;
        out += '[';
        out.append(arena, s.name, s.name_size);
        out += "]\n";
        for (const WriteSide::Entry& e : s.entries) {
            out.append(arena, e.key, e.key_size);
            out += e.value_size == 0 ? " =" : " = ";
            out.append(arena, e.value, e.value_size);
            out += '\n';
        }
        if (out.size() >= kWriteChunk) {
            if (!system.write(file, out.data(), out.size())) {
                ok = false;
                return;
            }
            out.clear();
        }
    }
    ok = system.write(file, out.data(), out.size());
}

bool CInifile::Impl::write_to(const std::string& target) {
    platform::Platform& system = platform::platform();
    auto system_error = [&](const std::string& step) {
        fail("Cannot save " + file_name + ": " + step + ": " +
             system.error_text(system.last_error()));
        return false;
    };
    std::string temp_path;
    platform::Handle file = system.create_temp_file(target, temp_path);
    if (file == platform::kNoHandle)
        return system_error("cannot create a temporary file");
    bool ok = false;
    {
        std::string out;
        out.reserve(kWriteChunk + 4096);
        render(out, file, ok, system);
    }
    if (!ok) {
        system_error("cannot write");
        system.close(file);
        system.remove_file(temp_path);
        return false;
    }
    if (!system.flush(file)) {
        system_error("cannot flush");
        system.close(file);
        system.remove_file(temp_path);
        return false;
    }
    if (!system.close(file)) {
        system_error("cannot close");
        system.remove_file(temp_path);
        return false;
    }
    if (!system.replace_file(temp_path, target)) {
        system_error("cannot replace the file");
        system.remove_file(temp_path);
        return false;
    }
    return true;
}

// A device, a pipe or standard output is written as it is: there is no file to replace.
bool CInifile::Impl::write_through(const std::string& target) {
    platform::Platform& system = platform::platform();
    auto system_error = [&](const std::string& step) {
        fail("Cannot save " + file_name + ": " + step + ": " +
             system.error_text(system.last_error()));
        return false;
    };
    platform::Handle file = system.open_through(target);
    if (file == platform::kNoHandle)
        return system_error("cannot open");
    bool ok = false;
    {
        std::string out;
        render(out, file, ok, system);
    }
    if (!ok) {
        system_error("cannot write");
        system.close(file);
        return false;
    }
    if (!system.close(file))
        return system_error("cannot close");
    return true;
}

bool CInifile::Impl::save() {
    if (!error.empty())
        return false;
    platform::Platform& system = platform::platform();
    if (system.writes_through(file_name))
        return write_through(file_name);
    // A symbolic link is saved through: its target gets the new text, the link stays a link.
    std::string target = system.resolve_path(file_name);
    platform::PathInfo info = system.probe(target);
    switch (info.kind) {
        case platform::PathKind::special:
        case platform::PathKind::folder:
            fail(file_name + " is not a regular file");
            return false;
        case platform::PathKind::file:
            if (info.read_only) {
                fail("Access to " + file_name + " was denied.");
                return false;
            }
            break;
        case platform::PathKind::unknown:
            fail("Cannot save " + file_name + ": " + system.error_text(system.last_error()));
            return false;
        case platform::PathKind::missing:
            break;
    }
    return write_to(target);
}

bool CInifile::save() {
    if (!DRAVEL_CHECK(!impl_->read_only))
        return false;
    impl_->saved = true;
    return impl_->save();
}

bool CInifile::failed() const {
    return !impl_->error.empty();
}

const std::string& CInifile::error() const {
    return impl_->error;
}

void CInifile::set_error(const std::string& message) {
    impl_->fail(message);
}

void CInifile::set_error_at(const std::string& section, const std::string& key,
                            const std::string& what) {
    impl_->fail_at(section, key, what);
}

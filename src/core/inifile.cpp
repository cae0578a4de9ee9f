#include "core/inifile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/debug.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/platform.h"

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#define DRAVEL_SSE2 1
#endif

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// A section's keys are found by scanning its text; a section longer than this gets an index of
// its keys at its first look-up instead, so a list of 50,000 files costs no quadratic scan.
constexpr std::uint32_t kScanBytes = 2048;
// The file's text is let go behind the reader in steps of this size, so that a file of any size
// costs the memory of the stretch being read (what is read again comes back from the system's
// cache); once a value has been ended in place, nothing more is let go.
constexpr std::size_t kForgetStep = std::size_t{4} << 20;
// A written section with more lines than this keeps an index of its keys.
constexpr std::uint32_t kScanLines = 32;
// What has been written is kept in blocks of this size, and the file is handed to the system
// in pieces of about the same size.
constexpr std::size_t kBlockSize = 1 << 20;

std::uint32_t hash_text(std::string_view text) {
    // Eight bytes at a time, each word mixed in by a multiplication: names like
    // "main.0012.0003.0007" take three steps.
    std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ text.size();
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        std::uint64_t word = 0;
        std::size_t take = left < 8 ? left : 8;
        std::memcpy(&word, p, take);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
        p += take;
        left -= take;
    }
    hash *= 0xC4CEB9FE1A85EC53ull;
    return static_cast<std::uint32_t>(hash >> 32);
}

/// Orders (hash << 32 | id) keys by their hash, keeping the order of the ids among equal hashes.
void sort_by_hash(std::vector<std::uint64_t>& keys) {
    if (keys.size() < 65536) {
        std::sort(keys.begin(), keys.end());  // the ids come in rising order: a tie keeps it
        return;
    }
    // Two stable passes of 16 bits each, lowest first.
    std::vector<std::uint64_t> sorted(keys.size());
    for (int shift : {32, 48}) {
        std::vector<std::uint32_t> start(65537, 0);
        for (std::uint64_t key : keys)
            ++start[((key >> shift) & 0xFFFF) + 1];
        for (std::size_t i = 1; i < start.size(); ++i)
            start[i] += start[i - 1];
        for (std::uint64_t key : keys)
            sorted[start[(key >> shift) & 0xFFFF]++] = key;
        keys.swap(sorted);
    }
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The bytes that end a line (and NUL, which no line of a file may hold).
struct LineStops {
    bool stop[256] = {};
    constexpr LineStops() : stop() {
        stop[static_cast<unsigned char>('\n')] = true;
        stop[static_cast<unsigned char>('\r')] = true;
        stop[0] = true;
    }
    constexpr bool operator[](char c) const { return stop[static_cast<unsigned char>(c)]; }
};
constexpr LineStops kLineStop;

/// The first byte in [p, end) that ends a line (LF, CR or NUL), or an "=" too when `kEquals`;
/// `end` when there is none. Sixteen bytes are looked at in one step where the text (which ends
/// at `limit`) holds them, so nothing past the text is ever read.
template <bool kEquals>
char* find_stop(char* p, char* end, const char* limit) {
#ifdef DRAVEL_SSE2
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i zero = _mm_setzero_si128();
    while (p < end && limit - p >= 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, lf), _mm_cmpeq_epi8(block, cr)),
                         _mm_cmpeq_epi8(block, zero));
        if (kEquals)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, equals));
        int mask = _mm_movemask_epi8(hit);
        if (mask != 0) {
            char* at = p + __builtin_ctz(static_cast<unsigned>(mask));
            return at < end ? at : end;
        }
        p += 16;
    }
#else
    (void)limit;
#endif
    while (p < end && !kLineStop[*p] && (!kEquals || *p != '='))
        ++p;
    return p < end ? p : end;
}

/// Bytes of a word equal to `c`: the high bit of each such byte is set (and perhaps of bytes
/// above one, which does not matter for "is there any").
std::uint64_t bytes_equal(std::uint64_t word, unsigned char c) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    std::uint64_t v = word ^ (kOnes * c);
    return (v - kOnes) & ~v & kHighs;
}

/// True when the text holds a CR, an LF or a NUL, or an "=" too when `kEquals`: eight bytes
/// are tested in one step.
template <bool kEquals>
bool holds_stop(std::string_view text) {
    const char* p = text.data();
    std::size_t left = text.size();
    for (; left >= 8; p += 8, left -= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, 8);
        std::uint64_t hit =
            bytes_equal(word, '\n') | bytes_equal(word, '\r') | bytes_equal(word, 0);
        if (kEquals)
            hit |= bytes_equal(word, '=');
        if (hit != 0)
            return true;
    }
    for (; left > 0; ++p, --left) {
        if (kLineStop[*p] || (kEquals && *p == '='))
            return true;
    }
    return false;
}

/// A text fit for a line of the file as it is: no CR, LF or NUL in it.
bool fits_a_line(std::string_view text) {
    return !holds_stop<false>(text);
}

bool blank_edge(std::string_view text) {
    return !text.empty() && (is_blank(text.front()) || is_blank(text.back()));
}

std::string printable(std::string_view text) {
    return printable_text(std::string(text));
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
        if (size > slots_.size())
            rebuild(size);
    }

    /// Asks the processor to fetch the slot of `hash` ahead of an insert or a look-up.
    void prefetch(std::uint32_t hash) const {
#if defined(__GNUC__)
        if (!slots_.empty())
            __builtin_prefetch(&slots_[hash & (slots_.size() - 1)], 1);
#else
        (void)hash;
#endif
    }

    /// Adds an id that the index does not hold yet.
    void insert(std::uint32_t hash, std::uint32_t id) {
        if ((used_ + 1) * 2 > slots_.size())
            rebuild(slots_.empty() ? 16 : slots_.size() * 2);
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

    void rebuild(std::size_t size) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(size, Slot{});
        for (const Slot& slot : old) {
            if (slot.id_plus_one != 0)
                place(slot.hash, slot.id_plus_one - 1);
        }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

/// One key line where it stands in the text.
struct LineAt {
    char* key = nullptr;
    std::size_t key_size = 0;
    char* value = nullptr;
    std::size_t value_size = 0;
};

/// The key lines of a stretch of checked text, one by one. The check on reading left only key
/// lines, blank lines and comments there. A NUL stands where a key or value that was handed out
/// as a C string has been ended in place: over the blank after a key, or over the byte after a
/// value (a blank, or the line end itself).
class LineScanner {
public:
    /// The text of the scan is [begin, end) of a whole text that ends at `limit`.
    LineScanner(char* begin, char* end, const char* limit) : p_(begin), end_(end), limit_(limit) {}

    bool next(LineAt& line) {
        while (p_ < end_) {
            char c = *p_;
            // A NUL where a line would begin ended the value before it.
            if (is_blank(c) || c == '\n' || c == '\r' || c == '\0') {
                ++p_;
                continue;
            }
            if (c == ';' || c == '#') {
                skip_line();
                continue;
            }
            if (take_key_line(line))
                return true;
        }
        return false;
    }

private:
    void skip_line() { p_ = find_stop<false>(p_, end_, limit_); }

    bool take_key_line(LineAt& line) {
        char* key = p_;
        p_ = find_stop<true>(p_, end_, limit_);
        if (p_ == end_ || (*p_ != '=' && *p_ != '\0')) {
            skip_line();  // no key line (the text changed under us): passed over
            return false;
        }
        char* key_end = p_;
        if (*p_ == '\0') {
            // The key was ended in place; its "=" comes after the blanks that followed it.
            ++p_;
            while (p_ < end_ && is_blank(*p_))
                ++p_;
            if (p_ == end_ || *p_ != '=') {
                skip_line();
                return false;
            }
        } else {
            while (key_end > key && is_blank(key_end[-1]))
                --key_end;
        }
        ++p_;  // the "="
        while (p_ < end_ && is_blank(*p_))
            ++p_;
        char* value = p_;
        p_ = find_stop<false>(p_, end_, limit_);
        char* value_end = p_;
        if (p_ < end_ && *p_ == '\0') {
            ++p_;  // a value ended in place; what is left of its line is blanks and its end
        } else {
            while (value_end > value && is_blank(value_end[-1]))
                --value_end;
        }
        line = LineAt{key, static_cast<std::size_t>(key_end - key), value,
                      static_cast<std::size_t>(value_end - value)};
        return true;
    }

    char* p_;
    char* end_;
    const char* limit_;
};

std::string_view line_key(const LineAt& line) {
    return std::string_view(line.key, line.key_size);
}

std::string_view line_value(const LineAt& line) {
    return std::string_view(line.value, line.value_size);
}

}  // namespace

// The file as read: its text, held whole (mapped where the system can), and where its sections
// are. Keys and values are found in the text when they are asked for; nothing is copied.
struct ReadSide {
    struct Part {
        std::uint32_t begin = 0;  // the text after the section line, up to the next one
        std::uint32_t end = 0;
        std::uint32_t more = kNone;  // the next part of a section that appears more than once
    };
    struct Section {
        std::uint32_t name = 0;
        std::uint32_t name_size = 0;
        Part text;
        std::uint32_t first = kNone;  // a repeated section's first place, where its lines are found
    };
    /// The keys of a long section: each key's last line.
    struct KeyIndex {
        HashIndex index;
        std::vector<LineAt> lines;
    };

    mutable platform::FileBytes bytes;
    // Every section line of the file in file order; a repeated section points to its first.
    std::vector<Section> sections;
    std::uint32_t distinct = 0;
    std::vector<Part> more_parts;
    // (hash << 32 | place) of every first place, in the order of the hashes.
    std::vector<std::uint64_t> by_hash;
    mutable std::uint32_t last_place = kNone;
    mutable std::unordered_map<std::uint32_t, KeyIndex> key_indexes;
    // Texts handed out as C strings that could not be ended in place.
    mutable std::vector<std::unique_ptr<std::string>> copies;
    mutable std::unordered_set<std::string> keys;
    mutable int writable = -1;  // unknown, no, yes
    mutable std::size_t forgotten_to = 0;

    char* text() const { return bytes.data(); }

    /// The reader has come to `at`: the text well behind it may go.
    void forget_behind(std::size_t at) const {
        if (writable == 1 || at < forgotten_to + kForgetStep)
            return;
        bytes.forget(forgotten_to, at);
        forgotten_to = at;
    }

    std::string_view name_of(std::uint32_t id) const {
        return std::string_view(text() + sections[id].name, sections[id].name_size);
    }

    std::uint32_t first_of(std::uint32_t place) const {
        return sections[place].first == kNone ? place : sections[place].first;
    }

    std::uint32_t find_section(std::string_view name) const {
        // A loader asks for its sections in the order of the file: the last one again, or the
        // one after it.
        if (last_place != kNone) {
            if (name_of(last_place) == name)
                return first_of(last_place);
            std::uint32_t next = last_place + 1;
            if (next < sections.size() && name_of(next) == name) {
                last_place = next;
                forget_behind(sections[next].text.begin);
                return first_of(next);
            }
        }
        const std::uint64_t hash = hash_text(name);
        auto at = std::lower_bound(by_hash.begin(), by_hash.end(), hash << 32);
        for (; at != by_hash.end() && (*at >> 32) == hash; ++at) {
            auto place = static_cast<std::uint32_t>(*at);
            if (name_of(place) == name) {
                last_place = place;
                return place;
            }
        }
        return kNone;
    }

    /// Finds the sections that appear more than once and makes each later place one more part
    /// of the first; gives the first places their order by hash for look-ups.
    /// `by_hash` holds (hash << 32 | place) of every place, in file order.
    void join_repeated() {
        sort_by_hash(by_hash);
        std::size_t kept = 0;
        for (std::size_t run = 0; run < by_hash.size();) {
            std::size_t run_end = run + 1;
            while (run_end < by_hash.size() && (by_hash[run_end] >> 32) == (by_hash[run] >> 32))
                ++run_end;
            if (run_end == run + 1) {
                by_hash[kept++] = by_hash[run++];  // a hash of its own: a name of its own
                continue;
            }
            // Within one hash, places in file order: a later one with an earlier one's name joins
            // it.
            for (std::size_t i = run; i < run_end; ++i) {
                auto place = static_cast<std::uint32_t>(by_hash[i]);
                for (std::size_t j = run; j < i; ++j) {
                    auto earlier = static_cast<std::uint32_t>(by_hash[j]);
                    if (sections[earlier].first == kNone && name_of(earlier) == name_of(place)) {
                        join(earlier, place);
                        break;
                    }
                }
                if (sections[place].first == kNone)
                    by_hash[kept++] = by_hash[i];
            }
            run = run_end;
        }
        by_hash.resize(kept);
        distinct = static_cast<std::uint32_t>(kept);
    }

    void join(std::uint32_t first, std::uint32_t later) {
        Part* tail = &sections[first].text;
        while (tail->more != kNone)
            tail = &more_parts[tail->more];
        tail->more = static_cast<std::uint32_t>(more_parts.size());
        more_parts.push_back(Part{sections[later].text.begin, sections[later].text.end, kNone});
        sections[later].first = first;
    }

    /// Calls `visit(line)` for every key line of the section, in file order.
    template <typename Visit>
    void scan(std::uint32_t id, Visit visit) const {
        const Part* part = &sections[id].text;
        for (;;) {
            LineScanner lines(text() + part->begin, text() + part->end, text() + bytes.size());
            LineAt line;
            while (lines.next(line))
                visit(line);
            if (part->more == kNone)
                break;
            part = &more_parts[part->more];
        }
    }

    std::uint64_t text_size(std::uint32_t id) const {
        std::uint64_t size = 0;
        for (const Part* part = &sections[id].text;; part = &more_parts[part->more]) {
            size += part->end - part->begin;
            if (part->more == kNone)
                break;
        }
        return size;
    }

    /// The last line of `key` in the section; false when it has none.
    bool find_line(std::uint32_t id, std::string_view key, LineAt& found) const {
        if (text_size(id) > kScanBytes) {
            const KeyIndex& keys_of = key_index(id);
            std::uint32_t at = keys_of.index.find(
                hash_text(key), [&](std::uint32_t i) { return line_key(keys_of.lines[i]) == key; });
            if (at == kNone)
                return false;
            found = keys_of.lines[at];
            return true;
        }
        bool any = false;
        scan(id, [&](const LineAt& line) {
            if (line.key_size == key.size() && line_key(line) == key) {
                found = line;  // a repeated key keeps its last value
                any = true;
            }
        });
        return any;
    }

    const KeyIndex& key_index(std::uint32_t id) const {
        auto known = key_indexes.find(id);
        if (known != key_indexes.end())
            return known->second;
        KeyIndex& made = key_indexes[id];
        scan(id, [&](const LineAt& line) {
            auto at = static_cast<std::uint32_t>(made.lines.size());
            made.lines.push_back(line);
            made.index.insert_or_replace(hash_text(line_key(line)), at, [&](std::uint32_t i) {
                return line_key(made.lines[i]) == line_key(line);
            });
        });
        return made;
    }

    bool may_write() const {
        if (writable < 0)
            writable = bytes.make_writable() ? 1 : 0;
        return writable == 1;
    }

    const char* copy_of(std::string_view text) const {
        copies.push_back(std::make_unique<std::string>(text));
        return copies.back()->c_str();
    }

    /// The value as a C string: ended in place where the text may be changed, else a copy.
    const char* value_text(const LineAt& line) const {
        char* after = line.value + line.value_size;
        if (after == text() + bytes.size()) {
            if (bytes.terminated())
                return line.value;
            return copy_of(line_value(line));
        }
        if (*after == '\0')
            return line.value;
        if (!may_write())
            return copy_of(line_value(line));
        *after = '\0';
        return line.value;
    }

    /// The key as a C string: ended in place over the blank after it, or a kept copy when "="
    /// follows it at once (a NUL there would take the line's "=" away).
    const char* key_text(const LineAt& line) const {
        char* after = line.key + line.key_size;
        if (*after == '\0')
            return line.key;
        if (is_blank(*after) && may_write()) {
            *after = '\0';
            return line.key;
        }
        return keys.emplace(line_key(line)).first->c_str();
    }
};

// What has been written: each line formatted as the file will hold it ("key = value"), in
// blocks of text; each section is a chain of runs of its lines, so that writing a section's
// keys one after the other only lengthens its last run.
struct WriteSide {
    /// A run of formatted lines.
    struct Run {
        std::uint32_t block = 0;
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        std::uint32_t next = kNone;
    };
    /// Where one line is (the keys of a long section are indexed).
    struct LinePlace {
        std::uint32_t block = 0;
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        std::uint32_t key_size = 0;
    };
    struct KeyIndex {
        HashIndex index;
        std::vector<LinePlace> lines;
    };
    struct Section {
        std::uint32_t block = 0;  // the name
        std::uint32_t offset = 0;
        std::uint32_t name_size = 0;
        std::uint32_t hash = 0;
        std::uint32_t first = kNone;  // runs
        std::uint32_t last = kNone;
        std::uint32_t lines = 0;
        std::uint64_t key_bits = 0;  // a bit for each key's hash: a key whose bit is clear is new
        std::unique_ptr<KeyIndex> keys;
    };

    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<std::uint32_t> block_sizes;  // how much of each block is used
    std::vector<std::uint32_t> block_capacities;
    std::vector<Run> runs;
    std::vector<Section> sections;
    HashIndex section_index;
    std::uint32_t last_section = kNone;
    std::uint32_t unindexed = kNone;  // the newest section, not in section_index yet
    struct Recent {
        std::uint32_t id = kNone;
        std::uint32_t hash = 0;
    };
    static constexpr std::uint32_t kRecent = 4096;
    mutable std::vector<Recent> recent = std::vector<Recent>(kRecent);
    std::vector<std::uint64_t> seen = std::vector<std::uint64_t>(64, 0);
    std::uint64_t total = 0;

    char* at(std::uint32_t block, std::uint32_t offset) const {
        return blocks[block].get() + offset;
    }

    /// Room for `size` bytes at the end of the text.
    char* room(std::size_t size, std::uint32_t& block, std::uint32_t& offset) {
        if (blocks.empty() || block_capacities.back() - block_sizes.back() < size) {
            std::size_t capacity = std::max(kBlockSize, size);
            blocks.emplace_back(new char[capacity]);
            block_sizes.push_back(0);
            block_capacities.push_back(static_cast<std::uint32_t>(capacity));
        }
        block = static_cast<std::uint32_t>(blocks.size() - 1);
        offset = block_sizes.back();
        block_sizes.back() += static_cast<std::uint32_t>(size);
        total += size;
        return at(block, offset);
    }

    std::string_view name_of(const Section& s) const {
        return std::string_view(at(s.block, s.offset), s.name_size);
    }

    std::uint32_t find_section(std::string_view name) const {
        if (last_section != kNone && name_of(sections[last_section]) == name)
            return last_section;
        // A save comes back to a task's section after its whole sub-tree: the sections used
        // lately are found here, without the miss in the large index.
        std::uint32_t hash = hash_text(name);
        Recent& lately = recent[hash % kRecent];
        if (lately.hash == hash && lately.id != kNone && name_of(sections[lately.id]) == name)
            return lately.id;
        // A name never written is told by its bit alone, without a look into the index.
        if (!seen_may_hold(hash))
            return kNone;
        if (unindexed != kNone && name_of(sections[unindexed]) == name)
            return unindexed;
        std::uint32_t id =
            section_index.find(hash, [&](std::uint32_t i) { return name_of(sections[i]) == name; });
        if (id != kNone)
            lately = Recent{id, hash};
        return id;
    }

    bool seen_may_hold(std::uint32_t hash) const {
        std::size_t bit = hash & (seen.size() * 64 - 1);
        return (seen[bit / 64] >> (bit % 64)) & 1u;
    }

    void mark_seen(std::uint32_t hash) {
        std::size_t bit = hash & (seen.size() * 64 - 1);
        seen[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }

    /// Eight bits for each section: about one name in nine that was never written needs a look
    /// into the index.
    void grow_seen() {
        if (sections.size() * 8 <= seen.size() * 64)
            return;
        seen.assign(seen.size() * 2, 0);
        for (const Section& s : sections)
            mark_seen(s.hash);
    }

    std::uint32_t section_for(std::string_view name) {
        std::uint32_t id = find_section(name);
        if (id == kNone)
            id = add_section(name);
        last_section = id;
        return id;
    }

    std::uint32_t add_section(std::string_view name) {
        auto id = static_cast<std::uint32_t>(sections.size());
        Section s;
        char* text = room(name.size(), s.block, s.offset);
        std::memcpy(text, name.data(), name.size());
        s.name_size = static_cast<std::uint32_t>(name.size());
        s.hash = hash_text(name);
        sections.push_back(std::move(s));
        // The index takes each section one section late: its slot is fetched meanwhile, and
        // the writes of the section go on without waiting for the memory.
        if (unindexed != kNone)
            section_index.insert(sections[unindexed].hash, unindexed);
        unindexed = id;
        section_index.prefetch(sections.back().hash);
        recent[sections.back().hash % kRecent] = Recent{id, sections.back().hash};
        grow_seen();
        mark_seen(sections.back().hash);
        return id;
    }

    /// A bit for a key in a section's `key_bits`: a cheap look at its size and a few of its
    /// bytes, enough to tell the keys of one section apart nearly always.
    static std::uint64_t key_bit(std::string_view key) {
        std::size_t n = key.size();
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(key[i]); };
        unsigned mix = n == 0 ? 0 : byte(0) * 7u + byte(n - 1) * 31u + byte(n / 2) * 3u;
        return std::uint64_t{1} << ((mix + static_cast<unsigned>(n) * 13u) & 63);
    }

    /// Calls `visit(place, run, key)` for every line of the section, in order, until it gives
    /// false.
    template <typename Visit>
    void scan(const Section& s, Visit visit) const {
        for (std::uint32_t r = s.first; r != kNone; r = runs[r].next) {
            const Run& run = runs[r];
            const char* text = at(run.block, run.offset);
            std::uint32_t pos = 0;
            while (pos < run.size) {
                const char* line = text + pos;
                auto size = static_cast<std::uint32_t>(
                    static_cast<const char*>(std::memchr(line, '\n', run.size - pos)) - line + 1);
                // A key holds no "="; the first one ends it, with the blank before it.
                auto key_size = static_cast<std::uint32_t>(
                    static_cast<const char*>(std::memchr(line, '=', size)) - line - 1);
                if (!visit(LinePlace{run.block, run.offset + pos, size, key_size}, r))
                    return;
                pos += size;
            }
        }
    }

    std::string_view key_of(const LinePlace& line) const {
        return std::string_view(at(line.block, line.offset), line.key_size);
    }

    static std::string_view value_in(std::string_view line, std::uint32_t key_size) {
        // "key = value\n", or "key =\n" for an empty value.
        if (line.size() <= key_size + 3)
            return std::string_view();
        return line.substr(key_size + 3, line.size() - key_size - 4);
    }

    std::string_view value_of(const LinePlace& line) const {
        return value_in(std::string_view(at(line.block, line.offset), line.size), line.key_size);
    }

    bool find_line(const Section& s, std::string_view key, LinePlace& found,
                   std::uint32_t* run = nullptr) const {
        if (s.keys) {
            std::uint32_t i = s.keys->index.find(
                hash_text(key), [&](std::uint32_t at) { return key_of(s.keys->lines[at]) == key; });
            if (i == kNone)
                return false;
            found = s.keys->lines[i];
            if (run == nullptr)
                return true;
        }
        bool any = false;
        scan(s, [&](const LinePlace& line, std::uint32_t r) {
            if (line.key_size == key.size() && key_of(line) == key) {
                found = line;
                if (run != nullptr)
                    *run = r;
                any = true;
                return false;
            }
            return true;
        });
        return any;
    }

    LinePlace format_line(std::string_view key, std::string_view value) {
        std::size_t size = key.size() + (value.empty() ? 3 : 4 + value.size());
        LinePlace line;
        char* text = room(size, line.block, line.offset);
        std::memcpy(text, key.data(), key.size());
        text += key.size();
        // The line is text of a file, not a C string: no terminator is written.
        static constexpr char kNoValue[] = {' ', '=', '\n'};
        static constexpr char kEquals[] = {' ', '=', ' '};
        if (value.empty()) {
            std::copy(std::begin(kNoValue), std::end(kNoValue), text);
        } else {
            std::copy(std::begin(kEquals), std::end(kEquals), text);
            std::memcpy(text + 3, value.data(), value.size());
            text[3 + value.size()] = '\n';
        }
        line.size = static_cast<std::uint32_t>(size);
        line.key_size = static_cast<std::uint32_t>(key.size());
        return line;
    }

    void index_line(Section& s, const LinePlace& line) {
        if (!s.keys) {
            if (s.lines <= kScanLines)
                return;
            s.keys = std::make_unique<KeyIndex>();
            scan(s, [&](const LinePlace& old, std::uint32_t) {
                index_line(s, old);
                return true;
            });
            return;
        }
        auto id = static_cast<std::uint32_t>(s.keys->lines.size());
        s.keys->lines.push_back(line);
        s.keys->index.insert_or_replace(hash_text(key_of(line)), id, [&](std::uint32_t at) {
            return key_of(s.keys->lines[at]) == key_of(line);
        });
    }

    void append(Section& s, const LinePlace& line) {
        bool extends = s.last != kNone && runs[s.last].block == line.block &&
                       runs[s.last].offset + runs[s.last].size == line.offset;
        if (extends) {
            runs[s.last].size += line.size;
        } else {
            auto id = static_cast<std::uint32_t>(runs.size());
            runs.push_back(Run{line.block, line.offset, line.size, kNone});
            if (s.last == kNone)
                s.first = id;
            else
                runs[s.last].next = id;
            s.last = id;
        }
        ++s.lines;
        index_line(s, line);
    }

    /// Puts `fresh` in the place of `old`, which lies in the run `r`: the run is cut in two
    /// around it.
    void replace(Section& s, const LinePlace& old, std::uint32_t r, const LinePlace& fresh) {
        Run& run = runs[r];
        Run tail{run.block, old.offset + old.size, run.offset + run.size - old.offset - old.size,
                 run.next};
        run.size = old.offset - run.offset;
        auto fresh_id = static_cast<std::uint32_t>(runs.size());
        auto tail_id = fresh_id + 1;
        runs[r].next = fresh_id;
        runs.push_back(Run{fresh.block, fresh.offset, fresh.size, tail_id});
        runs.push_back(tail);
        if (s.last == r)
            s.last = tail_id;
        if (s.keys) {
            std::uint32_t i = s.keys->index.find(hash_text(key_of(fresh)), [&](std::uint32_t at) {
                return key_of(s.keys->lines[at]) == key_of(fresh);
            });
            if (i != kNone)
                s.keys->lines[i] = fresh;
        }
    }

    void set(std::string_view section, std::string_view key, std::string_view value) {
        set_in(section_for(section), key, value);
    }

    void set_in(std::uint32_t id, std::string_view key, std::string_view value) {
        Section& s = sections[id];
        std::uint64_t bit = key_bit(key);
        LinePlace old;
        std::uint32_t run = kNone;
        bool known = (s.key_bits & bit) != 0 && find_line(s, key, old, &run);
        s.key_bits |= bit;
        LinePlace line = format_line(key, value);
        if (known)
            replace(s, old, run, line);
        else
            append(s, line);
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

    std::string where(std::string_view section, std::string_view key) const {
        std::string text = file_name + ": section [" + printable(section) + "]";
        if (!key.empty())
            text += ", key \"" + printable(key) + "\"";
        return text;
    }

    void fail_at(std::string_view section, std::string_view key, const std::string& what) {
        if (error.empty())
            error = where(section, key) + ": " + what;
    }

    /// The value of a key as read or written; false when there is none.
    bool value_of(std::string_view section, std::string_view key, std::string_view& value,
                  LineAt* line) const;
    void set_missing(std::string_view section, std::string_view key);
    void load(IniLineSink* sink);
    bool parse(IniLineSink* sink);
    bool check_section(std::string_view section);
    bool check_line(std::string_view section, std::string_view key, std::string_view value);
    bool render(platform::Handle file, platform::Platform& system);
    // A streamed save: its text comes from here instead of the write side.
    const std::function<bool(IniStream&)>* stream = nullptr;
    bool stream_stopped = false;
    bool save();
    bool write_to(const std::string& target);
    bool write_through(const std::string& target);
};

void CInifile::Impl::load(IniLineSink* sink) {
    platform::Platform& system = platform::platform();
    platform::PathInfo info = system.probe(file_name);
    if (info.kind == platform::PathKind::special) {
        fail(file_name + " is not a regular file");
        return;
    }
    if (info.kind == platform::PathKind::file && info.size > kMaxFileSize) {
        fail(file_name + ": the file is too large (" + std::to_string(info.size) +
             " bytes); a task file may have at most 1 GiB");
        return;
    }
    if (!system.read_file_bytes(file_name, read.bytes)) {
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
    if (read.bytes.size() >= kNone) {
        fail(file_name + ": the file is too large");
        read = ReadSide();
        return;
    }
    if (!parse(sink)) {
        read = ReadSide();
        return;
    }
    if (!read_only) {
        // A file opened for changes is edited on the write side, which keeps the file's order.
        for (std::uint32_t id = 0; id < read.sections.size(); ++id) {
            if (read.sections[id].first != kNone)
                continue;  // a repeated section's lines came with its first place
            std::string_view name = read.name_of(id);
            write.section_for(name);
            read.scan(
                id, [&](const LineAt& line) { write.set(name, line_key(line), line_value(line)); });
        }
        read = ReadSide();
    }
}

// One pass over the text: every line is checked, and each section's lines are noted as the
// stretch of text between its section line and the next one. Nothing is copied.
bool CInifile::Impl::parse(IniLineSink* sink) {
    char* const base = read.bytes.data();
    const std::size_t size = read.bytes.size();
    char* p = base;
    char* const end = base + size;
    if (size >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        p += 3;
    // A sink takes the lines: no index is made. Otherwise room for the sections a file of this
    // size usually holds (one for every 150 bytes), so the table seldom moves while it fills;
    // room never touched costs no memory.
    if (sink != nullptr) {
        sink->begin(size);
    } else {
        read.sections.reserve(size / 150 + 16);
        read.by_hash.reserve(size / 150 + 16);
    }
    std::uint32_t places = 0;
    unsigned long line = 0;
    auto offset = [&](const char* at) { return static_cast<std::uint32_t>(at - base); };
    auto line_error = [&](const std::string& what) {
        fail(file_name + ", line " + std::to_string(line) + ": " + what);
        return false;
    };
    while (p < end) {
        ++line;
        char* line_start = p;
        // One scan finds the line's first "=" on the way to its end.
        char* line_end = find_stop<true>(p, end, end);
        char* equals = nullptr;
        if (line_end < end && *line_end == '=') {
            equals = line_end;
            line_end = find_stop<false>(line_end + 1, end, end);
        }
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
                                  printable(std::string_view(s, static_cast<std::size_t>(e - s))));
            }
            char* name = s + 1;
            char* name_end = e - 1;
            while (name < name_end && is_blank(*name))
                ++name;
            while (name_end > name && is_blank(name_end[-1]))
                --name_end;
            read.forget_behind(offset(line_start));
            const std::string_view name_text(name, static_cast<std::size_t>(name_end - name));
            if (sink != nullptr) {
                sink->section(places++, name_text);
                continue;
            }
            if (!read.sections.empty())
                read.sections.back().text.end = offset(line_start);
            // Each section line starts a place of its own; repeated names are joined after.
            ReadSide::Section made;
            made.name = offset(name);
            made.name_size = static_cast<std::uint32_t>(name_text.size());
            made.text.begin = offset(next);
            made.text.end = made.text.begin;
            read.by_hash.push_back(std::uint64_t{hash_text(name_text)} << 32 |
                                   read.sections.size());
            read.sections.push_back(made);
            ++places;
            continue;
        }
        char* eq = equals;  // not a blank: within [s, e) when there is one
        if (eq == nullptr) {
            return line_error("expected \"[section]\" or \"key = value\": " +
                              printable(std::string_view(s, static_cast<std::size_t>(e - s))));
        }
        if (places == 0)
            return line_error("a key before the first section");
        char* key_end = eq;
        while (key_end > s && is_blank(key_end[-1]))
            --key_end;
        if (key_end == s)
            return line_error("a value without a key");
        if (sink != nullptr) {
            char* value = eq + 1;
            while (value < e && is_blank(*value))
                ++value;
            sink->key(std::string_view(s, static_cast<std::size_t>(key_end - s)),
                      std::string_view(value, static_cast<std::size_t>(e - value)));
        }
    }
    if (sink != nullptr) {
        sink->end();
        return true;
    }
    if (!read.sections.empty())
        read.sections.back().text.end = offset(end);
    read.join_repeated();
    // The check let the text go behind it; a loader reads it again from the start, and the
    // text behind the loader may go in turn.
    read.forgotten_to = 0;
    return true;
}

CInifile::CInifile(const std::string& file_name, bool read_only, bool load, bool save_at_end)
    : impl_(std::make_unique<Impl>()) {
    impl_->file_name = file_name;
    impl_->read_only = read_only;
    impl_->save_at_end = save_at_end;
    if (load)
        impl_->load(nullptr);
}

CInifile::CInifile(CInifile&& other) noexcept = default;

CInifile CInifile::open_for_reading(const std::string& file_name) {
    return CInifile(file_name, true, true, false);
}

bool CInifile::read_lines(const std::string& file_name, IniLineSink& sink, std::string& error) {
    CInifile ini(file_name, true, false, false);
    ini.impl_->load(&sink);
    if (ini.failed()) {
        error = ini.impl_->error;
        return false;
    }
    return true;
}

CInifile CInifile::create_for_saving(const std::string& file_name) {
    return CInifile(file_name, false, false, false);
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

bool CInifile::section_exist(std::string_view section) const {
    if (impl_->read_only)
        return impl_->read.find_section(section) != kNone;
    return impl_->write.find_section(section) != kNone;
}

std::size_t CInifile::section_count() const {
    return impl_->read_only ? impl_->read.distinct : impl_->write.sections.size();
}

bool CInifile::Impl::value_of(std::string_view section, std::string_view key,
                              std::string_view& value, LineAt* line) const {
    if (read_only) {
        std::uint32_t id = read.find_section(section);
        LineAt found;
        if (id == kNone || !read.find_line(id, key, found))
            return false;
        value = line_value(found);
        if (line != nullptr)
            *line = found;
        return true;
    }
    std::uint32_t id = write.find_section(section);
    WriteSide::LinePlace found;
    if (id == kNone || !write.find_line(write.sections[id], key, found))
        return false;
    value = write.value_of(found);
    return true;
}

bool CInifile::line_exist(std::string_view section, std::string_view key) const {
    std::string_view value;
    return impl_->value_of(section, key, value, nullptr);
}

void CInifile::Impl::set_missing(std::string_view section, std::string_view key) {
    bool exists =
        read_only ? read.find_section(section) != kNone : write.find_section(section) != kNone;
    if (!exists) {
        fail_at(section, std::string_view(), "the section is missing");
    } else {
        fail_at(section, key, "the key is missing");
    }
}

const char* CInifile::r_string(std::string_view section, std::string_view key) {
    std::string_view value;
    LineAt line;
    if (!impl_->value_of(section, key, value, &line)) {
        impl_->set_missing(section, key);
        return "";
    }
    if (impl_->read_only)
        return impl_->read.value_text(line);
    impl_->handed_out.push_back(std::make_unique<std::string>(value));
    return impl_->handed_out.back()->c_str();
}

std::string CInifile::r_string_wb(std::string_view section, std::string_view key) {
    std::string_view value;
    if (!impl_->value_of(section, key, value, nullptr)) {
        impl_->set_missing(section, key);
        return std::string();
    }
    return strip_quotes(value);
}

bool CInifile::parse_u32(std::string_view text, std::uint32_t& value) {
    if (text.empty())
        return false;
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        if (number > std::numeric_limits<std::uint32_t>::max())
            return false;
    }
    value = static_cast<std::uint32_t>(number);
    return true;
}

namespace {

bool same_word(std::string_view text, const char* word) {
    std::size_t size = std::char_traits<char>::length(word);
    if (text.size() != size)
        return false;
    for (std::size_t i = 0; i < size; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// A boolean written as an integer, as older files have it: zero is false, any other integer
// (of any length, with an optional sign) is true.
bool parse_integer_bool(std::string_view text, bool& value) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    if (text.empty())
        return false;
    bool non_zero = false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        non_zero = non_zero || c != '0';
    }
    value = non_zero;
    return true;
}

}  // namespace

bool CInifile::parse_bool(std::string_view text, bool& value) {
    for (const char* word : {"true", "yes", "on", "1"}) {
        if (same_word(text, word)) {
            value = true;
            return true;
        }
    }
    for (const char* word : {"false", "no", "off", "0"}) {
        if (same_word(text, word)) {
            value = false;
            return true;
        }
    }
    return parse_integer_bool(text, value);
}

std::string CInifile::strip_quotes(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

void CInifile::set_number_error(const std::string& section, const std::string& key,
                                std::string_view value) {
    impl_->fail_at(section, key,
                   "\"" + printable(value) + "\" is not an unsigned 32-bit decimal number");
}

void CInifile::set_bool_error(const std::string& section, const std::string& key,
                              std::string_view value) {
    impl_->fail_at(
        section, key,
        "\"" + printable(lower_ascii(std::string(value))) + "\" is not a boolean (true or false)");
}

void CInifile::set_missing_error(const std::string& section, const std::string& key) {
    impl_->set_missing(section, key);
}

std::uint32_t CInifile::r_u32(std::string_view section, std::string_view key) {
    std::string_view value;
    if (!impl_->value_of(section, key, value, nullptr)) {
        impl_->set_missing(section, key);
        return 0;
    }
    std::uint32_t number = 0;
    if (!parse_u32(value, number)) {
        impl_->fail_at(section, key,
                       "\"" + printable(value) + "\" is not an unsigned 32-bit decimal number");
        return 0;
    }
    return number;
}

bool CInifile::r_bool(std::string_view section, std::string_view key) {
    std::string_view value;
    if (!impl_->value_of(section, key, value, nullptr)) {
        impl_->set_missing(section, key);
        return false;
    }
    bool flag = false;
    if (!parse_bool(value, flag)) {
        impl_->fail_at(section, key,
                       "\"" + printable(lower_ascii(std::string(value))) +
                           "\" is not a boolean (true or false)");
        return false;
    }
    return flag;
}

bool CInifile::read_section(std::string_view section, std::vector<IniLine>& lines) const {
    lines.clear();
    if (impl_->read_only) {
        const ReadSide& r = impl_->read;
        std::uint32_t id = r.find_section(section);
        if (id == kNone)
            return false;
        r.scan(id, [&](const LineAt& line) {
            lines.push_back({line_key(line), line_value(line)});
        });
        return true;
    }
    const WriteSide& w = impl_->write;
    std::uint32_t id = w.find_section(section);
    if (id == kNone)
        return false;
    w.scan(w.sections[id], [&](const WriteSide::LinePlace& line, std::uint32_t) {
        lines.push_back({w.key_of(line), w.value_of(line)});
        return true;
    });
    return true;
}

void CInifile::for_each_key(
    std::string_view section,
    const std::function<void(const char* key, const char* value)>& visit) const {
    if (impl_->read_only) {
        const ReadSide& r = impl_->read;
        std::uint32_t id = r.find_section(section);
        if (id == kNone)
            return;
        r.scan(id, [&](const LineAt& line) { visit(r.key_text(line), r.value_text(line)); });
        return;
    }
    const WriteSide& w = impl_->write;
    std::uint32_t id = w.find_section(section);
    if (id == kNone)
        return;
    std::vector<std::pair<std::string, std::string>> lines;
    w.scan(w.sections[id], [&](const WriteSide::LinePlace& line, std::uint32_t) {
        lines.emplace_back(w.key_of(line), w.value_of(line));
        return true;
    });
    for (const auto& line : lines)
        visit(line.first.c_str(), line.second.c_str());
}

bool CInifile::Impl::check_section(std::string_view section) {
    if (!fits_a_line(section) || blank_edge(section)) {
        fail_at(section, std::string_view(), "the section name cannot be stored in a line");
        return false;
    }
    return true;
}

bool CInifile::Impl::check_line(std::string_view section, std::string_view key,
                                std::string_view value) {
    if (key.empty() || holds_stop<true>(key) || blank_edge(key) || key[0] == '[' || key[0] == ';' ||
        key[0] == '#') {
        fail_at(section, key, "the key name cannot be stored in a line");
        return false;
    }
    if (!fits_a_line(value)) {
        fail_at(section, key, "the value holds a line break or a NUL byte and cannot be stored");
        return false;
    }
    if (blank_edge(value)) {
        fail_at(section, key, "the value begins or ends with a blank and cannot be stored");
        return false;
    }
    return true;
}

void CInifile::w_string(std::string_view section, std::string_view key, std::string_view value,
                        const char*) {
    if (!DRAVEL_CHECK(!impl_->read_only))
        return;
    WriteSide& w = impl_->write;
    // A section's name is checked when it is first written.
    std::uint32_t id = w.find_section(section);
    if (id == kNone && !impl_->check_section(section))
        return;
    if (!impl_->check_line(section, key, value))
        return;
    if (w.total + section.size() + key.size() + value.size() + 4 >= kNone) {
        impl_->fail(impl_->file_name + ": too much data for one file");
        return;
    }
    if (id == kNone)
        id = w.add_section(section);
    w.last_section = id;
    w.set_in(id, key, value);
}

void CInifile::w_u32(std::string_view section, std::string_view key, std::uint32_t value,
                     const char* comment) {
    char digits[10];
    char* end = digits + sizeof digits;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    w_string(section, key, std::string_view(p, static_cast<std::size_t>(end - p)), comment);
}

void CInifile::w_bool(std::string_view section, std::string_view key, bool value,
                      const char* comment) {
    w_string(section, key, value ? "true" : "false", comment);
}

void CInifile::w_quoted(std::string_view section, std::string_view key, std::string_view value) {
    // One buffer for every quoted value: a save of a large tree makes no text per value.
    static thread_local std::string quoted;
    quoted.assign(1, '"');
    quoted += value;
    quoted += '"';
    w_string(section, key, quoted);
}

// The text of the file, in pieces of about kBlockSize bytes.
bool CInifile::Impl::render(platform::Handle file, platform::Platform& system) {
    if (stream != nullptr) {
        IniStream out(file, system);
        if (!(*stream)(out)) {
            stream_stopped = true;
            return false;
        }
        if (out.total_ >= kNone) {
            // What the writer of a whole file refuses, so the two kinds of save agree.
            stream_stopped = true;
            fail(file_name + ": too much data for one file");
            return false;
        }
        return out.finish();
    }
    std::string out;
    out.reserve(kBlockSize + 4096);
    auto put = [&](const char* data, std::size_t size) {
        if (out.size() + size > kBlockSize && !out.empty()) {
            if (!system.write(file, out.data(), out.size()))
                return false;
            out.clear();
        }
        if (size > kBlockSize)
            return system.write(file, data, size);
        out.append(data, size);
        return true;
    };
    bool first = true;
    for (const WriteSide::Section& s : write.sections) {
        if (!first)
            out += '\n';
        first = false;
        out += '[';
        if (!put(write.at(s.block, s.offset), s.name_size))
            return false;
        out += "]\n";
        for (std::uint32_t r = s.first; r != kNone; r = write.runs[r].next) {
            const WriteSide::Run& run = write.runs[r];
            if (!put(write.at(run.block, run.offset), run.size))
                return false;
        }
    }
    return system.write(file, out.data(), out.size());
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
    if (!render(file, system)) {
        if (!stream_stopped)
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
    // The target may be the console itself: the log's lines so far come first.
    FlushLog();
    platform::Platform& system = platform::platform();
    auto system_error = [&](const std::string& step) {
        fail("Cannot save " + file_name + ": " + step + ": " +
             system.error_text(system.last_error()));
        return false;
    };
    platform::Handle file = system.open_through(target);
    if (file == platform::kNoHandle)
        return system_error("cannot open");
    if (!render(file, system)) {
        if (!stream_stopped)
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

bool CInifile::save_stream(const std::string& file_name,
                           const std::function<bool(IniStream& out)>& write, std::string& error) {
    CInifile ini(file_name, false, false, false);
    ini.impl_->stream = &write;
    ini.impl_->saved = true;
    if (ini.impl_->save())
        return true;
    error = ini.impl_->error;
    return false;
}

IniStream::IniStream(std::intptr_t file, platform::Platform& system)
    : file_(file), system_(system), piece_(new char[kBlockSize]) {}

void IniStream::flush_piece() {
    if (!failed_ && used_ > 0)
        failed_ = !system_.write(file_, piece_.get(), used_);
    used_ = 0;
}

char* IniStream::room(std::size_t size) {
    if (kBlockSize - used_ < size)
        flush_piece();
    char* at = piece_.get() + used_;
    used_ += size;
    return at;
}

namespace {

/// Copies a text's bytes to `at` and gives the end: the piece is text of a file, not a C string.
char* copy_text(char* at, std::string_view text) {
    return std::copy(text.begin(), text.end(), at);
}

/// Copies a text into the piece; a text longer than a piece goes to the file in pieces.
template <typename Room>
void put_text(Room&& room, std::string_view text) {
    while (!text.empty()) {
        const std::size_t take = std::min(text.size(), kBlockSize / 2);
        std::memcpy(room(take), text.data(), take);
        text.remove_prefix(take);
    }
}

}  // namespace

void IniStream::section(std::string_view name) {
    // Counted as the writer of a whole file counts: the name, not its brackets.
    total_ += name.size();
    if (!first_)
        *room(1) = '\n';
    first_ = false;
    *room(1) = '[';
    put_text([this](std::size_t n) { return room(n); }, name);
    copy_text(room(2), "]\n");
}

void IniStream::line(std::string_view key, std::string_view value) {
    total_ += key.size() + (value.empty() ? 3 : 4 + value.size());
    const std::size_t size = key.size() + value.size() + 4;
    if (size <= kBlockSize / 2) {
        char* at = copy_text(room(value.empty() ? key.size() + 3 : size), key);
        if (value.empty()) {
            copy_text(at, " =\n");
            return;
        }
        *copy_text(copy_text(at, " = "), value) = '\n';
        return;
    }
    auto to = [this](std::size_t n) { return room(n); };
    put_text(to, key);
    put_text(to, " = ");
    put_text(to, value);
    *room(1) = '\n';
}

void IniStream::quoted_line(std::string_view key, std::string_view value) {
    total_ += key.size() + 6 + value.size();
    const std::size_t size = key.size() + value.size() + 6;
    if (size <= kBlockSize / 2) {
        copy_text(copy_text(copy_text(copy_text(room(size), key), " = \""), value), "\"\n");
        return;
    }
    auto to = [this](std::size_t n) { return room(n); };
    put_text(to, key);
    put_text(to, " = \"");
    put_text(to, value);
    put_text(to, "\"\n");
}

bool IniStream::finish() {
    flush_piece();
    return !failed_;
}

bool CInifile::failed() const {
    return !impl_->error.empty();
}

const std::string& CInifile::error() const {
    return impl_->error;
}

void CInifile::set_error_at(const std::string& section, const std::string& key,
                            const std::string& what) {
    impl_->fail_at(section, key, what);
}

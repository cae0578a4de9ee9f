/*
 * Answers file and program calls as a run would find them after its earlier steps, while each
 * change is only noted in record_. Paths go through absolute() and key_of(), and look() then asks
 * the record first and the real platform second, so later calls see the effect of earlier ones. An
 * entry's content names the real file that holds its bytes, which lets planned copies and moves
 * still be read, stamped and compared. A call that fails leaves its code in last_error_, taken
 * from the real platform or made by its code_of().
 */
#include "exec/plan_platform.h"

#include <algorithm>

#include "platform/path.h"
#include "platform/stop_token.h"

namespace exec {

namespace {

using platform::Condition;
using platform::PathKind;

// The few places where the systems answer differently: what a call says when a folder on the
// way is missing, whether a read-only file can be removed, and the names a program is looked
// for under.
#ifdef _WIN32
constexpr Condition kMissingOnTheWay = Condition::path_not_found;
constexpr bool kReadOnlyFilesResistRemoval = true;
// The empty suffix comes first, so a name that already carries its extension is tried as it
// stands.
const char* const kProgramSuffixes[] = {"", ".com", ".exe", ".bat", ".cmd"};
#else
constexpr Condition kMissingOnTheWay = Condition::not_found;
constexpr bool kReadOnlyFilesResistRemoval = false;
const char* const kProgramSuffixes[] = {""};
#endif

// Holds only for results of absolute(): those end in "/" when they are a root and at no other
// time.
bool is_root(const std::string& absolute) {
    return !absolute.empty() && absolute.back() == '/';
}

// The length of the root of an absolute path with "/" separators: "/", "c:/" or "//host/share/".
std::size_t root_length(const std::string& text) {
    if (text.size() >= 3 && text[1] == ':' && text[2] == '/')
        return 3;
    if (text.rfind("//", 0) == 0) {
        std::size_t host_end = text.find('/', 2);
        if (host_end == std::string::npos)
            return text.size();
        std::size_t share_end = text.find('/', host_end + 1);
        return share_end == std::string::npos ? text.size() : share_end + 1;
    }
    return text.empty() ? 0 : 1;
}

// A root gives an empty name, as nothing follows its last "/".
std::string last_part(const std::string& absolute) {
    std::size_t sep = absolute.rfind('/');
    return sep == std::string::npos ? absolute : absolute.substr(sep + 1);
}

platform::EntryKind entry_kind(bool folder) {
    return folder ? platform::EntryKind::folder : platform::EntryKind::file;
}

}  // namespace

// The first folder comes from the real platform. It has to be in current_ with "/" separators
// before absolute() tidies it, because the other paths are later joined to this value.
PlanPlatform::PlanPlatform(platform::Platform& real) : real_(real) {
    current_ = real_.current_folder();
    std::replace(current_.begin(), current_.end(), '\\', '/');
    current_ = absolute(current_);
}

// Works on the text alone and asks no disk, so links on the way are not resolved. With "/a/b"
// current, "../c/./d" becomes "/a/b/../c/./d", then the parts a, c, d, and so "/a/c/d".
std::string PlanPlatform::absolute(const std::string& path) const {
    std::string text = path;
    std::replace(text.begin(), text.end(), '\\', '/');
    std::string full;
#ifdef _WIN32
    if ((text.size() >= 3 && text[1] == ':' && text[2] == '/') || text.rfind("//", 0) == 0) {
        full = text;
    } else if (!text.empty() && text[0] == '/') {
        // The root loses its last "/" because the text brings its own: with "c:/work" current,
        // "/x" becomes "c:" + "/x".
        full = current_.substr(0, root_length(current_) - 1) + text;  // on the current drive
    } else if (text.size() >= 2 && text[1] == ':') {
        full = text.substr(0, 2) + "/" + text.substr(2);
    } else {
        full = current_ + "/" + text;
    }
#else
    full = !text.empty() && text[0] == '/' ? text : current_ + "/" + text;
#endif
    std::size_t root = root_length(full);
    std::string result = full.substr(0, root);
    if (!result.empty() && result.back() != '/')
        result += '/';
    std::vector<std::string> parts;
    std::size_t at = root;
    // The end is included so that a path which is just its root still passes once, with an empty
    // part that is dropped. After the last part, at is one past the size and the loop stops.
    while (at <= full.size()) {
        std::size_t end = full.find('/', at);
        if (end == std::string::npos)
            end = full.size();
        std::string part = full.substr(at, end - at);
        if (part == "..") {
            // A ".." with no part left is dropped, so a path can't climb above its root.
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    for (std::size_t i = 0; i < parts.size(); ++i)
        result += (i == 0 ? "" : "/") + parts[i];
    return result;
}

// Record lookups and name comparisons have to use this same key, or one path could get two
// entries.
std::string PlanPlatform::key_of(const std::string& absolute) {
    return platform::path_key(absolute);
}

// A root is its own parent, which is how look() knows to stop. "/a" gives "/", with the separator
// kept, while "/a/b" gives "/a" without one.
std::string PlanPlatform::parent_of(const std::string& absolute) {
    if (is_root(absolute))
        return absolute;
    std::size_t sep = absolute.rfind('/');
    std::size_t root = root_length(absolute);
    if (sep == std::string::npos || sep + 1 <= root)
        return absolute.substr(0, root);
    return absolute.substr(0, sep);
}

// The pointer leads into record_ itself. Null means the plan has not touched the path, which is
// different from an entry whose state is gone.
const PlanPlatform::Entry* PlanPlatform::recorded(const std::string& absolute) const {
    auto found = record_.find(key_of(absolute));
    return found == record_.end() ? nullptr : &found->second;
}

// Returns false so that a caller can fail and return in one statement. The condition becomes the
// real platform's own code, so callers read planned and real failures the same way.
bool PlanPlatform::fail(Condition condition) {
    last_error_ = real_.code_of(condition);
    return false;
}

// Has to follow the failed real call directly, before another real call can replace its error.
bool PlanPlatform::fail_as_real() {
    last_error_ = real_.last_error();
    return false;
}

platform::FileId PlanPlatform::new_id() {
    // No real volume has this number: the plan's new files are told apart from every real one.
    return platform::FileId{~std::uint64_t(0), next_id_++};
}

// The one view of a path that the other methods share. When it finds nothing it has already set
// last_error_, so callers just return false.
platform::PathInfo PlanPlatform::look(const std::string& absolute) {
    platform::PathInfo info;
    // The record wins over the disk: a file the plan removed is still really there, and one it
    // copied is not there yet.
    if (const Entry* entry = recorded(absolute)) {
        if (entry->state == State::gone) {
            fail(Condition::not_found);
            return info;
        }
        info.kind = entry->state == State::folder ? PathKind::folder : PathKind::file;
        info.read_only = entry->read_only;
        info.size = entry->size;
        return info;
    }
    // Below a file the plan wrote or a name it removed there is nothing.
    std::string parent = parent_of(absolute);
    // The direct parent is enough. remove_folder() takes only folders that are empty in the plan
    // and rename() refuses folders, so what really lay in a removed folder has its own gone entry.
    if (parent != absolute) {
        const Entry* above = recorded(parent);
        if (above != nullptr && above->state != State::folder) {
            fail(above->state == State::gone ? kMissingOnTheWay : Condition::path_not_found);
            return info;
        }
        if (above != nullptr && !above->real) {
            fail(Condition::not_found);
            return info;  // a folder of the plan's own holds only what the plan put there
        }
    }
    info = real_.probe(absolute);
    if (info.kind == PathKind::missing || info.kind == PathKind::unknown)
        fail_as_real();
    return info;
}

platform::PathInfo PlanPlatform::probe(const std::string& path) {
    return look(absolute(path));
}

// Gives the entry to alter, first recording the real state if the plan has not touched the path
// yet. Null means there is nothing to change, with the error set by look().
PlanPlatform::Entry* PlanPlatform::entry_for_change(const std::string& absolute) {
    platform::PathInfo info = look(absolute);
    if (info.kind == PathKind::missing || info.kind == PathKind::unknown)
        return nullptr;
    std::string key = key_of(absolute);
    auto found = record_.find(key);
    if (found != record_.end())
        return &found->second;
    Entry entry;
    entry.state = info.kind == PathKind::folder ? State::folder : State::file;
    entry.name = last_part(absolute);
    entry.size = info.size;
    entry.read_only = info.read_only;
    // A file the system can't identify gets an id of the plan's own, so identify() can still
    // answer for it once it is recorded.
    if (!real_.identify(absolute, entry.id))
        entry.id = new_id();
    if (entry.state == State::file)
        entry.content = absolute;
    // Still the real thing under its real name, so links, folder contents and write checks go on
    // being asked of the disk. Copies, moves and new folders leave this false.
    entry.real = true;
    entry.same_file_as_content = true;
    return &record_.emplace(key, std::move(entry)).first->second;
}

// Only the entry changes. probe_write() and remove_file() read the flag later, so this has to come
// before them in the plan just as in a run.
bool PlanPlatform::clear_read_only(const std::string& path) {
    Entry* entry = entry_for_change(absolute(path));
    if (entry == nullptr)
        return false;
    entry->read_only = false;
    return true;
}

bool PlanPlatform::make_read_only(const std::string& path) {
    Entry* entry = entry_for_change(absolute(path));
    if (entry == nullptr)
        return false;
    entry->read_only = true;
    return true;
}

// An untouched file is tried at its own path, a moved one at its old path, where it really still
// lies, and a file or folder the plan made is writable without asking.
bool PlanPlatform::probe_write(const std::string& path) {
    std::string full = absolute(path);
    platform::PathInfo info = look(full);
    if (info.kind == PathKind::missing || info.kind == PathKind::unknown)
        return false;
    const Entry* entry = recorded(full);
    std::string real = full;
    if (entry != nullptr && !entry->real) {
        if (!entry->same_file_as_content)
            return true;        // the plan's own file or folder
        real = entry->content;  // a real file that the plan moved
    }
    if (real_.probe_write(real))
        return true;
    // The plan made the file writable: the run would have, and its copy would get past this.
    bool made_writable = entry != nullptr && !entry->read_only &&
                         real_.condition(real_.last_error()) == Condition::access_denied;
    return made_writable || fail_as_real();
}

bool PlanPlatform::read_link(const std::string& path, std::string& text) {
    std::string full = absolute(path);
    // What the plan made or took away there is no link.
    const Entry* entry = recorded(full);
    if (entry != nullptr && !entry->real)
        return fail(Condition::not_found);
    return real_.read_link(full, text) || fail_as_real();
}

// Lays the record over the real listing: removed names go, known ones take the planned kind, new
// ones are added at the end. The result is therefore not in name order.
bool PlanPlatform::list_folder(const std::string& path, std::vector<platform::DirEntry>& entries) {
    std::string full = absolute(path);
    platform::PathInfo info = look(full);
    if (info.kind == PathKind::missing || info.kind == PathKind::unknown)
        return false;
    if (info.kind != PathKind::folder)
        return fail(Condition::path_not_found);
    entries.clear();
    const Entry* entry = recorded(full);
    // A folder the plan made starts empty even when a real one of that name was removed earlier,
    // so the old contents don't come back.
    if ((entry == nullptr || entry->real) && !real_.list_folder(full, entries))
        return fail_as_real();
    // The closing "/" keeps "/ab" out of the listing of "/a"; a root has it already. Keys are
    // sorted, so those with this prefix stand together and the loop can end at the first other
    // one.
    std::string prefix = key_of(is_root(full) ? full : full + "/");
    for (auto it = record_.lower_bound(prefix);
         it != record_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        // For the prefix "/a/", "/a/b" is a child, while "/a/b/c" has another "/" after the prefix
        // and belongs to a deeper folder.
        if (it->first.find('/', prefix.size()) != std::string::npos)
            continue;  // deeper down
        const Entry& child = it->second;
        auto same = std::find_if(entries.begin(), entries.end(), [&](const platform::DirEntry& e) {
            return key_of(e.name) == it->first.substr(prefix.size());
        });
        if (child.state == State::gone) {
            if (same != entries.end())
                entries.erase(same);
        } else if (same != entries.end()) {
            same->kind = entry_kind(child.state == State::folder);
        } else {
            entries.push_back({child.name, entry_kind(child.state == State::folder)});
        }
    }
    return true;
}

// Makes one level only; the parent has to exist already, really or in the plan.
bool PlanPlatform::create_folder(const std::string& path) {
    std::string full = absolute(path);
    platform::PathInfo info = look(full);
    // A path whose state is unknown keeps the error from look() and is not reported as existing.
    if (info.kind != PathKind::missing)
        return info.kind == PathKind::unknown ? false : fail(Condition::already_exists);
    platform::PathInfo parent = look(parent_of(full));
    if (parent.kind == PathKind::missing)
        return fail(kMissingOnTheWay);
    if (parent.kind != PathKind::folder)
        return fail(Condition::path_not_found);
    Entry entry;
    entry.state = State::folder;
    entry.name = last_part(full);
    entry.id = new_id();
    // Assigning, not inserting, lets the new folder take the place of a gone entry for the same
    // name.
    record_[key_of(full)] = std::move(entry);
    return true;
}

bool PlanPlatform::remove_folder(const std::string& path) {
    std::string full = absolute(path);
    std::vector<platform::DirEntry> entries;
    // Emptiness is judged by the plan's listing: a real folder with one file counts as empty once
    // remove_file() has been planned for that file.
    if (!list_folder(full, entries))
        return false;
    if (!entries.empty())
        return fail(Condition::not_empty);
    Entry gone;
    gone.name = last_part(full);
    record_[key_of(full)] = std::move(gone);
    return true;
}

bool PlanPlatform::set_current_folder(const std::string& path) {
    std::string full = absolute(path);
    platform::PathInfo info = look(full);
    if (info.kind == PathKind::missing || info.kind == PathKind::unknown)
        return false;
    if (info.kind != PathKind::folder)
        return fail(Condition::path_not_found);
    // The process's own folder stays where it was, so paths given to the real platform have to be
    // made absolute first.
    current_ = full;
    return true;
}

// The handle is a position in held_, and what is held is just the path text.
platform::Handle PlanPlatform::hold_current_folder() {
    held_.push_back(current_);
    return static_cast<platform::Handle>(held_.size() - 1);
}

bool PlanPlatform::return_to_folder(platform::Handle folder) {
    if (folder < 0 || static_cast<std::size_t>(folder) >= held_.size())
        return fail(Condition::not_found);
    current_ = held_[static_cast<std::size_t>(folder)];
    return true;
}

void PlanPlatform::release_folder(platform::Handle folder) {
    // The last one held goes; the others stay, as their handles are positions.
    if (folder >= 0 && static_cast<std::size_t>(folder) + 1 == held_.size())
        held_.pop_back();
}

// Checks what could stop the real copy, then records the destination as a new file that borrows
// its source's bytes. No data moves, so the stop token is looked at once, at the start.
bool PlanPlatform::copy_file(const std::string& source, const std::string& destination,
                             platform::CopyOutcome* outcome, const platform::StopToken* stop) {
    if (stop != nullptr && stop->stop_requested())
        return fail(Condition::cancelled);
    std::string from = absolute(source);
    std::string to = absolute(destination);
    const bool as_link = outcome != nullptr && outcome->copy_link;
    std::string link;
    if (as_link && !read_link(from, link))
        return false;
    // A link copied as a link is a file whose size is the length of its text; what it points to is
    // not looked at.
    platform::PathInfo in =
        as_link ? platform::PathInfo{PathKind::file, false, link.size()} : look(from);
    if (in.kind == PathKind::missing || in.kind == PathKind::unknown)
        return false;
    if (in.kind != PathKind::file)
        return fail(Condition::not_regular);
    // A link replaces the name itself: a link there is not followed.
    std::string text;
    const bool onto_link = as_link && read_link(to, text);
    platform::PathInfo out = look(to);
    // An unknown state doesn't matter when the name itself is a link to be replaced, because its
    // target is not used.
    if (out.kind == PathKind::unknown && !onto_link)
        return false;
    bool replacing = onto_link || out.kind != PathKind::missing;
    if (replacing && !onto_link && out.kind != PathKind::file)
        return fail(Condition::not_regular);
    // Compared by identity and not by path, so two names for one file are caught too.
    if (replacing && !onto_link && !as_link && same_entry(from, to))
        return fail(Condition::same_file);
    // A running program's file, or one the system will not let be written: as the copy finds it.
    if (replacing && !onto_link && !probe_write(to))
        return false;
    std::string folder = parent_of(to);
    platform::PathInfo where = look(folder);
    if (where.kind == PathKind::missing)
        return fail(kMissingOnTheWay);
    if (where.kind != PathKind::folder)
        return fail(Condition::path_not_found);
    // Asked for a replacement as well as for a new name.
    if (!probe_write(folder))
        return false;
    const Entry* copied = recorded(from);
    Entry entry;
    entry.state = State::file;
    entry.name = last_part(to);
    entry.size = in.size;
    entry.read_only = in.read_only;  // a copy takes its source's attributes
    entry.id = new_id();
    // Content always leads to a real path, never to a planned one: after copying a to b and b to
    // c, the content of c is a. Later planned changes to a or b leave it readable, since the disk
    // keeps the old bytes.
    entry.content = copied != nullptr ? copied->content : from;
    record_[key_of(to)] = std::move(entry);
    if (outcome != nullptr) {
        outcome->bytes = in.size;
        outcome->link = link;
        outcome->created = !replacing;
        outcome->kept = false;  // nothing is replaced, so nothing needs keeping
        outcome->keep_error = 0;
    }
    return true;
}

bool PlanPlatform::sync_written_files(std::string* failed_folder) {
    (void)failed_folder;
    return true;
}

// Moves a file to a free name and never replaces one. The old name becomes gone and the new entry
// keeps the id, content and attributes.
bool PlanPlatform::rename(const std::string& from, const std::string& to) {
    std::string old_name = absolute(from);
    std::string new_name = absolute(to);
    platform::PathInfo target = look(new_name);
    if (target.kind == PathKind::unknown)
        return false;
    if (target.kind != PathKind::missing)
        return fail(Condition::already_exists);
    platform::PathInfo folder = look(parent_of(new_name));
    Entry* moved = entry_for_change(old_name);
    if (moved == nullptr)
        return false;
    if (folder.kind == PathKind::missing)
        return fail(kMissingOnTheWay);
    if (folder.kind != PathKind::folder)
        return fail(Condition::path_not_found);
    if (moved->state == State::folder)
        return fail(Condition::access_denied);  // a run moves files only
    // For a real file moved from a to b, content stays a and same_file_as_content stays true. That
    // is how probe_write() and the holder lookup know to ask about a. Only real is cleared, since
    // nothing lies at b on disk.
    Entry entry = *moved;
    entry.name = last_part(new_name);
    entry.real = false;
    Entry gone;
    gone.name = moved->name;
    *moved = std::move(gone);
    record_[key_of(new_name)] = std::move(entry);
    return true;
}

bool PlanPlatform::read_file(const std::string& path, std::string& contents) {
    std::string full = absolute(path);
    platform::PathInfo info = look(full);
    if (info.kind == PathKind::missing || info.kind == PathKind::unknown)
        return false;
    const Entry* entry = recorded(full);
    // Reads where the bytes really are. Folders have no content path, so the real call gets the
    // name itself and gives its own error.
    std::string real = entry != nullptr && !entry->content.empty() ? entry->content : full;
    return real_.read_file(real, contents) || fail_as_real();
}

bool PlanPlatform::read_blocks(
    const std::string& path,
    const std::function<bool(const char* data, std::size_t size)>& consume) {
    std::string full = absolute(path);
    platform::PathInfo info = look(full);
    if (info.kind == PathKind::missing || info.kind == PathKind::unknown)
        return false;
    const Entry* entry = recorded(full);
    std::string real = entry != nullptr && !entry->content.empty() ? entry->content : full;
    return real_.read_blocks(real, consume) || fail_as_real();
}

bool PlanPlatform::identify(const std::string& path, platform::FileId& id) {
    std::string full = absolute(path);
    platform::PathInfo info = look(full);
    if (info.kind == PathKind::missing || info.kind == PathKind::unknown)
        return false;
    // The recorded id is used so that a moved file keeps its identity and a copy differs from its
    // source.
    if (const Entry* entry = recorded(full)) {
        id = entry->id;
        return true;
    }
    return real_.identify(full, id) || fail_as_real();
}

// Also false when either path can't be identified, so a false answer does not prove two different
// files.
bool PlanPlatform::same_entry(const std::string& a, const std::string& b) {
    platform::FileId first;
    platform::FileId second;
    return identify(a, first) && identify(b, second) && first == second;
}

// Gives the real path that holds the bytes of a planned file, for the calls that need a file on
// disk. Folders are refused.
bool PlanPlatform::bytes_of(const std::string& path, std::string& real) {
    std::string full = absolute(path);
    platform::PathInfo info = look(full);
    if (info.kind == PathKind::missing || info.kind == PathKind::unknown)
        return false;
    if (info.kind != PathKind::file)
        return fail(Condition::not_regular);
    const Entry* entry = recorded(full);
    real = entry != nullptr && !entry->content.empty() ? entry->content : full;
    return true;
}

bool PlanPlatform::stamp_file(const std::string& path, platform::FileStamp& stamp) {
    std::string real;
    if (!bytes_of(path, real))
        return false;
    // A copy has its source's size and modification time; its identity is its own.
    if (!real_.stamp_file(real, stamp))
        return fail_as_real();
    // The real stamp carries the id of the file the bytes come from; without this a planned copy
    // would pass for its source.
    if (const Entry* entry = recorded(absolute(path)))
        stamp.id = entry->id;
    return true;
}

bool PlanPlatform::set_attributes(const std::string& path, const platform::FileStamp& like) {
    // A plan changes nothing; the look says whether the real call could find the file.
    (void)like;
    platform::FileStamp found;
    return stamp_file(path, found);
}

bool PlanPlatform::same_content(const std::string& a, const std::string& b, bool& equal,
                                const platform::StopToken* stop) {
    std::string first;
    std::string second;
    if (!bytes_of(a, first) || !bytes_of(b, second))
        return false;
    // A copy and its source lead to the same real file: after copying a to b, both names give a,
    // and they are equal without reading.
    if (key_of(first) == key_of(second)) {
        equal = true;
        return true;
    }
    return real_.same_content(first, second, equal, stop) || fail_as_real();
}

// No temporary file exists in a plan, so this and the handle calls after it refuse. A planned copy
// has to go through copy_file(). The path is emptied so that no earlier name is left in it.
platform::Handle PlanPlatform::create_temp_file(const std::string& target, std::string& temp_path) {
    (void)target;
    temp_path.clear();
    fail(Condition::access_denied);
    return platform::kNoHandle;
}

bool PlanPlatform::write(platform::Handle file, const char* data, std::size_t size) {
    (void)file;
    (void)data;
    (void)size;
    return fail(Condition::access_denied);
}

bool PlanPlatform::flush(platform::Handle file) {
    (void)file;
    return fail(Condition::access_denied);
}

bool PlanPlatform::close(platform::Handle file) {
    (void)file;
    return fail(Condition::access_denied);
}

// Refused like the temporary file it would put in place; rename() is the planned way to move a
// file.
bool PlanPlatform::replace_file(const std::string& from, const std::string& to) {
    (void)from;
    (void)to;
    return fail(Condition::access_denied);
}

platform::Handle PlanPlatform::open_through(const std::string& path) {
    (void)path;
    fail(Condition::access_denied);
    return platform::kNoHandle;
}

bool PlanPlatform::remove_file(const std::string& path) {
    std::string full = absolute(path);
    platform::PathInfo info = look(full);
    if (info.kind == PathKind::missing || info.kind == PathKind::unknown)
        return false;
    // Where read-only files resist removal, clear_read_only() has to be planned first, as the flag
    // is read from the plan's view.
    if (info.kind == PathKind::folder || (kReadOnlyFilesResistRemoval && info.read_only))
        return fail(Condition::access_denied);
    Entry gone;
    gone.name = last_part(full);
    record_[key_of(full)] = std::move(gone);
    return true;
}

// Starts nothing; it only checks that the program would be found. A program copied earlier in the
// plan counts, because the search goes through look().
bool PlanPlatform::spawn_wait(const std::string& program, const std::string& command_line,
                              int& exit_code, const OutputLines* output) {
    (void)command_line;
    (void)output;
    std::string full = absolute(program);
    platform::PathInfo info;
    for (const char* suffix : kProgramSuffixes) {
        info = look(full + suffix);
        // The first name that is not missing ends the search, so the order of the suffixes
        // decides. An unknown state ends it too and becomes the failure.
        if (info.kind != PathKind::missing)
            break;
    }
    if (info.kind == PathKind::missing || info.kind == PathKind::unknown)
        return false;
    if (info.kind != PathKind::file)
        return fail(Condition::access_denied);
    // The program is taken to succeed, so the plan goes on with the steps after it.
    exit_code = 0;
    return true;
}

// Turns planned paths into real ones before asking who holds a file. It keeps a reference to the
// plan, so it must not outlive it.
class PlanPlatform::Holders : public platform::HolderLookup {
public:
    Holders(PlanPlatform& plan, std::unique_ptr<platform::HolderLookup> real)
        : plan_(plan), real_(std::move(real)) {}

    std::vector<platform::Holder> holders_of(const std::string& path) override {
        std::string full = plan_.absolute(path);
        const Entry* entry = plan_.recorded(full);
        std::string real = full;
        if (entry != nullptr && !entry->real) {
            if (!entry->same_file_as_content)
                return {};  // the plan's own file
            // A moved file is still open under its old name, so that is the one to ask about.
            real = entry->content;
        }
        return real_->holders_of(real);
    }
    bool others_unreadable() const override { return real_->others_unreadable(); }

private:
    PlanPlatform& plan_;
    std::unique_ptr<platform::HolderLookup> real_;
};

std::unique_ptr<platform::HolderLookup> PlanPlatform::look_for_holders() {
    std::unique_ptr<platform::HolderLookup> real = real_.look_for_holders();
    // With no real lookup there is nothing to wrap, and the caller gets null as it would from the
    // real platform.
    if (!real)
        return nullptr;
    return std::make_unique<Holders>(*this, std::move(real));
}

// The command is neither run nor checked; 0 lets the plan carry on as after a success.
int PlanPlatform::run_system(const std::string& command, const OutputLines* output) {
    (void)command;
    (void)output;
    return 0;
}

}  // namespace exec

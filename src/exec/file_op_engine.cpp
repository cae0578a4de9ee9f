#include "exec/file_op_engine.h"

#include <algorithm>
#include <vector>

#include "core/content_hash.h"
#include "exec/known_contents.h"
#include "exec/manifest.h"
#include "platform/path.h"
#include "platform/platform.h"

namespace {

// What the inner steps raise and the entry points catch: a system code with the system's text,
// or a text of the engine's own with code 0.
struct CFExeption {
    CFExeption(const platform::Platform& system, std::uint32_t system_code)
        : text(system.error_text(system_code)), code(system_code) {}
    explicit CFExeption(std::string own_text) : text(std::move(own_text)), code(0) {}

    std::string text;
    std::uint32_t code;
};

enum class Probe { missing = 0, unknown = -1, file = 1, folder = 2 };

// A device, a pipe or a socket counts as a file here: the copy of one refuses it by name.
Probe ProbePath(platform::Platform& system, const std::string& path, std::uint32_t* code = nullptr,
                bool* special = nullptr) {
    platform::PathKind kind = system.probe(path).kind;
    if (special)
        *special = kind == platform::PathKind::special;
    switch (kind) {
        case platform::PathKind::missing:
            return Probe::missing;
        case platform::PathKind::folder:
            return Probe::folder;
        case platform::PathKind::file:
        case platform::PathKind::special:
            return Probe::file;
        case platform::PathKind::unknown:
            break;
    }
    if (code)
        *code = system.last_error();
    return Probe::unknown;
}

std::string AddTrailingBackslash(std::string path) {
    return platform::with_trailing_separator(std::move(path));
}

// The name of the folder itself: "x\src" and "src" give "src"; a root gives nothing, and so do
// "." and "..", whose copies belong straight into the destination rather than beside it.
std::string LastFolderName(const std::string& source) {
    std::string folder = AddTrailingBackslash(source);
    folder.pop_back();
    std::size_t sep = folder.find_last_of("\\/");
    std::string name = sep == std::string::npos ? folder : folder.substr(sep + 1);
    if (name == "." || name == "..")
        return std::string();
    if (platform::split_path(name + "x").drive == name)
        return std::string();  // "d:"
    return name;
}

}  // namespace

// What a folder copy must not enter, by identity: the folder that receives the copy (when it
// lies inside the source, the walk would meet its own copies and nest until the paths grow too
// long), and the folders on the way down from the source, which a folder mounted inside
// itself would lead back to. A sub-folder that cannot be listed is passed over; the first such
// failure is raised once the rest of the tree is copied.
struct CFileOpEngine::FolderWalk {
    std::string source;  // the folder whose tree is copied
    platform::FileId copy_root;
    bool copy_root_known = false;
    std::vector<platform::FileId> on_the_way;
    bool failed = false;
    std::string failure;
};

bool CFileOpEngine::CopyPath(const std::string& source, const std::string& destination) {
    last_copy_was_folder_ = false;
    if (IsFolderOntoParent(source, destination)) {
        last_copy_was_folder_ = true;
        return true;
    }
    try {
        CopyEntry(source, destination);
    } catch (const CFExeption& failure) {
        error_text_ = failure.text;
        error_code_ = failure.code;
        return false;
    }
    return true;
}

bool CFileOpEngine::CopyFileAs(const std::string& source, const std::string& destination) {
    try {
        std::uint32_t code = 0;
        bool special = false;
        Probe kind = ProbePath(system_, source, &code, &special);
        if (kind == Probe::missing)
            throw CFExeption(source + " not found");
        if (kind == Probe::unknown)
            throw CFExeption(system_, code);
        if (kind == Probe::folder)
            throw CFExeption(std::string("Wrong operation"));
        if (special)
            throw CFExeption(source + " is not a regular file");
        CopyOneFile(source, destination);
    } catch (const CFExeption& failure) {
        error_text_ = failure.text;
        error_code_ = failure.code;
        return false;
    }
    return true;
}

bool CFileOpEngine::GiveFileAs(const std::string& source, const std::string& destination) {
    giving_source_ = true;
    bool given = CopyFileAs(source, destination);
    giving_source_ = false;
    return given;
}

bool CFileOpEngine::RenamePath(const std::string& source, const std::string& destination) {
    if (system_.rename(source, destination))
        return true;
    RecordError(system_.last_error());
    return false;
}

bool CFileOpEngine::ErrorIsInUse() const {
    return error_code_ != 0 && system_.condition(error_code_) == platform::Condition::in_use;
}

bool CFileOpEngine::ErrorIsNotFound() const {
    if (error_code_ == 0)
        return false;
    platform::Condition condition = system_.condition(error_code_);
    return condition == platform::Condition::not_found ||
           condition == platform::Condition::path_not_found;
}

void CFileOpEngine::RecordError(std::uint32_t system_code) {
    CFExeption failure(system_, system_code);
    error_text_ = failure.text;
    error_code_ = failure.code;
}

void CFileOpEngine::RecordError(const std::string& own_text) {
    error_text_ = own_text;
    error_code_ = 0;
}

void CFileOpEngine::TakeError(const std::string& text, std::uint32_t code) {
    error_text_ = text;
    error_code_ = code;
}

bool CFileOpEngine::IsFolderOntoParent(const std::string& source, const std::string& destination) {
    std::size_t sep = source.find_last_of("\\/");
    if (sep == std::string::npos)
        return false;
    // The texts first: the look at the disk is needed only when they match.
    return platform::paths_equal(source.substr(0, sep), destination) &&
           ProbePath(system_, source) == Probe::folder;
}

void CFileOpEngine::CheckEntryPaths(const std::string& source, const std::string& destination,
                                    bool& special, bool& source_folder, bool& destination_file) {
    std::uint32_t code = 0;
    Probe source_kind = ProbePath(system_, source, &code, &special);
    if (source_kind == Probe::missing)
        throw CFExeption(source + " not found");
    if (source_kind == Probe::unknown)
        throw CFExeption(system_, code);
    Probe destination_kind = ProbePath(system_, destination, &code);
    if (destination_kind == Probe::missing)
        throw CFExeption(destination + " not found");
    if (destination_kind == Probe::unknown)
        throw CFExeption(system_, code);
    source_folder = source_kind == Probe::folder;
    destination_file = destination_kind == Probe::file;
}

void CFileOpEngine::CopyEntry(const std::string& source, const std::string& destination) {
    bool special = false;
    bool source_folder = false;
    bool destination_file = false;
    CheckEntryPaths(source, destination, special, source_folder, destination_file);
    if (source_folder && destination_file) {
        throw CFExeption(std::string("Wrong operation"));
    }
    // Opening a device can act on it (a tape rewinds, a watchdog arms): refused unopened.
    if (special)
        throw CFExeption(source + " is not a regular file");
    last_copy_was_folder_ = source_folder;
    if (source_folder) {
        CopyFolder(source, destination);
    } else if (destination_file) {
        CopyOneFile(source, destination);
    } else {
        platform::PathParts parts = platform::split_path(source);
        CopyOneFile(source, AddTrailingBackslash(destination) + parts.file_name + parts.ext);
    }
}

void CFileOpEngine::CopyFolder(const std::string& source, std::string destination) {
    std::vector<platform::DirEntry> entries;
    if (!system_.list_folder(source, entries))
        throw CFExeption(source + " not found");
    destination = AddTrailingBackslash(destination);
    std::string name = LastFolderName(source);
    if (!name.empty()) {
        destination = AddTrailingBackslash(destination + name);
        if (!MakeFolder(destination) &&
            system_.condition(system_.last_error()) != platform::Condition::already_exists) {
            throw CFExeption(system_, system_.last_error());
        }
    }
    FolderWalk walk;
    platform::FileId source_id;
    if (!system_.identify(source, source_id))
        throw CFExeption(system_, system_.last_error());
    walk.copy_root_known = system_.identify(destination, walk.copy_root);
    // The copy would land on the source itself (the folder onto its own parent, spelled
    // "./data" or through a link): every file would be copied onto itself.
    if (walk.copy_root_known && walk.copy_root == source_id)
        return;
    walk.on_the_way.push_back(source_id);
    walk.source = source;
    CopyFolderContents(entries, source, destination, walk);
    if (walk.failed)
        throw CFExeption(walk.failure);
}

void CFileOpEngine::CopyFolderContents(const std::vector<platform::DirEntry>& entries,
                                       const std::string& folder, const std::string& destination,
                                       FolderWalk& walk) {
    std::string prefix = AddTrailingBackslash(folder);
    for (const platform::DirEntry& entry : entries) {
        std::string path = prefix + entry.name;
        if (entry.link && CopyTreeLink(path, folder, destination + entry.name, entry.kind, walk))
            continue;
        switch (entry.kind) {
            case platform::EntryKind::folder_link:
                break;  // told by CopyTreeLink: never descended
            case platform::EntryKind::folder:
                CopySubFolder(path, destination + entry.name + platform::kSeparator, walk);
                break;
            case platform::EntryKind::other: {
                bool special = false;
                ProbePath(system_, path, nullptr, &special);
                if (special)
                    throw CFExeption(path + " is not a regular file");
                CopyTreeFile(path, destination + entry.name);
                break;
            }
            case platform::EntryKind::file:
                CopyTreeFile(path, destination + entry.name);
                break;
        }
    }
}

void CFileOpEngine::CopySubFolder(const std::string& folder, const std::string& destination,
                                  FolderWalk& walk) {
    platform::FileId id;
    if (!system_.identify(folder, id)) {
        NoteListingFailure(folder, walk);
        return;
    }
    if (walk.copy_root_known && id == walk.copy_root)
        return;  // the copy itself
    if (std::find(walk.on_the_way.begin(), walk.on_the_way.end(), id) != walk.on_the_way.end())
        return;  // leads back up
    std::vector<platform::DirEntry> entries;
    if (!system_.list_folder(folder, entries)) {
        NoteListingFailure(folder, walk);
        return;
    }
    if (ProbePath(system_, destination) == Probe::missing && !MakeFolder(destination))
        throw CFExeption(system_, system_.last_error());
    walk.on_the_way.push_back(id);
    CopyFolderContents(entries, folder, destination, walk);
    walk.on_the_way.pop_back();
}

// A link of the tree that leads to a place in the tree is copied as a link with its own text
// (as a copy folder task copies it); one to a folder out of the tree is never followed, and is
// a failure of the copy, named; one to a file out there is copied as that file, as ever. True
// when the entry was dealt with.
bool CFileOpEngine::CopyTreeLink(const std::string& path, const std::string& folder,
                                 const std::string& destination, platform::EntryKind kind,
                                 FolderWalk& walk) {
    std::string text;
    if (!system_.read_link(path, text))
        return false;
    if (platform::link_stays_below(walk.source, folder, text)) {
        std::uint64_t bytes = 0;
        if (IsUnchangedLink(path, destination, &bytes)) {
            if (observer_ != nullptr)
                observer_->on_file_skipped(path, destination, bytes, ContentNote());
            return true;
        }
        copying_link_ = true;
        std::uint32_t code = 0;
        bool copied = CopyFileData(path, destination, code);
        copying_link_ = false;
        if (!copied)
            RaiseCopyFailure(path, destination, code);
        return true;
    }
    if (kind != platform::EntryKind::folder_link)
        return false;
    if (!walk.failed) {
        walk.failed = true;
        walk.failure = path + " is a link to a folder outside the source folder: not copied";
    }
    return true;
}

void CFileOpEngine::NoteListingFailure(const std::string& folder, FolderWalk& walk) {
    if (walk.failed)
        return;
    walk.failed = true;
    walk.failure = folder + " cannot be listed: " + system_.error_text(system_.last_error());
}

bool CFileOpEngine::MakeFolder(const std::string& path) {
    if (!system_.create_folder(path))
        return false;
    if (observer_ != nullptr)
        observer_->on_folder_created(path);
    return true;
}

bool CFileOpEngine::IsUnchanged(const std::string& source, const std::string& destination,
                                std::uint64_t* bytes) {
    platform::FileStamp from;
    platform::FileStamp to;
    return Compare(source, destination, bytes, &from, &to) == Sameness::same;
}

CFileOpEngine::Sameness CFileOpEngine::Compare(const std::string& source,
                                               const std::string& destination, std::uint64_t* bytes,
                                               platform::FileStamp* from, platform::FileStamp* to,
                                               ContentNote* note) {
    if (skip_unchanged_ == SkipUnchanged::never)
        return Sameness::differs;
    if (!system_.stamp_file(source, *from) || !system_.stamp_file(destination, *to))
        return Sameness::differs;
    // One file under two names: the copy refuses it and says so.
    if (from->id == to->id || from->size != to->size)
        return Sameness::differs;
    if (bytes != nullptr)
        *bytes = from->size;
    // Size and time are only the first look: a release whose files all carry one time (an npm
    // pack, a reproducible build) changes files without changing either. Only the bytes say
    // that a copy would change nothing: those an earlier run recorded of an untouched
    // destination, or both files read.
    bool equal = false;
    if (!KnownEqual(source, destination, *from, *to, note, equal)) {
        if (!system_.same_content(source, destination, equal, stop_) || !equal)
            return Sameness::differs;
        if (note != nullptr && known_ != nullptr)
            LearnContent(source, destination, *from, *to, *note);
    } else if (!equal) {
        return Sameness::differs;
    }
    bool same = from->modified == to->modified && from->attributes == to->attributes;
    return same ? Sameness::same : Sameness::attributes_only;
}

bool CFileOpEngine::KnownEqual(const std::string& source, const std::string& destination,
                               const platform::FileStamp& from, const platform::FileStamp& to,
                               ContentNote* note, bool& equal) {
    // --checksum reads both files, whatever the records say.
    if (known_ == nullptr || skip_unchanged_ != SkipUnchanged::size_and_time)
        return false;
    exec::KnownContents::File known;
    if (!known_->by_destination(destination, known) || !exec::same_stamp(known.stamp, to))
        return false;
    if (known.has_source && exec::same_stamp(known.source, from)) {
        equal = true;
        if (note != nullptr)
            note->hash = known.hash;
        return true;
    }
    std::string hash = exec::file_content_hash(system_, source);
    if (hash.empty())
        return false;
    equal = hash == known.hash;
    if (equal && note != nullptr) {
        note->hash = hash;
        note->stamp = exec::stamp_text(to);
        platform::FileStamp again;
        if (system_.stamp_file(source, again) && exec::same_stamp(again, from))
            note->source_stamp = exec::settled_stamp_text(from);
        note->learnt = !note->source_stamp.empty();
    }
    return true;
}

void CFileOpEngine::LearnContent(const std::string& source, const std::string& destination,
                                 const platform::FileStamp& from, const platform::FileStamp& to,
                                 ContentNote& note) {
    std::string hash = exec::file_content_hash(system_, destination);
    platform::FileStamp again;
    // Changed while it was read: nothing learnt.
    if (hash.empty() || !system_.stamp_file(destination, again) || !exec::same_stamp(again, to))
        return;
    note.hash = hash;
    note.stamp = exec::stamp_text(to);
    if (system_.stamp_file(source, again) && exec::same_stamp(again, from))
        note.source_stamp = exec::settled_stamp_text(from);
    note.learnt = !note.stamp.empty();
}

bool CFileOpEngine::IsUnchangedLink(const std::string& source, const std::string& destination,
                                    std::uint64_t* bytes) {
    if (skip_unchanged_ == SkipUnchanged::never)
        return false;
    std::string from;
    std::string to;
    if (!system_.read_link(source, from) || !system_.read_link(destination, to) || from != to)
        return false;
    if (bytes != nullptr)
        *bytes = from.size();
    return true;
}

void CFileOpEngine::CopyTreeFile(const std::string& source, const std::string& destination) {
    std::uint64_t bytes = 0;
    platform::FileStamp from;
    platform::FileStamp to;
    ContentNote note;
    if (Compare(source, destination, &bytes, &from, &to, &note) != Sameness::same) {
        CopyOneFile(source, destination);
    } else if (observer_ != nullptr) {
        observer_->on_file_skipped(source, destination, bytes, note);
    }
}

bool CFileOpEngine::CopyListedFile(const std::string& source, const std::string& folder,
                                   const std::string& destination, bool destination_free) {
    last_copy_was_folder_ = false;
    std::uint32_t code = 0;
    destination_free_ = destination_free;
    bool copied = CopyFileData(source, destination, code);
    destination_free_ = false;
    if (copied)
        return true;
    try {
        platform::Condition why = system_.condition(code);
        if (why == platform::Condition::not_found || why == platform::Condition::path_not_found) {
            // Gone since it was listed, or its folder is: named as a copy that looks first would.
            bool special = false;
            bool source_folder = false;
            bool destination_file = false;
            CheckEntryPaths(source, folder, special, source_folder, destination_file);
        }
        RaiseCopyFailure(source, destination, code);
    } catch (const CFExeption& failure) {
        error_text_ = failure.text;
        error_code_ = failure.code;
    }
    return false;
}

bool CFileOpEngine::CopyListedLink(const std::string& source, const std::string& folder,
                                   const std::string& destination) {
    copying_link_ = true;
    bool copied = CopyListedFile(source, folder, destination);
    copying_link_ = false;
    return copied;
}

bool CFileOpEngine::CopyFileData(const std::string& source, const std::string& destination,
                                 std::uint32_t& code) {
    if (CopyFileOnce(source, destination, code))
        return true;
    // Short of descriptors or room, while the platform still holds some for copies made: once
    // it has let go of them, the copy is tried again, from its first byte (and hash) on.
    platform::Condition why = system_.condition(code);
    bool short_of_room =
        why == platform::Condition::too_many_open || why == platform::Condition::disk_full;
    return short_of_room && system_.let_go_of_held() && CopyFileOnce(source, destination, code);
}

bool CFileOpEngine::CopyFileOnce(const std::string& source, const std::string& destination,
                                 std::uint32_t& code) {
    platform::CopyOutcome outcome;
    outcome.copy_link = copying_link_;
    outcome.give_source = giving_source_;
    outcome.destination_free = destination_free_;
    // A name to keep the old file under is asked for only when a file is replaced.
    ContentHash hash;
    bool hashing = false;
    if (observer_ != nullptr) {
        outcome.name_keep = [this, &destination] { return observer_->keep_name(destination); };
        hashing = observer_->prepare_copy(outcome);
        if (hashing)
            outcome.written = [&hash](const char* data, std::size_t size) {
                hash.update(data, size);
            };
        // A reflink of a source that a run before copied, untouched since, holds the bytes that
        // run recorded: their hash is taken, not read again.
        if (hashing && known_ != nullptr)
            outcome.recorded_hash = [known = known_](const platform::FileStamp& stamp) {
                exec::KnownContents::File file;
                return known->by_source(stamp, file) ? file.hash : std::string();
            };
    }
    if (system_.copy_file(source, destination, &outcome, stop_)) {
        if (observer_ != nullptr) {
            // The hash is of what this copy wrote: the one on record for its unchanged source
            // (a reflink), heard as it was written, else read from the new file on this
            // thread, before a later copy could reach it.
            std::string digest;
            // A link holds no bytes of its own to hash: its record names its text.
            if (hashing && !outcome.copy_link) {
                if (!outcome.recorded.empty())
                    digest = outcome.recorded;
                else if (outcome.hashed)
                    digest = hash.hex_digest();
                else
                    digest = exec::file_content_hash(
                        system_, outcome.staged.empty() ? destination : outcome.staged);
            }
            observer_->on_file_copied(source, destination, outcome, digest);
        }
        return true;
    }
    code = system_.last_error();
    return false;
}

void CFileOpEngine::CopyOneFile(const std::string& source, const std::string& destination) {
    std::uint32_t code = 0;
    if (!CopyFileData(source, destination, code))
        RaiseCopyFailure(source, destination, code);
}

void CFileOpEngine::RaiseCopyFailure(const std::string& source, const std::string& destination,
                                     std::uint32_t code) {
    switch (system_.condition(code)) {
        case platform::Condition::same_file:
            throw CFExeption(source + " and " + destination + " are the same file");
        case platform::Condition::not_regular: {
            platform::PathKind kind = system_.probe(destination).kind;
            bool destination_at_fault =
                kind != platform::PathKind::missing && kind != platform::PathKind::file;
            throw CFExeption((destination_at_fault ? destination : source) +
                             " is not a regular file");
        }
        default:
            throw CFExeption(system_, code);
    }
}

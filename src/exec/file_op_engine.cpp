#include "exec/file_op_engine.h"

#include <algorithm>
#include <vector>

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

std::size_t CountSeparators(const std::string& path) {
    return static_cast<std::size_t>(
        std::count_if(path.begin(), path.end(), platform::is_separator));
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

bool CFileOpEngine::CopyPath(const std::string& source, const std::string& destination) {
    if (IsFolderOntoParent(source, destination))
        return true;
    bool ok = true;
    try {
        CopyEntry(source, destination);
    } catch (const CFExeption& failure) {
        error_text_ = failure.text;
        error_code_ = failure.code;
        ok = false;
    }
    nest_limit = -1;
    return ok;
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

bool CFileOpEngine::IsFolderOntoParent(const std::string& source, const std::string& destination) {
    std::size_t sep = source.find_last_of("\\/");
    if (sep == std::string::npos)
        return false;
    // The texts first: the look at the disk is needed only when they match.
    return platform::paths_equal(source.substr(0, sep), destination) &&
           ProbePath(system_, source) == Probe::folder;
}

// A destination below the source would meet its own copies: the budget of sub-folders to enter
// is the difference in depth.
void CFileOpEngine::SetNestLimit(const std::string& source, const std::string& destination) {
    if (destination.find(source) == std::string::npos)
        return;
    std::size_t source_depth = CountSeparators(source);
    std::size_t destination_depth = CountSeparators(destination);
    if (destination_depth >= source_depth) {
        nest_limit = static_cast<std::int32_t>(destination_depth - source_depth);
    }
}

void CFileOpEngine::CopyEntry(const std::string& source, const std::string& destination) {
    SetNestLimit(source, destination);
    std::uint32_t code = 0;
    bool special = false;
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
    if (source_kind == Probe::folder && destination_kind == Probe::file) {
        throw CFExeption(std::string("Wrong operation"));
    }
    // Opening a device can act on it (a tape rewinds, a watchdog arms): refused unopened.
    if (special)
        throw CFExeption(source + " is not a regular file");
    if (source_kind == Probe::folder) {
        CopyFolder(source, destination);
    } else if (destination_kind == Probe::file) {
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
    CopyFolderContents(source, destination);
}

void CFileOpEngine::CopyFolderContents(const std::string& folder, const std::string& destination) {
    std::vector<platform::DirEntry> entries;
    if (!system_.list_folder(folder, entries))
        return;
    std::string prefix = AddTrailingBackslash(folder);
    for (const platform::DirEntry& entry : entries) {
        std::string path = prefix + entry.name;
        switch (entry.kind) {
            case platform::EntryKind::folder_link:
                break;  // never descended: a link can lead back up and make the copy endless
            case platform::EntryKind::folder: {
                if (nest_limit == 0)
                    break;
                std::string target = destination + entry.name + platform::kSeparator;
                if (ProbePath(system_, target) == Probe::missing && !MakeFolder(target)) {
                    throw CFExeption(system_, system_.last_error());
                }
                if (nest_limit > 0)
                    --nest_limit;
                CopyFolderContents(path, target);
                break;
            }
            case platform::EntryKind::other: {
                bool special = false;
                ProbePath(system_, path, nullptr, &special);
                if (special)
                    throw CFExeption(path + " is not a regular file");
                CopyOneFile(path, destination + entry.name);
                break;
            }
            case platform::EntryKind::file:
                CopyOneFile(path, destination + entry.name);
                break;
        }
    }
}

bool CFileOpEngine::MakeFolder(const std::string& path) {
    if (!system_.create_folder(path))
        return false;
    if (observer_ != nullptr)
        observer_->on_folder_created(path);
    return true;
}

void CFileOpEngine::CopyOneFile(const std::string& source, const std::string& destination) {
    platform::CopyOutcome outcome;
    if (system_.copy_file(source, destination, &outcome, stop_)) {
        if (observer_ != nullptr)
            observer_->on_file_copied(source, destination, outcome);
        return;
    }
    std::uint32_t code = system_.last_error();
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

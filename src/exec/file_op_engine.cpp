#include "exec/file_op_engine.h"

#include <algorithm>
#include <vector>

#include "platform/path.h"
#include "platform/platform.h"

namespace {

// What the inner steps raise and the entry points catch: a system code with the system's text,
// or a text of the engine's own with code 0.
struct CFExeption {
    explicit CFExeption(std::uint32_t system_code)
        : text(platform::platform().error_text(system_code)), code(system_code) {}
    explicit CFExeption(std::string own_text) : text(std::move(own_text)), code(0) {}

    std::string text;
    std::uint32_t code;
};

enum class Probe { missing = 0, unknown = -1, file = 1, folder = 2 };

// A device, a pipe or a socket counts as a file here: the copy of one refuses it by name.
Probe ProbePath(const std::string& path, std::uint32_t* code = nullptr, bool* special = nullptr) {
    platform::Platform& system = platform::platform();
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
    if (path.empty() || !platform::is_separator(path.back()))
        path += platform::kSeparator;
    return path;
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

CFileOpEngine* g_substitute = nullptr;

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
    platform::Platform& system = platform::platform();
    if (system.rename(source, destination))
        return true;
    RecordError(system.last_error());
    return false;
}

bool CFileOpEngine::ErrorIsInUse() const {
    return error_code_ != 0 &&
           platform::platform().condition(error_code_) == platform::Condition::in_use;
}

bool CFileOpEngine::ErrorIsNotFound() const {
    if (error_code_ == 0)
        return false;
    platform::Condition condition = platform::platform().condition(error_code_);
    return condition == platform::Condition::not_found ||
           condition == platform::Condition::path_not_found;
}

void CFileOpEngine::RecordError(std::uint32_t system_code) {
    CFExeption failure(system_code);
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
           ProbePath(source) == Probe::folder;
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
    Probe source_kind = ProbePath(source, &code, &special);
    if (source_kind == Probe::missing)
        throw CFExeption(source + " not found");
    if (source_kind == Probe::unknown)
        throw CFExeption(code);
    Probe destination_kind = ProbePath(destination, &code);
    if (destination_kind == Probe::missing)
        throw CFExeption(destination + " not found");
    if (destination_kind == Probe::unknown)
        throw CFExeption(code);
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
    platform::Platform& system = platform::platform();
    if (!system.list_folder(source, entries))
        throw CFExeption(source + " not found");
    destination = AddTrailingBackslash(destination);
    std::string name = LastFolderName(source);
    if (!name.empty()) {
        destination = AddTrailingBackslash(destination + name);
        if (!system.create_folder(destination) &&
            system.condition(system.last_error()) != platform::Condition::already_exists) {
            throw CFExeption(system.last_error());
        }
    }
    CopyFolderContents(source, destination);
}

void CFileOpEngine::CopyFolderContents(const std::string& folder, const std::string& destination) {
    std::vector<platform::DirEntry> entries;
    platform::Platform& system = platform::platform();
    if (!system.list_folder(folder, entries))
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
                if (ProbePath(target) == Probe::missing && !system.create_folder(target)) {
                    throw CFExeption(system.last_error());
                }
                if (nest_limit > 0)
                    --nest_limit;
                CopyFolderContents(path, target);
                break;
            }
            case platform::EntryKind::other: {
                bool special = false;
                ProbePath(path, nullptr, &special);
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

void CFileOpEngine::CopyOneFile(const std::string& source, const std::string& destination) {
    platform::Platform& system = platform::platform();
    if (system.copy_file(source, destination))
        return;
    std::uint32_t code = system.last_error();
    switch (system.condition(code)) {
        case platform::Condition::same_file:
            throw CFExeption(source + " and " + destination + " are the same file");
        case platform::Condition::not_regular: {
            platform::PathKind kind = system.probe(destination).kind;
            bool destination_at_fault =
                kind != platform::PathKind::missing && kind != platform::PathKind::file;
            throw CFExeption((destination_at_fault ? destination : source) +
                             " is not a regular file");
        }
        default:
            throw CFExeption(code);
    }
}

CFileOpEngine& file_op_engine() {
    static CFileOpEngine instance;
    return g_substitute ? *g_substitute : instance;
}

ScopedFileOpEngine::ScopedFileOpEngine(CFileOpEngine& substitute) : previous_(g_substitute) {
    g_substitute = &substitute;
}

ScopedFileOpEngine::~ScopedFileOpEngine() {
    g_substitute = previous_;
}

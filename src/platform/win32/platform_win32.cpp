#include "platform/win32/platform_win32.h"

#include "platform/stop_token.h"
#include "platform/temp_files.h"

#include <process.h>
#include <windows.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/path.h"
#include "platform/pipe_lines.h"

namespace platform {

namespace {

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "NUL", "con.txt", "COM1" name devices in every folder; "\\.\" names a device directly.
// Writing to one of them must never pass for copying or saving a file.
bool names_device(const std::string& path) {
    if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0)
        return true;
    std::string name = upper(split_path(path).file_name);
    std::size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.resize(dot);
    while (!name.empty() && (name.back() == ' ' || name.back() == ':'))
        name.pop_back();
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices) {
        if (name == device)
            return true;
    }
    return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
           std::isdigit(static_cast<unsigned char>(name[3]));
}

std::string search_pattern(const std::string& folder) {
    if (folder.empty() || is_separator(folder.back()) || folder.back() == ':') {
        return folder + "*.*";
    }
    return folder + "\\*.*";
}

HANDLE to_win(Handle file) {
    return reinterpret_cast<HANDLE>(file);
}

}  // namespace

Platform& native_platform() {
    static Win32Platform instance;
    return instance;
}

std::unique_ptr<Platform> new_native_platform() {
    return std::make_unique<Win32Platform>();
}

namespace {

// The latest failure of the calling thread: the copies of a tree run on several threads, each of
// which tells its own failures.
thread_local std::uint32_t t_last_error = 0;

// Numbers for the names of temporary files, each drawn once by whichever thread draws it.
std::atomic<unsigned> g_temp_counter{0};

}  // namespace

bool Win32Platform::fail(std::uint32_t code) {
    t_last_error = code;
    return false;
}

bool Win32Platform::fail_last() {
    return fail(GetLastError());
}

std::uint32_t Win32Platform::last_error() const {
    return t_last_error;
}

std::string Win32Platform::error_text(std::uint32_t code) const {
    if (code == kSameFile)
        return "Source and destination are the same file";
    if (code == kNotRegular)
        return "Not a regular file";
    char* buffer = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&buffer),
        0, nullptr);
    if (length == 0 || !buffer)
        return "Error " + std::to_string(code);
    std::string text(buffer, length);
    LocalFree(buffer);
    // The system's texts end with CR LF; a log line carries no line break of its own.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

Condition Win32Platform::condition(std::uint32_t code) const {
    switch (code) {
        case ERROR_SUCCESS:
            return Condition::none;
        case ERROR_FILE_NOT_FOUND:
            return Condition::not_found;
        case ERROR_PATH_NOT_FOUND:
            return Condition::path_not_found;
        case ERROR_ACCESS_DENIED:
            return Condition::access_denied;
        case ERROR_SHARING_VIOLATION:
            return Condition::in_use;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return Condition::already_exists;
        case kSameFile:
            return Condition::same_file;
        case kNotRegular:
            return Condition::not_regular;
        case ERROR_REQUEST_ABORTED:
            return Condition::cancelled;
        case ERROR_DIR_NOT_EMPTY:
            return Condition::not_empty;
        case kLinkInWay:
            return Condition::link_in_way;
        case ERROR_TOO_MANY_OPEN_FILES:
            return Condition::too_many_open;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return Condition::disk_full;
        default:
            return Condition::other;
    }
}

std::uint32_t Win32Platform::code_of(Condition condition) const {
    switch (condition) {
        case Condition::none:
            return ERROR_SUCCESS;
        case Condition::not_found:
            return ERROR_FILE_NOT_FOUND;
        case Condition::path_not_found:
            return ERROR_PATH_NOT_FOUND;
        case Condition::access_denied:
            return ERROR_ACCESS_DENIED;
        case Condition::in_use:
            return ERROR_SHARING_VIOLATION;
        case Condition::already_exists:
            return ERROR_ALREADY_EXISTS;
        case Condition::same_file:
            return kSameFile;
        case Condition::not_regular:
            return kNotRegular;
        case Condition::cancelled:
            return ERROR_REQUEST_ABORTED;
        case Condition::not_empty:
            return ERROR_DIR_NOT_EMPTY;
        case Condition::link_in_way:
            return kLinkInWay;
        case Condition::too_many_open:
            return ERROR_TOO_MANY_OPEN_FILES;
        case Condition::disk_full:
            return ERROR_DISK_FULL;
        case Condition::other:
            break;
    }
    return ERROR_GEN_FAILURE;
}

PathInfo Win32Platform::probe(const std::string& path) {
    PathInfo info;
    // One call for a file or a folder; a device such as NUL has attributes but none of the
    // data of the first call (Wine), so it is asked again for its attributes alone.
    WIN32_FILE_ATTRIBUTE_DATA data;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        attributes = data.dwFileAttributes;
        info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    } else {
        attributes = GetFileAttributesA(path.c_str());
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        fail_last();
        Condition why = condition(t_last_error);
        bool missing = why == Condition::not_found || why == Condition::path_not_found;
        info.kind = missing ? PathKind::missing : PathKind::unknown;
        return info;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        info.kind = PathKind::folder;
    } else if ((attributes & FILE_ATTRIBUTE_DEVICE) || names_device(path)) {
        info.kind = PathKind::special;
    } else {
        info.kind = PathKind::file;
    }
    info.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return info;
}

bool Win32Platform::clear_read_only(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail_last();
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (attributes == 0)
        attributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileAttributesA(path.c_str(), attributes))
        return fail_last();
    return true;
}

bool Win32Platform::make_read_only(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail_last();
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
    if (!SetFileAttributesA(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY))
        return fail_last();
    return true;
}

bool Win32Platform::probe_write(const std::string& path) {
    PathInfo info = probe(path);
    if (info.kind == PathKind::missing || info.kind == PathKind::unknown)
        return false;
    // A folder's rights are for the copy itself to find out.
    if (info.kind == PathKind::folder)
        return true;
    if (info.kind == PathKind::special)
        return fail(kNotRegular);
    // The sharing check of the copy: a running program's file, or one another process holds,
    // gives the sharing violation; a read-only one access denied.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail_last();
    CloseHandle(file);
    return true;
}

bool Win32Platform::list_folder(const std::string& path, std::vector<DirEntry>& entries) {
    entries.clear();
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(search_pattern(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        // A drive root holds no "." and "..": with nothing on it, nothing matches.
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return true;
        return fail_last();
    }
    do {
        if (std::strcmp(found.cFileName, ".") == 0 || std::strcmp(found.cFileName, "..") == 0) {
            continue;
        }
        DirEntry item;
        item.name = found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A junction or a folder link can point above itself: a tree walk never enters it.
            bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            item.kind = link ? EntryKind::folder_link : EntryKind::folder;
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
            item.kind = EntryKind::other;
        } else {
            item.kind = EntryKind::file;
        }
        entries.push_back(std::move(item));
    } while (FindNextFileA(search, &found));
    DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES)
        return fail(code);
    return true;
}

bool Win32Platform::create_folder(const std::string& path) {
    if (!CreateDirectoryA(path.c_str(), nullptr))
        return fail_last();
    return true;
}

bool Win32Platform::remove_folder(const std::string& path) {
    if (!RemoveDirectoryA(path.c_str()))
        return fail_last();
    return true;
}

std::string Win32Platform::current_folder() {
    for (;;) {
        DWORD needed = GetCurrentDirectoryA(0, nullptr);
        if (needed == 0) {
            fail_last();
            return std::string();
        }
        std::string buffer(needed, '\0');
        DWORD length = GetCurrentDirectoryA(needed, buffer.data());
        if (length == 0) {
            fail_last();
            return std::string();
        }
        // The folder may have changed in between and grown longer: ask again.
        if (length < needed) {
            buffer.resize(length);
            return buffer;
        }
    }
}

bool Win32Platform::set_current_folder(const std::string& path) {
    if (!SetCurrentDirectoryA(path.c_str()))
        return fail_last();
    return true;
}

Handle Win32Platform::hold_current_folder() {
    std::string folder = current_folder();
    if (folder.empty())
        return kNoHandle;
    Handle handle = next_held_folder_++;
    held_folders_[handle] = folder;
    return handle;
}

bool Win32Platform::return_to_folder(Handle folder) {
    auto found = held_folders_.find(folder);
    if (found == held_folders_.end())
        return fail(ERROR_INVALID_HANDLE);
    return set_current_folder(found->second);
}

void Win32Platform::release_folder(Handle folder) {
    held_folders_.erase(folder);
}

namespace {

// The run's token and what the copy has told it of its bytes so far.
struct CopyWatch {
    const StopToken* stop;
    std::uint64_t told;
};

// Asked by the system copy between its blocks: the bytes written since are counted on the
// token (progress within a file), and a stop request abandons the copy; the system removes what
// it had written of a new file.
DWORD CALLBACK copy_progress(LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER,
                             DWORD, DWORD, HANDLE, HANDLE, LPVOID data) {
    auto* watch = static_cast<CopyWatch*>(data);
    if (watch->stop == nullptr)
        return PROGRESS_CONTINUE;
    const auto done = static_cast<std::uint64_t>(transferred.QuadPart);
    if (done > watch->told) {
        watch->stop->add_copied(done - watch->told);
        watch->told = done;
    }
    return watch->stop->stop_requested() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

// A system copy that has called back less than it wrote (Wine's never calls back) has its
// remaining bytes counted once the file `written` is whole, so the count of a run is complete.
void count_the_rest(CopyWatch& watch, const std::string& written) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (watch.stop == nullptr ||
        !GetFileAttributesExA(written.c_str(), GetFileExInfoStandard, &data))
        return;
    const std::uint64_t size =
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (size > watch.told) {
        watch.stop->add_copied(size - watch.told);
        watch.told = size;
    }
}

}  // namespace

namespace {

// The name of the file that a copy is written to before it takes the destination's name: in
// the destination's own folder, so that the rename stays on one volume.
std::string copy_temp_name(const std::string& destination, unsigned number) {
    std::size_t sep = destination.find_last_of("\\/");
    std::string folder = sep == std::string::npos ? std::string() : destination.substr(0, sep + 1);
    return folder + ".dravel-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(number) + ".tmp";
}

// The name of a staged copy: the run's prefix and six letters, beside its destination. Lower
// case only: names differ in more than case on every file system.
std::string staged_copy_name(const std::string& destination, const std::string& prefix) {
    static std::atomic<std::uint64_t> counter{
        (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^ GetTickCount64()};
    // splitmix64 of the next number.
    std::uint64_t bits = counter.fetch_add(0x9e3779b97f4a7c15ull) + 0x9e3779b97f4a7c15ull;
    bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9ull;
    bits = (bits ^ (bits >> 27)) * 0x94d049bb133111ebull;
    bits ^= bits >> 31;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(6, 'x');
    for (char& c : suffix) {
        c = kLetters[bits % 36];
        bits /= 36;
    }
    std::size_t sep = destination.find_last_of("\\/");
    std::string folder = sep == std::string::npos ? std::string() : destination.substr(0, sep + 1);
    return folder + (prefix.empty() ? std::string(".dravel-") : prefix) + suffix;
}

// The staged copies whose read-only attribute waits for their name, in every platform object
// of the process (a copy may be staged through one object and placed through another).
std::mutex g_held_back_mutex;
std::set<std::string> g_held_back;

// Takes a staged copy's read-only attribute off until it has its name.
bool hold_back_read_only(const std::string& staged) {
    DWORD attributes = GetFileAttributesA(staged.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0)
        return true;
    DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (!SetFileAttributesA(staged.c_str(), writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable))
        return false;
    std::lock_guard<std::mutex> lock(g_held_back_mutex);
    g_held_back.insert(staged);
    return true;
}

// True when `staged` had its read-only attribute held back; forgets it.
bool forget_held_back(const std::string& staged) {
    std::lock_guard<std::mutex> lock(g_held_back_mutex);
    return !g_held_back.empty() && g_held_back.erase(staged) != 0;
}

// Gives a placed copy the read-only attribute it was staged without. A failure leaves the file
// writable, which the copy of a read-only source on POSIX is as well (its owner may write).
void give_back_read_only(const std::string& staged, const std::string& target) {
    if (!forget_held_back(staged))
        return;
    DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
        SetFileAttributesA(target.c_str(), attributes | FILE_ATTRIBUTE_READONLY);
    }
}

// Writes the copy's data to the disk before it takes its name. A read-only copy cannot be
// opened for writing: its attribute is taken off for the flush and put back.
bool flush_to_disk(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    bool read_only =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (read_only)
        SetFileAttributesA(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = file != INVALID_HANDLE_VALUE && FlushFileBuffers(file);
    DWORD code = GetLastError();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (read_only)
        SetFileAttributesA(path.c_str(), attributes);
    SetLastError(code);
    return ok;
}

}  // namespace

namespace {

// A second name for the file that is about to be replaced: a hard link on the same volume, a
// copy elsewhere (or on a file system without links). The reason of a failure, 0 on success.
DWORD keep_replaced_file(const std::string& path, const std::string& keep_as) {
    if (CreateHardLinkA(keep_as.c_str(), path.c_str(), nullptr))
        return ERROR_SUCCESS;
    if (CopyFileA(path.c_str(), keep_as.c_str(), TRUE))
        return ERROR_SUCCESS;
    return GetLastError();
}

}  // namespace

bool Win32Platform::copy_file(const std::string& source, const std::string& destination,
                              CopyOutcome* outcome, const StopToken* stop) {
    PathInfo from = probe(source);
    if (from.kind == PathKind::missing || from.kind == PathKind::unknown)
        return false;
    if (from.kind != PathKind::file)
        return fail(kNotRegular);
    PathInfo to = probe(destination);
    if (to.kind != PathKind::missing && to.kind != PathKind::file) {
        return fail(to.kind == PathKind::unknown ? t_last_error : kNotRegular);
    }
    // The system copy of a file onto itself fails as a sharing violation, which would send the
    // caller off to move the source aside.
    if (to.kind == PathKind::file && same_entry(source, destination))
        return fail(kSameFile);
    if (to.kind == PathKind::file) {
        // The old file must be one that may be written: a running program's file or one that
        // another process holds gives the sharing violation (in use), a read-only one access
        // denied, as a copy over it would.
        HANDLE probe_file = CreateFileA(destination.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe_file == INVALID_HANDLE_VALUE)
            return fail_last();
        CloseHandle(probe_file);
    }
    // A run that is stopped starts no copy: the system may not ask the progress routine before
    // the whole file is written (Wine never does).
    if (stop != nullptr && stop->stop_requested())
        return fail(ERROR_REQUEST_ABORTED);
    if (to.kind == PathKind::file && outcome != nullptr && outcome->keep_as.empty() &&
        outcome->name_keep)
        outcome->keep_as = outcome->name_keep();
    bool keeping = to.kind == PathKind::file && outcome != nullptr && !outcome->keep_as.empty();
    const bool staging = outcome != nullptr && outcome->stage;
    DWORD keep_error = ERROR_SUCCESS;
    std::string staged;
    // Written under a temporary name and moved over the destination once whole: a copy that
    // fails or is cut off never leaves a partial file under the real name. A staged copy stays
    // under its temporary name, flushed to the disk, until place_staged() gives it its name; its
    // run recorded where such names may be, so that they are found again after a kill.
    for (int attempt = 0;; ++attempt) {
        std::string temp = staging ? staged_copy_name(destination, outcome->temp_prefix)
                                   : copy_temp_name(destination, ++g_temp_counter);
        int slot = remember_temp_file(temp.c_str());
        CopyWatch watch{stop, 0};
        if (!CopyFileExA(source.c_str(), temp.c_str(), copy_progress, &watch, nullptr,
                         COPY_FILE_FAIL_IF_EXISTS)) {
            DWORD code = GetLastError();
            forget_temp_file(slot);
            // Another file of that name: a leftover of an earlier process with the same number.
            bool taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
            if (taken && attempt < 100)
                continue;
            if (!taken)
                DeleteFileA(temp.c_str());  // the system removes it, unless it cannot
            return fail(code);
        }
        count_the_rest(watch, temp);
        DWORD code = ERROR_SUCCESS;
        // A staged copy waits writable, so that whoever removes it (an abandoned batch, the
        // next run after a kill) can: its read-only attribute comes back with its name.
        if (staging && !hold_back_read_only(temp))
            code = GetLastError();
        bool flushed = code == ERROR_SUCCESS && flush_to_disk(temp);
        if (code == ERROR_SUCCESS && !flushed)
            code = GetLastError();
        // The old file is kept under a second name at the last moment, as it is when replaced.
        if (flushed && keeping)
            keep_error = keep_replaced_file(destination, outcome->keep_as);
        if (flushed && !staging &&
            !MoveFileExA(temp.c_str(), destination.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            code = GetLastError();
        }
        if (code != ERROR_SUCCESS) {
            forget_held_back(temp);
            SetFileAttributesA(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(temp.c_str());
            if (keeping && keep_error == ERROR_SUCCESS) {
                SetFileAttributesA(outcome->keep_as.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(outcome->keep_as.c_str());
            }
        }
        forget_temp_file(slot);
        if (code != ERROR_SUCCESS)
            return fail(code);
        if (staging)
            staged = temp;
        break;
    }
    if (outcome != nullptr) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        outcome->bytes = 0;
        if (GetFileAttributesExA(staged.empty() ? destination.c_str() : staged.c_str(),
                                 GetFileExInfoStandard, &data)) {
            outcome->bytes =
                (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
        outcome->created = to.kind == PathKind::missing;
        outcome->kept = keeping && keep_error == ERROR_SUCCESS;
        outcome->keep_error = keep_error;
        outcome->staged = staged;
        outcome->staged_target = staged.empty() ? std::string() : destination;
    }
    return true;
}

bool Win32Platform::sync_written_files(std::string*) {
    // Each copy was flushed on its own thread as soon as it was whole (FlushFileBuffers, there
    // being no flush of a whole volume for a user), and each new name is written through.
    return true;
}

bool Win32Platform::place_staged(const std::string& staged, const std::string& target,
                                 bool replacing) {
    // Written through: the move is on the disk when the call returns. A new name never
    // replaces a file that another process put there meanwhile.
    if (replacing) {
        if (!move_over(staged, target))
            return false;
    } else if (!MoveFileExA(staged.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return fail_last();
    }
    give_back_read_only(staged, target);
    return true;
}

bool Win32Platform::rename(const std::string& from, const std::string& to) {
    // MoveFileA never replaces: an existing destination gives ERROR_ALREADY_EXISTS.
    if (!MoveFileA(from.c_str(), to.c_str()))
        return fail_last();
    return true;
}

bool Win32Platform::read_file(const std::string& path, std::string& contents) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail_last();
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return fail(ERROR_INVALID_FUNCTION);
    }
    contents.clear();
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        contents.reserve(static_cast<std::size_t>(size.QuadPart));
    }
    char chunk[1 << 16];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            DWORD code = GetLastError();
            CloseHandle(file);
            return fail(code);
        }
        if (got == 0)
            break;
        contents.append(chunk, got);
    }
    CloseHandle(file);
    return true;
}

bool Win32Platform::read_blocks(
    const std::string& path,
    const std::function<bool(const char* data, std::size_t size)>& consume) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail_last();
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return fail(kNotRegular);
    }
    std::vector<char> chunk(std::size_t(1) << 20);
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            ok = fail_last();
            break;
        }
        if (got == 0)
            break;
        if (!consume(chunk.data(), got)) {
            ok = fail(ERROR_REQUEST_ABORTED);
            break;
        }
    }
    CloseHandle(file);
    return ok;
}

std::string Win32Platform::resolve_path(const std::string& path) {
    return path;
}

namespace {

// The volume and the file's index on it; false when the path cannot be opened.
bool file_identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    // No data access: a file held open without sharing can still be asked who it is.
    HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return ok;
}

}  // namespace

bool Win32Platform::same_entry(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION first, second;
    if (!file_identity(a, first) || !file_identity(b, second))
        return false;
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

bool Win32Platform::identify(const std::string& path, FileId& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!file_identity(path, info))
        return fail_last();
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool Win32Platform::stamp_file(const std::string& path, FileStamp& stamp) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!file_identity(path, info))
        return fail_last();
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ||
        names_device(path))
        return fail(kNotRegular);
    stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.modified = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime);
    stamp.id.volume = info.dwVolumeSerialNumber;
    stamp.id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.attributes = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    return true;
}

bool Win32Platform::set_attributes(const std::string& path, const FileStamp& like) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail_last();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return fail(kNotRegular);
    // A read-only file takes no new time (Wine refuses even FILE_WRITE_ATTRIBUTES): the flag
    // goes first and comes back with the source's attributes.
    DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (writable == 0)
        writable = FILE_ATTRIBUTE_NORMAL;
    if (writable != attributes && !SetFileAttributesA(path.c_str(), writable))
        return fail_last();
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    DWORD code = ERROR_SUCCESS;
    if (file == INVALID_HANDLE_VALUE) {
        code = GetLastError();
    } else {
        FILETIME time;
        time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(like.modified));
        time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(like.modified) >> 32);
        if (!SetFileTime(file, nullptr, nullptr, &time))
            code = GetLastError();
        CloseHandle(file);
    }
    DWORD wanted = writable | (like.attributes & FILE_ATTRIBUTE_READONLY);
    if (wanted != FILE_ATTRIBUTE_NORMAL)
        wanted &= ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
    // On a failure the file keeps the attributes it had.
    if (code != ERROR_SUCCESS) {
        SetFileAttributesA(path.c_str(), attributes);
        return fail(code);
    }
    if (wanted != writable && !SetFileAttributesA(path.c_str(), wanted))
        return fail_last();
    return true;
}

namespace {

// Opens a file for reading beside whoever holds it (a running program's file included).
HANDLE open_for_reading(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// Reads up to `size` bytes, fewer only at the end of the file; false on failure.
bool read_block(HANDLE file, char* data, DWORD size, DWORD& got) {
    got = 0;
    while (got < size) {
        DWORD n = 0;
        if (!ReadFile(file, data + got, size - got, &n, nullptr))
            return false;
        if (n == 0)
            break;
        got += n;
    }
    return true;
}

}  // namespace

bool Win32Platform::same_content(const std::string& a, const std::string& b, bool& equal,
                                 const StopToken* stop) {
    FileStamp first_stamp, second_stamp;
    if (!stamp_file(a, first_stamp) || !stamp_file(b, second_stamp))
        return false;
    HANDLE first = open_for_reading(a);
    if (first == INVALID_HANDLE_VALUE)
        return fail_last();
    HANDLE second = open_for_reading(b);
    if (second == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        CloseHandle(first);
        return fail(code);
    }
    bool ok = true;
    equal = first_stamp.size == second_stamp.size;
    constexpr DWORD kBlock = 1 << 16;
    std::string left(kBlock, '\0');
    std::string right(kBlock, '\0');
    while (equal) {
        if (stop != nullptr && stop->stop_requested()) {
            ok = fail(ERROR_REQUEST_ABORTED);
            break;
        }
        DWORD got_left = 0, got_right = 0;
        if (!read_block(first, &left[0], kBlock, got_left) ||
            !read_block(second, &right[0], kBlock, got_right)) {
            ok = fail_last();
            break;
        }
        equal = got_left == got_right && std::memcmp(left.data(), right.data(), got_left) == 0;
        if (got_left == 0)
            break;
    }
    CloseHandle(first);
    CloseHandle(second);
    return ok;
}

Handle Win32Platform::create_temp_file(const std::string& target, std::string& temp_path) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = target + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(++g_temp_counter);
        HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            temp_path = name;
            remember_temp_file(temp_path.c_str());
            return reinterpret_cast<Handle>(file);
        }
        DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            fail(code);
            return kNoHandle;
        }
    }
    fail(ERROR_FILE_EXISTS);
    return kNoHandle;
}

bool Win32Platform::write(Handle file, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD put = 0;
        if (!WriteFile(to_win(file), data, chunk, &put, nullptr))
            return fail_last();
        if (put == 0)
            return fail(ERROR_WRITE_FAULT);
        data += put;
        size -= put;
    }
    return true;
}

bool Win32Platform::flush(Handle file) {
    if (!FlushFileBuffers(to_win(file)))
        return fail_last();
    return true;
}

bool Win32Platform::close(Handle file) {
    if (!CloseHandle(to_win(file)))
        return fail_last();
    return true;
}

bool Win32Platform::replace_file(const std::string& from, const std::string& to) {
    bool ok = move_over(from, to);
    if (ok)
        forget_temp_file(from.c_str());
    return ok;
}

bool Win32Platform::move_over(const std::string& from, const std::string& to) {
    // Windows refuses to replace a read-only file; say so before the move, since not every
    // implementation of the call (Wine's) does.
    DWORD attributes = GetFileAttributesA(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        return fail(ERROR_ACCESS_DENIED);
    }
    if (!MoveFileExA(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail_last();
    }
    return true;
}

Handle Win32Platform::open_append(const std::string& path, bool must_be_new) {
    HANDLE file =
        CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                    must_be_new ? CREATE_NEW : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail_last();
        return kNoHandle;
    }
    return reinterpret_cast<Handle>(file);
}

bool Win32Platform::try_lock(Handle file) {
    OVERLAPPED at = {};
    if (!LockFileEx(to_win(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at))
        return fail_last();
    return true;
}

bool Win32Platform::writes_through(const std::string& path) {
    return path == "-" || probe(path).kind == PathKind::special;
}

Handle Win32Platform::open_through(const std::string& path) {
    HANDLE file = INVALID_HANDLE_VALUE;
    if (path == "-") {
        HANDLE process = GetCurrentProcess();
        if (!DuplicateHandle(process, GetStdHandle(STD_OUTPUT_HANDLE), process, &file, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            file = INVALID_HANDLE_VALUE;
        }
    } else {
        file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        fail_last();
        return kNoHandle;
    }
    return reinterpret_cast<Handle>(file);
}

bool Win32Platform::remove_file(const std::string& path) {
    bool ok = DeleteFileA(path.c_str()) || fail_last();
    if (ok)
        forget_held_back(path);
    forget_temp_file(path.c_str());
    return ok;
}

namespace detail {

void remove_file_at_once(const char* path) noexcept {
    DeleteFileA(path);
}

}  // namespace detail

namespace {

// The program file that the C run-time's _spawnl would start for `program`: the name as it is
// when it has an extension, else the first of the run-time's extensions that exists.
std::string program_file(const std::string& program) {
    PathParts parts = split_path(program);
    if (!parts.ext.empty())
        return program;
    for (const char* ext : {".com", ".exe", ".bat", ".cmd"}) {
        std::string named = program + ext;
        DWORD attributes = GetFileAttributesA(named.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return named;
    }
    return program;
}

// What the pipe of a started program holds.
constexpr DWORD kPipeSize = 1 << 16;

// The reason a program could not be started, in the run-time's terms as _spawnl gives them: a
// missing file, whatever part of its path is missing, reads "file not found".
std::uint32_t start_failure(DWORD code) {
    switch (code) {
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return ERROR_FILE_NOT_FOUND;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return ERROR_ACCESS_DENIED;
        case ERROR_BAD_FORMAT:
            return ERROR_BAD_EXE_FORMAT;
        default:
            return code;
    }
}

// True when this process's own program is a window program (the editor), not a console one.
bool is_window_program() {
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
    if (base == nullptr)
        return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

// Reads what the pipe holds now without waiting for more, up to about `budget` bytes (so that
// a program that never stops writing still lets the caller look at the child between reads);
// false at its end (every writer gone) or on a failure to read it. `got` tells whether anything
// came.
bool read_pipe(HANDLE pipe, PipeLines& lines, bool& got, std::size_t budget) {
    char buffer[16384];
    for (std::size_t done = 0; done < budget;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
            return false;
        if (available == 0)
            return true;
        DWORD read = 0;
        DWORD wanted = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
        if (!ReadFile(pipe, buffer, wanted, &read, nullptr))
            return false;
        lines.add(buffer, read);
        got = got || read > 0;
        done += read;
    }
    return true;
}

}  // namespace

bool Win32Platform::start_with_pipe(const std::string& program, const std::string& command_line,
                                    const OutputLines& output, int& exit_code) {
    // The child's standard output and error are the writing end of one pipe; its input is the
    // run's own. Only these handles are made inheritable here.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE reading = nullptr, writing = nullptr;
    if (!CreatePipe(&reading, &writing, &inherit, kPipeSize))
        return fail_last();
    SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = nullptr;
    HANDLE own_input = GetStdHandle(STD_INPUT_HANDLE);
    if (own_input != nullptr && own_input != INVALID_HANDLE_VALUE) {
        HANDLE process = GetCurrentProcess();
        if (!DuplicateHandle(process, own_input, process, &input, 0, TRUE, DUPLICATE_SAME_ACCESS))
            input = nullptr;
    }
    STARTUPINFOEXA extended = {};
    STARTUPINFOA& startup = extended.StartupInfo;
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = writing;
    startup.hStdError = writing;
    // The child inherits these handles and no other: not the run's own outputs, which a program
    // it leaves running would otherwise keep open after the run.
    HANDLE inherited[] = {writing, input};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    bool listed = size > 0 && InitializeProcThreadAttributeList(list, 1, 0, &size);
    if (listed) {
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                      (input != nullptr ? 2 : 1) * sizeof(HANDLE), nullptr,
                                      nullptr)) {
            extended.lpAttributeList = list;
            startup.cb = sizeof extended;
        } else {
            DeleteProcThreadAttributeList(list);
            listed = false;
        }
    }
    PROCESS_INFORMATION child = {};
    std::vector<char> line(command_line.begin(), command_line.end());
    line.push_back('\0');
    // A window program without a console (the editor) gives a console program none either: its
    // text goes to the log pane, and an empty console window would only flash up. A console
    // program shares its console, so that Ctrl+C reaches the child too.
    DWORD flags = is_window_program() && GetConsoleWindow() == nullptr ? CREATE_NO_WINDOW : 0;
    if (listed)
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                  nullptr, nullptr, &startup, &child);
    DWORD code = started ? ERROR_SUCCESS : GetLastError();
    if (!started && listed && code == ERROR_INVALID_PARAMETER) {
        // Older systems refuse a console's handle in the list: every inheritable handle then.
        startup.cb = sizeof startup;
        line.assign(command_line.begin(), command_line.end());
        line.push_back('\0');
        started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                 flags & ~static_cast<DWORD>(EXTENDED_STARTUPINFO_PRESENT), nullptr,
                                 nullptr, &startup, &child);
        code = started ? ERROR_SUCCESS : GetLastError();
    }
    if (listed)
        DeleteProcThreadAttributeList(list);
    CloseHandle(writing);
    if (input != nullptr)
        CloseHandle(input);
    if (!started) {
        CloseHandle(reading);
        return fail(start_failure(code));
    }
    CloseHandle(child.hThread);
    // Read as the lines come, until the pipe ends or the child has ended and its last lines are
    // read: a program it left running in the background may hold the pipe for ever, and is not
    // waited for. An anonymous pipe cannot be waited on, so it is looked at between short waits
    // for the child, shorter while it talks.
    PipeLines lines(output);
    DWORD pause = 1;
    bool open = true, ended = false;
    while (open && !ended) {
        bool got = false;
        open = read_pipe(reading, lines, got, kPipeSize * 16);
        ended = WaitForSingleObject(child.hProcess, open ? (got ? 0 : pause) : 0) == WAIT_OBJECT_0;
        // What the child wrote before it ended is in the pipe, which holds no more than its
        // size; what comes after is from programs it left behind.
        if (ended && open) {
            got = false;
            read_pipe(reading, lines, got, kPipeSize);
        }
        pause = got ? 1 : (pause < 32 ? pause * 2 : 50);
    }
    lines.finish();
    CloseHandle(reading);
    if (!ended)
        WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    bool known = GetExitCodeProcess(child.hProcess, &status) != 0;
    code = known ? ERROR_SUCCESS : GetLastError();
    CloseHandle(child.hProcess);
    if (!known)
        return fail(code);
    exit_code = static_cast<int>(status);
    return true;
}

bool Win32Platform::spawn_wait(const std::string& program, const std::string& command_line,
                               int& exit_code, const OutputLines* output) {
    // The command line goes to the child exactly as written, as the run-time's _spawnl gives it
    // (which joins its arguments without quoting them).
    if (output != nullptr)
        return start_with_pipe(program_file(program), command_line, *output, exit_code);
    errno = 0;
    _doserrno = 0;
    intptr_t status = _spawnl(_P_WAIT, program.c_str(), command_line.c_str(), nullptr);
    if (status == -1 && errno != 0) {
        // The run-time's own reason is the dependable one; its system code varies between
        // implementations (a missing file in an existing folder reads "path not found" in some).
        switch (errno) {
            case ENOENT:
                return fail(ERROR_FILE_NOT_FOUND);
            case EACCES:
                return fail(ERROR_ACCESS_DENIED);
            case ENOEXEC:
                return fail(ERROR_BAD_EXE_FORMAT);
            default:
                return fail(_doserrno ? static_cast<std::uint32_t>(_doserrno) : ERROR_BAD_FORMAT);
        }
    }
    exit_code = static_cast<int>(status);
    return true;
}

int Win32Platform::run_system(const std::string& command, const OutputLines* output) {
    if (output != nullptr) {
        // The interpreter that system() starts, with the command line it gives it.
        char comspec[MAX_PATH] = {0};
        DWORD length = GetEnvironmentVariableA("COMSPEC", comspec, sizeof comspec);
        std::string shell;
        if (length > 0 && length < sizeof comspec) {
            shell = comspec;
        } else {
            char folder[MAX_PATH] = {0};
            UINT got = GetSystemDirectoryA(folder, sizeof folder);
            shell = std::string(folder, got < sizeof folder ? got : 0) + "\\cmd.exe";
        }
        int code = -1;
        if (!start_with_pipe(shell, "\"" + shell + "\" /c " + command, *output, code))
            return -1;
        return code;
    }
    errno = 0;
    int status = std::system(command.c_str());
    if (status == -1 && errno != 0) {
        fail(_doserrno ? static_cast<std::uint32_t>(_doserrno) : ERROR_FILE_NOT_FOUND);
    }
    return status;
}

}  // namespace platform

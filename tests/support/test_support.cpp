#include "test_support.h"

#include "platform/platform.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

namespace {
std::vector<std::string>* g_lines = nullptr;

// Removes a folder with everything in it, and stops: on Windows, libstdc++'s remove_all never
// returns when another handle holds a folder of the tree open (a folder picker's watcher, as
// long as its model lives): the folder's removal succeeds, yet it stays listed until that handle
// closes. Here each entry is removed once; what cannot be removed stays. Links and junctions are
// removed themselves, never followed.
void remove_tree(const fs::path& root) {
    std::error_code ignored;
#ifdef _WIN32
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(root, ignored), end; it != end; it.increment(ignored))
        entries.push_back(it->path());
    for (const fs::path& entry : entries) {
        const DWORD attributes = GetFileAttributesW(entry.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            continue;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
            DeleteFileW(entry.c_str());
        else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            RemoveDirectoryW(entry.c_str());
        else
            remove_tree(entry);
    }
    RemoveDirectoryW(root.c_str());
#else
    fs::remove_all(root, ignored);
#endif
}

#ifdef _WIN32
// Runs keep their manifests under %LOCALAPPDATA%, which under Wine is the shared prefix's and
// stays from one test run to the next; a run prunes what older runs there keep. Each test
// process has a state folder of its own instead, removed at its end. (The POSIX tests get an
// XDG_STATE_HOME of their own from CTest.)
struct OwnStateFolder {
    OwnStateFolder() {
        std::error_code ignored;
        folder = fs::temp_directory_path(ignored) / ("dravel-state-" + std::to_string(_getpid()));
        fs::create_directories(folder, ignored);
        _putenv_s("LOCALAPPDATA", folder.string().c_str());
    }
    ~OwnStateFolder() { remove_tree(folder); }
    fs::path folder;
} g_own_state_folder;
#endif

void capture_line(const char* line) {
    if (g_lines)
        g_lines->push_back(line);
}
}  // namespace

TempDir::TempDir() {
    fs::path base = fs::temp_directory_path();
    fs::create_directories(base);
    std::string pattern = (base / "dravel-test-XXXXXX").string();
#ifdef _WIN32
    // Test processes run side by side: the name holds the process id, and a name another
    // process took meanwhile (Wine may report that as an error, not as "exists") is passed over.
    for (int i = 0;; ++i) {
        fs::path candidate = base / ("dravel-test-" + std::to_string(_getpid()) + "-" +
                                     std::to_string(std::rand()) + "-" + std::to_string(i));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            path_ = candidate.string();
            break;
        }
        if (i == 1000)
            throw std::runtime_error("cannot make a temporary folder in " + base.string());
    }
#else
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        throw std::runtime_error("mkdtemp failed: " + pattern);
    path_ = name.data();
#endif
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only files and folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (!it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    remove_tree(path_);
}

std::string TempDir::operator/(const std::string& relative) const {
#ifdef _WIN32
    std::string native = path_ + "\\" + relative;
    for (char& c : native) {
        if (c == '/')
            c = '\\';
    }
    return native;
#else
    return path_ + "/" + relative;
#endif
}

static std::vector<std::string> g_storage;

LogCapture::LogCapture() {
    g_storage.clear();
    g_lines = &g_storage;
    previous_ = set_log_callback(capture_line);
}

LogCapture::~LogCapture() {
    set_log_callback(previous_);
    g_lines = nullptr;
}

const std::vector<std::string>& LogCapture::lines() const {
    return g_storage;
}

void LogCapture::clear() {
    g_storage.clear();
}

std::string LogCapture::text() const {
    std::string all;
    for (const std::string& line : g_storage)
        all += line + "\n";
    return all;
}

void write_file(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool file_exists(const std::string& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

std::vector<std::string> files_below(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            continue;
        files.push_back(fs::relative(it->path(), folder).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string system_text(std::uint32_t code) {
    return platform::native_platform().error_text(code);
}

void set_read_only(const std::string& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unset_env(const std::string& name) {
#ifdef _WIN32
    _putenv_s(name.c_str(), "");
#else
    ::unsetenv(name.c_str());
#endif
}

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<std::string, std::string>> values) {
    for (const auto& value : values)
        set(value.first, value.second);
}

ScopedEnv::~ScopedEnv() {
    restore();
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    const bool saved = std::any_of(saved_.begin(), saved_.end(),
                                   [&](const Saved& entry) { return entry.name == name; });
    if (!saved) {
        const char* old = std::getenv(name.c_str());
        saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    }
    set_env(name, value);
}

void ScopedEnv::restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->had)
            set_env(it->name, it->value);
        else
            unset_env(it->name);
    }
    saved_.clear();
}

std::string test_data(const std::string& relative) {
    return std::string(DRAVEL_TEST_DATA) + "/" + relative;
}

}  // namespace testing_support

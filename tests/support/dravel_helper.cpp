// The program that tests and the demo start. It takes its orders from the environment, since an
// execute task's first word arrives as argv[0]:
//   DRAVEL_HELPER_MODE = stay  keeps running
//                        hold  keeps DRAVEL_HELPER_FILE open
//                        map   keeps DRAVEL_HELPER_FILE mapped into its memory (as a loaded
//                              library is), with no descriptor or handle left open
//                        echo  writes its arguments, one a line, to DRAVEL_HELPER_OUT
//                        exit  ends with DRAVEL_HELPER_CODE
// It ends by itself after 60 s (DRAVEL_HELPER_SECONDS overrides), so a failed test leaves
// nothing running for long.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void wait_out() {
    std::string seconds = env("DRAVEL_HELPER_SECONDS");
    int limit = seconds.empty() ? 60 : std::atoi(seconds.c_str());
    std::this_thread::sleep_for(std::chrono::seconds(limit));
}

int echo(int argc, char** argv) {
    std::ofstream out(env("DRAVEL_HELPER_OUT"), std::ios::binary | std::ios::app);
#ifdef _WIN32
    out << "cmdline:" << GetCommandLineA() << "\n";
#endif
    for (int i = 0; i < argc; ++i)
        out << "arg" << i << ":" << argv[i] << "\n";
    char cwd[4096] = {0};
#ifdef _WIN32
    GetCurrentDirectoryA(sizeof cwd, cwd);
#else
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = 0;
#endif
    out << "cwd:" << cwd << "\n";
    return out ? 0 : 3;
}

// Maps the whole file for reading and lets go of the file itself: only the mapping holds it.
bool map_file(const std::string& path) {
#ifdef _WIN32
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    if (mapping == nullptr)
        return false;
    bool mapped = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) != nullptr;
    CloseHandle(mapping);
    return mapped;
#else
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    void* mapped = MAP_FAILED;
    if (::fstat(fd, &info) == 0 && info.st_size > 0)
        mapped =
            ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    return mapped != MAP_FAILED;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = env("DRAVEL_HELPER_MODE");
    if (mode == "stay") {
        std::printf("helper running\n");
        std::fflush(stdout);
        wait_out();
        return 0;
    }
    if (mode == "hold") {
        std::FILE* held = std::fopen(env("DRAVEL_HELPER_FILE").c_str(), "rb");
        if (!held)
            return 2;
        std::printf("helper holding\n");
        std::fflush(stdout);
        wait_out();
        std::fclose(held);
        return 0;
    }
    if (mode == "map") {
        if (!map_file(env("DRAVEL_HELPER_FILE")))
            return 2;
        std::printf("helper mapping\n");
        std::fflush(stdout);
        wait_out();
        return 0;
    }
    if (mode == "echo")
        return echo(argc, argv);
    if (mode == "exit")
        return std::atoi(env("DRAVEL_HELPER_CODE").c_str());
    std::fprintf(stderr, "dravel-helper: DRAVEL_HELPER_MODE is stay, hold, map, echo or exit\n");
    return 64;
}

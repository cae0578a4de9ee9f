#pragma once

// A private folder for the fuzz targets that need real files, removed when the process ends.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fuzz_support {

inline const std::string& work_folder() {
    // Never destroyed, so that the exit handler below can still read it.
    static const std::string* folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        auto* made =
            new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/dravel-fuzz-XXXXXX");
        if (!mkdtemp(made->data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(work_folder(), ignored);
        });
        return made;
    }();
    return *folder;
}

inline std::string work_file(const char* name) {
    return work_folder() + "/" + name;
}

inline void put_file(const std::string& path, const char* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    if (!out)
        std::abort();
}

inline std::string get_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Ends the run with the reason, so that libFuzzer keeps the input.
[[noreturn]] inline void finding(const std::string& what) {
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

}  // namespace fuzz_support

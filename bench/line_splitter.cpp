// The bound of the load and save rows of `make bench`: the least that reading a task file can
// cost here. It maps the file, finds every line and the "=" of each key line, and counts the
// sections and keys; with a second argument it also writes every line to that file (in blocks
// of 1 MiB, not flushed to the disk, as python's write is not), as a save must.
//
// Usage: line_splitter TASK_FILE [OUT_FILE]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: line_splitter TASK_FILE [OUT_FILE]\n");
        return 64;
    }
    int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::perror(argv[1]);
        return 66;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* mapped = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
        std::perror(argv[1]);
        return 66;
    }
    ::madvise(mapped, size, MADV_SEQUENTIAL);
    int out = argc == 3 ? ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    if (argc == 3 && out < 0) {
        std::perror(argv[2]);
        return 73;
    }
    std::string block;
    block.reserve(std::size_t(1) << 21);
    const char* at = static_cast<const char*>(mapped);
    const char* end = at + size;
    std::size_t sections = 0;
    std::size_t keys = 0;
    while (at < end) {
        const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
        const char* line_end = found != nullptr ? static_cast<const char*>(found) : end;
        const auto length = static_cast<std::size_t>(line_end - at);
        if (length > 0 && at[0] == '[')
            ++sections;
        else if (std::memchr(at, '=', length) != nullptr)
            ++keys;
        if (out >= 0) {
            block.append(at, length);
            block.push_back('\n');
            if (block.size() >= (std::size_t(1) << 20)) {
                if (!write_all(out, block)) {
                    std::perror(argv[2]);
                    return 74;
                }
                block.clear();
            }
        }
        at = line_end + 1;
    }
    if (out >= 0 && (!write_all(out, block) || ::close(out) != 0)) {
        std::perror(argv[2]);
        return 74;
    }
    std::printf("%zu sections, %zu keys\n", sections, keys);
    return 0;
}

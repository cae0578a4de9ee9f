#pragma once

// The lines of a started program's pipe, handed on as they are complete (POSIX and Win32).

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace platform {

/// Cuts what a pipe gives into lines without their line break (LF or CR LF). A line longer than
/// 64 KiB is handed on in pieces of that size, so that a program that never ends a line cannot
/// take all memory.
class PipeLines {
public:
    explicit PipeLines(const Platform::OutputLines& output) : output_(output) {}
    void add(const char* data, std::size_t size) {
        text_.append(data, size);
        std::size_t at = 0;
        for (std::size_t end; (end = text_.find('\n', at)) != std::string::npos; at = end + 1)
            hand_on(text_.substr(at, end - at));
        text_.erase(0, at);
        while (text_.size() >= kLongest) {
            hand_on(text_.substr(0, kLongest));
            text_.erase(0, kLongest);
        }
    }
    /// Hands on an unfinished last line.
    void finish() {
        if (!text_.empty())
            hand_on(text_);
        text_.clear();
    }

private:
    static constexpr std::size_t kLongest = std::size_t{64} * 1024;
    void hand_on(std::string line) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        output_(line);
    }
    const Platform::OutputLines& output_;
    std::string text_;
};

}  // namespace platform

#include "core/log.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/console.h"

namespace {

LogCallback g_callback = nullptr;

// Lines wait at most this long in the console's buffer, so a crash or a kill loses no more.
constexpr auto kFlushDelay = std::chrono::milliseconds(100);
// A buffer this full is written at once.
constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

void write_all(const char* data, std::size_t size) {
    // A console that is gone takes nothing: the lines are dropped, as nothing can show them.
    platform::write_stream(platform::StandardStream::output, data, size);
}

bool output_is_terminal() {
    return platform::is_terminal(platform::StandardStream::output);
}

// The console's standard output. On a terminal every line is written at once, for the operator
// watching it. Into a pipe or a file, lines are gathered and written in blocks: a system call
// per line costs more than the rest of a long log. A block is written when it is full, when
// FlushLog() asks (before a program starts or a question is asked, so nothing is reordered
// with what others write to the same output), and by a flusher thread at most kFlushDelay
// after its first line.
class ConsoleOutput {
public:
    ConsoleOutput() {
        platform::call_in_forked_child([] { instance().forget_after_fork(); });
    }

    ~ConsoleOutput() { stop(); }
    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;

    static ConsoleOutput& instance() {
        static ConsoleOutput output;
        return output;
    }

    void line(const char* text, std::size_t size) {
        std::lock_guard<std::mutex> lock(*mutex_);
        const bool was_empty = pending_.empty();
        pending_.append(text, size);
        pending_ += '\n';
        hand_on(was_empty);
    }

    /// Lines each ended by a line feed, taken as `line` takes one.
    void lines(const char* text, std::size_t size) {
        if (size == 0)
            return;
        std::lock_guard<std::mutex> lock(*mutex_);
        const bool was_empty = pending_.empty();
        pending_.append(text, size);
        hand_on(was_empty);
    }

    /// With the lock held, after text was added: written now, or left to the flusher. The
    /// terminal is asked only when a new block begins: once per line there, once per block
    /// elsewhere.
    void hand_on(bool was_empty) {
        if (pending_.size() >= kBlockSize || stopping_ || unbuffered_ ||
            (was_empty && output_is_terminal())) {
            write_pending();
            return;
        }
        if (was_empty) {
            if (flusher_ == nullptr && !start_flusher()) {
                write_pending();
                return;
            }
            wake_->notify_one();
        }
    }

    void flush() {
        std::lock_guard<std::mutex> lock(*mutex_);
        write_pending();
    }

    /// Writes what is left and ends the flusher thread; a later line starts it again.
    void stop() {
        std::thread* flusher = nullptr;
        {
            std::lock_guard<std::mutex> lock(*mutex_);
            write_pending();
            flusher = flusher_;
            flusher_ = nullptr;
            stopping_ = flusher != nullptr;
        }
        if (flusher == nullptr)
            return;
        wake_->notify_one();
        flusher->join();
        delete flusher;
        std::lock_guard<std::mutex> lock(*mutex_);
        stopping_ = false;
    }

private:
    bool start_flusher() {
        try {
            flusher_ = new std::thread([this] { flush_in_time(); });
            return true;
        } catch (const std::exception&) {
            // No thread to write late lines: every line is written at once, as on a terminal.
            unbuffered_ = true;
            return false;
        }
    }

    void write_pending() {
        if (pending_.empty())
            return;
        write_all(pending_.data(), pending_.size());
        pending_.clear();
        if (pending_.capacity() > 4 * kBlockSize)
            pending_.shrink_to_fit();  // one very long line keeps no large buffer alive
    }

    void flush_in_time() {
        // Signals go to the thread that runs the tasks, whose waits they must interrupt (a
        // question, a program): this one takes none.
        platform::keep_signals_off_this_thread();
        std::unique_lock<std::mutex> lock(*mutex_);
        while (!stopping_) {
            wake_->wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (stopping_)
                break;
            // The first line of this block came just now: it may wait kFlushDelay.
            wake_->wait_for(lock, kFlushDelay, [this] { return stopping_; });
            write_pending();
        }
    }

    // In a child made by fork() only the forking thread lives on: the flusher is gone and the
    // lock may be held by a thread that no longer exists. The child starts afresh, without the
    // parent's pending lines (the parent writes those).
    void forget_after_fork() {
        mutex_ = new (mutex_storage_) std::mutex;
        wake_ = new (wake_storage_) std::condition_variable;
        flusher_ = nullptr;  // the parent's thread object: not this process's to join or free
        stopping_ = false;
        pending_.clear();
    }

    alignas(std::mutex) unsigned char mutex_storage_[sizeof(std::mutex)];
    alignas(std::condition_variable) unsigned char wake_storage_[sizeof(std::condition_variable)];
    std::mutex* mutex_ = new (mutex_storage_) std::mutex;
    std::condition_variable* wake_ = new (wake_storage_) std::condition_variable;
    std::string pending_;
    std::thread* flusher_ = nullptr;
    bool stopping_ = false;
    bool unbuffered_ = false;
};

}  // namespace

void core_initialize(const char*, LogCallback callback) {
    g_callback = callback;
}

void core_destroy() {
    FlushLog();
    ConsoleOutput::instance().stop();
    g_callback = nullptr;
}

LogCallback set_log_callback(LogCallback callback) {
    LogCallback previous = g_callback;
    g_callback = callback;
    return previous;
}

void MsgLine(const std::string& line) {
    if (g_callback)
        g_callback(line.c_str());
}

void MsgLines(std::string& lines) {
    if (g_callback == log_to_console) {
        ConsoleOutput::instance().lines(lines.data(), lines.size());
    } else if (g_callback != nullptr) {
        std::size_t begin = 0;
        while (begin < lines.size()) {
            std::size_t end = lines.find('\n', begin);
            if (end == std::string::npos)
                end = lines.size();
            lines[end] = '\0';  // within the text, or its own terminator
            g_callback(lines.data() + begin);
            begin = end + 1;
        }
    }
    lines.clear();
}

namespace {

/// Puts a line together from a format whose directives are %s, %d and %% (the ones the
/// program's lines use), at a fraction of the cost of the C library's printf. False, with
/// nothing to use in `out`, for any other directive or a line of `size` bytes or more.
bool format_simple(char* out, std::size_t size, const char* format, va_list args) {
    std::size_t n = 0;
    auto put = [&](char c) {
        if (n + 1 >= size)
            return false;
        out[n++] = c;
        return true;
    };
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            if (!put(*p))
                return false;
            continue;
        }
        ++p;
        if (*p == 's') {
            const char* text = va_arg(args, const char*);
            for (const char* t = text != nullptr ? text : "(null)"; *t != '\0'; ++t) {
                if (!put(*t))
                    return false;
            }
        } else if (*p == 'd') {
            const int value = va_arg(args, int);
            auto magnitude =
                value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
            char digits[12];
            int count = 0;
            do {
                digits[count++] = static_cast<char>('0' + magnitude % 10);
                magnitude /= 10;
            } while (magnitude != 0);
            if (value < 0 && !put('-'))
                return false;
            while (count > 0) {
                if (!put(digits[--count]))
                    return false;
            }
        } else if (*p != '%' || !put('%')) {
            return false;
        }
    }
    out[n] = '\0';
    return true;
}

}  // namespace

void Msg(const char* format, ...) {
    if (!g_callback)
        return;  // nobody listens: the line need not even be formatted
    va_list args;
    va_start(args, format);
    char small[512];
    va_list simple;
    va_copy(simple, args);
    const bool done = format_simple(small, sizeof small, format, simple);
    va_end(simple);
    if (done) {
        va_end(args);
        if (g_callback)
            g_callback(small);
        return;
    }
    std::string line;
    va_list measure;
    va_copy(measure, args);
    int size = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (size > 0) {
        line.resize(static_cast<std::size_t>(size));
        std::vsnprintf(&line[0], line.size() + 1, format, args);
    }
    va_end(args);
    if (g_callback)
        g_callback(line.c_str());
}

void FlushLog() {
    std::fflush(stdout);
    ConsoleOutput::instance().flush();
}

void log_to_console(const char* line) {
    ConsoleOutput::instance().line(line, std::char_traits<char>::length(line));
}

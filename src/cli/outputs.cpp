/*
 * Turns the events of a run into status text on standard error, and makes the heading of a log
 * file. ProgressLine counts files and bytes as events arrive and redraws one terminal line from
 * them. It takes that line away before a question, a command or a console line on the same
 * terminal, and a paused flag keeps it away while a question or command lasts. TaskTimes keeps no
 * state and acts only when a task ends.
 */
#include "cli/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <ctime>

#include "exec/json_report.h"
#include "platform/console.h"
#include "platform/system_info.h"

std::string log_file_header(const std::string& task_file) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // The Windows function takes the result first, the POSIX one takes it last.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", &local);
    return std::string("--- ") + when + ": dravel-run " + task_file + ", user " +
           platform::user_name();
}

namespace {

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * kKiB;
    constexpr std::uint64_t kGiB = kMiB * kKiB;
    auto in = [bytes](std::uint64_t unit) {
        return static_cast<double>(bytes) / static_cast<double>(unit);
    };
    char text[32];
    if (bytes < kMiB) {
        std::snprintf(text, sizeof text, "%.1f KiB", in(kKiB));
    } else if (bytes < kGiB) {
        std::snprintf(text, sizeof text, "%.1f MiB", in(kMiB));
    } else {
        std::snprintf(text, sizeof text, "%.2f GiB", in(kGiB));
    }
    return text;
}

void to_error(const std::string& text) {
    platform::write_stream(platform::StandardStream::error, text);
}

}  // namespace

ProgressLine::ProgressLine(exec::LineSink& console, bool same_terminal)
    : console_(console), same_terminal_(same_terminal) {}

void ProgressLine::on_event(const exec::Event& event) {
    switch (event.type) {
        case exec::EventType::task_started:
            // The counts are not reset with a new task, so files and bytes are those of the whole
            // run.
            task_ = event.task_name();
            break;
        case exec::EventType::file_copied:
            ++files_;
            bytes_ += event.bytes;
            break;
        case exec::EventType::question_asked:
        case exec::EventType::command_started:
            // The question is asked on this terminal, and a program may write to it.
            erase();
            // Returning without a draw leaves the terminal to the question or program. Until the
            // flag is cleared, draw does nothing, even when line() calls it.
            paused_ = true;
            return;
        case exec::EventType::question_answered:
        case exec::EventType::command_done:
            // The erase before the pause left shown_ false, so the draw below is not held back by
            // the time limit and the status returns at once.
            paused_ = false;
            break;
        case exec::EventType::run_finished:
            erase();
            // Stays set, so console lines written after the end of the run do not bring the status
            // back.
            paused_ = true;
            return;
        case exec::EventType::run_started:
        case exec::EventType::task_finished:
        case exec::EventType::task_skipped:
        case exec::EventType::files_entry:
        case exec::EventType::folder_copy_started:
        case exec::EventType::copy_started:
        case exec::EventType::copy_done:
        case exec::EventType::copy_failed:
        case exec::EventType::file_skipped:
        case exec::EventType::folder_created:
        case exec::EventType::read_only_found:
        case exec::EventType::read_only_cleared:
        case exec::EventType::read_only_failed:
        case exec::EventType::backup_started:
        case exec::EventType::moved_to_backup:
        case exec::EventType::rename_failed:
        case exec::EventType::entry_failed:
        case exec::EventType::command_output:
        case exec::EventType::command_exited:
        case exec::EventType::command_not_started:
        case exec::EventType::warning:
        case exec::EventType::step_failed:
        case exec::EventType::run_stopped:
        case exec::EventType::copy_finished:
        case exec::EventType::restore_started:
        case exec::EventType::file_removed:
        case exec::EventType::remove_failed:
        case exec::EventType::folder_removed:
        case exec::EventType::file_moved:
        case exec::EventType::read_only_set:
        case exec::EventType::undo_refused:
        case exec::EventType::command_not_undone:
        case exec::EventType::backup_removed:
        case exec::EventType::holders_found:
        case exec::EventType::in_use_waiting:
        case exec::EventType::in_use_wait_over:
        case exec::EventType::in_use_answered:
            // These events change no count but still lead to a draw, which keeps the elapsed time
            // moving.
            break;
    }
    draw(false);
}

void ProgressLine::line(const std::string& text) {
    // Order matters on a shared terminal: the status is cleared, the line takes its place, and the
    // status is drawn again below it. When the console goes elsewhere, the status is left alone.
    if (same_terminal_)
        erase();
    console_.line(text);
    if (same_terminal_)
        draw(true);
}

void ProgressLine::draw(bool now) {
    if (paused_)
        return;
    auto clock = std::chrono::steady_clock::now();
    // Limits redraws to one in 100 ms while the status is shown. An event 40 ms after the last
    // draw only changes the counters, and a later draw shows them. `now` passes the limit, since
    // line() has just erased the status.
    if (!now && shown_ && clock - drawn_ < std::chrono::milliseconds(100))
        return;
    drawn_ = clock;
    long seconds =
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(clock - start_).count());
    char elapsed[32];
    // Minutes are not split into hours: 125 s give "2:05" and 3725 s give "62:05".
    std::snprintf(elapsed, sizeof elapsed, "%ld:%02ld", seconds / 60, seconds % 60);
    std::string status = "dravel-run: [" + task_ + "] " + std::to_string(files_) +
                         (files_ == 1 ? " file, " : " files, ") + size_text(bytes_) + ", " +
                         elapsed;
    // The line is rewritten from its start and what is left of a longer one is cleared.
    to_error("\r" + status + "\x1b[K");
    shown_ = true;
}

void ProgressLine::erase() {
    // Nothing is written when no status is shown, so a second erase cannot clear a line that
    // belongs to other output.
    if (!shown_)
        return;
    to_error("\r\x1b[K");
    shown_ = false;
}

void TaskTimes::on_event(const exec::Event& event) {
    if (event.type != exec::EventType::task_finished)
        return;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", event.elapsed);
    to_error("dravel-run: [" + event.task_name() + "] " + exec::status_name(event.status) + " in " +
             seconds + " s\n");
}

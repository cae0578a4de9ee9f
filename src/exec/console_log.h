#pragma once

// The log lines of a run, made from its events: the lines an operator reads on the console,
// byte for byte as they have always been.

#include <string>

#include "exec/events.h"

namespace exec {

/// Where the lines go: the console, a log file, a window's log pane.
class LineSink {
public:
    virtual ~LineSink() = default;
    /// One line, without its line end.
    virtual void line(const std::string& text) = 0;
    /// Makes the lines so far visible: called before anything that waits (a program, a
    /// question) and at the end of each task.
    virtual void flush() {}
    /// Makes the lines so far durable (on the disk, where they go to a file); false when they
    /// could not all be written (failure() says why).
    virtual bool sync() {
        flush();
        return failure().empty();
    }
    /// Why a line could not be written; empty while every line was.
    virtual std::string failure() const { return std::string(); }
};

/// The program's console: each line through the log writer of the core (log_to_console).
class ConsoleLines : public LineSink {
public:
    void line(const std::string& text) override;
    void flush() override;
};

class ConsoleLog : public EventSink {
public:
    explicit ConsoleLog(LineSink& out) : out_(out) {}
    void on_event(const Event& event) override;

private:
    void line(const std::string& text) { out_.line(text); }
    LineSink& out_;
};

/// The lines of one event (none for most of the run's bookkeeping), for front ends that show
/// them somewhere else.
void render_lines(const Event& event, LineSink& out);

}  // namespace exec

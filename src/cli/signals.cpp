#include "cli/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <initializer_list>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform/stop_token.h"
#include "platform/temp_files.h"

namespace {

std::atomic<platform::StopToken*> g_stop{nullptr};
static_assert(std::atomic<platform::StopToken*>::is_always_lock_free, "read in a handler");

// Only calls that are safe in a signal handler: an atomic store, unlink, _exit.
void stop_or_end_at_once(int signal_number) {
    platform::StopToken* stop = g_stop.load();
    if (stop == nullptr)
        return;
    if (stop->stop_requested()) {
        platform::remove_temp_files();
#ifdef _WIN32
        ExitProcess(static_cast<UINT>(128 + signal_number));
#else
        ::_exit(128 + signal_number);
#endif
    }
    stop->request(signal_number);
}

}  // namespace

#ifdef _WIN32

namespace {

// Called on a thread of its own when the console is asked to end the program.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            stop_or_end_at_once(SIGINT);
            return TRUE;
        case CTRL_BREAK_EVENT:
            stop_or_end_at_once(SIGBREAK);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void install_stop_handlers(platform::StopToken& stop) {
    g_stop.store(&stop);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

#else

namespace {

extern "C" void on_stop_signal(int signal_number) {
    int saved = errno;
    stop_or_end_at_once(signal_number);
    errno = saved;
}

// A handler that does nothing, rather than ignoring the signal: the programs the run starts get
// the usual SIGPIPE again, since a handler (unlike "ignore") does not survive exec.
extern "C" void on_closed_pipe(int) {}

bool ignored_at_start(int signal_number) {
    struct sigaction current;
    return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void handle(int signal_number, void (*handler)(int)) {
    if (ignored_at_start(signal_number))
        return;
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait for a program or for the operator's answer returns, so that the
    // run sees the request.
    action.sa_flags = 0;
    ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_stop_handlers(platform::StopToken& stop) {
    g_stop.store(&stop);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        handle(signal_number, on_stop_signal);
    handle(SIGPIPE, on_closed_pipe);
    // A file grown past the limit of `ulimit -f` fails its write (EFBIG), which the run tells as
    // a failed step, instead of ending the process at once.
    handle(SIGXFSZ, on_closed_pipe);
}

#endif

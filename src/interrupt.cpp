#include "interrupt.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace interrupt {
namespace {

std::atomic<bool> stop_requested{false};
std::atomic<int> stop_requests{0};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "the count and the status are set from a signal handler");
constexpr int interrupted_status = 130; // 128 + SIGINT
std::atomic<int> stop_status{interrupted_status};

void note_request() {
    stop_requests.fetch_add(1);
    stop_requested.store(true);
}

#ifdef _WIN32
std::atomic<bool> stop_done{false};

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        note_request();
        return TRUE;
    case CTRL_CLOSE_EVENT:
        // Windows ends the process as soon as this handler returns, so wait
        // (within the few seconds Windows grants) for the orderly stop.
        note_request();
        for (int waited = 0; waited < 400 && !stop_done.load(); ++waited) {
            Sleep(10);
        }
        return TRUE;
    default:
        return FALSE;
    }
}
#else
void on_signal(int number) {
    stop_status.store(128 + number);
    note_request();
}
#endif

} // namespace

void install_handlers() {
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART, so that a console write blocked on a stalled terminal or a
    // full pipe goes on instead of failing with EINTR (stdio would then drop
    // the rest of the output). Receives with a time-out and sleeps are never
    // restarted, so a blocking receive still returns early and the flag is
    // seen at once.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

const std::atomic<bool>& requested() { return stop_requested; }

int exit_status() { return stop_status.load(); }

const std::atomic<int>& request_count() { return stop_requests; }

void shutdown_complete() {
#ifdef _WIN32
    stop_done.store(true);
#endif
}

} // namespace interrupt

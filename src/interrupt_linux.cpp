#include "interrupt.hpp"

#include <csignal>

namespace interrupt {
namespace {

requests counts;
std::atomic<int> stop_status{130}; // 128 + SIGINT

void on_stop_signal(int number) {
    stop_status.store(128 + number);
    counts.stops.fetch_add(1);
}

void on_suspend_signal(int) { counts.suspends.fetch_add(1); }

void handle(int number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART, so that a console write blocked on a stalled terminal or a
    // full pipe goes on instead of failing with EINTR (stdio would then drop
    // the rest of the output). Receives with a time-out and sleeps are never
    // restarted, so a blocking receive still returns early and the count is
    // seen at once.
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
}

} // namespace

void install_handlers() {
    handle(SIGINT, on_stop_signal);
    handle(SIGTERM, on_stop_signal);
    handle(SIGHUP, on_stop_signal);
    handle(SIGPIPE, SIG_IGN);
    handle(SIGTTOU, SIG_IGN);
}

void take_suspend_requests() { handle(SIGTSTP, on_suspend_signal); }

const requests& current() { return counts; }

void suspend_process() {
    // SIGSTOP cannot be caught: the process stops here and goes on after SIGCONT.
    std::raise(SIGSTOP);
}

int stop_signal_status() { return stop_status.load(); }

void shutdown_complete() {}

} // namespace interrupt

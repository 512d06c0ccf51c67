#include "interrupt.hpp"

#include <csignal>

namespace interrupt {
namespace {

requests counts;
std::atomic<int> first_signal{0};

// The exit status is the first request's.
void note_status(int number) {
    int none = 0;
    first_signal.compare_exchange_strong(none, number);
}

void on_stop_signal(int number) {
    note_status(number);
    counts.stops.fetch_add(1);
}

void on_interrupt_signal(int number) {
    note_status(number);
    counts.interrupts.fetch_add(1);
    counts.stops.fetch_add(1);
}

void on_suspend_signal(int) { counts.suspends.fetch_add(1); }

void on_marker_signal(int) { counts.markers.fetch_add(1); }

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

bool ignored_at_start(int number) {
    struct sigaction current {};
    return sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

void install_handlers() {
    handle(SIGINT, on_interrupt_signal);
    handle(SIGTERM, on_stop_signal);
    // nohup's promise: the program goes on when the terminal goes away.
    if (!ignored_at_start(SIGHUP)) {
        handle(SIGHUP, on_stop_signal);
    }
    handle(SIGPIPE, SIG_IGN);
    handle(SIGTTOU, SIG_IGN);
    handle(SIGUSR1, on_marker_signal);
}

void take_suspend_requests() { handle(SIGTSTP, on_suspend_signal); }

const requests& current() { return counts; }

void note_marker() { counts.markers.fetch_add(1); }

void suspend_process() {
    // SIGSTOP cannot be caught: the process stops here and goes on after SIGCONT.
    std::raise(SIGSTOP);
}

int stop_signal_status() {
    const int number = first_signal.load();
    return 128 + (number != 0 ? number : SIGINT);
}

void shutdown_complete() {}

} // namespace interrupt

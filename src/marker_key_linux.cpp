#include "marker_key.hpp"

#include "interrupt.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace marker_key {
namespace {

// The terminal's modes before the reader changed them, for a suspension.
std::atomic<const termios*> saved_modes{nullptr};

bool in_the_foreground() { return isatty(STDIN_FILENO) == 1 && tcgetpgrp(STDIN_FILENO) == getpgrp(); }

termios cbreak(const termios& from) {
    termios changed = from;
    changed.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    changed.c_cc[VMIN] = 1;
    changed.c_cc[VTIME] = 0;
    return changed;
}

} // namespace

struct reader::state {
    termios saved{};
    std::atomic<bool> stopping{false};
    std::thread thread;

    void run() {
        while (!stopping.load()) {
            pollfd input{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
            if (poll(&input, 1, 100) <= 0) {
                continue;
            }
            char key = 0;
            const ssize_t got = read(STDIN_FILENO, &key, 1);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                return; // the terminal went away, or the bridge went to the background
            }
            if (got == 1 && (key == 'm' || key == 'M')) {
                interrupt::note_marker();
            }
        }
    }
};

reader::reader() {
    if (!in_the_foreground()) {
        return;
    }
    auto made = std::make_unique<state>();
    if (tcgetattr(STDIN_FILENO, &made->saved) != 0) {
        return;
    }
    const termios changed = cbreak(made->saved);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &changed) != 0) {
        return;
    }
    // A read from the background would stop the process mid-run: it fails instead.
    std::signal(SIGTTIN, SIG_IGN);
    saved_modes.store(&made->saved);
    made->thread = std::thread([shared = made.get()] { shared->run(); });
    state_ = std::move(made);
}

reader::~reader() {
    if (!state_) {
        return;
    }
    state_->stopping.store(true);
    state_->thread.join();
    saved_modes.store(nullptr);
    tcsetattr(STDIN_FILENO, TCSANOW, &state_->saved);
}

void suspend_process() {
    const termios* saved = saved_modes.load();
    if (saved != nullptr) {
        tcsetattr(STDIN_FILENO, TCSANOW, saved);
    }
    interrupt::suspend_process();
    if (saved != nullptr && in_the_foreground()) {
        const termios changed = cbreak(*saved);
        tcsetattr(STDIN_FILENO, TCSANOW, &changed);
    }
}

} // namespace marker_key

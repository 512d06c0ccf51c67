// bridge-bench-plain-forwarder: the plain forwarder as a process of its own,
// the benchmark's counterpart of the real telemetry-bridge executable. It
// binds 127.0.0.1:LFS_PORT and forwards to 127.0.0.1 until SIGINT or
// SIGTERM, with the system's default scheduling and receive buffer, as the
// executable has them.
//   bridge-bench-plain-forwarder LFS_PORT PLATFORM_PORT SIMULINK_PORT
#include "plain_forwarder.hpp"

#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

std::atomic<bool> stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void on_signal(int) { stop.store(true); }

template <typename Number>
Number number_of(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        throw std::invalid_argument("not a number: " + std::string(text));
    }
    return value;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: bridge-bench-plain-forwarder LFS_PORT PLATFORM_PORT SIMULINK_PORT\n", stderr);
        return 2;
    }
    try {
        // No SA_RESTART: a signal ends the recv that waits, and the loop sees the stop at once.
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        plain::forwarder forwarder({.inbound = number_of<std::uint16_t>(argv[1]),
                                    .platform = number_of<std::uint16_t>(argv[2]),
                                    .simulink = number_of<std::uint16_t>(argv[3])});
        forwarder.run(stop);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bridge-bench-plain-forwarder: %s\n", error.what());
        return 1;
    }
}

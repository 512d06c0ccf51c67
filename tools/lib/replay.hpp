// Sending telemetry on a schedule: each datagram leaves at its time after
// the start, byte for byte, from one UDP socket.
#pragma once

#include "pcap.hpp"
#include "udp.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace replay {

struct timed_datagram {
    double time = 0.0; // seconds after the start of the playback
    std::vector<std::uint8_t> payload;
};

// A capture's datagrams at their recorded spacing, the first at time zero.
std::vector<timed_datagram> from_capture(std::vector<pcap::timed_payload> captured);
// The same datagrams, evenly spaced at `rate` per second.
std::vector<timed_datagram> at_rate(std::vector<timed_datagram> datagrams, double rate);
// The same datagrams with a silence of `length` seconds before the first one
// due at `at` or later, as when the simulator is paused there.
std::vector<timed_datagram> with_pause(std::vector<timed_datagram> datagrams, double at, double length);

struct progress {
    std::size_t sent = 0;
    std::size_t total = 0;
    double elapsed = 0.0;  // seconds since the start
    double duration = 0.0; // time of the last datagram
};

struct play_result {
    std::size_t sent = 0;
    std::size_t failed = 0; // sends the system refused
    int last_error = 0;
    bool interrupted = false;
};

// Sends on schedule until the end or `stop`. Calls `report` after every
// send at most `report_period` seconds apart, and once at the end.
play_result play(std::span<const timed_datagram> datagrams, const udp::endpoint& destination,
                 const std::atomic<bool>& stop, const std::function<void(const progress&)>& report,
                 double report_period = 0.2);

} // namespace replay

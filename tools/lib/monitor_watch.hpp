// The monitor's listening: both sockets bound where the platform and
// Simulink would listen, each read on a thread of its own into one tally,
// and the observer told of the figures every tick, until a stop.
#pragma once

#include "monitor_tally.hpp"
#include "udp.hpp"

#include <atomic>
#include <iosfwd>

namespace rig_monitor {

struct monitor_settings {
    udp::endpoint platform;
    udp::endpoint simulink;
    double duration = 0.0;     // stop after this many seconds; 0: no limit
    double idle = 0.0;         // stop after this long without a datagram once one came; 0: never
    double tick_period = 0.25; // seconds between two calls of the observer's tick
};

struct monitor_sockets {
    udp::socket platform;
    udp::socket simulink;
};

// Binds both sockets, before any file is touched. Throws std::runtime_error
// naming the address that cannot be bound.
monitor_sockets open_sockets(const monitor_settings& settings);

// Both streams until a stop is counted in `stops`, the duration or the idle
// time, writing a CSV header and one row per well-formed datagram to each
// stream's file. The listening threads are joined on every way out: an
// exception of the observer's, on whichever thread, or a failed receive
// ends the watch and is thrown to the caller.
monitor_state watch(monitor_sockets& sockets, const monitor_settings& settings, std::ostream& platform_csv,
                    std::ostream& simulink_csv, const std::atomic<int>& stops, const watch_observer& observer);

} // namespace rig_monitor

// The times and the factor the session works with, the rig's constants by
// default: the part of the settings the session reads, and the simulator's
// OutSim Opts, which the loop decodes by. Tests shorten the pauses and the
// time-out.
#pragma once

#include "rig_constants.hpp"
#include "udp_types.hpp"

#include <cstdint>

namespace bridge {

struct session_timing {
    double receive_timeout = rig_constants::receive_timeout; // seconds without telemetry before the bridge stops
    double timer = rig_constants::timer;                     // period of the console report of the command, seconds
    double user_factor = rig_constants::user_factor;         // safety factor applied to the whole platform command
    double ramp_pause = rig_constants::ramp_pause;           // pause after every ramp command, seconds
    double park_pause = rig_constants::park_pause;           // pause between two park commands, seconds
    // seconds without telemetry that could move the platform before a park
    double stall_threshold = rig_constants::stall_threshold;
    // the span within which stream_length datagrams from one sender make a stream
    double stream_window = rig_constants::stream_window;
    // a datagram that waited longer in the socket moves no command
    double stale_after = rig_constants::stale_after;
    bool keep_running = false; // never stop for want of telemetry: wait for the first, stay parked after a stall
    // the only sender a stream is taken from: address 0.0.0.0 for any, port 0 for any
    udp::endpoint simulator{};
    // the layout of the simulator's packets, as its cfg.txt's OutSim Opts; 0: the legacy packet
    std::uint32_t outsim_opts = 0;

    bool operator==(const session_timing&) const = default;
};

} // namespace bridge

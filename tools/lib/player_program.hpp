// What telemetry-player does once its command line is read: loads or makes
// the source, plays it to the destination and tells how it went, in its
// lines and its exit status.
#pragma once

#include "bridge_settings.hpp"
#include "udp.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace player_program {

enum class source_kind { recording, synthetic, still };

struct request {
    udp::endpoint destination;
    source_kind source = source_kind::synthetic;
    std::string file;                  // the recording's path; - for standard input
    std::optional<std::uint16_t> port; // the recording's datagrams to this port; nothing: the one port it holds
    double seconds = 0.0;              // how long a synthetic drive or a still pose lasts
    double roll = 0.0;                 // the still pose, in degrees
    double pitch = 0.0;
    double heading = 0.0;
    double rate = 0.0; // datagrams per second; zero: a recording as recorded, generated ones at 60
    bool loop = false;
    double speed = 1.0;
    double max_gap = 0.0;          // zero: waits as recorded
    double pause = 0.0;            // zero: none
    std::uint32_t outsim_opts = 0; // a synthetic drive or a still pose in the layout of these OutSim Opts
    bool quiet = false;            // no progress line
};

// Where the bridge of these settings receives telemetry sent from this PC:
// its inbound endpoint, and loopback for one bound to every address.
udp::endpoint bridge_inbound(const bridge::bridge_settings& bridge);

// Plays as asked, the program's lines on the standard streams under `name`,
// and gives the exit status. A failure before the first datagram (a file, a
// socket) is thrown, std::system_error where the system gave a code;
// tool_options::usage_error for a recording that holds several ports.
int play(std::string_view name, const request& asked);

} // namespace player_program

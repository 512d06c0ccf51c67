// The session's console lines as text: what each notice, report and summary
// says, written to the console's stream without allocating on the loop's
// common paths.
#pragma once

#include "session.hpp"
#include "udp_types.hpp"

#include <iosfwd>

namespace bridge {

// What the lines name besides what the session hands over.
struct line_context {
    udp::endpoint inbound; // where the telemetry is awaited
    double stale_after = rig_constants::stale_after;
    telemetry::outsim_layout layout{}; // of the packets the bridge takes
    // Where the relay sends the simulator's datagrams, by destination.
    std::array<udp::endpoint, rig_constants::max_relay_destinations> relays{};
    std::size_t relay_count = 0;
};

// Writes the line (or the lines) and a newline after each.
void write_line(std::ostream& out, const console_line& line, const line_context& context);

} // namespace bridge

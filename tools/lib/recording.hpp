// Recording telemetry as it arrives: every datagram on the listening socket
// goes to a pcap file with its arrival time, framed as IPv4/UDP to the
// listening address, and optionally on to a forward address unchanged.
#pragma once

#include "pcap.hpp"
#include "udp.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <system_error>

namespace recording {

struct recorder_settings {
    std::optional<udp::endpoint> forward;
    double duration = 0.0; // stop after this many seconds; 0: no limit
    double idle = 0.0;     // stop after this long without a datagram once one came; 0: never
};

enum class recorder_outcome { interrupted, duration_reached, idle, receive_failed };

struct recorder_summary {
    recorder_outcome outcome = recorder_outcome::interrupted;
    std::uint64_t datagrams = 0;
    std::uint64_t bytes = 0; // of payload
    std::uint64_t forward_failures = 0;
    std::error_code error; // the system's code when a receive or a forward failed
};

// Records from a bound socket until a stop condition or a stop counted in
// `stops`. Calls `report` about five times a second with the summary so far.
recorder_summary record(udp::socket& listening, pcap::writer& out, const recorder_settings& settings,
                        const std::atomic<int>& stops, const std::function<void(const recorder_summary&)>& report);

} // namespace recording

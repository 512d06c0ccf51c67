// Watching what the bridge sends: decoding the platform and Simulink
// datagrams, checking each platform command against the platform's limits,
// the CSV rows of both streams, the live view, and the listening itself.
#pragma once

#include "telemetry.hpp"
#include "udp.hpp"

#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

namespace rig_monitor {

using slot_set = std::bitset<telemetry::platform_slots>;

// The slots of a command the platform must not receive: any non-finite
// value, and every slot with a limit beyond it. The heading has none, and is
// only required finite.
slot_set violations(const telemetry::transmit_vector_platform& command);
// The limits checked, as the help text states them: "slots 0-2 within ±1, ...".
std::string limits_text();

// Nothing when the length is not that of the stream's datagrams.
std::optional<telemetry::transmit_vector_platform> decode_platform(std::span<const std::uint8_t> datagram);
std::optional<telemetry::transmit_vector_simulink> decode_simulink(std::span<const std::uint8_t> datagram);

// One line each, without the line end. Times are seconds since the monitor
// started; values are the shortest text that reads back as the same
// single-precision number.
std::string platform_csv_header();
std::string platform_csv_row(double time, const telemetry::transmit_vector_platform& command);
std::string simulink_csv_header();
std::string simulink_csv_row(double time, const telemetry::transmit_vector_simulink& record);

struct stream_counts {
    std::uint64_t datagrams = 0;
    std::uint64_t malformed = 0; // of a length the stream does not use
    double rate = 0.0;           // datagrams per second over the last second
};

struct monitor_state {
    double elapsed = 0.0;
    stream_counts platform;
    stream_counts simulink;
    std::optional<telemetry::transmit_vector_platform> last_command;
    std::uint64_t violating_commands = 0;
    slot_set violated_slots; // every slot that ever violated
};

// The live view: a status line, then one line per platform channel with its
// last value and a bar scaled to the channel's limit.
std::string live_view(const monitor_state& state);

struct monitor_settings {
    udp::endpoint platform;
    udp::endpoint simulink;
    double duration = 0.0; // stop after this many seconds; 0: no limit
    double idle = 0.0;     // stop after this long without a datagram once one came; 0: never
};

struct monitor_sockets {
    udp::socket platform;
    udp::socket simulink;
};

// Binds both sockets, before any file is touched. Throws std::runtime_error
// naming the address that cannot be bound.
monitor_sockets open_sockets(const monitor_settings& settings);

// Both streams until `stop`, the duration or the idle time, writing a CSV
// header and one row per well-formed datagram to each stream's file, and
// calling `tick` with the state about four times a second.
monitor_state watch(monitor_sockets& sockets, const monitor_settings& settings,
                    std::ostream& platform_csv, std::ostream& simulink_csv,
                    const std::atomic<bool>& stop,
                    const std::function<void(const monitor_state&)>& tick);

} // namespace rig_monitor

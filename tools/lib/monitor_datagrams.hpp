// What the monitor reads of the bridge's datagrams and checks in them: the
// platform command and the Simulink record decoded, each command against
// the platform's limits, and the values written as the peers got them.
#pragma once

#include "telemetry.hpp"

#include <bitset>
#include <cstddef>
#include <cstdint>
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

// What a slot's travel is measured against: its limit, and for the heading,
// which has none, half a turn (180 degrees times the bridge's factor), where
// it wraps.
double travel_reference(std::size_t slot);

// Nothing when the length is not that of the stream's datagrams.
std::optional<telemetry::transmit_vector_platform> decode_platform(std::span<const std::uint8_t> datagram);
std::optional<telemetry::transmit_vector_simulink> decode_simulink(std::span<const std::uint8_t> datagram);

// The shortest text that reads back as the same single-precision value, as
// the CSV rows and the dashboard write the peers' values.
std::string single_text(double value);
// Seconds since the monitor started, as the CSV rows and the dashboard write them.
std::string time_text(double time);

} // namespace rig_monitor

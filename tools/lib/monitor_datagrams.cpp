#include "monitor_datagrams.hpp"

#include "platform_functions.hpp"
#include "rig_constants.hpp"
#include "wording.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace rig_monitor {
namespace {

using telemetry::transmit_vector_platform;
using telemetry::transmit_vector_simulink;

// The heading has no clamp; it wraps at ±180 degrees times the bridge's factor.
constexpr double heading_travel = 180.0 * rig_constants::user_factor;

} // namespace

slot_set violations(const transmit_vector_platform& command) {
    slot_set violated;
    for (std::size_t slot = 0; slot < command.size(); ++slot) {
        const double value = command[slot];
        const auto& limit = platform_functions::slot_limits[slot];
        const bool beyond = limit && std::abs(value) > *limit;
        violated[slot] = !std::isfinite(value) || beyond;
    }
    return violated;
}

std::string limits_text() {
    std::string text;
    std::size_t first = 0;
    while (first < telemetry::platform_slots) {
        const auto& limit = platform_functions::slot_limits[first];
        std::size_t last = first;
        while (last + 1 < telemetry::platform_slots && platform_functions::slot_limits[last + 1] == limit) {
            ++last;
        }
        if (limit) {
            text += text.empty() ? "slots " : ", ";
            text += std::to_string(first) + "-" + std::to_string(last) + " within ±" + single_text(*limit);
        }
        first = last + 1;
    }
    return text;
}

double travel_reference(std::size_t slot) { return platform_functions::slot_limits[slot].value_or(heading_travel); }

std::optional<transmit_vector_platform> decode_platform(std::span<const std::uint8_t> datagram) {
    if (datagram.size() != telemetry::platform_datagram_size) {
        return std::nullopt;
    }
    return telemetry::unpack_platform(datagram.first<telemetry::platform_datagram_size>());
}

std::optional<transmit_vector_simulink> decode_simulink(std::span<const std::uint8_t> datagram) {
    if (datagram.size() != telemetry::simulink_datagram_size) {
        return std::nullopt;
    }
    return telemetry::unpack_simulink(datagram.first<telemetry::simulink_datagram_size>());
}

std::string single_text(double value) {
    std::array<char, 32> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), telemetry::to_single(value)).ptr;
    return {buffer.data(), end};
}

std::string time_text(double time) { return wording::fixed(time, 6); }

} // namespace rig_monitor

// Record layouts of the bridge and the byte-exact decoding and packing of its
// three datagrams: OutSim telemetry in (little-endian), the platform command
// out (big-endian) and the Simulink record out (little-endian). No I/O here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>

namespace telemetry {

inline constexpr std::size_t outsim_size = 64;
// The simulator appends a 4-byte identifier when it is configured with an OutSim ID.
inline constexpr std::size_t outsim_with_id_size = 68;
inline constexpr std::size_t platform_slots = 9;
inline constexpr std::size_t simulink_slots = 20;
inline constexpr std::size_t platform_datagram_size = platform_slots * 4;
inline constexpr std::size_t simulink_datagram_size = simulink_slots * 4;

using vec3 = std::array<double, 3>;

// One decoded OutSim datagram. The reals are single precision on the wire,
// widened exactly to double.
struct outsim_pack {
    std::uint32_t time = 0;            // field 0: not used by the bridge
    vec3 angvel{};                     // fields 1-3: angular velocity, rad/s
    double header = 0.0;               // field 4: heading, rad
    double pitch = 0.0;                // field 5: rad
    double roll = 0.0;                 // field 6: rad
    vec3 accel{};                      // fields 7-9: acceleration, map-fixed
    vec3 vel{};                        // fields 10-12: velocity, map-fixed
    std::array<std::int32_t, 3> pos{}; // fields 13-15: position, simulator units
};

// The slots of the platform command, by name.
namespace platform_slot {
enum : std::size_t {
    accel_forward,
    accel_right,
    accel_up, // acceleration on the car's axes
    roll_rate,
    pitch_rate,
    yaw_rate, // angular velocity
    roll,
    pitch,
    heading,
};
} // namespace platform_slot

// The slots of the Simulink record, by name; the first nine are the platform
// command's before conditioning.
namespace simulink_slot {
enum : std::size_t {
    accel_forward,
    accel_right,
    accel_up,
    roll_rate,
    pitch_rate,
    yaw_rate,
    roll,
    pitch,
    heading,
    velocity_forward,
    velocity_right,
    velocity_up, // velocity on the car's axes
    position_x,
    position_y,
    position_z, // map position, simulator units
    steering,
    brake,
    throttle, // wheel axes, -1..1
    shift_down,
    shift_up, // paddles, 0 or 1
};
} // namespace simulink_slot

static_assert(platform_slot::heading + 1 == platform_slots);
static_assert(simulink_slot::shift_up + 1 == simulink_slots);
static_assert(std::size_t{simulink_slot::heading} == std::size_t{platform_slot::heading});

using transmit_vector_platform = std::array<double, platform_slots>;
using transmit_vector_simulink = std::array<double, simulink_slots>;

using transmit_data_platform = std::array<std::uint8_t, platform_datagram_size>;
using transmit_data_simulink = std::array<std::uint8_t, simulink_datagram_size>;

// True for the lengths that carry telemetry: 64 bytes, or 68 with an OutSim ID.
constexpr bool is_outsim_length(std::size_t length) { return length == outsim_size || length == outsim_with_id_size; }

// The simulator's extended OutSim packet, sent when OutSim Opts is not 0,
// begins with these four bytes; its fields stand elsewhere.
inline constexpr std::array<std::uint8_t, 4> extended_outsim_tag = {'L', 'F', 'S', 'T'};

constexpr bool is_extended_outsim(std::span<const std::uint8_t> datagram) {
    return datagram.size() >= extended_outsim_tag.size() && datagram[0] == extended_outsim_tag[0] &&
           datagram[1] == extended_outsim_tag[1] && datagram[2] == extended_outsim_tag[2] &&
           datagram[3] == extended_outsim_tag[3];
}

// The simulator reports heading, pitch and roll within half a turn either
// way; beyond that a datagram is not telemetry. The bound is pi as single
// precision rounds it (a hair above pi), so that the simulator's own +-pi
// passes and the heading's command stays within +-18 on the wire.
inline constexpr double largest_angle = std::numbers::pi_v<float>;

// Decodes the first 64 bytes of a telemetry datagram.
outsim_pack decode_outsim(std::span<const std::uint8_t, outsim_size> datagram);

// True when fields 1-12 are all finite.
bool has_finite_reals(const outsim_pack& pack);
// True when heading, pitch and roll are within half a turn either way.
bool has_plausible_angles(const outsim_pack& pack);

// Rounds to the nearest single-precision value (ties to even), overflowing to
// infinity exactly as an IEEE 754 conversion does.
float to_single(double value);

// Halfway between the largest float and 2^128: from here on a double rounds
// to infinity in single precision (the largest float's last mantissa bit is odd).
inline constexpr double single_overflow_threshold = 0x1.ffffffp+127;

// True when the value stays finite once rounded to single precision, as
// std::isfinite(to_single(value)) but with two comparisons (NaN fails both).
constexpr bool is_finite_as_single(double value) {
    return value < single_overflow_threshold && value > -single_overflow_threshold;
}

transmit_data_platform pack_platform(const transmit_vector_platform& packet);
transmit_data_simulink pack_simulink(const transmit_vector_simulink& packet);

// The reverse directions, for the tools that play telemetry and watch the
// peers' side: reals are rounded to single precision as the simulator does.
std::array<std::uint8_t, outsim_size> encode_outsim(const outsim_pack& pack);
transmit_vector_platform unpack_platform(std::span<const std::uint8_t, platform_datagram_size> datagram);
transmit_vector_simulink unpack_simulink(std::span<const std::uint8_t, simulink_datagram_size> datagram);

} // namespace telemetry

// Record layouts of the bridge and the byte-exact decoding and packing of its
// three datagrams: OutSim telemetry in (little-endian), the platform command
// out (big-endian) and the Simulink record out (little-endian). No I/O here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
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

// The simulator's OutSim Opts: with any bit set it sends the extended
// packet, made of the blocks of the bits set, in the order of the bits. It
// does not say which blocks it carries, so the bridge is told (outsim-opts).
namespace outsim_opts {
enum : std::uint32_t {
    header = 0x01,   // "LFST"
    id = 0x02,       // the OutSim ID
    time = 0x04,     // milliseconds, as the legacy packet's field 0
    main = 0x08,     // the legacy packet's fields 1-15: the motion
    inputs = 0x10,   // throttle, brake, steering, clutch, handbrake
    drive = 0x20,    // gear, engine speed, torque
    distance = 0x40, // along the lap and along the track
    wheels = 0x80,   // four wheels of 40 bytes
    extra_1 = 0x100, // steering torque and a spare
    all = 0x1ff,
};
} // namespace outsim_opts

// Each block's bytes, in the order of its bit; the wheels' are 4 of 40.
inline constexpr std::array<std::size_t, 9> outsim_block_sizes = {4, 4, 4, 60, 20, 12, 8, 160, 8};
inline constexpr std::size_t outsim_main_size = 60;
// With every bit set.
inline constexpr std::size_t largest_outsim_size = 280;

// Bytes of the packet the simulator sends with these Opts (bits above
// outsim_opts::all ignored); with 0 the legacy packet, without an OutSim ID.
constexpr std::size_t outsim_length(std::uint32_t opts) {
    if ((opts & outsim_opts::all) == 0) {
        return outsim_size;
    }
    std::size_t length = 0;
    for (std::size_t block = 0; block < outsim_block_sizes.size(); ++block) {
        length += (opts >> block & 1U) != 0 ? outsim_block_sizes[block] : 0;
    }
    return length;
}
static_assert(outsim_length(outsim_opts::all) == largest_outsim_size);
static_assert(outsim_block_sizes[3] == outsim_main_size && outsim_main_size + 4 == outsim_size);

// Where a packet of some OutSim Opts carries what the bridge reads. The
// default is the legacy packet (Opts 0): the time, then MAIN, and the
// OutSim ID after them when the simulator has one (68 bytes).
struct outsim_layout {
    std::uint32_t opts = 0;
    std::size_t size = outsim_size;
    bool has_header = false; // begins "LFST"
    std::optional<std::size_t> id_offset = outsim_size;
    std::optional<std::size_t> time_offset = 0;
    std::size_t main_offset = 4;

    bool is_legacy() const { return opts == 0; }
    // The legacy packet is 64 bytes or 68; an extended one exactly its size.
    bool takes_length(std::size_t length) const { return is_legacy() ? is_outsim_length(length) : length == size; }
    bool operator==(const outsim_layout&) const = default;
};

// The layout of these Opts; nothing for bits above outsim_opts::all, or for
// Opts without MAIN, which carry no motion (0 excepted: the legacy packet).
std::optional<outsim_layout> outsim_layout_of(std::uint32_t opts);

// The Opts with the header and MAIN whose packets are `length` bytes long,
// the smallest first: writes as many as `found` holds and returns how many
// there are in all.
std::size_t extended_opts_of_length(std::size_t length, std::span<std::uint32_t> found);

// The simulator reports heading, pitch and roll within half a turn either
// way; beyond that a datagram is not telemetry. The bound is pi as single
// precision rounds it (a hair above pi), so that the simulator's own +-pi
// passes and the heading's command stays within +-18 on the wire.
inline constexpr double largest_angle = std::numbers::pi_v<float>;

// Decodes the first 64 bytes of a telemetry datagram.
outsim_pack decode_outsim(std::span<const std::uint8_t, outsim_size> datagram);
// Decodes a packet of `layout`, at least layout.size bytes long: the time
// (0 without a TIME block) and MAIN, with the same code as the legacy packet.
outsim_pack decode_outsim(std::span<const std::uint8_t> packet, const outsim_layout& layout);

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
// A packet of any layout, of its length.
struct outsim_packet {
    std::array<std::uint8_t, largest_outsim_size> bytes{};
    std::size_t size = 0;
    std::span<const std::uint8_t> view() const { return std::span(bytes).first(size); }
};
// The packet the simulator sends with the layout's Opts and OutSim ID `id`:
// the header, the ID, the time and MAIN from `pack`, the blocks the bridge
// does not read (inputs, drive, distance, wheels, extra) all zeros. The
// legacy packet takes the ID at its end when it is not 0, as the simulator does.
outsim_packet encode_outsim(const outsim_pack& pack, const outsim_layout& layout, std::uint32_t id = 0);
transmit_vector_platform unpack_platform(std::span<const std::uint8_t, platform_datagram_size> datagram);
transmit_vector_simulink unpack_simulink(std::span<const std::uint8_t, simulink_datagram_size> datagram);

} // namespace telemetry

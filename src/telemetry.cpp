#include "telemetry.hpp"

#include "byte_order.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace telemetry {
namespace {

using namespace byte_order;

std::uint32_t single_bits(double value) { return std::bit_cast<std::uint32_t>(to_single(value)); }

double from_single_bits(std::uint32_t bits) { return static_cast<double>(std::bit_cast<float>(bits)); }

double read_real(std::span<const std::uint8_t, outsim_size> bytes, std::size_t field) {
    return from_single_bits(read_le32(bytes, field * 4));
}

std::int32_t read_int(std::span<const std::uint8_t, outsim_size> bytes, std::size_t field) {
    return std::bit_cast<std::int32_t>(read_le32(bytes, field * 4));
}

vec3 read_reals3(std::span<const std::uint8_t, outsim_size> bytes, std::size_t first_field) {
    return {read_real(bytes, first_field), read_real(bytes, first_field + 1), read_real(bytes, first_field + 2)};
}

} // namespace

outsim_pack decode_outsim(std::span<const std::uint8_t, outsim_size> datagram) {
    outsim_pack pack;
    pack.time = read_le32(datagram, 0);
    pack.angvel = read_reals3(datagram, 1);
    pack.header = read_real(datagram, 4);
    pack.pitch = read_real(datagram, 5);
    pack.roll = read_real(datagram, 6);
    pack.accel = read_reals3(datagram, 7);
    pack.vel = read_reals3(datagram, 10);
    pack.pos = {read_int(datagram, 13), read_int(datagram, 14), read_int(datagram, 15)};
    return pack;
}

bool has_finite_reals(const outsim_pack& pack) {
    const auto finite3 = [](const vec3& v) {
        return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
    };
    return finite3(pack.angvel) && std::isfinite(pack.header) && std::isfinite(pack.pitch) &&
           std::isfinite(pack.roll) && finite3(pack.accel) && finite3(pack.vel);
}

bool has_plausible_angles(const outsim_pack& pack) {
    return std::fabs(pack.header) <= largest_angle && std::fabs(pack.pitch) <= largest_angle &&
           std::fabs(pack.roll) <= largest_angle;
}

float to_single(double value) {
    constexpr double largest = std::numeric_limits<float>::max();
    if (std::isfinite(value) && std::fabs(value) > largest) {
        // Converting an out-of-range double is undefined in C++, so round by hand.
        const float rounded = std::fabs(value) >= single_overflow_threshold ? std::numeric_limits<float>::infinity()
                                                                            : std::numeric_limits<float>::max();
        return std::signbit(value) ? -rounded : rounded;
    }
    return static_cast<float>(value);
}

transmit_data_platform pack_platform(const transmit_vector_platform& packet) {
    transmit_data_platform bytes{};
    for (std::size_t slot = 0; slot < platform_slots; ++slot) {
        write_be32(bytes, slot * 4, single_bits(packet[slot]));
    }
    return bytes;
}

transmit_data_simulink pack_simulink(const transmit_vector_simulink& packet) {
    transmit_data_simulink bytes{};
    for (std::size_t slot = 0; slot < simulink_slots; ++slot) {
        write_le32(bytes, slot * 4, single_bits(packet[slot]));
    }
    return bytes;
}

std::array<std::uint8_t, outsim_size> encode_outsim(const outsim_pack& pack) {
    std::array<std::uint8_t, outsim_size> bytes{};
    const auto real = [&](std::size_t field, double value) { write_le32(bytes, field * 4, single_bits(value)); };
    const auto integer = [&](std::size_t field, std::int32_t value) {
        write_le32(bytes, field * 4, std::bit_cast<std::uint32_t>(value));
    };
    write_le32(bytes, 0, pack.time);
    for (std::size_t i = 0; i < 3; ++i) {
        real(1 + i, pack.angvel[i]);
        real(7 + i, pack.accel[i]);
        real(10 + i, pack.vel[i]);
        integer(13 + i, pack.pos[i]);
    }
    real(4, pack.header);
    real(5, pack.pitch);
    real(6, pack.roll);
    return bytes;
}

transmit_vector_platform unpack_platform(std::span<const std::uint8_t, platform_datagram_size> datagram) {
    transmit_vector_platform packet{};
    for (std::size_t slot = 0; slot < platform_slots; ++slot) {
        packet[slot] = from_single_bits(read_be32(datagram, slot * 4));
    }
    return packet;
}

transmit_vector_simulink unpack_simulink(std::span<const std::uint8_t, simulink_datagram_size> datagram) {
    transmit_vector_simulink packet{};
    for (std::size_t slot = 0; slot < simulink_slots; ++slot) {
        packet[slot] = from_single_bits(read_le32(datagram, slot * 4));
    }
    return packet;
}

} // namespace telemetry

#include "telemetry.hpp"

#include "byte_order.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace telemetry {
namespace {

using namespace byte_order;

std::uint32_t single_bits(double value) { return std::bit_cast<std::uint32_t>(to_single(value)); }

double from_single_bits(std::uint32_t bits) { return static_cast<double>(std::bit_cast<float>(bits)); }

double read_real(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return from_single_bits(read_le32(bytes, offset));
}

vec3 read_reals3(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return {read_real(bytes, offset), read_real(bytes, offset + 4), read_real(bytes, offset + 8)};
}

// The MAIN block: the legacy packet's fields 1-15, wherever it stands.
void decode_main(std::span<const std::uint8_t, outsim_main_size> block, outsim_pack& pack) {
    pack.angvel = read_reals3(block, 0);
    pack.header = read_real(block, 12);
    pack.pitch = read_real(block, 16);
    pack.roll = read_real(block, 20);
    pack.accel = read_reals3(block, 24);
    pack.vel = read_reals3(block, 36);
    for (std::size_t i = 0; i < 3; ++i) {
        pack.pos[i] = std::bit_cast<std::int32_t>(read_le32(block, 48 + 4 * i));
    }
}

void encode_main(const outsim_pack& pack, std::span<std::uint8_t, outsim_main_size> block) {
    const auto real = [&](std::size_t offset, double value) { write_le32(block, offset, single_bits(value)); };
    for (std::size_t i = 0; i < 3; ++i) {
        real(4 * i, pack.angvel[i]);
        real(24 + 4 * i, pack.accel[i]);
        real(36 + 4 * i, pack.vel[i]);
        write_le32(block, 48 + 4 * i, std::bit_cast<std::uint32_t>(pack.pos[i]));
    }
    real(12, pack.header);
    real(16, pack.pitch);
    real(20, pack.roll);
}

} // namespace

std::optional<outsim_layout> outsim_layout_of(std::uint32_t opts) {
    if (opts == 0) {
        return outsim_layout{};
    }
    if (opts > outsim_opts::all || (opts & outsim_opts::main) == 0) {
        return std::nullopt;
    }
    outsim_layout layout{.opts = opts,
                         .size = outsim_length(opts),
                         .has_header = (opts & outsim_opts::header) != 0,
                         .id_offset = std::nullopt,
                         .time_offset = std::nullopt,
                         .main_offset = 0};
    std::size_t offset = 0;
    for (std::size_t block = 0; block < outsim_block_sizes.size(); ++block) {
        const std::uint32_t bit = 1U << block;
        if ((opts & bit) == 0) {
            continue;
        }
        if (bit == outsim_opts::id) {
            layout.id_offset = offset;
        } else if (bit == outsim_opts::time) {
            layout.time_offset = offset;
        } else if (bit == outsim_opts::main) {
            layout.main_offset = offset;
        }
        offset += outsim_block_sizes[block];
    }
    return layout;
}

std::size_t extended_opts_of_length(std::size_t length, std::span<std::uint32_t> found) {
    constexpr std::uint32_t required = outsim_opts::header | outsim_opts::main;
    std::size_t count = 0;
    for (std::uint32_t opts = required; opts <= outsim_opts::all; ++opts) {
        if ((opts & required) == required && outsim_length(opts) == length) {
            if (count < found.size()) {
                found[count] = opts;
            }
            ++count;
        }
    }
    return count;
}

outsim_pack decode_outsim(std::span<const std::uint8_t, outsim_size> datagram) {
    return decode_outsim(datagram, outsim_layout{});
}

outsim_pack decode_outsim(std::span<const std::uint8_t> packet, const outsim_layout& layout) {
    outsim_pack pack;
    if (layout.time_offset) {
        pack.time = read_le32(packet, *layout.time_offset);
    }
    decode_main(packet.subspan(layout.main_offset).first<outsim_main_size>(), pack);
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
    write_le32(bytes, 0, pack.time);
    encode_main(pack, std::span(bytes).subspan<4, outsim_main_size>());
    return bytes;
}

outsim_packet encode_outsim(const outsim_pack& pack, const outsim_layout& layout, std::uint32_t id) {
    outsim_packet packet;
    const std::span<std::uint8_t> bytes(packet.bytes);
    packet.size = layout.is_legacy() && id != 0 ? outsim_with_id_size : layout.size;
    if (layout.has_header) {
        std::copy(extended_outsim_tag.begin(), extended_outsim_tag.end(), bytes.begin());
    }
    if (layout.id_offset && *layout.id_offset < packet.size) {
        write_le32(bytes, *layout.id_offset, id);
    }
    if (layout.time_offset) {
        write_le32(bytes, *layout.time_offset, pack.time);
    }
    encode_main(pack, bytes.subspan(layout.main_offset).first<outsim_main_size>());
    return packet;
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

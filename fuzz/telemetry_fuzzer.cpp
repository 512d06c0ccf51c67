// The path from a received datagram to the bytes the peers get: decoding,
// the car-frame transform, conditioning, the sanity guard and packing. The
// input is eight bytes of wheel readings followed by the datagram as it
// came off the wire. Any broken promise of that path aborts the run.
#include "bridge.hpp"
#include "platform_functions.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

constexpr double factor = 0.1;
constexpr std::size_t wheel_bytes = 8;

void require(bool promise) {
    if (!promise) {
        std::abort();
    }
}

controller_functions::wheel_controls wheel_of(const std::uint8_t* bytes) {
    const auto axis = [&](std::size_t at) {
        const auto raw = static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
        return controller_functions::axis_value(static_cast<Sint16>(raw));
    };
    return {.steering = axis(0),
            .brake = axis(2),
            .throttle = axis(4),
            .shift_down = (bytes[6] & 1) != 0 ? 1.0 : 0.0,
            .shift_up = (bytes[7] & 1) != 0 ? 1.0 : 0.0};
}

bool within(double value, double limit) { return std::isfinite(value) && std::fabs(value) <= limit; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < wheel_bytes) {
        return 0;
    }
    const controller_functions::wheel_controls wheel = wheel_of(data);
    for (const double value : {wheel.steering, wheel.brake, wheel.throttle}) {
        require(value >= -1.0 && value <= 1.0);
    }
    const std::span<const std::uint8_t> datagram(data + wheel_bytes, size - wheel_bytes);

    telemetry::outsim_pack pack;
    const bridge::datagram_check check = bridge::decode_telemetry(datagram, pack);
    require((check == bridge::datagram_check::wrong_length) != telemetry::is_outsim_length(datagram.size()));
    if (check != bridge::datagram_check::telemetry) {
        return 0;
    }
    for (const double value : {pack.angvel[0], pack.angvel[1], pack.angvel[2], pack.header, pack.pitch,
                               pack.roll, pack.accel[0], pack.accel[1], pack.accel[2], pack.vel[0],
                               pack.vel[1], pack.vel[2]}) {
        require(std::isfinite(value));
    }
    // Decoding loses nothing: the simulator's bytes come back exactly.
    const auto again = telemetry::encode_outsim(pack);
    require(std::memcmp(again.data(), datagram.data(), again.size()) == 0);

    const telemetry::transmit_vector_simulink record = bridge::assemble_simulink(pack, wheel);
    const telemetry::transmit_vector_platform command = bridge::condition_platform(record, factor);
    for (std::size_t slot = 0; slot < 3; ++slot) {
        require(within(command[slot], platform_functions::accel_limits));
        require(within(command[slot + 3], platform_functions::angvel_limits));
    }
    require(within(command[6], platform_functions::orintation_limits));
    require(within(command[7], platform_functions::orintation_limits));
    require(std::isfinite(command[8]));

    // Only the unclamped heading can overflow single precision, and then
    // the guard holds the datagram back.
    const bool sane = bridge::is_sane_command(command);
    require(sane == std::isfinite(telemetry::to_single(command[8])));
    if (!sane) {
        return 0;
    }
    const auto platform_bytes = telemetry::pack_platform(command);
    const auto sent = telemetry::unpack_platform(platform_bytes);
    for (std::size_t slot = 0; slot < telemetry::platform_slots; ++slot) {
        require(sent[slot] == static_cast<double>(telemetry::to_single(command[slot])));
    }
    for (std::size_t slot = 0; slot < 3; ++slot) {
        require(within(sent[slot], platform_functions::accel_limits));
        require(within(sent[slot + 3], platform_functions::angvel_limits));
    }
    require(within(sent[6], platform_functions::orintation_limits));
    require(within(sent[7], platform_functions::orintation_limits));
    require(std::isfinite(sent[8]));
    require(telemetry::pack_platform(sent) == platform_bytes);

    const auto record_bytes = telemetry::pack_simulink(record);
    const auto received = telemetry::unpack_simulink(record_bytes);
    for (std::size_t slot = 0; slot < telemetry::simulink_slots; ++slot) {
        require(!std::isnan(received[slot]));
        require(received[slot] == static_cast<double>(telemetry::to_single(record[slot])));
    }
    return 0;
}

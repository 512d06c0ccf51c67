// The path from a received datagram to the bytes the peers get: decoding,
// the car-frame transform, conditioning, the sanity guards and packing. The
// input is eight bytes of wheel readings, two of the OutSim Opts the bridge
// is set to, then the datagram as it came off the wire. Any broken promise
// of that path aborts the run.
#include "datagram.hpp"
#include "platform_functions.hpp"
#include "rig_constants.hpp"
#include "telemetry.hpp"
#include "wheel_input.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

constexpr double factor = rig_constants::user_factor;
constexpr std::size_t wheel_bytes = 8;
constexpr std::size_t opts_bytes = 2;

void require(bool promise) {
    if (!promise) {
        std::abort();
    }
}

controller_functions::wheel_controls wheel_of(const std::uint8_t* bytes) {
    const auto axis = [&](std::size_t at) {
        const auto raw = static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
        return controller_functions::axis_value(static_cast<std::int16_t>(raw));
    };
    return {.steering = axis(0),
            .brake = axis(2),
            .throttle = axis(4),
            .shift_down = (bytes[6] & 1) != 0 ? 1.0 : 0.0,
            .shift_up = (bytes[7] & 1) != 0 ? 1.0 : 0.0};
}

// The layout of the Opts the input's two bytes give: their low nine bits,
// with MAIN added to any but 0, as the settings take no Opts without it.
telemetry::outsim_layout layout_of(const std::uint8_t* bytes) {
    const auto bits = static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8) & telemetry::outsim_opts::all;
    const bool has_main = (bits & telemetry::outsim_opts::main) != 0;
    require(telemetry::outsim_layout_of(bits).has_value() == (bits == 0 || has_main));
    const auto layout = telemetry::outsim_layout_of(bits == 0 ? 0 : bits | telemetry::outsim_opts::main);
    require(layout && layout->size == telemetry::outsim_length(layout->opts));
    require(layout->main_offset + telemetry::outsim_main_size <= layout->size);
    return *layout;
}

// Why the layout takes or skips the datagram for its bytes' shape alone.
void require_shape(std::span<const std::uint8_t> datagram, const telemetry::outsim_layout& layout,
                   bridge::datagram_check decoded) {
    const bool tagged = telemetry::is_extended_outsim(datagram);
    if (layout.is_legacy()) {
        require((decoded == bridge::datagram_check::extended_outsim) == tagged);
        require(decoded == bridge::datagram_check::extended_outsim ||
                (decoded == bridge::datagram_check::wrong_length) != telemetry::is_outsim_length(datagram.size()));
        return;
    }
    const bool fits = datagram.size() == layout.size && (tagged || !layout.has_header);
    require(decoded != bridge::datagram_check::extended_outsim);
    require((decoded == bridge::datagram_check::wrong_length) == !fits);
}

// Decoding loses nothing: the simulator's bytes of the time and MAIN come back exactly.
void require_round_trip(std::span<const std::uint8_t> datagram, const telemetry::outsim_layout& layout,
                        const telemetry::outsim_pack& pack) {
    const telemetry::outsim_packet again = telemetry::encode_outsim(pack, layout);
    const auto same = [&](std::size_t offset, std::size_t length) {
        return std::memcmp(again.bytes.data() + offset, datagram.data() + offset, length) == 0;
    };
    require(same(layout.main_offset, telemetry::outsim_main_size));
    require(!layout.time_offset || same(*layout.time_offset, 4));
    require(!layout.has_header || same(0, 4));
}

namespace slot = telemetry::platform_slot;

// Every slot finite, and within its limit where it has one.
bool within_limits(const telemetry::transmit_vector_platform& command) {
    for (std::size_t index = 0; index < command.size(); ++index) {
        const auto& limit = platform_functions::slot_limits[index];
        if (!std::isfinite(command[index]) || (limit && std::fabs(command[index]) > *limit)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < wheel_bytes + opts_bytes) {
        return 0;
    }
    const controller_functions::wheel_controls wheel = wheel_of(data);
    for (const double value : {wheel.steering, wheel.brake, wheel.throttle}) {
        require(value >= -1.0 && value <= 1.0);
    }
    const telemetry::outsim_layout layout = layout_of(data + wheel_bytes);
    const std::span<const std::uint8_t> datagram(data + wheel_bytes + opts_bytes, size - wheel_bytes - opts_bytes);

    // The loop's own decision, checked against what each stage promises.
    const bridge::datagram_step step = bridge::process_datagram(datagram, layout, wheel, factor);
    telemetry::outsim_pack pack;
    const bridge::datagram_check decoded = bridge::decode_telemetry(datagram, layout, pack);
    require_shape(datagram, layout, decoded);
    if (decoded != bridge::datagram_check::telemetry) {
        require(step.check == decoded);
        return 0;
    }
    for (const double value : {pack.angvel[0], pack.angvel[1], pack.angvel[2], pack.header, pack.pitch, pack.roll,
                               pack.accel[0], pack.accel[1], pack.accel[2], pack.vel[0], pack.vel[1], pack.vel[2]}) {
        require(std::isfinite(value));
    }
    for (const double angle : {pack.header, pack.pitch, pack.roll}) {
        require(std::fabs(angle) <= telemetry::largest_angle);
    }
    // Half a turn at most, so the heading's command stays within 18 on the wire.
    require(std::fabs(telemetry::to_single(step.command[telemetry::platform_slot::heading])) <= 18.0f);
    require_round_trip(datagram, layout, pack);

    const telemetry::transmit_vector_platform& command = step.command;
    const telemetry::transmit_vector_simulink& record = step.record;
    require(within_limits(command));

    // Every ramp command from rest into this pose is finite, within the
    // limits, and a tenth of a limit at most from the one before.
    const telemetry::transmit_vector_platform& pose = command;
    telemetry::transmit_vector_platform previous{};
    for (int id = 0; id < rig_constants::ramp_length; ++id) {
        const auto ramp = platform_functions::ramp_position(previous, pose, id, factor);
        require(within_limits(ramp) && bridge::is_finite_as_single(ramp));
        for (std::size_t slot = 0; slot < ramp.size(); ++slot) {
            require(std::fabs(ramp[slot] - previous[slot]) <=
                    platform_functions::ramp_step_limit(slot, factor) * (1 + 1e-9));
        }
        previous = ramp;
    }

    // With the angles within a full turn, the command always survives single
    // precision; only a projection near the largest float can overflow the
    // record, and then the guard holds the whole datagram back.
    require(bridge::is_finite_as_single(command));
    const bool sane = bridge::is_finite_as_single(record);
    require((step.check == bridge::datagram_check::telemetry) == sane);
    if (!sane) {
        require(step.check == bridge::datagram_check::non_finite);
        return 0;
    }
    const auto platform_bytes = telemetry::pack_platform(command);
    const auto sent = telemetry::unpack_platform(platform_bytes);
    for (std::size_t index = 0; index < telemetry::platform_slots; ++index) {
        require(sent[index] == static_cast<double>(telemetry::to_single(command[index])));
    }
    require(within_limits(sent));
    require(telemetry::pack_platform(sent) == platform_bytes);

    const auto record_bytes = telemetry::pack_simulink(record);
    const auto received = telemetry::unpack_simulink(record_bytes);
    for (std::size_t index = 0; index < telemetry::simulink_slots; ++index) {
        require(std::isfinite(received[index]));
        require(received[index] == static_cast<double>(telemetry::to_single(record[index])));
    }
    return 0;
}

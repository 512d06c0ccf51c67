#include "datagram.hpp"

#include "platform_functions.hpp"
#include "transform_functions.hpp"

#include <algorithm>

namespace bridge {

using telemetry::outsim_pack;
using telemetry::transmit_vector_platform;
using telemetry::transmit_vector_simulink;

datagram_check decode_telemetry(std::span<const std::uint8_t> datagram, const telemetry::outsim_layout& layout,
                                outsim_pack& pack) {
    // The extended packet can be 68 bytes long too, with every field shifted by a word.
    if (layout.is_legacy() && telemetry::is_extended_outsim(datagram)) {
        return datagram_check::extended_outsim;
    }
    if (!layout.takes_length(datagram.size()) || (layout.has_header && !telemetry::is_extended_outsim(datagram))) {
        return datagram_check::wrong_length;
    }
    pack = telemetry::decode_outsim(datagram, layout);
    if (!telemetry::has_finite_reals(pack)) {
        return datagram_check::non_finite;
    }
    return telemetry::has_plausible_angles(pack) ? datagram_check::telemetry : datagram_check::implausible_angle;
}

transmit_vector_simulink assemble_simulink(const outsim_pack& pack, const controller_functions::wheel_controls& wheel) {
    // Heading, roll and pitch of the same datagram turn both vectors.
    const auto axes = transform_functions::make_car_axes(pack.header, pack.roll, pack.pitch);
    using transform_functions::project;
    return {
        project(pack.accel, axes.vector_x),
        project(pack.accel, axes.vector_y),
        project(pack.accel, axes.vector_z),
        pack.angvel[0],
        pack.angvel[1],
        pack.angvel[2],
        pack.roll,
        pack.pitch,
        pack.header,
        project(pack.vel, axes.vector_x),
        project(pack.vel, axes.vector_y),
        project(pack.vel, axes.vector_z),
        static_cast<double>(pack.pos[0]),
        static_cast<double>(pack.pos[1]),
        static_cast<double>(pack.pos[2]),
        wheel.steering,
        wheel.brake,
        wheel.throttle,
        wheel.shift_down,
        wheel.shift_up,
    };
}

transmit_vector_platform condition_platform(const transmit_vector_simulink& record, double factor) {
    transmit_vector_platform command{};
    std::copy_n(record.begin(), command.size(), command.begin());
    platform_functions::handle_packet(command, factor);
    return command;
}

bool is_finite_as_single(std::span<const double> values) {
    // No early exit: the loop is branch-free, and the values are nearly always finite.
    bool finite = true;
    for (const double value : values) {
        finite &= telemetry::is_finite_as_single(value);
    }
    return finite;
}

datagram_step process_datagram(std::span<const std::uint8_t> datagram, const telemetry::outsim_layout& layout,
                               const controller_functions::wheel_controls& wheel, double factor) {
    datagram_step step;
    outsim_pack pack;
    step.check = decode_telemetry(datagram, layout, pack);
    if (step.check != datagram_check::telemetry) {
        return step;
    }
    step.record = assemble_simulink(pack, wheel);
    step.command = condition_platform(step.record, factor);
    // A finite velocity near the largest float can still project beyond it.
    if (!is_finite_as_single(step.command) || !is_finite_as_single(step.record)) {
        step.check = datagram_check::non_finite;
    }
    // With the angles within half a turn and the rest clamped, every ramp
    // command into this command is finite too.
    return step;
}

} // namespace bridge

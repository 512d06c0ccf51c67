// Conditioning of the nine-value platform command (radians to degrees, the
// safety factor, the platform's limits), the start-up ramp scaling and the
// console report of the command. Operations that change a vector do so in place.
#pragma once

#include "rig_constants.hpp"
#include "telemetry.hpp"
#include "throttle.hpp"

#include <array>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <span>

namespace platform_functions {

using rig_constants::accel_limits;
using rig_constants::angvel_limits;
using rig_constants::orintation_limits;

// The clamp of each slot of the conditioned command, ± the value; the heading
// has none. Everything that checks a command against the limits reads this.
inline constexpr std::array<std::optional<double>, telemetry::platform_slots> slot_limits = {
    accel_limits,      accel_limits,      accel_limits,  // accel_forward, accel_right, accel_up
    angvel_limits,     angvel_limits,     angvel_limits, // roll_rate, pitch_rate, yaw_rate
    orintation_limits, orintation_limits,                // roll, pitch
    std::nullopt,                                        // heading
};

// Converts, scales and clamps the command in place, in that order.
void handle_packet(std::span<double> packet, double factor);
// The angular slots (rates, roll, pitch, heading) from radians to degrees.
void convert_packet(std::span<double> packet);
double pi_to_deg(double pi_value);
// Every slot, however many, times the factor.
void factor_input(double factor, std::span<double> packet);
void limit_input(std::span<double> packet);
void limit_acc(std::span<double> packet);
void limit_angvel(std::span<double> packet);
// Roll and pitch only: the heading passes unclamped.
void limit_orient(std::span<double> packet);
// NaN passes unchanged.
double limit_set(double value, double maximum, double minimum);

// Ramp command `id` (0-9): the first nine slots times (id + 1) / 10, as a new vector.
telemetry::transmit_vector_platform slow_init_position(std::span<const double> packet, int id);

// The most one ramp command may move a slot from the one before: a tenth of
// its limit, and for the heading a tenth of its extent, half a turn in
// degrees times the factor (18 with the rig's factor).
double ramp_step_limit(std::size_t slot, double factor);
// The value within the slot's limit, and the heading within its extent
// (ramp_step_limit's ten steps): what a command that is not conditioned
// afresh, as a blend of two, may hold.
double within_extent(std::size_t slot, double value, double factor);

// Ramp command `id` (0-9) into `pose`, a conditioned (so clamped) command,
// after `previous`, the command sent before it: slow_init_position(pose,
// id), each slot moved from `previous` by at most ramp_step_limit. From
// rest into a steady pose the bound never bites, so that no command of the
// ramp is more than a tenth of a limit from the one before, even while
// the live pose it follows moves.
telemetry::transmit_vector_platform ramp_position(std::span<const double> previous, std::span<const double> pose,
                                                  int id, double factor);
// Park command `id` (0-9) from the last command sent: the first nine slots
// times (9 - id) / 10, as a new vector; the last one is all +0.0, rest.
telemetry::transmit_vector_platform park_position(std::span<const double> packet, int id);

// Hands the command to `print` when more than `timer` seconds have passed
// since `prev_time`, as of `now`; returns the time of the last report
// (steady clock seconds). The caller's clock and printer, so that the
// session stays free of I/O.
template <typename Print>
double timeout_print_packet(std::span<const double> packet, double timer, double prev_time, double now, Print&& print) {
    throttle::gate report(timer, prev_time);
    if (report.due(now)) {
        print(packet);
    }
    return report.last();
}
// Four lines: 84 slashes, then acceleration, angular rates and orientation.
void print_packet(std::ostream& out, std::span<const double> packet);
// Reports each group above its limit (signed comparison) and returns 1 if any
// tripped, else 0. A diagnostic: the bridge itself clamps instead.
int suppress_input(std::ostream& out, std::span<const double> packet);
// The car-frame velocity of a Simulink record, four decimals.
void print_speeds(std::ostream& out, std::span<const double> packet);

} // namespace platform_functions

#include "platform_functions.hpp"

#include "number_format.hpp"

#include <cmath>
#include <numbers>
#include <ostream>
#include <string>

namespace platform_functions {
namespace {

namespace slot = telemetry::platform_slot;

void clamp_slots(std::span<double> packet, std::size_t first, std::size_t last) {
    for (std::size_t index = first; index <= last; ++index) {
        const double limit = *slot_limits[index];
        if (std::fabs(packet[index]) > limit) {
            packet[index] = limit_set(packet[index], limit, -limit);
        }
    }
}

// Writes pieces joined by one blank, as every report line is built, straight
// to the stream: the command report must not allocate.
class line_builder {
public:
    explicit line_builder(std::ostream& out) : out_(out) {}
    void piece(std::string_view text) {
        if (started_) {
            out_ << ' ';
        }
        out_ << text;
        started_ = true;
    }
    void number(double value) {
        number_format::number_buffer buffer;
        piece(number_format::format_shortest(value, buffer));
    }
    void fixed(double value, int decimals) {
        number_format::number_buffer buffer;
        append(number_format::format_fixed(value, decimals, buffer));
    }
    void append(std::string_view text) {
        out_ << text;
        started_ = true;
    }
    void rule(std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            out_ << '/';
        }
        started_ = true;
    }
    void emit() {
        out_ << '\n';
        started_ = false;
    }

private:
    std::ostream& out_;
    bool started_ = false;
};

} // namespace

void handle_packet(std::span<double> packet, double factor) {
    convert_packet(packet);
    factor_input(factor, packet);
    limit_input(packet);
}

void convert_packet(std::span<double> packet) {
    for (std::size_t index = slot::roll_rate; index <= slot::heading; ++index) {
        packet[index] = pi_to_deg(packet[index]);
    }
}

double pi_to_deg(double pi_value) { return (pi_value * 180.0) / std::numbers::pi; }

void factor_input(double factor, std::span<double> packet) {
    for (double& value : packet) {
        value *= factor;
    }
}

void limit_input(std::span<double> packet) {
    limit_acc(packet);
    limit_angvel(packet);
    limit_orient(packet);
}

void limit_acc(std::span<double> packet) { clamp_slots(packet, slot::accel_forward, slot::accel_up); }
void limit_angvel(std::span<double> packet) { clamp_slots(packet, slot::roll_rate, slot::yaw_rate); }
void limit_orient(std::span<double> packet) { clamp_slots(packet, slot::roll, slot::pitch); }

double limit_set(double value, double maximum, double minimum) {
    if (value > maximum) {
        return maximum;
    }
    if (value < minimum) {
        return minimum;
    }
    return value;
}

namespace {

telemetry::transmit_vector_platform scaled_by(std::span<const double> packet, double scale) {
    telemetry::transmit_vector_platform scaled{};
    for (std::size_t slot = 0; slot < scaled.size(); ++slot) {
        scaled[slot] = scale * packet[slot];
    }
    return scaled;
}

} // namespace

telemetry::transmit_vector_platform slow_init_position(std::span<const double> packet, int id) {
    return scaled_by(packet, static_cast<double>(id + 1) / static_cast<double>(rig_constants::ramp_length));
}

double ramp_step_limit(std::size_t slot, double factor) {
    const double extent = slot_limits[slot] ? *slot_limits[slot] : pi_to_deg(telemetry::largest_angle) * factor;
    return extent / static_cast<double>(rig_constants::ramp_length);
}

double within_extent(std::size_t slot, double value, double factor) {
    const double extent = ramp_step_limit(slot, factor) * static_cast<double>(rig_constants::ramp_length);
    return limit_set(value, extent, -extent);
}

telemetry::transmit_vector_platform ramp_position(std::span<const double> previous, std::span<const double> pose,
                                                  int id, double factor) {
    telemetry::transmit_vector_platform command = slow_init_position(pose, id);
    for (std::size_t slot = 0; slot < command.size(); ++slot) {
        const double bound = ramp_step_limit(slot, factor);
        // Unchanged within the bound and its rounding (0.3 * 10 - 0.2 * 10 is
        // a hair above 1), so that a steady ramp is slow_init_position exactly.
        const double slack = bound * (1.0 + 1e-12);
        if (command[slot] - previous[slot] > slack) {
            command[slot] = previous[slot] + bound;
        } else if (command[slot] - previous[slot] < -slack) {
            command[slot] = previous[slot] - bound;
        }
    }
    return command;
}

telemetry::transmit_vector_platform park_position(std::span<const double> packet, int id) {
    const int left = rig_constants::park_length - 1 - id;
    if (left == 0) {
        // Zero times a negative slot would be -0.0: rest is all +0.0, where the ramp begins.
        return {};
    }
    return scaled_by(packet, static_cast<double>(left) / static_cast<double>(rig_constants::park_length));
}

void print_packet(std::ostream& out, std::span<const double> packet) {
    line_builder line(out);
    line.rule(84);
    line.emit();
    line.piece("Acc --> X: ");
    line.number(packet[slot::accel_forward]);
    line.piece(" Y: ");
    line.number(packet[slot::accel_right]);
    line.piece(" Z: ");
    line.number(packet[slot::accel_up]);
    line.emit();
    line.piece("DPS --> roll rate: ");
    line.number(packet[slot::roll_rate]);
    line.piece(" pitch rate: ");
    line.number(packet[slot::pitch_rate]);
    line.piece(" yaw rate: ");
    line.number(packet[slot::yaw_rate]);
    line.emit();
    line.piece("Ori --> roll: ");
    line.number(packet[slot::roll]);
    line.piece("pitch: ");
    line.number(packet[slot::pitch]);
    line.piece(" header: ");
    line.number(packet[slot::heading]);
    line.emit();
    out.flush();
}

int suppress_input(std::ostream& out, std::span<const double> packet) {
    const auto trips = [&](std::size_t first) {
        const double limit = *slot_limits[first];
        return packet[first] > limit || packet[first + 1] > limit || packet[first + 2] > limit;
    };
    int tripped = 0;
    if (trips(slot::accel_forward)) {
        out << "Suppress of acceleration\n";
        tripped = 1;
    }
    if (trips(slot::roll_rate)) {
        out << "Suppress of angular velocities\n";
        tripped = 1;
    }
    if (trips(slot::roll)) {
        out << "Suppress of orientation vector\n";
        tripped = 1;
    }
    return tripped;
}

void print_speeds(std::ostream& out, std::span<const double> packet) {
    line_builder line(out);
    line.rule(52);
    line.emit();
    line.append("X axis: ");
    line.fixed(packet[telemetry::simulink_slot::velocity_forward], 4);
    line.append(", Y axis: ");
    line.fixed(packet[telemetry::simulink_slot::velocity_right], 4);
    line.append(", Z axis: ");
    line.fixed(packet[telemetry::simulink_slot::velocity_up], 4);
    line.emit();
}

} // namespace platform_functions

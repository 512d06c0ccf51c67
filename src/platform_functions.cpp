#include "platform_functions.hpp"

#include "number_format.hpp"
#include "timing.hpp"

#include <cmath>
#include <numbers>
#include <ostream>
#include <string>

namespace platform_functions {
namespace {

void clamp_slots(std::span<double> packet, std::size_t first, std::size_t last, double limit) {
    for (std::size_t slot = first; slot <= last; ++slot) {
        if (std::fabs(packet[slot]) > limit) {
            packet[slot] = limit_set(packet[slot], limit, -limit);
        }
    }
}

// Appends pieces joined by one blank, as every report line is built.
class line_builder {
public:
    void piece(std::string_view text) {
        if (!line_.empty()) {
            line_ += ' ';
        }
        line_ += text;
    }
    void number(double value) {
        number_format::number_buffer buffer;
        piece(number_format::format_shortest(value, buffer));
    }
    void fixed(double value, int decimals) {
        number_format::number_buffer buffer;
        line_ += number_format::format_fixed(value, decimals, buffer);
    }
    void append(std::string_view text) { line_ += text; }
    void emit(std::ostream& out) {
        line_ += '\n';
        out << line_;
        line_.clear();
    }

private:
    std::string line_;
};

} // namespace

void handle_packet(std::span<double> packet, double factor) {
    convert_packet(packet);
    factor_input(factor, packet);
    limit_input(packet);
}

void convert_packet(std::span<double> packet) {
    for (std::size_t slot = 3; slot <= 8; ++slot) {
        packet[slot] = pi_to_deg(packet[slot]);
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

void limit_acc(std::span<double> packet) { clamp_slots(packet, 0, 2, accel_limits); }
void limit_angvel(std::span<double> packet) { clamp_slots(packet, 3, 5, angvel_limits); }
void limit_orient(std::span<double> packet) { clamp_slots(packet, 6, 7, orintation_limits); }

double limit_set(double value, double maximum, double minimum) {
    if (value > maximum) {
        return maximum;
    }
    if (value < minimum) {
        return minimum;
    }
    return value;
}

telemetry::transmit_vector_platform slow_init_position(std::span<const double> packet, int id) {
    const double scale = static_cast<double>(id + 1) / 10.0;
    telemetry::transmit_vector_platform scaled{};
    for (std::size_t slot = 0; slot < scaled.size(); ++slot) {
        scaled[slot] = scale * packet[slot];
    }
    return scaled;
}

double timeout_print_packet(std::ostream& out, std::span<const double> packet, double timer,
                            double prev_time) {
    if (timing::seconds() - prev_time > timer) {
        print_packet(out, packet);
        return timing::seconds();
    }
    return prev_time;
}

void print_packet(std::ostream& out, std::span<const double> packet) {
    line_builder line;
    line.append(std::string(84, '/'));
    line.emit(out);
    line.piece("Acc --> X: ");
    line.number(packet[0]);
    line.piece(" Y: ");
    line.number(packet[1]);
    line.piece(" Z: ");
    line.number(packet[2]);
    line.emit(out);
    line.piece("DPS --> roll rate: ");
    line.number(packet[3]);
    line.piece(" pitch rate: ");
    line.number(packet[4]);
    line.piece(" yaw rate: ");
    line.number(packet[5]);
    line.emit(out);
    line.piece("Ori --> roll: ");
    line.number(packet[6]);
    line.piece("pitch: ");
    line.number(packet[7]);
    line.piece(" header: ");
    line.number(packet[8]);
    line.emit(out);
    out.flush();
}

int suppress_input(std::ostream& out, std::span<const double> packet) {
    const auto trips = [&](std::size_t first, double limit) {
        return packet[first] > limit || packet[first + 1] > limit || packet[first + 2] > limit;
    };
    int tripped = 0;
    if (trips(0, accel_limits)) {
        out << "Suppress of acceleration\n";
        tripped = 1;
    }
    if (trips(3, angvel_limits)) {
        out << "Suppress of angular velocities\n";
        tripped = 1;
    }
    if (trips(6, orintation_limits)) {
        out << "Suppress of orientation vector\n";
        tripped = 1;
    }
    return tripped;
}

void print_speeds(std::ostream& out, std::span<const double> packet) {
    line_builder line;
    line.append(std::string(52, '/'));
    line.emit(out);
    line.append("X axis: ");
    line.fixed(packet[9], 4);
    line.append(", Y axis: ");
    line.fixed(packet[10], 4);
    line.append(", Z axis: ");
    line.fixed(packet[11], 4);
    line.emit(out);
}

} // namespace platform_functions

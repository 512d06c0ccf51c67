#include "monitor_csv.hpp"

#include "monitor_datagrams.hpp"

#include <array>
#include <span>

namespace rig_monitor {
namespace {

using telemetry::transmit_vector_platform;
using telemetry::transmit_vector_simulink;

constexpr auto column_names = [] {
    namespace slot = telemetry::simulink_slot;
    std::array<const char*, telemetry::simulink_slots> names{};
    names[slot::accel_forward] = "accel_forward";
    names[slot::accel_right] = "accel_right";
    names[slot::accel_up] = "accel_up";
    names[slot::roll_rate] = "rate_x";
    names[slot::pitch_rate] = "rate_y";
    names[slot::yaw_rate] = "rate_z";
    names[slot::roll] = "roll";
    names[slot::pitch] = "pitch";
    names[slot::heading] = "heading";
    names[slot::velocity_forward] = "vel_forward";
    names[slot::velocity_right] = "vel_right";
    names[slot::velocity_up] = "vel_up";
    names[slot::position_x] = "pos_x";
    names[slot::position_y] = "pos_y";
    names[slot::position_z] = "pos_z";
    names[slot::steering] = "steering";
    names[slot::brake] = "brake";
    names[slot::throttle] = "throttle";
    names[slot::shift_down] = "shift_down";
    names[slot::shift_up] = "shift_up";
    return names;
}();

std::string header_of(std::size_t slots, const char* extra) {
    std::string line = "time_s";
    for (std::size_t slot = 0; slot < slots; ++slot) {
        line += ',';
        line += column_names[slot];
    }
    if (extra != nullptr) {
        line += ',';
        line += extra;
    }
    return line;
}

std::string row_of(double time, std::span<const double> values) {
    std::string line = time_text(time);
    for (const double value : values) {
        line += ',';
        line += single_text(value);
    }
    return line;
}

} // namespace

const char* column_name(std::size_t slot) { return column_names[slot]; }

std::string platform_csv_header() { return header_of(telemetry::platform_slots, "within_limits"); }

std::string platform_csv_row(double time, const transmit_vector_platform& command) {
    return row_of(time, command) + (violations(command).any() ? ",0" : ",1");
}

std::string simulink_csv_header() { return header_of(telemetry::simulink_slots, nullptr); }

std::string simulink_csv_row(double time, const transmit_vector_simulink& record) { return row_of(time, record); }

} // namespace rig_monitor

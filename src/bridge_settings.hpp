// The rig's settings, as the bridge runs on them: the endpoints (parsed
// once, as the settings were read), the devices, and the session's times.
// The defaults are the rig's constants; a build supplies the addresses, a
// rig's settings file or command line may replace the endpoints, the
// devices, keep_running and the priority, and tests shorten the pauses and
// the time-out. A header of its own, so that reading the settings compiles
// neither sockets nor the joystick service.
#pragma once

#include "rig_constants.hpp"
#include "scheduling.hpp"
#include "udp.hpp"
#include "wheel_layout.hpp"

#include <string>

namespace bridge {

struct bridge_settings {
    udp::endpoint lfs_socket{.address = {}, .port = rig_constants::lfs_port}; // LFS_socket and the inbound port; 0 lets the system choose (tests)
    udp::endpoint platform{.address = {}, .port = rig_constants::platform_port}; // UDP_IP_PLATFORM, UDP_PORT_PLATFORM
    udp::endpoint simulink{.address = {}, .port = rig_constants::simulink_port}; // UDP_IP_SIMULINK, UDP_PORT_SIMULINK
    double receive_timeout = rig_constants::receive_timeout; // seconds without telemetry before the bridge stops
    double timer = rig_constants::timer;                     // period of the console report of the command, seconds
    double user_factor = rig_constants::user_factor;         // safety factor applied to the whole platform command
    double ramp_pause = rig_constants::ramp_pause;           // pause after every ramp command, seconds
    double park_pause = rig_constants::park_pause;           // pause between two park commands, seconds
    double stall_threshold = rig_constants::stall_threshold; // seconds without telemetry that could move the platform before a park
    double stale_after = rig_constants::stale_after;         // a datagram that waited longer in the socket moves no command
    int inbound_buffer_bytes = 0; // kernel receive buffer of the inbound socket; 0 keeps the default
    std::string wheel_name = std::string(rig_constants::wheel_name);       // exact SDL name of the wheel
    std::string emulator_name = std::string(rig_constants::emulator_name); // exact SDL name of the emulator; empty: none
    controller_functions::wheel_layout wheel_layout{}; // the wheel's axes and buttons that read_wheel takes
    bool keep_running = false; // never stop for want of telemetry: wait for the first, stay parked after a stall
    scheduling::priority priority = scheduling::priority::raised; // of the loop's thread, as permitted

    bool operator==(const bridge_settings&) const = default;
};

} // namespace bridge

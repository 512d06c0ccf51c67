// The rig's settings, as the bridge runs on them: the endpoints (parsed
// once, as the settings were read), the devices, and the session's times.
// The defaults are the rig's constants; a build supplies the addresses, a
// rig's settings file or command line may replace the endpoints, the
// devices, keep_running, the priority and the log file, and tests shorten
// the pauses and the time-out. A header of its own, so that reading the settings compiles
// neither sockets nor the joystick service.
#pragma once

#include "rig_constants.hpp"
#include "scheduling.hpp"
#include "session_timing.hpp"
#include "udp.hpp"
#include "wheel_layout.hpp"

#include <string>
#include <vector>

namespace bridge {

// The session's times and factor, then what only the loop and the start-up read.
struct bridge_settings : session_timing {
    // LFS_socket and the inbound port; 0 lets the system choose (tests)
    udp::endpoint lfs_socket{.address = {}, .port = rig_constants::lfs_port};
    udp::endpoint platform{.address = {}, .port = rig_constants::platform_port}; // UDP_IP_PLATFORM, UDP_PORT_PLATFORM
    udp::endpoint simulink{.address = {}, .port = rig_constants::simulink_port}; // UDP_IP_SIMULINK, UDP_PORT_SIMULINK
    int inbound_buffer_bytes = 0; // kernel receive buffer of the inbound socket; 0 keeps the default
    std::string wheel_name = std::string(rig_constants::wheel_name); // exact SDL name of the wheel
    // exact SDL name of the emulator; empty: none
    std::string emulator_name = std::string(rig_constants::emulator_name);
    controller_functions::wheel_layout wheel_layout{};            // the wheel's axes and buttons that read_wheel takes
    scheduling::priority priority = scheduling::priority::raised; // of the loop's thread, as permitted
    // The rig's other programs, which get every datagram the simulator sends, as it came.
    std::vector<udp::endpoint> relay;
    std::string log_file; // UTF-8 path of a file that every console line also goes to; empty: none
    // The last seconds kept in memory, and a capture of each incident written from them.
    bool incident_recorder = true;
    // UTF-8; empty in the settings: the system's default (incident_folder.hpp), which the program
    // puts here before its run; the bridge records into a folder it is given, and none without one.
    std::string incident_folder;

    bool operator==(const bridge_settings&) const = default;
};

} // namespace bridge

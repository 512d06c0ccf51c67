// The rig's fixed values in one place: endpoints' ports, time-outs and
// periods, the safety factor, the ramp and the park, the platform's limits,
// the device names and the buffer sizes. A build chooses the addresses (see
// main.cpp); the ports and the device names here are defaults that the
// settings file and the command line may replace (settings.cpp), the rest
// stays as built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rig_constants {

inline constexpr std::uint16_t lfs_port = 30000;     // where the simulator sends OutSim telemetry
inline constexpr std::uint16_t platform_port = 5005; // where the platform's controller listens
inline constexpr std::uint16_t simulink_port = 5000; // where the Simulink model listens

inline constexpr double receive_timeout = 20.0; // seconds without telemetry before the bridge stops
inline constexpr double timer = 0.5;            // period of the console report of the command, seconds
// period of the reports of skipped datagrams and failed sends, seconds
inline constexpr double problem_report_period = 1.0;
// longest a receive blocks before stop requests and reports are looked at, seconds
inline constexpr double wait_slice = 0.1;

inline constexpr double user_factor = 0.1; // safety factor applied to the whole platform command

inline constexpr int ramp_length = 10;    // commands that ease the platform from rest into the live pose
inline constexpr double ramp_pause = 0.1; // pause after every ramp command, seconds
inline constexpr int park_length = 10;    // commands that bring the platform from its last command to rest
inline constexpr double park_pause = 0.1; // pause between two park commands, seconds
// seconds without telemetry that could move the platform before it parks
inline constexpr double stall_threshold = 0.5;
// a datagram that waited longer than this in the socket moves no platform command, seconds
inline constexpr double stale_after = 0.05;
// a datagram that waited longer than this before it was handled is told in the problem report, seconds
inline constexpr double wait_reported_after = 0.001;
// datagrams from one sender within stream_window that make a stream, which starts a ramp from rest
inline constexpr int stream_length = 3;
// the span of those datagrams, seconds: as long as the stall threshold, so
// that what counts as a stream is what does not count as a stall
inline constexpr double stream_window = 0.5;
// a second Ctrl+C at least this long after the first stops a park at once, seconds
inline constexpr double second_interrupt_after = 0.5;
// how long the console may take to show the last lines at exit, seconds
inline constexpr double console_flush_grace = 0.3;
// a real-time loop that has not waited for this long gives its core away for
// yield_pause, so that a flood starves neither the console nor the system, seconds
inline constexpr double yield_after = 0.005;
inline constexpr double yield_pause = 0.0002;

inline constexpr double accel_limits = 1.0;       // platform slots 0-2, the command's units
inline constexpr double angvel_limits = 2.0;      // platform slots 3-5, degrees/s times the factor
inline constexpr double orintation_limits = 10.0; // platform slots 6-7, degrees times the factor

inline constexpr std::string_view wheel_name = "Thrustmaster T300RS Racing Wheel"; // exact SDL name of the wheel
inline constexpr std::string_view emulator_name = "vJoy Device";                   // exact SDL name of the emulator

// largest datagram one receive takes, bytes: room for the simulator's
// largest packet (280 bytes, every OutSim Opts bit) and more
// the rig's other programs the bridge relays the simulator's telemetry to, at most
inline constexpr std::size_t max_relay_destinations = 8;
inline constexpr std::size_t receive_buffer_size = 512;
// shortest interval between two refreshes of SDL's states, seconds
inline constexpr double wheel_refresh_period = 0.001;
inline constexpr double controls_watch_seconds = 15.0; // how long --list-devices --watch shows the controls
inline constexpr double controls_watch_period = 0.1;   // and how often it looks at them, seconds
// how often a wheel or emulator that went away is looked for, seconds
inline constexpr double device_scan_period = 0.25;

} // namespace rig_constants

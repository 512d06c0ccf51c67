// The bridge itself: its settings, its three sockets, the start-up ramp, the
// main loop and the shutdown. Each telemetry datagram becomes one platform
// command and one Simulink record; nothing non-finite reaches the platform.
#pragma once

#include "controller_functions.hpp"
#include "rig_constants.hpp"
#include "telemetry.hpp"
#include "udp.hpp"

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

namespace bridge {

// The rig's settings; the defaults are the rig's constants, and a rig
// supplies only the addresses. Tests shorten the pauses and the time-out.
struct bridge_settings {
    std::string lfs_address;      // LFS_socket: this host's address on the simulator's link
    std::uint16_t lfs_port = rig_constants::lfs_port; // inbound port; 0 lets the system choose (tests)
    std::string platform_address; // UDP_IP_PLATFORM: the platform's controller
    std::uint16_t platform_port = rig_constants::platform_port;
    std::string simulink_address; // UDP_IP_SIMULINK: the host of the Simulink model
    std::uint16_t simulink_port = rig_constants::simulink_port;
    double receive_timeout = rig_constants::receive_timeout; // seconds without telemetry before the bridge stops
    double timer = rig_constants::timer;                     // period of the console report of the command, seconds
    double user_factor = rig_constants::user_factor;         // safety factor applied to the whole platform command
    double ramp_pause = rig_constants::ramp_pause;           // pause after every ramp command, seconds
    int inbound_buffer_bytes = 0; // kernel receive buffer of the inbound socket; 0 keeps the default
};

struct bridge_sockets {
    udp::socket sock_in;
    udp::socket sock_out_platform;
    udp::socket sock_out_simulink;
    udp::endpoint platform; // where sock_out_platform sends
    udp::endpoint simulink; // where sock_out_simulink sends
};

// Creates the three sockets and binds the inbound one. Throws
// std::runtime_error naming the address, the port and the system's error.
bridge_sockets open_sockets(const bridge_settings& settings);
// Inbound first, then Simulink, then platform.
void close_sockets(bridge_sockets& sockets);

enum class datagram_check { telemetry, wrong_length, oversized, non_finite };

// Decodes a datagram when it carries telemetry with finite fields 1-12.
datagram_check decode_telemetry(std::span<const std::uint8_t> datagram,
                                telemetry::outsim_pack& pack);

// The twenty values for Simulink: car-frame acceleration and velocity, raw
// angular values, position and the wheel.
telemetry::transmit_vector_simulink assemble_simulink(const telemetry::outsim_pack& pack,
                                                      const controller_functions::wheel_controls& wheel);
// The platform slots of the record, converted, scaled and clamped.
telemetry::transmit_vector_platform condition_platform(const telemetry::transmit_vector_simulink& record,
                                                       double factor);
// The first datagram's values for the ramp: acceleration as received, not projected.
telemetry::transmit_vector_platform init_packet(const telemetry::outsim_pack& pack);
// True when every slot stays finite once rounded to single precision.
bool is_sane_command(const telemetry::transmit_vector_platform& command);

// What the main loop does with one datagram: with `check` telemetry, send
// `command` to the platform and `record` to Simulink; otherwise skip it, for
// the reason `check` gives.
struct datagram_step {
    datagram_check check = datagram_check::wrong_length;
    telemetry::transmit_vector_simulink record{};
    telemetry::transmit_vector_platform command{};
};

// The main loop's whole decision for one received datagram, free of I/O:
// decode, check, project, condition and check the command again.
datagram_step process_datagram(std::span<const std::uint8_t> datagram,
                               const controller_functions::wheel_controls& wheel, double factor);

// What start-up does with a datagram while it waits for the first pose: with
// `check` telemetry, ramp into `init`; otherwise skip it and wait on.
struct first_datagram_step {
    datagram_check check = datagram_check::wrong_length;
    telemetry::transmit_vector_platform init{}; // init_packet, before conditioning
};

first_datagram_step process_first_datagram(std::span<const std::uint8_t> datagram, double factor);

struct run_summary {
    std::uint64_t handled = 0;       // telemetry datagrams acted on, the ramp's first included
    std::uint64_t skipped = 0;       // malformed datagrams, never forwarded
    std::uint64_t send_failures = 0;
};

enum class bridge_outcome {
    connection_lost,        // no telemetry for the receive time-out, or a socket error
    interrupted,            // stop requested during the main loop
    interrupted_at_startup, // stop requested before the main loop
    no_telemetry,           // no first datagram within the receive time-out
    first_receive_failed,
};

struct bridge_result {
    bridge_outcome outcome = bridge_outcome::connection_lost;
    run_summary summary;
};

int exit_status(bridge_outcome outcome);

// Waits for the first telemetry, ramps the platform into it and forwards
// every datagram until the loop ends; closes the sockets before returning.
bridge_result run(bridge_sockets& sockets, controller_functions::wheel_input& wheel,
                  const bridge_settings& settings, std::ostream& out,
                  const std::atomic<bool>& stop);

// The whole program after its settings: wheel input, sockets, run. Start-up
// failures print one line naming what failed. Returns the exit status.
int bridge_main(const bridge_settings& settings, std::ostream& out, const std::atomic<bool>& stop);

} // namespace bridge

// The bridge itself: its settings, its three sockets, the per-datagram
// decision, and the session from start-up to shutdown: ramps into the live
// pose, the main loop, parks on stalls and stops, resumes. Each telemetry
// datagram becomes one Simulink record and, in the main loop, one platform
// command; nothing non-finite reaches either peer.
#pragma once

#include "controller_functions.hpp"
#include "rig_constants.hpp"
#include "telemetry.hpp"
#include "udp.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

namespace bridge {

// The rig's settings; the defaults are the rig's constants. A build supplies
// the addresses, and a rig's settings file or command line may replace the
// endpoints, the devices and keep_running. Tests shorten the pauses and the
// time-out.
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
    double park_pause = rig_constants::park_pause;           // pause between two park commands, seconds
    double stall_threshold = rig_constants::stall_threshold; // seconds without telemetry in the main loop before a park
    int inbound_buffer_bytes = 0; // kernel receive buffer of the inbound socket; 0 keeps the default
    std::string wheel_name = std::string(rig_constants::wheel_name);       // exact SDL name of the wheel
    std::string emulator_name = std::string(rig_constants::emulator_name); // exact SDL name of the emulator; empty: none
    controller_functions::wheel_layout wheel_layout{}; // the wheel's axes and buttons that read_wheel takes
    bool keep_running = false; // never stop for want of telemetry: wait for the first, stay parked after a stall

    bool operator==(const bridge_settings&) const = default;
};

struct bridge_sockets {
    udp::socket sock_in;
    udp::socket sock_out_platform;
    udp::socket sock_out_simulink;
    udp::endpoint platform; // where sock_out_platform sends
    udp::endpoint simulink; // where sock_out_simulink sends
};

// The endpoint of a dotted address and a port. Throws std::runtime_error
// naming `role` ("the platform") when the address is not dotted IPv4.
udp::endpoint make_endpoint(const std::string& address, std::uint16_t port, const char* role);

// Creates the three sockets and binds the inbound one. Throws
// std::runtime_error naming the address, the port and the system's error.
bridge_sockets open_sockets(const bridge_settings& settings);
// Inbound first, then Simulink, then platform.
void close_sockets(bridge_sockets& sockets);

enum class datagram_check {
    telemetry,
    wrong_length,      // neither 64 bytes nor 68
    extended_outsim,   // the simulator's extended packet: OutSim Opts is not 0
    oversized,         // longer than the receive buffer
    non_finite,        // a NaN or an infinity, as received or once rounded for a peer
    implausible_angle, // heading, pitch or roll beyond a full turn
    other_sender,      // not from the address that sent the first telemetry
};

// Decodes a datagram when it carries telemetry: 64 or 68 bytes, not the
// extended packet, fields 1-12 finite, angles within a full turn.
datagram_check decode_telemetry(std::span<const std::uint8_t> datagram,
                                telemetry::outsim_pack& pack);

// The twenty values for Simulink: car-frame acceleration and velocity, raw
// angular values, position and the wheel.
telemetry::transmit_vector_simulink assemble_simulink(const telemetry::outsim_pack& pack,
                                                      const controller_functions::wheel_controls& wheel);
// The platform slots of the record, converted, scaled and clamped.
telemetry::transmit_vector_platform condition_platform(const telemetry::transmit_vector_simulink& record,
                                                       double factor);
// The pose a ramp eases into: acceleration as received, not projected.
telemetry::transmit_vector_platform init_packet(const telemetry::outsim_pack& pack);
// True when every value stays finite once rounded to single precision.
bool is_finite_as_single(std::span<const double> values);

// What the bridge does with one datagram: with `check` telemetry, `record`
// goes to Simulink, and `command` to the platform in the main loop, while a
// ramp eases into `init`; otherwise the datagram is skipped, for the reason
// `check` gives.
struct datagram_step {
    datagram_check check = datagram_check::wrong_length;
    telemetry::transmit_vector_simulink record{};
    telemetry::transmit_vector_platform command{};
    telemetry::transmit_vector_platform init{}; // init_packet, before conditioning
};

// The whole decision for one received datagram, free of I/O: decode,
// check, project, condition, and check both outputs again.
datagram_step process_datagram(std::span<const std::uint8_t> datagram,
                               const controller_functions::wheel_controls& wheel, double factor);

// The first telemetry fixes the sender's address for the run; the port may
// change, as when the simulator restarts.
bool is_from_sender(const udp::endpoint& from, const std::optional<udp::endpoint>& sender);

struct run_summary {
    std::uint64_t handled = 0;       // telemetry datagrams acted on, the ramp's first included
    std::uint64_t skipped = 0;       // datagrams that were not telemetry, never forwarded
    std::uint64_t send_failures = 0;
    std::uint64_t parks = 0;         // parks begun, on stalls and on stops
    std::optional<std::uint32_t> median_rate; // telemetry datagrams per second, median over the seconds with telemetry
    bool median_rate_capped = false; // the median is at least `median_rate`
    std::optional<double> longest_gap; // seconds between two telemetry datagrams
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

// The operator's stop requests so far: the first parks the platform and
// stops, a second during the park stops at once.
using stop_requests = std::atomic<int>;

// Waits for the first telemetry, ramps the platform into the live pose,
// forwards every datagram, parks when telemetry stalls and ramps again when
// it resumes, until a stop or the time-out; parks before stopping, and
// closes the sockets before returning.
bridge_result run(bridge_sockets& sockets, controller_functions::wheel_input& wheel,
                  const bridge_settings& settings, std::ostream& out, const stop_requests& stops);

// Runs `start` and returns its exit status; any exception it lets out,
// std::bad_alloc included, ends with one line on `out` and status 1.
int guard_start_up(std::ostream& out, const std::function<int()>& start);

// The whole program after its settings: wheel input, sockets, run. Start-up
// failures print one line naming what failed. Returns the exit status.
int bridge_main(const bridge_settings& settings, std::ostream& out, const stop_requests& stops);

} // namespace bridge

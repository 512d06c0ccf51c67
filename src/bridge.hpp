// The bridge on the system: its sockets, the port that runs the loop
// (loop.hpp) on them, the wheel, the process's requests and the console,
// and the program around it. Nothing but the inbound socket and the
// session's deadlines holds the loop: the console has a thread of its own
// (console_writer.hpp).
#pragma once

#include "bridge_settings.hpp"
#include "controller_functions.hpp"
#include "interrupt.hpp"
#include "session.hpp"
#include "udp.hpp"

#include <functional>
#include <iosfwd>
#include <string_view>
#include <vector>

namespace bridge {

// A socket of the loop's that sends, and where to.
struct outbound_socket {
    udp::socket socket;
    udp::endpoint destination;
    // Connected to the destination, so that a refusal it reports fails a later send, counted.
    bool connected = false;
};

struct bridge_sockets {
    udp::socket sock_in;
    // By the loop's peer index: sock_out_platform, then sock_out_simulink,
    // then the relay's destinations in the settings' order.
    std::vector<outbound_socket> peers;
};

// Creates the sockets, asks for arrival stamps and binds the inbound one.
// Throws std::system_error naming the address, the port and the system's
// error.
bridge_sockets open_sockets(const bridge_settings& settings);
// Inbound first, then the peers in the reverse of their order: Simulink, then platform.
void close_sockets(bridge_sockets& sockets);

struct bridge_result {
    bridge_outcome outcome = bridge_outcome::connection_lost;
    run_summary summary;
};

// 0 for an end in order, 130 for a stop before the first ramp had finished
// (0 with keep_running), 1 for a failure.
int exit_status(bridge_outcome outcome, bool keep_running);

// Stops the process until it is continued; interrupt::suspend_process in
// the program, a stand-in in tests.
using suspender = void (*)();

// Waits for a stream of telemetry, ramps the platform into the live pose,
// forwards every datagram, parks when telemetry stalls (or the loop was
// held) and ramps again when it flows, until a stop, the time-out or an
// error; parks before it ends, and closes the sockets before returning.
// The operator's and the host's requests come through `requests`; `out`
// should be a console::writer's stream, so that a console that takes no
// output holds nothing.
// `real_time`: the loop's thread runs at a real-time priority, so that it
// gives its core away now and then under a flood.
bridge_result run(bridge_sockets& sockets, controller_functions::rig_devices& devices, const bridge_settings& settings,
                  std::ostream& out, const interrupt::requests& requests,
                  suspender suspend = interrupt::suspend_process, bool real_time = false);

// Runs `start` and returns its exit status; any exception it lets out,
// std::bad_alloc included, ends with one line on `out` and status 1.
int guard_start_up(std::ostream& out, const std::function<int()>& start);

// The whole program after its settings: the devices, sockets, run. Start-up
// failures print one line naming what failed. Returns the exit status.
int bridge_main(const bridge_settings& settings, std::ostream& out, const interrupt::requests& requests);

struct console_run {
    int status = 0;
    bool console_done = true; // false: the console still held the last lines; end without waiting for it
};

// The bridge as its console program runs it: `first_line` (unless empty), then every line
// of bridge_main through a console::writer on `console`, which gets
// rig_constants::console_flush_grace at the end to show the last lines.
console_run run_on_console(const bridge_settings& settings, std::string_view first_line, std::ostream& console,
                           const interrupt::requests& requests);

} // namespace bridge

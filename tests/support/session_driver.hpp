// The loop that ships (loop.hpp) driven by a test's clock through a
// simulated port (simulated_port.hpp), with everything it sends and says
// recorded: each call says what the host does at a moment, and the loop
// runs until it has taken it. No sockets, no sleeps, no threads.
#pragma once

#include "loop.hpp"
#include "session.hpp"
#include "simulated_port.hpp"
#include "telemetry.hpp"
#include "udp_types.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace simulated {

inline const udp::endpoint simulator{.address = {127, 0, 0, 1}, .port = 40000};
inline const udp::endpoint stranger{.address = {127, 0, 0, 2}, .port = 40001};
inline const udp::endpoint inbound{.address = {127, 0, 0, 1}, .port = 30000};

// The rig's times, but a time-out the tests can wait for.
bridge::session_timing rig_timing();

struct sent_command {
    telemetry::transmit_vector_platform command{};
    double at = 0.0;
    double pose_arrival = 0.0;
    bool per_datagram = false;
    bridge::session_phase phase = bridge::session_phase::waiting; // the session's once the event was taken
};

struct sent_record {
    telemetry::transmit_vector_simulink record{};
    double at = 0.0;
};

// A datagram of telemetry as it lies in the socket.
inbound_datagram telemetry_datagram(const telemetry::outsim_pack& pack, double arrival,
                                    const udp::endpoint& from = simulator);
// Any bytes.
inbound_datagram bytes_datagram(const std::vector<std::uint8_t>& bytes, double arrival,
                                const udp::endpoint& from = simulator);

class session_driver final : bridge::loop_observer {
public:
    // `also`: another observer of the loop, told after this one.
    explicit session_driver(const bridge::session_timing& timing = rig_timing(), double start = 100.0,
                            bridge::loop_observer* also = nullptr);

    // The loop takes the datagram at `at`: when it arrived earlier, the
    // process was held from its arrival (or from now) until then.
    void datagram(double at, const inbound_datagram& received);
    // The process was held until `at`; then the loop wakes with nothing received.
    void time(double at);
    // The operator's Ctrl+C at `at`, or the host's request to stop.
    void stop(double at, bridge::stop_request from = bridge::stop_request::interrupt);
    void suspend(double at);
    // The suspended process is continued at `at`.
    void continued(double at);
    void receive_failure(double at, int error);
    // A fault of the loop at `at`: the wheel's reading of a datagram fails.
    void fault(double at);
    void device_change(double at, const controller_functions::device_change& change);
    // The operator's marker at `at` (a signal or the console's key).
    void mark(double at);
    // The loop with nothing arriving, waking at each of the session's
    // deadlines and at the end of each receive's slice, up to `until`.
    void idle_until(double until);

    const bridge::session& core() const { return loop_.core(); }
    bridge::session_loop& loop() { return loop_; }
    bool ended() const { return outcome.has_value(); }
    // Lines said since the last call.
    std::vector<std::string> new_lines();

    // Everything the session did, in order; `keep` false records nothing
    // but the outcome, for long runs checked by `watch`.
    bool keep = true;
    std::vector<sent_command> commands;
    std::vector<sent_record> records;
    std::vector<std::string> lines;
    std::optional<bridge::bridge_outcome> outcome;
    int suspensions = 0; // that the session asked for
    double now = 0.0;
    // Called for every action with the time it was carried out.
    std::function<void(const bridge::session_action&, double)> watch;
    // Called after every step of the loop.
    std::function<void()> after_step;
    simulated::port port;

private:
    void received(const udp::receive_result&, std::span<const std::uint8_t>, const bridge::datagram_step&,
                  double) override {}
    void judged(const bridge::datagram_verdict&) override {}
    void sent(std::size_t, std::span<const std::span<const std::uint8_t>>, double) override {}
    void acted(const bridge::session_action& action, double at) override;
    // Steps until `done` or the end; a stopped process takes nothing.
    void run_until(const std::function<bool()>& done);
    bool stopped() const { return loop_.suspension_due(); }
    void step();
    static bridge::observer_list observers_of(bridge::loop_observer& first, bridge::loop_observer* also);

    bridge::observer_list observers_;
    bridge::session_loop loop_;
    std::size_t console_read_ = 0;
    std::string partial_line_;
    std::size_t lines_seen_ = 0;
};

} // namespace simulated

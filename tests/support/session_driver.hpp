// The session driven by a test's clock, as the loop drives it, with
// everything it sends and says recorded: the core in simulated time, with
// no sockets, no sleeps and no threads.
#pragma once

#include "session.hpp"
#include "telemetry.hpp"
#include "udp.hpp"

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

// A datagram of telemetry as the loop hands it over; the wheel at rest.
bridge::received_datagram telemetry_datagram(const telemetry::outsim_pack& pack, double arrival,
                                             const udp::endpoint& from = simulator);
// Any bytes, decided as the loop decides them.
bridge::received_datagram bytes_datagram(const std::vector<std::uint8_t>& bytes, double arrival,
                                         const udp::endpoint& from = simulator);

class session_driver {
public:
    explicit session_driver(const bridge::session_timing& timing = rig_timing(), double start = 100.0);

    void datagram(double now, const bridge::received_datagram& received);
    void time(double now);
    void stop(double now);
    void suspend(double now);
    void continued(double now);
    void receive_failure(double now, int error);
    void fault(double now);
    void device_change(double now, const controller_functions::device_change& change);
    // The loop with nothing arriving: the session at each of its deadlines up to `until`.
    void idle_until(double until);

    const bridge::session& core() const { return core_; }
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
    int suspensions = 0;
    double now = 0.0;
    // Called for every action with the time it was carried out.
    std::function<void(const bridge::session_action&, double)> watch;

private:
    void carry_out(std::span<const bridge::session_action> actions);

    bridge::session_timing timing_;
    bridge::session core_;
    std::size_t lines_seen_ = 0;
};

} // namespace simulated

// The loop's world in simulated time: a clock that moves only when the loop
// waits, an inbound socket that the test fills, the host's requests, holds
// of the process and suspensions, a wheel, the peers' sockets and the
// console, each at the moment the test says. The loop that ships
// (loop.hpp) runs against it unchanged, so that what the tests prove of
// batching, the order of actions and the stale rule is proven of it.
#pragma once

#include "loop.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

namespace simulated {

inline constexpr double never = std::numeric_limits<double>::infinity();

// A datagram that waits in the inbound socket.
struct inbound_datagram {
    std::vector<std::uint8_t> bytes;
    udp::endpoint sender;
    double arrival = 0.0; // when it reached the socket, as the system stamps it
    bool undated = false; // the system's clock was set back while it waited
};

// One datagram that left for a peer.
struct sent_datagram {
    std::size_t to = 0; // bridge::peer
    std::vector<std::uint8_t> bytes;
    double at = 0.0;
};

// What the process does when it is held: a starved process finds the
// datagrams that came meanwhile in the socket at once; one stopped and
// continued (SIGSTOP, a debugger) has its wait interrupted first.
enum class hold_order { datagrams_first, interrupted_first };

class port final : public bridge::loop_port {
public:
    explicit port(double start) : clock_(start) {}

    // The script.
    // A datagram that reaches the socket at `arrival` (dropped once the socket holds `capacity`).
    void arrive(inbound_datagram datagram);
    // Called whenever the loop waits, with the moment it waits until, to add what arrives by then.
    std::function<void(double until)> feed;
    // The process gets no CPU from `from` until `until`.
    void hold(double from, double until, hold_order order = hold_order::datagrams_first);
    // The operator's Ctrl+C (an interrupt), or the host's request to stop.
    void request_stop(double at, bridge::stop_request from = bridge::stop_request::interrupt);
    void request_suspend(double at);
    // The operator's marker for the incident recorder (SIGUSR1, the console's key).
    void mark(double at);
    // The receive fails from `at` on.
    void fail_receives(double at, std::error_code error);
    // Sends to `to` fail from now on.
    void fail_sends(std::size_t to, std::error_code error);
    // The wheel's first reading from `at` on throws: a fault of the loop.
    void break_wheel(double at) { wheel_breaks_at_ = at; }
    // What the device watch sees at `at` (or at once), for the loop's next look.
    void change_device(const controller_functions::device_change& change, double at = -never);
    controller_functions::wheel_controls controls;
    // How long a suspension lasts; by default until the moment continue_at holds.
    std::function<double()> suspension_length;
    std::optional<double> continue_at;
    // Called as the process runs again after a hold or a suspension.
    std::function<void(double from, double until)> on_release;
    // The loop never waits past this moment: a wait that would ends there, as a time-out.
    double horizon = never;

    // What happened.
    std::vector<sent_datagram> sent;
    std::function<void(const sent_datagram&)> on_send; // called for each, as it leaves
    bool keep_sent = true;
    std::ostringstream console_text;
    bool keep_console = true; // false: lines are written to nowhere, for long runs
    int suspensions = 0;
    std::vector<double> pauses; // when the loop paused
    bool at_horizon() const { return clock_ >= horizon; }
    std::size_t waiting() const { return inbound_.size() + future_.size(); }
    std::uint64_t datagrams_taken = 0; // datagrams the loop has received
    double clock() const { return clock_; }
    std::size_t capacity = 256; // datagrams the inbound socket holds
    double processing = 10e-6;  // the loop's time for a datagram's decision
    double send_time = 2e-6;    // and for a system call that sends

    // The port.
    double now() noexcept override { return clock_; }
    bridge::request_counts requests() noexcept override;
    std::size_t receive(std::span<const std::span<std::uint8_t>> buffers, std::span<udp::receive_result> results,
                        double timeout) noexcept override;
    udp::send_outcome send(std::size_t to, std::span<const std::span<const std::uint8_t>> datagrams) noexcept override;
    void pause(double seconds) noexcept override;
    void suspend() override;
    const controller_functions::wheel_controls& wheel(double now) override;
    void device_changes(controller_functions::device_changes& changes) override;
    std::ostream& console() override { return keep_console ? console_text : discarded_; }

private:
    struct hold_span {
        double from = 0.0;
        double until = 0.0;
        hold_order order = hold_order::datagrams_first;
    };
    struct request {
        enum class kind { host_stop, interrupt, suspend, marker };
        double at = 0.0;
        kind what = kind::interrupt;
    };

    // Moves the clock on to `until` at most (and past any hold it runs into);
    // false when a hold that interrupts the wait was run into.
    void add_request(const request& raised);
    bool wait(double until);
    void advance_to(double until);
    void feed_to(double until);
    double next_event(double deadline) const;
    std::size_t take_datagrams(std::span<const std::span<std::uint8_t>> buffers,
                               std::span<udp::receive_result> results);

    double clock_;
    std::deque<inbound_datagram> future_;  // by arrival, not yet in the socket
    double fed_until_ = -never;            // what feed has added
    std::deque<inbound_datagram> inbound_; // in the socket
    std::deque<hold_span> holds_;
    std::vector<request> requests_;
    std::size_t requests_interrupted_ = 0; // requests that have already ended a wait
    double failure_at_ = never;
    std::error_code failure_;
    std::vector<std::error_code> send_failures_; // by peer
    double wheel_breaks_at_ = never;
    std::ostream discarded_{nullptr};
    std::deque<std::pair<double, controller_functions::device_change>> device_changes_; // by time
};

} // namespace simulated

// The bridge's loop, written once against a port: it receives in batches
// (each datagram with its arrival), reads the wheel, decides each datagram
// (datagram.hpp), hands every event to the session (session.hpp) and
// carries out what the session returns, sending each peer's datagrams of
// an event or a batch in one call. The port is the world: the real one
// (bridge.cpp) wraps the sockets, the steady clock, the wheel, the process
// and the console; tests drive this same loop through a simulated one.
// Nothing here reads a clock, does I/O or allocates but through the port.
#pragma once

#include "console_lines.hpp"
#include "datagram.hpp"
#include "rig_constants.hpp"
#include "session.hpp"
#include "session_timing.hpp"
#include "telemetry.hpp"
#include "udp_types.hpp"
#include "wheel_input.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <system_error>

namespace bridge {

// The operator's and the host's requests so far, as counts.
struct request_counts {
    int stops = 0;      // to stop, by the host (SIGTERM, SIGHUP, a closed console, the end of the session) or not
    int interrupts = 0; // of them, by the operator (Ctrl+C, Ctrl+Break)
    int suspends = 0;   // Ctrl+Z, where suspend requests are taken
    int markers = 0;    // the operator's marks of a moment for the incident recorder (SIGUSR1, the console's key)
};

// The peers the loop sends to, by their index at the port: the relay's
// destinations follow, relay_first + 0, 1 and on.
namespace peer {
enum : std::size_t { platform, simulink, relay_first };
} // namespace peer

class loop_port {
public:
    virtual ~loop_port() = default;

    // Steady clock seconds.
    virtual double now() noexcept = 0;
    virtual request_counts requests() noexcept = 0;
    // Waits at most `timeout` seconds for a datagram, then takes as many as
    // already wait, one a buffer. Fills one result a buffer taken and returns
    // how many: at least one, which is the failure, the time-out or the
    // interruption when nothing came.
    virtual std::size_t receive(std::span<const std::span<std::uint8_t>> buffers,
                                std::span<udp::receive_result> results, double timeout) noexcept = 0;
    virtual udp::send_outcome send(std::size_t to,
                                   std::span<const std::span<const std::uint8_t>> datagrams) noexcept = 0;
    // Waits while nothing can be received, so that a park still runs its course.
    virtual void pause(double seconds) noexcept = 0;
    // Stops the process until it is continued.
    virtual void suspend() = 0;
    // The wheel's controls as of `now`.
    virtual const controller_functions::wheel_controls& wheel(double now) = 0;
    // What happened to the wheel and the emulator since the last call.
    virtual void device_changes(controller_functions::device_changes& changes) = 0;
    // The console: a stream that never holds the loop.
    virtual std::ostream& console() = 0;
};

// Told of every datagram as the loop decided it, before the session takes
// it, and of what the session made of it, before the actions of its event
// are carried out; of every action as the loop carries it out; and of what
// left for each peer. With the loop's time. The rest, which an observer
// may leave alone: the phase each event of the session's left it in
// (before the event's actions), the operator's markers (the requests' and
// the wheel's marker button pressed), a failed receive and a fault of the
// loop, each before the session hears of it.
class loop_observer {
public:
    virtual ~loop_observer() = default;
    virtual void received(const udp::receive_result& datagram, std::span<const std::uint8_t> bytes,
                          const datagram_step& step, double now) = 0;
    virtual void judged(const datagram_verdict& verdict) = 0;
    virtual void acted(const session_action& action, double now) = 0;
    virtual void sent(std::size_t to, std::span<const std::span<const std::uint8_t>> datagrams, double now) = 0;
    virtual void took_event(session_phase /*phase*/, double /*now*/) {}
    virtual void marked(double /*now*/) {}
    virtual void receive_failed(const std::error_code& /*error*/, double /*now*/) {}
    virtual void faulted(const char* /*what*/, double /*now*/) {}
};

// A few observers told of everything in turn, in the order they were added.
class observer_list final : public loop_observer {
public:
    static constexpr std::size_t capacity = 4;
    // Throws std::length_error beyond the capacity.
    void add(loop_observer& observer);

    void received(const udp::receive_result& datagram, std::span<const std::uint8_t> bytes, const datagram_step& step,
                  double now) override;
    void judged(const datagram_verdict& verdict) override;
    void acted(const session_action& action, double now) override;
    void sent(std::size_t to, std::span<const std::span<const std::uint8_t>> datagrams, double now) override;
    void took_event(session_phase phase, double now) override;
    void marked(double now) override;
    void receive_failed(const std::error_code& error, double now) override;
    void faulted(const char* what, double now) override;

private:
    std::array<loop_observer*, capacity> observers_{};
    std::size_t count_ = 0;
};

class session_loop {
public:
    // `inbound`: where the telemetry is awaited, as the console names it.
    // Throws std::invalid_argument for OutSim Opts that have no layout.
    session_loop(loop_port& port, const session_timing& timing, const udp::endpoint& inbound,
                 loop_observer* observer = nullptr);

    // One turn: waits for the next event (a batch of datagrams, a deadline, a
    // request, a failure) and carries it out, or carries out a suspension the
    // session asked for. False once the run has ended. A fault parks first.
    bool step();
    // Steps until the run ends.
    bridge_outcome run();
    // Relays what the simulator sends to these destinations, the port's peers
    // from peer::relay_first on, in their order: after the platform's and
    // Simulink's datagrams of each event or batch, in one send each.
    void relay_to(std::span<const udp::endpoint> destinations);
    // A loop that runs `busy` seconds without waiting then pauses `pause`
    // seconds, as a real-time one must not hold its core; 0 never pauses.
    void yield_core(double busy, double pause) {
        yield_after_ = busy;
        yield_pause_ = pause;
    }

    const session& core() const { return core_; }
    // The session asked to suspend the process and the next step will.
    bool suspension_due() const { return suspension_due_; }
    std::optional<bridge_outcome> outcome() const { return outcome_; }

private:
    enum class wake { datagram, time, stop, interrupt, suspend, receive_failed };

    void turn();
    wake wait_until(double deadline);
    void receive(double timeout);
    void take_datagram(const udp::receive_result& received, std::span<const std::uint8_t> buffer);
    datagram_step decide(const udp::receive_result& received, std::span<const std::uint8_t> bytes);
    void hand_device_changes();
    void carry_out(std::span<const session_action> actions);
    void suspend();
    void send_queued();
    void send_all(std::size_t to, std::span<const std::span<const std::uint8_t>> views, std::size_t& count);
    void relay_received();
    void say(const console_line& line);
    void say_held();
    void fault(const char* what);
    // The wheel's marker button, as read with a datagram: a press is a marker.
    void note_marker_button(bool down);

    loop_port& port_;
    loop_observer* observer_;
    session_timing timing_;
    telemetry::outsim_layout layout_; // of timing_.outsim_opts
    double now_;                      // steady clock seconds at the last event
    session core_;
    line_context context_;
    int stops_seen_ = 0; // a stop asked for during the start-up counts too
    int interrupts_seen_ = 0;
    int suspends_seen_ = 0;
    int markers_seen_ = 0;
    bool marker_down_ = false;
    bool receiving_ = true;
    bool faulted_ = false;
    bool suspension_due_ = false;
    std::optional<bridge_outcome> outcome_;
    double yield_after_ = 0.0;
    double yield_pause_ = 0.0;
    double busy_since_; // the end of the loop's last wait

    // What one receive takes: up to a batch of datagrams that already wait.
    static constexpr std::size_t batch = 32;
    static_assert(rig_constants::receive_buffer_size >= telemetry::largest_outsim_size);
    std::array<std::array<std::uint8_t, rig_constants::receive_buffer_size>, batch> buffers_{};
    std::array<std::span<std::uint8_t>, batch> buffer_views_{};
    std::array<udp::receive_result, batch> received_{};
    std::size_t received_count_ = 0;
    // What leaves after the event or the batch: a few commands a datagram at most.
    static constexpr std::size_t queued = 4 * batch;
    std::array<telemetry::transmit_data_platform, queued> commands_{};
    std::size_t command_count_ = 0;
    std::array<telemetry::transmit_data_simulink, queued> records_{};
    std::size_t record_count_ = 0;
    std::array<std::span<const std::uint8_t>, queued> command_views_{};
    std::array<std::span<const std::uint8_t>, queued> record_views_{};
    // Arrivals of the datagrams of the main loop's commands: never more than
    // the commands queued, and sent with them.
    std::array<double, queued> timed_{};
    std::size_t timed_count_ = 0;
    // The event's or the batch's console lines, written once its datagrams
    // are sent: formatting a line waits for nothing, but costs the command
    // of a datagram that just woke the loop.
    std::array<console_line, 16> held_lines_{};
    std::size_t held_count_ = 0;
    // The simulator's datagrams of the batch, as received, for the relay.
    std::array<std::span<const std::uint8_t>, batch> relayed_{};
    std::size_t relayed_count_ = 0;
    controller_functions::device_changes device_changes_;
};

} // namespace bridge

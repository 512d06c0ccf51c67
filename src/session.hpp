// The session's decisions, free of I/O: from events (a datagram's check
// with its arrival time, the passing of time, the operator's and the
// host's requests, a failed receive, a fault, a device change) to actions
// (a platform command, a Simulink record, a console line, a suspension, the
// outcome). It reads no clock, does no I/O and allocates nothing: the loop
// around it receives, stamps, calls it and carries out what it returns, and
// tests drive it in simulated time.
//
// Phases: waiting for a stream at start -> ramping into the live pose ->
// running (a command per datagram) -> parking on a stall, or after a hold
// of the loop -> parked, and ramping again once telemetry flows; a stop
// parks first (stopping), as does a suspension (suspending). Every command
// is within the limits; during a ramp or a park no command is more than a
// tenth of a limit from the one before, and across the ramp's end no more
// than that beyond the live command's own change. It also judges each
// datagram, for the relay and the observers of the loop.
#pragma once

#include "datagram.hpp"
#include "latency.hpp"
#include "rig_constants.hpp"
#include "session_timing.hpp"
#include "stream_rate.hpp"
#include "telemetry.hpp"
#include "throttle.hpp"
#include "udp_types.hpp"
#include "wheel_input.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <system_error>
#include <variant>

namespace bridge {

enum class bridge_outcome {
    connection_lost,        // no telemetry for the receive time-out, or a socket error
    interrupted,            // stop requested once the platform had followed telemetry
    interrupted_at_startup, // stop requested before the first ramp had finished
    no_telemetry,           // no stream of telemetry within the receive time-out at start
    first_receive_failed,
    failed, // an error in the loop; the platform was parked first
};

// What went to one of the relay's destinations.
struct relay_tally {
    std::uint64_t relayed = 0; // sent, or tried
    std::uint64_t failed = 0;
    std::error_code last_error; // of the last that failed
};
using relay_tallies = std::array<relay_tally, rig_constants::max_relay_destinations>;

struct run_summary {
    std::uint64_t handled = 0; // telemetry datagrams taken: forwarded, or weighed as a stream at rest
    std::uint64_t stale = 0;   // of those, the ones that waited too long to move the platform
    std::uint64_t skipped = 0; // datagrams that were not telemetry, or not the stream's
    std::uint64_t send_failures = 0;
    std::uint64_t parks = 0;                  // parks begun, on stalls, stops and suspensions
    std::optional<std::uint32_t> median_rate; // telemetry datagrams per second, median over the seconds with telemetry
    bool median_rate_capped = false;          // the median is at least `median_rate`
    std::optional<double> longest_gap;        // seconds between two telemetry datagrams
    std::optional<latency::figures> added_latency; // from arrival until both sends of a command had returned
    relay_tallies relays{};                        // by destination
};

// What went wrong since the last report of it.
struct problem_counts {
    std::uint64_t wrong_length = 0;
    std::size_t last_length = 0;
    std::uint64_t extended = 0;
    std::size_t last_extended_length = 0;
    std::uint64_t oversized = 0;
    std::uint64_t non_finite = 0;
    std::uint64_t implausible = 0;
    std::uint64_t other_sender = 0;
    udp::endpoint last_other_sender;
    // The other senders by their number, as far as they fit; the last is last_other_sender.
    std::array<udp::endpoint, 16> other_senders{};
    std::size_t other_sender_count = 0;
    bool more_other_senders = false;
    std::uint64_t waited = 0;  // longer than rig_constants::wait_reported_after before they were handled
    double longest_wait = 0.0; // seconds
    std::uint64_t stale = 0;   // of those, the ones too late to move the platform
    std::uint64_t undated = 0; // that could not be dated, as the system's clock was set back
    std::uint64_t failed_sends = 0;
    std::error_code last_send_error;
    relay_tallies relay_failures{}; // by destination: of them, `failed` and `last_error`

    std::uint64_t skipped() const {
        return wrong_length + extended + oversized + non_finite + implausible + other_sender;
    }
    bool any() const {
        return skipped() + waited + undated + failed_sends > 0 ||
               std::any_of(relay_failures.begin(), relay_failures.end(),
                           [](const relay_tally& each) { return each.failed > 0; });
    }
    void note_other_sender(const udp::endpoint& from);
};

// The console lines of a session, as data; console_lines.hpp writes them.
namespace line {
enum class notice {
    ramp_done, // "Inicializace ukoncena"
    stalled,   // the first stall of a run
    stalled_again,
    resumed,
    parking,
    interrupted,
    stopped_during_park,
    connection_lost,
    suspending, // parking before the process stops
    suspended,
    continued,
    held, // the bridge got no time for longer than the stall threshold
};
struct no_telemetry {
    double timeout = 0.0;
};
struct receive_failed {
    std::error_code error;
};
struct command_report {
    telemetry::transmit_vector_platform command{};
};
struct problems {
    problem_counts counts;
};
struct device {
    controller_functions::device_change change;
};
struct summary {
    run_summary totals;
};
} // namespace line
using console_line = std::variant<line::notice, line::no_telemetry, line::receive_failed, line::command_report,
                                  line::problems, line::device, line::summary>;

// The actions, in the order the loop carries them out.
struct platform_command {
    telemetry::transmit_vector_platform command{};
    double pose_arrival = 0.0; // when the datagram whose pose it carries arrived
    bool per_datagram = false; // the main loop's command for the datagram just received
};
struct simulink_record {
    telemetry::transmit_vector_simulink record{};
};
struct suspend_process {}; // stop the process until it is continued, then call on_continued
struct end_run {
    bridge_outcome outcome = bridge_outcome::connection_lost;
};
using session_action = std::variant<platform_command, simulink_record, console_line, suspend_process, end_run>;

// What the loop knows of one received datagram.
struct received_datagram {
    datagram_step step; // the decision on its bytes
    udp::endpoint sender;
    std::size_t length = 0; // as received
    double arrival = 0.0;   // steady clock seconds, when it reached the socket
    bool dated = true;      // false: how long it waited is not known, so it is stale
};

// What the session made of one datagram.
struct datagram_verdict {
    datagram_check check = datagram_check::wrong_length; // telemetry, or why it was skipped
    bool stale = false;                                  // telemetry too late, or undated, to move the platform
    bool relayed = false;                                // the simulator's: its bytes go to the relay's destinations
};

enum class session_phase {
    waiting,    // for a stream of telemetry at start; nothing sent yet
    ramping,    // from rest into the newest pose, a command every ramp pause
    running,    // a command per fresh datagram
    parking,    // from the last command to rest; then ramps on if telemetry flows, or is parked
    parked,     // at rest, until a stream of telemetry
    suspending, // parking, then the process is suspended
    suspended,  // at rest while the process is stopped
    stopping,   // parking, then the run ends
    ended,
};

// Who asks for a stop: the host (SIGTERM, SIGHUP, a closed console or
// terminal, the end of the Windows session) or the operator at the console
// (Ctrl+C, Ctrl+Break).
enum class stop_request { host, interrupt };

class session {
public:
    // `now`: steady clock seconds at the start of the run.
    session(const session_timing& timing, double now);

    std::span<const session_action> on_datagram(double now, const received_datagram& datagram);
    // Time has passed: due steps, stalls and time-outs, and the problem report.
    std::span<const session_action> on_time(double now);
    // A stop: parks first, then ends. Only the operator's second interrupt,
    // at least rig_constants::second_interrupt_after after the first, cuts
    // that park short; however many the host sends, the park runs to rest.
    std::span<const session_action> on_stop(double now, stop_request from);
    // Suspend the process (Ctrl+Z): parks first.
    std::span<const session_action> on_suspend(double now);
    std::span<const session_action> on_continued(double now);
    std::span<const session_action> on_receive_failure(double now, const std::error_code& error);
    // The loop failed; nothing more will be received. Parks, then ends.
    std::span<const session_action> on_fault(double now);
    std::span<const session_action> on_device_change(double now, const controller_functions::device_change& change);
    // Sends the loop carried out that failed, and the system's code of the
    // last of them; reported with the problems.
    void note_failed_sends(std::uint64_t count, const std::error_code& last_error);
    // What a batch sent to relay destination `destination` came to.
    void note_relayed(std::size_t destination, std::uint64_t sent, std::uint64_t failed,
                      const std::error_code& last_error);
    // How long the loop took for the datagram of a main-loop command, from its
    // arrival until both its sends had returned; for the summary.
    void note_latency(double seconds) noexcept { latency_.note(seconds); }

    // When on_time next has something to do; infinity when nothing is due.
    double next_deadline() const;
    session_phase phase() const { return phase_; }
    // The sender the platform follows, while it follows one.
    const std::optional<udp::endpoint>& sender() const { return sender_; }
    const run_summary& summary() const { return summary_; }
    // Of the datagram on_datagram took last.
    const datagram_verdict& verdict() const { return verdict_; }

private:
    // What makes a phase change, which decides what the console says of it.
    enum class cause {
        stream,
        telemetry,
        stall,
        ramp_end,
        park_end,
        stop,
        second_stop,
        receive_failure,
        time_out,
        fault,
        suspend,
        continued,
        hold,
    };

    // The recent arrivals from each of a few senders, so that a stray
    // datagram cannot start a ramp and no crowd can hold a stream back. A
    // sender holds its place for a window at most unless it streams; a
    // newcomer takes a place that is free or whose window is over, and
    // waits while every place is taken within its window.
    class stream_finder {
    public:
        // Notes a fresh datagram of telemetry.
        void note(const udp::endpoint& from, double arrival, double window);
        // True when a fresh datagram from `from` arrived within `window` before `now`.
        bool heard(const udp::endpoint& from, double now, double window) const;
        // True when stream_length datagrams from `from` have arrived within
        // `window`, the last of them no more than `window` before `now`.
        bool streams(const udp::endpoint& from, double now, double window) const;
        void clear();

    private:
        struct candidate {
            udp::endpoint sender;
            std::array<double, rig_constants::stream_length> arrivals{}; // oldest first
            int count = 0;
            double since = 0.0; // the first arrival it was noted for in this place
        };
        // The place of `from`, or the number of places when it has none.
        std::size_t index_of(const udp::endpoint& from) const;
        candidate* place_for(const udp::endpoint& from, double arrival, double window);
        std::array<candidate, 16> candidates_{};
        std::size_t last_ = 0; // where the last sender noted is: most often the next one's too
    };

    // Datagrams per second for the summary's median, in a histogram made once.
    class rhythm {
    public:
        void note(double arrival);
        void summarise(run_summary& summary) const;

    private:
        stream_rate::histogram rate_;
        std::optional<double> last_;
        std::optional<double> longest_gap_;
    };

    // Each event's actions start afresh.
    void start_event();
    void emit(const session_action& action);
    void advance(double until, double now);
    bool fire_due(double until, double now);
    // When the stream counts as stalled, and when silence ends the run
    // (never with keep_running): what next_deadline waits for and fire_due fires.
    double stall_at() const { return last_fresh_ + timing_.stall_threshold; }
    double time_out_at() const {
        return timing_.keep_running ? std::numeric_limits<double>::infinity()
                                    : silence_since_ + timing_.receive_timeout;
    }
    void take(double now, const received_datagram& datagram);
    void count_skipped(datagram_check check, const received_datagram& datagram);
    bool relays(const udp::endpoint& from, double arrival) const;
    void take_at_rest(const received_datagram& datagram, double now);
    void change_phase(session_phase next, cause why, double now);
    void begin_stop(bridge_outcome outcome, cause why, double now);
    void say_why_it_stops(session_phase from, cause why);
    void send_ramp_step(double now);
    void begin_park(double now);
    void send_park_step(double now);
    void send_platform(const telemetry::transmit_vector_platform& command, double pose_arrival, bool per_datagram,
                       double now);
    void report_problems(double now);
    bool at_rest() const;
    bool is_simulator(const udp::endpoint& from) const;
    // The loop was held, or the platform got no command for longer than the
    // stall threshold: it parks from its last command before anything else,
    // and only telemetry of after the hold can make a stream.
    void park_after_a_hold(double now);
    // The main loop's command for a datagram: the live command, plus what
    // is left of the ramp's distance from it at the ramp's end.
    telemetry::transmit_vector_platform blended(const telemetry::transmit_vector_platform& live, double now);

    static constexpr std::size_t action_capacity = 32;

    session_timing timing_;
    session_phase phase_ = session_phase::waiting;
    session_phase rest_phase_ = session_phase::waiting; // where a suspension returns to
    std::array<session_action, action_capacity> actions_{};
    std::size_t action_count_ = 0;

    double silence_since_;    // the start, or the arrival of the last telemetry
    double last_fresh_ = 0.0; // arrival of the last datagram of the stream that could move the platform
    double next_step_at_ = 0.0;
    double current_time_;      // of the last command report
    int step_ = 0;             // the next ramp or park command
    bool ramped_once_ = false; // the first ramp has finished
    bool stalled_once_ = false;
    bool stop_asked_ = false;                  // by the host or the operator
    std::optional<double> first_interrupt_at_; // the operator's first Ctrl+C
    std::optional<bridge_outcome> stop_outcome_;
    std::error_code receive_error_;

    std::optional<udp::endpoint> sender_;
    std::optional<udp::endpoint> last_sender_; // the sender of the last stream followed
    datagram_verdict verdict_;
    stream_finder streams_;
    telemetry::transmit_vector_platform newest_{}; // the main loop's command for the newest fresh telemetry
    double newest_arrival_ = 0.0;
    telemetry::transmit_vector_platform last_sent_{}; // rest until the first command
    double last_sent_arrival_ = 0.0;
    double last_sent_at_ = 0.0; // the loop's time of the last command
    double last_event_at_;      // and of the last event
    // The ramp's last command less the live command at its end, fading out
    // over the first commands of the main loop.
    telemetry::transmit_vector_platform blend_{};
    bool blending_ = false;
    telemetry::transmit_vector_platform ramp_target_{}; // the pose of the ramp's last step
    telemetry::transmit_vector_platform park_from_{};

    run_summary summary_;
    problem_counts problems_;
    throttle::gate problem_report_gate_{rig_constants::problem_report_period}; // at most one problems line a period
    rhythm rhythm_;
    latency::histogram latency_;
};

} // namespace bridge

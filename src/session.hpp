// The session's decisions, free of I/O: from events (a datagram's check
// with its arrival time, the passing of time, the operator's and the
// host's requests, a failed receive, a fault, a device change) to actions
// (a platform command, a Simulink record, a console line, a suspension, the
// outcome). It reads no clock, does no I/O and allocates nothing: the loop
// around it receives, stamps, calls it and carries out what it returns, and
// tests drive it in simulated time.
//
// Phases: waiting for a stream at start -> ramping into the live pose ->
// running (a command per datagram) -> parking on a stall -> parked, and
// ramping again once telemetry flows; a stop parks first (stopping), as
// does a suspension (suspending). Every command is within the limits, and
// during a ramp or a park no command is more than a tenth of a limit from
// the one before.
#pragma once

#include "datagram.hpp"
#include "latency.hpp"
#include "rig_constants.hpp"
#include "session_timing.hpp"
#include "telemetry.hpp"
#include "throttle.hpp"
#include "udp_types.hpp"
#include "wheel_input.hpp"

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
    std::uint64_t waited = 0;  // longer than rig_constants::wait_reported_after before they were handled
    double longest_wait = 0.0; // seconds
    std::uint64_t stale = 0;   // of those, the ones too late to move the platform
    std::uint64_t failed_sends = 0;
    std::error_code last_send_error;

    std::uint64_t skipped() const {
        return wrong_length + extended + oversized + non_finite + implausible + other_sender;
    }
    bool any() const { return skipped() + waited + failed_sends > 0; }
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

class session {
public:
    // `now`: steady clock seconds at the start of the run.
    session(const session_timing& timing, double now);

    std::span<const session_action> on_datagram(double now, const received_datagram& datagram);
    // Time has passed: due steps, stalls and time-outs, and the problem report.
    std::span<const session_action> on_time(double now);
    // The operator's stop: parks first; a second during that park stops at once.
    std::span<const session_action> on_stop(double now);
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
    // How long the loop took for the datagram of a main-loop command, from its
    // arrival until both its sends had returned; for the summary.
    void note_latency(double seconds) noexcept { latency_.note(seconds); }

    // When on_time next has something to do; infinity when nothing is due.
    double next_deadline() const;
    session_phase phase() const { return phase_; }
    // The address the platform follows, while it follows one.
    const std::optional<udp::endpoint>& sender() const { return sender_; }
    const run_summary& summary() const { return summary_; }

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
    };

    // The recent arrivals from each of a few addresses, so that a stray
    // datagram cannot start a ramp and cannot hold a stream back.
    class stream_finder {
    public:
        // Notes a fresh datagram of telemetry.
        void note(const udp::endpoint& from, double arrival, double window);
        // True when stream_length datagrams from `from` have arrived within
        // `window`, the last of them no more than `window` before `now`.
        bool streams(const udp::endpoint& from, double now, double window) const;
        void clear() { candidates_ = {}; }

    private:
        struct candidate {
            std::array<std::uint8_t, 4> address{};
            std::array<double, rig_constants::stream_length> arrivals{}; // oldest first
            int count = 0;
        };
        static bool is_from(const candidate& heard, const udp::endpoint& from);
        std::array<candidate, 4> candidates_{};
    };

    // Datagrams per second for the summary's median, in a histogram made once.
    class rhythm {
    public:
        void note(double arrival);
        void summarise(run_summary& summary) const;

    private:
        static constexpr std::size_t rate_bins = 4096; // the last bin holds every higher rate
        std::array<std::uint32_t, rate_bins> seconds_with_count_{};
        std::optional<double> first_;
        double last_ = 0.0;
        std::uint64_t second_ = 0;
        std::uint64_t in_second_ = 0;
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
    void take_at_rest(const received_datagram& datagram, double now);
    void change_phase(session_phase next, cause why, double now);
    void begin_stop(bridge_outcome outcome, cause why, double now);
    void say_why_it_stops(session_phase from, cause why);
    void send_ramp_step(double now);
    void begin_park(double now);
    void send_park_step(double now);
    void send_platform(const telemetry::transmit_vector_platform& command, double pose_arrival, bool per_datagram);
    void report_problems(double now);
    bool at_rest() const;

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
    int operator_stops_ = 0;
    std::optional<bridge_outcome> stop_outcome_;
    std::error_code receive_error_;

    std::optional<udp::endpoint> sender_;
    stream_finder streams_;
    telemetry::transmit_vector_platform newest_{}; // init_packet of the newest fresh telemetry
    double newest_arrival_ = 0.0;
    telemetry::transmit_vector_platform last_sent_{}; // rest until the first command
    double last_sent_arrival_ = 0.0;
    telemetry::transmit_vector_platform park_from_{};

    run_summary summary_;
    problem_counts problems_;
    throttle::gate problem_report_gate_{rig_constants::problem_report_period}; // at most one problems line a period
    rhythm rhythm_;
    latency::histogram latency_;
};

} // namespace bridge

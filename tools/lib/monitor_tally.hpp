// What the monitor makes of the datagrams it receives, one at a time: each
// decoded, checked against the limits, counted, written to its stream's
// CSV and told to an observer; and the figures of the run so far (the
// counts, each stream's rate, each slot's use, the command period's
// histogram, the ramps and parks and what the platform is doing).
#pragma once

#include "monitor_datagrams.hpp"
#include "monitor_phases.hpp"
#include "stream_rate.hpp"
#include "telemetry.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <span>

namespace rig_monitor {

// How one platform slot was used over the run.
struct slot_use {
    std::uint64_t at_limit = 0; // commands with the slot at its limit or beyond; the heading has none
    double peak = 0.0;          // the largest magnitude of its finite values
};

// The times between consecutive commands, in fixed memory: bins of 0.1 ms
// up to 250 ms, and one for all that are longer.
class period_histogram {
public:
    static constexpr double bin_width = 1e-4;
    static constexpr std::size_t bins = 2500; // and one more, for all beyond

    void note(double seconds);
    std::uint64_t count() const { return total_; }
    // The period that `share` of them did not exceed, as the upper edge of
    // its bin, never beyond the longest; nothing before the first.
    std::optional<double> quantile(double share) const;
    // How many fell in each bin, the last for those beyond bins * bin_width.
    std::span<const std::uint64_t> counts() const { return counts_; }

private:
    std::array<std::uint64_t, bins + 1> counts_{};
    std::uint64_t total_ = 0;
    double longest_ = 0.0;
};

struct stream_counts {
    std::uint64_t datagrams = 0;
    std::uint64_t malformed = 0; // of a length the stream does not use
    double rate = 0.0;           // datagrams per second over the last second
    // Well-formed datagrams per second while the stream flows, as the
    // bridge tells its rate (for the commands, those of the stream, not the
    // steps of a ramp or a park); nothing before a whole second has passed.
    std::optional<stream_rate::median> streaming_rate;
};

struct monitor_state {
    double elapsed = 0.0;
    stream_counts platform;
    stream_counts simulink;
    std::optional<telemetry::transmit_vector_platform> last_command;
    std::uint64_t violating_commands = 0;
    slot_set violated_slots;  // every slot that ever violated
    double longest_gap = 0.0; // seconds between two well-formed platform commands
    std::uint64_t ramps = 0;
    std::uint64_t parks = 0;
    motion_state motion;                                     // as of `elapsed`
    std::array<slot_use, telemetry::platform_slots> slots{}; // of the well-formed commands
    // Between well-formed commands of the stream: the steps of ramps and
    // parks (0.1 s apart by design) and the stall before a park, which the
    // longest gap tells, are left out.
    period_histogram periods;
};

// What the monitor tells while it watches; any of them may be empty. The
// datagram calls come from the listening threads, with the monitor's time.
struct watch_observer {
    std::function<void(const monitor_state&)> tick; // every tick period
    std::function<void(double, const telemetry::transmit_vector_platform&)> command;
    std::function<void(double, const telemetry::transmit_vector_simulink&)> record;
    std::function<void(const motion_phase&)> phase;
};

enum class stream { platform, simulink };

// Each stream's datagrams come from one thread, while another reads the
// state. Times are seconds since the monitor started.
class tally {
public:
    // Writes both CSV headers.
    tally(std::ostream& platform_csv, std::ostream& simulink_csv, const watch_observer& observer);

    // A datagram of the stream that arrived at `now`: one of the stream's
    // length is counted and written, any other counted as malformed.
    void take(stream from, std::span<const std::uint8_t> datagram, double now);

    // The state with its elapsed time at `now`; each stream's rate is taken
    // again, over the time since it last was, once that is a second or more.
    monitor_state state_at(double now);
    // True once a datagram came and none for `seconds` up to `now`.
    bool idle_for(double seconds, double now) const;
    // As of the last state_at.
    monitor_state state() const;

private:
    void take_command(std::span<const std::uint8_t> datagram, double now);
    void take_record(std::span<const std::uint8_t> datagram, double now);
    void count(stream_counts& counts, bool well_formed, double now);
    void note_use(const telemetry::transmit_vector_platform& command);
    // The state, with the periods not yet known to be the stream's.
    monitor_state with_pending() const;

    std::ostream& platform_csv_;
    std::ostream& simulink_csv_;
    const watch_observer& observer_;

    mutable std::mutex guard_; // over all below
    monitor_state state_;
    std::optional<double> last_arrival_;
    std::optional<double> last_command_;
    phase_finder phases_;
    std::array<stream_rate::histogram, 2> rates_; // by stream
    // The periods of the last commands, which a ramp or park found among
    // them takes back; the oldest join the histogram once no phase can.
    struct pending_period {
        double end; // the time of the command that ended it
        double period;
    };
    std::deque<pending_period> pending_;
    double rates_taken_ = 0.0;                        // when the rates were last taken
    std::array<std::uint64_t, 2> counted_at_rates_{}; // each stream's datagrams then
};

} // namespace rig_monitor

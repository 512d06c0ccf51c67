// Watching what the bridge sends: decoding the platform and Simulink
// datagrams, checking each platform command against the platform's limits,
// how much of each slot's travel the run used and how evenly the commands
// came, finding the bridge's ramps and parks, the CSV rows of both streams,
// the live view, and the listening itself.
#pragma once

#include "telemetry.hpp"
#include "udp.hpp"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rig_monitor {

using slot_set = std::bitset<telemetry::platform_slots>;

// The slots of a command the platform must not receive: any non-finite
// value, and every slot with a limit beyond it. The heading has none, and is
// only required finite.
slot_set violations(const telemetry::transmit_vector_platform& command);
// The shortest text that reads back as the same single-precision value, as
// the CSV rows and the dashboard write the peers' values.
std::string single_text(double value);
// Seconds since the monitor started, as the CSV rows and the dashboard write them.
std::string time_text(double time);

// The limits checked, as the help text states them: "slots 0-2 within ±1, ...".
std::string limits_text();

// What a slot's travel is measured against: its limit, and for the heading,
// which has none, half a turn (180 degrees times the bridge's factor), where
// it wraps.
double travel_reference(std::size_t slot);

// Nothing when the length is not that of the stream's datagrams.
std::optional<telemetry::transmit_vector_platform> decode_platform(std::span<const std::uint8_t> datagram);
std::optional<telemetry::transmit_vector_simulink> decode_simulink(std::span<const std::uint8_t> datagram);

// One line each, without the line end. Times are seconds since the monitor
// started; values are the shortest text that reads back as the same
// single-precision number.
std::string platform_csv_header();
std::string platform_csv_row(double time, const telemetry::transmit_vector_platform& command);
std::string simulink_csv_header();
std::string simulink_csv_row(double time, const telemetry::transmit_vector_simulink& record);

enum class phase_kind { ramp, park };

// Ten commands a tenth of a second apart that grow from a tenth of a pose to
// all of it (a ramp, the pose perhaps moving meanwhile) or shrink to rest (a
// park), as the bridge sends them.
struct motion_phase {
    phase_kind kind = phase_kind::ramp;
    double start = 0.0; // times of the first and the last of the ten
    double end = 0.0;
};

// Finds ramps and parks in the command stream, one command at a time.
class phase_finder {
public:
    // The phase that this command completes, if any.
    std::optional<motion_phase> add(double time, const telemetry::transmit_vector_platform& command);

private:
    struct entry {
        double time;
        double size; // the sum of the magnitudes of slots 0-7
    };
    static constexpr std::size_t steps = 10;
    std::array<entry, steps> recent_{}; // a ring of the last commands, for parks
    std::size_t count_ = 0;             // commands in the ring at the ramp's pace, up to ten
    std::size_t next_ = 0;
    bool at_rest_ = true;        // the stream's start, or a command of all zeros, came last
    std::size_t ramp_steps_ = 0; // commands of a ramp in progress
    entry ramp_start_{};
};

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
    std::array<slot_use, telemetry::platform_slots> slots{}; // of the well-formed commands
    // Between well-formed commands of the stream: the steps of ramps and
    // parks (0.1 s apart by design) and the stall before a park, which the
    // longest gap tells, are left out.
    period_histogram periods;
};

// Each slot's use as a table for the summary: a header, then a line per slot
// with the commands at its limit (a count and a share of the run) and the
// travel used (the peak against the slot's travel reference). No line end.
std::vector<std::string> slot_table(const monitor_state& state);
// "command period p50 16.7 ms, p99 17.9 ms", or nothing before two commands.
std::optional<std::string> period_line(const monitor_state& state);

// The live view: a status line, then one line per platform channel with its
// last value and a bar scaled to the channel's limit, fitted to a window of
// `columns` by `rows` characters: lines are shortened, bars narrowed and,
// when rows are short, the last channels left out.
std::string live_view(const monitor_state& state, std::size_t columns = 80, std::size_t rows = 24);

struct monitor_settings {
    udp::endpoint platform;
    udp::endpoint simulink;
    double duration = 0.0;     // stop after this many seconds; 0: no limit
    double idle = 0.0;         // stop after this long without a datagram once one came; 0: never
    double tick_period = 0.25; // seconds between two calls of the observer's tick
};

struct monitor_sockets {
    udp::socket platform;
    udp::socket simulink;
};

// Binds both sockets, before any file is touched. Throws std::runtime_error
// naming the address that cannot be bound.
monitor_sockets open_sockets(const monitor_settings& settings);

// What the monitor tells while it watches; any of them may be empty. The
// datagram calls come from the listening threads, with the monitor's time.
struct watch_observer {
    std::function<void(const monitor_state&)> tick; // every tick period
    std::function<void(double, const telemetry::transmit_vector_platform&)> command;
    std::function<void(double, const telemetry::transmit_vector_simulink&)> record;
    std::function<void(const motion_phase&)> phase;
};

enum class stream { platform, simulink };

// What the monitor makes of the datagrams it receives, one at a time:
// decoded, checked, counted, written to its stream's CSV and told to the
// observer. Each stream's datagrams come from one thread, while another
// reads the state. Times are seconds since the monitor started.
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
    monitor_state state() const;

private:
    void take_command(std::span<const std::uint8_t> datagram, double now);
    void take_record(std::span<const std::uint8_t> datagram, double now);
    void count(stream_counts& counts, bool well_formed, double now);

    std::ostream& platform_csv_;
    std::ostream& simulink_csv_;
    const watch_observer& observer_;
    // The state, with the periods not yet known to be the stream's.
    monitor_state with_pending() const;

    mutable std::mutex guard_; // over all below
    monitor_state state_;
    std::optional<double> last_arrival_;
    std::optional<double> last_command_;
    phase_finder phases_;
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

// Both streams until a stop is counted in `stops`, the duration or the idle
// time, writing a CSV header and one row per well-formed datagram to each
// stream's file.
monitor_state watch(monitor_sockets& sockets, const monitor_settings& settings, std::ostream& platform_csv,
                    std::ostream& simulink_csv, const std::atomic<int>& stops, const watch_observer& observer);

} // namespace rig_monitor

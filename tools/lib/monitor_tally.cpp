#include "monitor_tally.hpp"

#include "monitor_csv.hpp"
#include "platform_functions.hpp"
#include "quantile.hpp"
#include "rig_constants.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace rig_monitor {
namespace {

using telemetry::transmit_vector_platform;
using telemetry::transmit_vector_simulink;

// The commands of a ramp or a park, the most a phase found can take back.
constexpr auto phase_commands =
    static_cast<std::size_t>(std::max(rig_constants::ramp_length, rig_constants::park_length));

std::size_t index_of(stream from) { return from == stream::platform ? 0 : 1; }

} // namespace

void period_histogram::note(double seconds) {
    const double period = std::max(0.0, seconds); // a clock stepped back: no time at all
    ++counts_[std::min(static_cast<std::size_t>(period / bin_width), bins)];
    ++total_;
    longest_ = std::max(longest_, period);
}

std::optional<double> period_histogram::quantile(double share) const {
    const std::optional<std::size_t> bin = quantile::bin_at(std::span(counts_), share);
    if (!bin) {
        return std::nullopt;
    }
    return *bin == bins ? longest_ : std::min(longest_, static_cast<double>(*bin + 1) * bin_width);
}

tally::tally(std::ostream& platform_csv, std::ostream& simulink_csv, const watch_observer& observer)
    : platform_csv_(platform_csv), simulink_csv_(simulink_csv), observer_(observer) {
    platform_csv_ << platform_csv_header() << '\n';
    simulink_csv_ << simulink_csv_header() << '\n';
}

void tally::take(stream from, std::span<const std::uint8_t> datagram, double now) {
    if (from == stream::platform) {
        take_command(datagram, now);
    } else {
        take_record(datagram, now);
    }
}

void tally::count(stream_counts& counts, bool well_formed, double now) {
    ++(well_formed ? counts.datagrams : counts.malformed);
    last_arrival_ = now;
}

void tally::note_use(const transmit_vector_platform& command) {
    if (const slot_set violated = violations(command); violated.any()) {
        ++state_.violating_commands;
        state_.violated_slots |= violated;
    }
    for (std::size_t slot = 0; slot < telemetry::platform_slots; ++slot) {
        const double magnitude = std::abs(command[slot]);
        if (std::isfinite(magnitude)) {
            slot_use& use = state_.slots[slot];
            use.peak = std::max(use.peak, magnitude);
            const auto& limit = platform_functions::slot_limits[slot];
            use.at_limit += limit && magnitude >= *limit ? 1 : 0;
        }
    }
}

void tally::take_command(std::span<const std::uint8_t> datagram, double now) {
    // Each stream's file and observer calls are its own thread's: no lock for them.
    const std::optional<transmit_vector_platform> command = decode_platform(datagram);
    if (command) {
        platform_csv_ << platform_csv_row(now, *command) << '\n';
        if (observer_.command) {
            observer_.command(now, *command);
        }
    }
    std::optional<motion_phase> phase;
    {
        const std::lock_guard lock(guard_);
        count(state_.platform, command.has_value(), now);
        if (!command) {
            return;
        }
        state_.last_command = command;
        note_use(*command);
        if (last_command_) {
            state_.longest_gap = std::max(state_.longest_gap, now - *last_command_);
            pending_.push_back({.end = now, .period = now - *last_command_});
        }
        last_command_ = now;
        phase = phases_.add(now, *command);
        // The stream's rate is that of its own commands, not of the steps of the ramps and parks between.
        if (!phase && phases_.state_at(now).status == motion_status::streaming) {
            rates_[index_of(stream::platform)].note(now);
        }
        if (phase) {
            ++(phase->kind == phase_kind::ramp ? state_.ramps : state_.parks);
            while (!pending_.empty() && pending_.back().end >= phase->start) {
                pending_.pop_back();
            }
        }
        // A phase is found at its tenth command: periods older than ten are the stream's.
        while (pending_.size() > phase_commands) {
            state_.periods.note(pending_.front().period);
            pending_.pop_front();
        }
    }
    if (phase && observer_.phase) {
        observer_.phase(*phase);
    }
}

void tally::take_record(std::span<const std::uint8_t> datagram, double now) {
    const std::optional<transmit_vector_simulink> record = decode_simulink(datagram);
    if (record) {
        simulink_csv_ << simulink_csv_row(now, *record) << '\n';
        if (observer_.record) {
            observer_.record(now, *record);
        }
    }
    const std::lock_guard lock(guard_);
    count(state_.simulink, record.has_value(), now);
    if (record) {
        rates_[index_of(stream::simulink)].note(now);
    }
}

monitor_state tally::state_at(double now) {
    const std::lock_guard lock(guard_);
    state_.elapsed = now;
    if (now - rates_taken_ >= 1.0) {
        std::size_t index = 0;
        for (stream_counts* counts : {&state_.platform, &state_.simulink}) {
            const std::uint64_t total = counts->datagrams + counts->malformed;
            counts->rate = static_cast<double>(total - counted_at_rates_[index]) / (now - rates_taken_);
            counted_at_rates_[index++] = total;
        }
        rates_taken_ = now;
    }
    return with_pending();
}

monitor_state tally::with_pending() const {
    monitor_state state = state_;
    for (const pending_period& each : pending_) {
        state.periods.note(each.period);
    }
    state.platform.streaming_rate = rates_[index_of(stream::platform)].read();
    state.simulink.streaming_rate = rates_[index_of(stream::simulink)].read();
    state.motion = phases_.state_at(state.elapsed);
    return state;
}

bool tally::idle_for(double seconds, double now) const {
    const std::lock_guard lock(guard_);
    return last_arrival_ && now - *last_arrival_ >= seconds;
}

monitor_state tally::state() const {
    const std::lock_guard lock(guard_);
    return with_pending();
}

} // namespace rig_monitor

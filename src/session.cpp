#include "session.hpp"

#include "platform_functions.hpp"

#include <algorithm>
#include <stdexcept>

namespace bridge {

using telemetry::transmit_vector_platform;

std::size_t session::stream_finder::index_of(const udp::endpoint& from) const {
    if (candidates_[last_].count > 0 && candidates_[last_].sender == from) {
        return last_;
    }
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
        if (candidates_[i].count > 0 && candidates_[i].sender == from) {
            return i;
        }
    }
    return candidates_.size();
}

// A free place, or one whose sender has had its window without making a
// stream since, or whose last arrival is a window old; none while every
// place is another's within its window.
session::stream_finder::candidate* session::stream_finder::place_for(const udp::endpoint& from, double arrival,
                                                                     double window) {
    if (const std::size_t heard = index_of(from); heard < candidates_.size()) {
        return &candidates_[heard];
    }
    for (candidate& each : candidates_) {
        const double newest = each.count > 0 ? each.arrivals[static_cast<std::size_t>(each.count - 1)] : 0.0;
        if (each.count == 0 || arrival - newest > window || arrival - each.since > window) {
            each = candidate{.sender = from, .arrivals = {}, .count = 0, .since = arrival};
            return &each;
        }
    }
    return nullptr;
}

void session::stream_finder::note(const udp::endpoint& from, double arrival, double window) {
    candidate* chosen = place_for(from, arrival, window);
    if (chosen == nullptr) {
        return;
    }
    last_ = static_cast<std::size_t>(chosen - candidates_.data());
    // Only the arrivals within the window of this one still count, and the
    // newest stream_length of them.
    int kept = 0;
    for (int i = 0; i < chosen->count; ++i) {
        const double earlier = chosen->arrivals[static_cast<std::size_t>(i)];
        if (arrival - earlier <= window && chosen->count - i < rig_constants::stream_length) {
            chosen->arrivals[static_cast<std::size_t>(kept++)] = earlier;
        }
    }
    if (kept == 0) {
        chosen->since = arrival; // a fresh start: its window begins again
    }
    chosen->arrivals[static_cast<std::size_t>(kept)] = arrival;
    chosen->count = kept + 1;
}

bool session::stream_finder::heard(const udp::endpoint& from, double now, double window) const {
    const std::size_t index = index_of(from);
    if (index == candidates_.size()) {
        return false;
    }
    const candidate& heard = candidates_[index];
    return now - heard.arrivals[static_cast<std::size_t>(heard.count - 1)] <= window;
}

bool session::stream_finder::streams(const udp::endpoint& from, double now, double window) const {
    const std::size_t index = index_of(from);
    if (index == candidates_.size()) {
        return false;
    }
    const candidate& heard = candidates_[index];
    return heard.count == rig_constants::stream_length &&
           now - heard.arrivals[static_cast<std::size_t>(heard.count - 1)] <= window;
}

void session::stream_finder::clear() {
    candidates_ = {};
    last_ = 0;
}

void problem_counts::note_other_sender(const udp::endpoint& from) {
    ++other_sender;
    last_other_sender = from;
    const auto seen = other_senders.begin() + static_cast<std::ptrdiff_t>(other_sender_count);
    if (std::find(other_senders.begin(), seen, from) != seen) {
        return;
    }
    if (other_sender_count == other_senders.size()) {
        more_other_senders = true;
    } else {
        other_senders[other_sender_count++] = from;
    }
}

void session::rhythm::note(double arrival) {
    if (last_) {
        longest_gap_ = std::max(longest_gap_.value_or(0.0), arrival - *last_);
    }
    last_ = std::max(last_.value_or(arrival), arrival);
    rate_.note(arrival);
}

void session::rhythm::summarise(run_summary& summary) const {
    summary.longest_gap = longest_gap_;
    if (const std::optional<stream_rate::median> median = rate_.read()) {
        summary.median_rate = median->per_second;
        summary.median_rate_capped = median->capped;
    }
}

session::session(const session_timing& timing, double now)
    : timing_(timing), silence_since_(now), current_time_(now), last_event_at_(now) {}

std::span<const session_action> session::on_datagram(double now, const received_datagram& datagram) {
    start_event();
    verdict_ = {.check = datagram.step.check, .stale = false, .relayed = false};
    // What was due before the datagram arrived happens first, as it would
    // have had the loop been free then.
    advance(std::min(datagram.arrival, now), now);
    if (phase_ != session_phase::ended && phase_ != session_phase::suspended) {
        take(now, datagram);
        verdict_.relayed = relays(datagram.sender, datagram.arrival);
    }
    advance(now, now);
    report_problems(now);
    return {actions_.data(), action_count_};
}

std::span<const session_action> session::on_time(double now) {
    start_event();
    advance(now, now);
    report_problems(now);
    return {actions_.data(), action_count_};
}

std::span<const session_action> session::on_stop(double now, stop_request from) {
    start_event();
    advance(now, now);
    const bool interrupt = from == stop_request::interrupt;
    // A quick double press is one request; a second, once the first has had
    // time to show, is the operator's wish to stop at once.
    const bool second_interrupt =
        interrupt && first_interrupt_at_ && now - *first_interrupt_at_ >= rig_constants::second_interrupt_after;
    if (interrupt && !first_interrupt_at_) {
        first_interrupt_at_ = now;
    }
    const bool first_request = !stop_asked_;
    stop_asked_ = true;
    if (phase_ == session_phase::stopping && second_interrupt) {
        change_phase(session_phase::ended, cause::second_stop, now);
    } else if (phase_ == session_phase::stopping) {
        // The park goes on; the first request during a failure's park is told.
        if (first_request) {
            emit(console_line{line::notice::interrupted});
        }
    } else if (phase_ != session_phase::ended) {
        begin_stop(ramped_once_ ? bridge_outcome::interrupted : bridge_outcome::interrupted_at_startup, cause::stop,
                   now);
    }
    report_problems(now);
    return {actions_.data(), action_count_};
}

std::span<const session_action> session::on_suspend(double now) {
    start_event();
    advance(now, now);
    switch (phase_) {
    case session_phase::waiting:
    case session_phase::parked:
        rest_phase_ = phase_;
        change_phase(session_phase::suspended, cause::suspend, now);
        break;
    case session_phase::ramping:
    case session_phase::running:
    case session_phase::parking:
        rest_phase_ = session_phase::parked;
        change_phase(at_rest() ? session_phase::suspended : session_phase::suspending, cause::suspend, now);
        break;
    case session_phase::suspending:
    case session_phase::suspended:
    case session_phase::stopping:
    case session_phase::ended:
        break;
    }
    return {actions_.data(), action_count_};
}

std::span<const session_action> session::on_continued(double now) {
    start_event();
    last_event_at_ = now; // a suspension is no hold: the platform was at rest
    if (phase_ == session_phase::suspended) {
        // The time stopped counts as no silence, and whatever streamed before is past.
        silence_since_ = now;
        change_phase(rest_phase_, cause::continued, now);
    }
    return {actions_.data(), action_count_};
}

std::span<const session_action> session::on_receive_failure(double now, const std::error_code& error) {
    start_event();
    advance(now, now);
    receive_error_ = error;
    if (phase_ == session_phase::waiting) {
        stop_outcome_ = bridge_outcome::first_receive_failed;
        change_phase(session_phase::ended, cause::receive_failure, now);
    } else if (phase_ != session_phase::stopping && phase_ != session_phase::ended) {
        begin_stop(bridge_outcome::connection_lost, cause::receive_failure, now);
    }
    report_problems(now);
    return {actions_.data(), action_count_};
}

std::span<const session_action> session::on_fault(double now) {
    start_event();
    if (phase_ != session_phase::ended) {
        if (phase_ == session_phase::stopping) {
            stop_outcome_ = bridge_outcome::failed;
        } else {
            begin_stop(bridge_outcome::failed, cause::fault, now);
        }
    }
    return {actions_.data(), action_count_};
}

std::span<const session_action> session::on_device_change(double, const controller_functions::device_change& change) {
    start_event();
    if (phase_ != session_phase::ended) {
        emit(console_line{line::device{change}});
    }
    return {actions_.data(), action_count_};
}

void session::note_failed_sends(std::uint64_t count, const std::error_code& last_error) {
    if (count > 0) {
        summary_.send_failures += count;
        problems_.failed_sends += count;
        problems_.last_send_error = last_error;
    }
}

void session::note_relayed(std::size_t destination, std::uint64_t sent, std::uint64_t failed,
                           const std::error_code& last_error) {
    relay_tally& total = summary_.relays.at(destination);
    total.relayed += sent;
    if (failed > 0) {
        total.failed += failed;
        total.last_error = last_error;
        relay_tally& problem = problems_.relay_failures.at(destination);
        problem.failed += failed;
        problem.last_error = last_error;
    }
}

double session::next_deadline() const {
    constexpr double never = std::numeric_limits<double>::infinity();
    switch (phase_) {
    case session_phase::waiting:
    case session_phase::parked:
        return time_out_at();
    case session_phase::ramping:
        return std::min(next_step_at_, stall_at());
    case session_phase::running:
        return stall_at();
    case session_phase::parking:
    case session_phase::suspending:
    case session_phase::stopping:
        return next_step_at_;
    case session_phase::suspended:
    case session_phase::ended:
        break;
    }
    return never;
}

void session::start_event() { action_count_ = 0; }

void session::emit(const session_action& action) {
    // The bound is a property of the phases: no event yields more than a
    // handful of actions. Past it the session is broken, which the loop
    // takes as a fault: it parks the platform.
    if (action_count_ == actions_.size()) {
        throw std::length_error("the session gave more actions for one event than it can hold");
    }
    actions_[action_count_++] = action;
}

// Fires what is due up to `until`, acting at `now`: each fire moves a
// deadline past `until` or changes the phase, so this ends within a few turns.
void session::advance(double until, double now) {
    park_after_a_hold(now);
    for (int turn = 0; turn < 8 && phase_ != session_phase::ended && fire_due(until, now); ++turn) {
    }
}

// Whatever the order in which the loop learns of the time and the
// datagrams after a hold, what was due during it is not sent now: neither
// a ramp's next step nor a ramp into a pose of before the hold. The loop
// wakes at least every wait slice, so a longer gap between its events is a
// hold of the process.
void session::park_after_a_hold(double now) {
    const bool held = now - last_event_at_ > timing_.stall_threshold;
    const bool unmoved = !at_rest() && now - last_sent_at_ > timing_.stall_threshold;
    last_event_at_ = now;
    if (!held && !unmoved) {
        return;
    }
    // A stream to ramp into must come after the hold.
    streams_.clear();
    if (unmoved && (phase_ == session_phase::ramping || phase_ == session_phase::running)) {
        // Without a hold, the telemetry left the platform so long: a stall.
        change_phase(session_phase::parking, held ? cause::hold : cause::stall, now);
    }
}

bool session::fire_due(double until, double now) {
    // `until` is a moment of the run, never infinite: keep_running never times out.
    const bool stalled = until >= stall_at();
    const bool step_due = until >= next_step_at_;
    const bool timed_out = until >= time_out_at();
    switch (phase_) {
    case session_phase::waiting:
    case session_phase::parked:
        if (timed_out) {
            stop_outcome_ =
                phase_ == session_phase::waiting ? bridge_outcome::no_telemetry : bridge_outcome::connection_lost;
            change_phase(session_phase::ended, cause::time_out, now);
        }
        return timed_out;
    case session_phase::ramping:
        // A stall wins over a step that is due: after a hold of the loop the
        // platform gets a park first, not the rest of the ramp.
        if (stalled) {
            change_phase(session_phase::parking, cause::stall, now);
        } else if (step_due) {
            if (step_ < rig_constants::ramp_length) {
                send_ramp_step(now);
            } else {
                change_phase(session_phase::running, cause::ramp_end, now);
            }
        }
        return stalled || step_due;
    case session_phase::running:
        if (stalled) {
            change_phase(session_phase::parking, cause::stall, now);
        }
        return stalled;
    case session_phase::parking:
    case session_phase::suspending:
    case session_phase::stopping:
        if (!step_due) {
            return false;
        }
        if (step_ < rig_constants::park_length) {
            send_park_step(now);
        } else if (phase_ == session_phase::stopping) {
            change_phase(session_phase::ended, cause::park_end, now);
        } else if (phase_ == session_phase::suspending) {
            change_phase(session_phase::suspended, cause::park_end, now);
        } else if (sender_ && streams_.streams(*sender_, until, timing_.stream_window)) {
            // Its stream flows again; a datagram now and then is no stream.
            change_phase(session_phase::ramping, cause::telemetry, now);
        } else {
            change_phase(session_phase::parked, cause::park_end, now);
        }
        return true;
    case session_phase::suspended:
    case session_phase::ended:
        return false;
    }
    return false;
}

void session::count_skipped(datagram_check check, const received_datagram& datagram) {
    ++summary_.skipped;
    switch (check) {
    case datagram_check::wrong_length:
        ++problems_.wrong_length;
        problems_.last_length = datagram.length;
        break;
    case datagram_check::extended_outsim:
        ++problems_.extended;
        problems_.last_extended_length = datagram.length;
        break;
    case datagram_check::oversized:
        ++problems_.oversized;
        break;
    case datagram_check::non_finite:
        ++problems_.non_finite;
        break;
    case datagram_check::implausible_angle:
        ++problems_.implausible;
        break;
    case datagram_check::other_sender:
        problems_.note_other_sender(datagram.sender);
        break;
    case datagram_check::telemetry:
        break;
    }
}

void session::take(double now, const received_datagram& datagram) {
    datagram_check check = datagram.step.check;
    if ((sender_ && datagram.sender != *sender_) || !is_simulator(datagram.sender)) {
        check = datagram_check::other_sender;
    }
    verdict_.check = check;
    if (check != datagram_check::telemetry) {
        count_skipped(check, datagram);
        return;
    }
    ++summary_.handled;
    rhythm_.note(datagram.arrival);
    silence_since_ = std::max(silence_since_, datagram.arrival);
    const double waited = now - datagram.arrival;
    const bool fresh = datagram.dated && waited <= timing_.stale_after;
    if (!datagram.dated) {
        ++problems_.undated;
    } else if (waited > rig_constants::wait_reported_after) {
        ++problems_.waited;
        problems_.longest_wait = std::max(problems_.longest_wait, waited);
    }
    if (!fresh) {
        ++summary_.stale;
        problems_.stale += datagram.dated ? 1 : 0;
        verdict_.stale = true;
    }
    if (fresh) {
        streams_.note(datagram.sender, datagram.arrival, timing_.stream_window);
    }
    if (phase_ == session_phase::waiting || phase_ == session_phase::parked) {
        // A stale datagram says nothing of where the car is now.
        if (fresh) {
            take_at_rest(datagram, now);
        }
        return;
    }
    if (fresh) {
        newest_ = datagram.step.command;
        newest_arrival_ = datagram.arrival;
        last_fresh_ = std::max(last_fresh_, datagram.arrival);
    }
    if (phase_ != session_phase::running) {
        // A ramp or a park runs on its own pace; the record goes out at once.
        emit(simulink_record{datagram.step.record});
        return;
    }
    if (!fresh) {
        emit(simulink_record{datagram.step.record});
        return;
    }
    const transmit_vector_platform command = blended(datagram.step.command, now);
    send_platform(command, datagram.arrival, true, now);
    emit(simulink_record{datagram.step.record});
    // After both sends, so that the console never comes before a command.
    current_time_ = platform_functions::timeout_print_packet(
        command, timing_.timer, current_time_, now,
        [this, &command](std::span<const double>) { emit(console_line{line::command_report{command}}); });
}

transmit_vector_platform session::blended(const transmit_vector_platform& live, double now) {
    if (!blending_) {
        return live;
    }
    // A tenth of a limit a command at most, and no faster than the ramp's pace.
    const double share = std::min(1.0, (now - last_sent_at_) / timing_.ramp_pause);
    transmit_vector_platform command = live;
    blending_ = false;
    for (std::size_t slot = 0; slot < command.size(); ++slot) {
        const double fade = platform_functions::ramp_step_limit(slot, timing_.user_factor) * share;
        blend_[slot] = blend_[slot] > 0.0 ? std::max(0.0, blend_[slot] - fade) : std::min(0.0, blend_[slot] + fade);
        blending_ = blending_ || blend_[slot] != 0.0;
        command[slot] = platform_functions::within_extent(slot, live[slot] + blend_[slot], timing_.user_factor);
    }
    return command;
}

void session::take_at_rest(const received_datagram& datagram, double now) {
    if (!streams_.streams(datagram.sender, datagram.arrival, timing_.stream_window)) {
        return;
    }
    sender_ = datagram.sender;
    newest_ = datagram.step.command;
    newest_arrival_ = datagram.arrival;
    last_fresh_ = datagram.arrival;
    change_phase(session_phase::ramping, cause::stream, now);
}

// Every phase change goes through here, with the console lines it owns.
void session::change_phase(session_phase next, cause why, double now) {
    const session_phase from = phase_;
    phase_ = next;
    switch (next) {
    case session_phase::ramping:
        if (from != session_phase::waiting) {
            emit(console_line{line::notice::resumed});
        }
        step_ = 0;
        send_ramp_step(now);
        break;
    case session_phase::running:
        ramped_once_ = true;
        emit(console_line{line::notice::ramp_done});
        // The ramp's steps are bounded, so it may end short of a pose that
        // moved: what is left of its distance from the pose of its last step
        // fades out over the first commands.
        blending_ = false;
        for (std::size_t slot = 0; slot < blend_.size(); ++slot) {
            blend_[slot] = last_sent_[slot] - ramp_target_[slot];
            blending_ = blending_ || blend_[slot] != 0.0;
        }
        break;
    case session_phase::parking:
        if (why == cause::hold) {
            emit(console_line{line::notice::held});
        } else {
            emit(console_line{stalled_once_ ? line::notice::stalled_again : line::notice::stalled});
            stalled_once_ = true;
        }
        begin_park(now);
        break;
    case session_phase::parked:
    case session_phase::waiting:
        // At rest the stream the platform followed is let go, so that a
        // simulator restarted elsewhere can take over.
        if (sender_) {
            last_sender_ = sender_;
        }
        sender_.reset();
        streams_.clear();
        if (why == cause::continued) {
            emit(console_line{line::notice::continued});
        }
        break;
    case session_phase::suspending:
        emit(console_line{line::notice::suspending});
        if (from != session_phase::parking) {
            begin_park(now);
        }
        break;
    case session_phase::suspended:
        emit(console_line{line::notice::suspended});
        emit(suspend_process{});
        break;
    case session_phase::stopping:
        say_why_it_stops(from, why);
        if (from != session_phase::parking && from != session_phase::suspending) {
            emit(console_line{line::notice::parking});
            begin_park(now);
        }
        break;
    case session_phase::ended:
        say_why_it_stops(from, why);
        // What went wrong in the last second is told before the summary.
        if (problems_.any()) {
            emit(console_line{line::problems{problems_}});
            problems_ = {};
            problem_report_gate_.due(now);
        }
        rhythm_.summarise(summary_);
        summary_.added_latency = latency_.read();
        emit(console_line{line::summary{summary_}});
        emit(end_run{*stop_outcome_});
        break;
    }
}

// The first line of a stop, by what asked for it.
void session::say_why_it_stops(session_phase from, cause why) {
    switch (why) {
    case cause::stop:
        emit(console_line{line::notice::interrupted});
        break;
    case cause::second_stop:
        emit(console_line{line::notice::stopped_during_park});
        break;
    case cause::receive_failure:
        emit(from == session_phase::waiting ? console_line{line::receive_failed{receive_error_}}
                                            : console_line{line::notice::connection_lost});
        break;
    case cause::time_out:
        emit(from == session_phase::waiting ? console_line{line::no_telemetry{timing_.receive_timeout}}
                                            : console_line{line::notice::connection_lost});
        break;
    default:
        break; // a fault has said its own, and a park's end nothing
    }
}

// Ends the run once the platform is at rest: at once when it is, after a
// park otherwise; a park under way runs on to its end.
void session::begin_stop(bridge_outcome outcome, cause why, double now) {
    stop_outcome_ = stop_outcome_.value_or(outcome);
    const bool resting = at_rest() || phase_ == session_phase::waiting || phase_ == session_phase::parked ||
                         phase_ == session_phase::suspended;
    change_phase(resting ? session_phase::ended : session_phase::stopping, why, now);
}

void session::send_ramp_step(double now) {
    ramp_target_ = newest_;
    send_platform(platform_functions::ramp_position(last_sent_, newest_, step_, timing_.user_factor), newest_arrival_,
                  false, now);
    ++step_;
    next_step_at_ = now + timing_.ramp_pause;
}

void session::begin_park(double now) {
    ++summary_.parks;
    blending_ = false;
    park_from_ = last_sent_;
    step_ = 0;
    send_park_step(now);
}

void session::send_park_step(double now) {
    // Each step carries the pose's arrival of the command it parks from, so last_sent_arrival_ holds.
    send_platform(platform_functions::park_position(park_from_, step_), last_sent_arrival_, false, now);
    ++step_;
    // A park that ends the run or the process's time ends with its last
    // command; otherwise a park pause parts it from the next ramp's first.
    const bool last = step_ == rig_constants::park_length;
    next_step_at_ = last && phase_ != session_phase::parking ? now : now + timing_.park_pause;
}

void session::send_platform(const transmit_vector_platform& command, double pose_arrival, bool per_datagram,
                            double now) {
    emit(platform_command{command, pose_arrival, per_datagram});
    last_sent_ = command;
    last_sent_arrival_ = pose_arrival;
    last_sent_at_ = now;
}

void session::report_problems(double now) {
    if (problems_.any() && problem_report_gate_.due(now)) {
        emit(console_line{line::problems{problems_}});
        problems_ = {};
    }
}

// What the simulator sends: from the sender the platform follows; at rest,
// from any that is making a stream, and from the last stream's sender.
bool session::relays(const udp::endpoint& from, double arrival) const {
    if (!is_simulator(from)) {
        return false;
    }
    if (sender_) {
        return from == *sender_;
    }
    return streams_.heard(from, arrival, timing_.stream_window) || (last_sender_ && from == *last_sender_);
}

bool session::is_simulator(const udp::endpoint& from) const {
    constexpr std::array<std::uint8_t, 4> any{};
    return (timing_.simulator.address == any || timing_.simulator.address == from.address) &&
           (timing_.simulator.port == 0 || timing_.simulator.port == from.port);
}

bool session::at_rest() const {
    return std::all_of(last_sent_.begin(), last_sent_.end(), [](double value) { return value == 0.0; });
}

} // namespace bridge

#include "session_simulation.hpp"

#include "incident_recorder.hpp"
#include "kept_incidents.hpp"
#include "platform_functions.hpp"
#include "session_driver.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <numbers>
#include <sstream>
#include <variant>

namespace simulated {

double choices::uniform(double low, double high) {
    return low + (high - low) * (static_cast<double>(next()) / 4294967296.0);
}

bool choices::chance(double probability) { return uniform(0.0, 1.0) < probability; }

std::uint32_t choices::below(std::uint32_t count) {
    return count == 0 ? 0 : static_cast<std::uint32_t>(uniform(0.0, static_cast<double>(count)));
}

double choices::after(double mean) {
    // Never at once: a run of zeros would otherwise stop the simulated clock.
    return std::max(-mean * std::log(1.0 - uniform(0.0, 1.0)), mean * 1e-3);
}

byte_choices::byte_choices(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
    std::uint32_t hash = 2166136261u; // FNV-1a, so that what follows the bytes still depends on them
    for (const std::uint8_t byte : bytes) {
        hash = (hash ^ byte) * 16777619u;
    }
    after_bytes_.seed(hash);
}

std::uint32_t byte_choices::next() {
    if (at_ + 4 > bytes_.size()) {
        return static_cast<std::uint32_t>(after_bytes_());
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = value << 8 | bytes_[at_++];
    }
    return value;
}

namespace {

using bridge::session_phase;
using telemetry::outsim_pack;
using telemetry::transmit_vector_platform;

constexpr double start_time = 100.0;
constexpr double processing = 10e-6;         // the loop's time for one datagram
constexpr std::size_t socket_capacity = 256; // datagrams the inbound buffer holds
constexpr std::size_t violations_kept = 10;

const udp::endpoint restarted_elsewhere{.address = {127, 0, 0, 3}, .port = 40002};

double wrap(double angle) {
    const double turned = std::fmod(angle + std::numbers::pi, 2.0 * std::numbers::pi);
    return (turned < 0.0 ? turned + 2.0 * std::numbers::pi : turned) - std::numbers::pi;
}

// The car's pose as a random walk, with now and then a value beyond what
// the platform takes, so that the clamps bite.
class car {
public:
    outsim_pack next(choices& random, double dt) {
        const double step = std::sqrt(std::max(dt, 1e-4));
        const auto walk = [&](double& value, double spread, double bound) {
            value = std::clamp(value + random.uniform(-spread, spread) * step, -bound, bound);
        };
        walk(roll_, 0.3, std::numbers::pi);
        walk(pitch_, 0.3, std::numbers::pi / 2);
        walk(yaw_rate_, 2.0, 6.0);
        heading_ = wrap(heading_ + yaw_rate_ * dt);
        for (double& value : accel_) {
            walk(value, 20.0, 40.0);
        }
        outsim_pack pack;
        pack.header = heading_;
        pack.roll = roll_;
        pack.pitch = pitch_;
        pack.angvel = {random.uniform(-3.0, 3.0), random.uniform(-3.0, 3.0), yaw_rate_};
        pack.accel = accel_;
        pack.vel = {random.uniform(-60.0, 60.0), random.uniform(-60.0, 60.0), random.uniform(-5.0, 5.0)};
        if (random.chance(0.001)) {
            pack.accel[0] = 1e6; // far beyond every clamp
        }
        return pack;
    }

private:
    double roll_ = 0.0;
    double pitch_ = 0.0;
    double heading_ = 0.0;
    double yaw_rate_ = 0.0;
    telemetry::vec3 accel_{0.0, 0.0, 9.81};
};

std::vector<std::uint8_t> bytes_of(const outsim_pack& pack, const telemetry::outsim_layout& layout) {
    const telemetry::outsim_packet encoded = telemetry::encode_outsim(pack, layout);
    return {encoded.view().begin(), encoded.view().end()};
}

// What the sources send, each datagram tagged by its place in arrival order.
class traffic {
public:
    traffic(choices& random, const telemetry::outsim_layout& layout) : random_(random), layout_(layout) {
        rate_ = std::exp(random_.uniform(std::log(10.0), std::log(1000.0)));
        jitter_ = random_.uniform(0.0, 0.3);
        simulator_next_ = start_time + random_.uniform(0.0, 2.0);
        segment_end_ = simulator_next_ + random_.uniform(0.2, 60.0);
        stray_next_ = start_time + random_.after(8.0);
        if (random_.chance(0.25)) {
            join_crowd();
        }
    }

    double next_arrival() const { return std::min({simulator_next_, stray_next_, next_of_crowd()}); }

    inbound_datagram take() {
        const double crowd = next_of_crowd();
        if (crowd < simulator_next_ && crowd < stray_next_) {
            return take_from_crowd();
        }
        if (stray_next_ < simulator_next_) {
            return take_stray();
        }
        return take_simulator();
    }

private:
    std::vector<std::uint8_t> telemetry_bytes(outsim_pack pack) {
        ++tag_;
        pack.pos = {static_cast<std::int32_t>(tag_), -static_cast<std::int32_t>(tag_), 7};
        std::vector<std::uint8_t> bytes = bytes_of(pack, layout_);
        const double kind = random_.uniform(0.0, 1.0);
        if (kind < 0.02) {
            bytes.resize(random_.below(300));
        } else if (kind < 0.03) {
            const std::size_t field = 1 + random_.below(12); // of MAIN's, as the legacy fields are numbered
            const std::size_t at = layout_.main_offset + (field - 1) * 4;
            bytes[at + 2] = 0xc0; // a NaN
            bytes[at + 3] = 0x7f;
        } else if (kind < 0.04) {
            pack.roll = random_.chance(0.5) ? 3.2 : -7.0; // beyond half a turn
            bytes = bytes_of(pack, layout_);
        } else if (kind < 0.045 && layout_.is_legacy()) {
            std::copy_n("LFST", 4, bytes.begin()); // an extended packet the bridge was not set for
        } else if (kind < 0.08 && layout_.is_legacy()) {
            bytes.insert(bytes.end(), {1, 0, 0, 0}); // an OutSim ID
        }
        return bytes;
    }

    inbound_datagram take_simulator() {
        const double at = simulator_next_;
        const double period = 1.0 / rate_;
        inbound_datagram taken = bytes_datagram(telemetry_bytes(car_.next(random_, period)), at, simulator_);
        // A burst arrives all at once; after its last datagram time moves on.
        const auto move_on = [&] { simulator_next_ = at + period * (1.0 + random_.uniform(-jitter_, jitter_)); };
        if (burst_left_ > 0) {
            if (--burst_left_ == 0) {
                move_on();
            }
        } else if (random_.chance(0.01)) {
            burst_left_ = 1 + static_cast<int>(random_.below(40));
        } else {
            move_on();
        }
        if (simulator_next_ >= segment_end_) {
            next_segment();
        }
        return taken;
    }

    void next_segment() {
        const double kind = random_.uniform(0.0, 1.0);
        double gap = 0.0;
        if (kind < 0.35) {
            gap = random_.uniform(0.01, 0.3);
        } else if (kind < 0.65) {
            gap = random_.uniform(0.3, 0.8); // around the stall threshold
        } else if (kind < 0.8) {
            gap = random_.uniform(0.8, 3.0);
        } else if (kind < 0.95) {
            gap = random_.uniform(19.0, 21.5); // around the time-out
        } else {
            gap = random_.uniform(30.0, 90.0);
        }
        simulator_next_ = segment_end_ + gap;
        segment_end_ = simulator_next_ + random_.uniform(0.2, 60.0);
        if (random_.chance(0.3)) {
            rate_ = std::exp(random_.uniform(std::log(10.0), std::log(1000.0)));
        }
        if (gap > 1.0 && random_.chance(0.1)) {
            simulator_ =
                simulator_.address == simulated::simulator.address ? restarted_elsewhere : simulated::simulator;
        }
    }

    // Other programs that send telemetry to the bridge all along, each at a
    // rate of its own, some of them streams: one may share the simulator's
    // address on another port.
    void join_crowd() {
        const std::uint32_t size = 2 + random_.below(15);
        for (std::uint32_t i = 0; i < size; ++i) {
            const bool beside_the_simulator = i == 0 && random_.chance(0.4);
            const udp::endpoint from{
                .address = beside_the_simulator ? simulated::simulator.address
                                                : std::array<std::uint8_t, 4>{127, 0, 1, static_cast<std::uint8_t>(i)},
                .port = static_cast<std::uint16_t>(42000 + i)};
            const double period = 1.0 / std::exp(random_.uniform(std::log(1.0), std::log(30.0)));
            crowd_.push_back({.from = from, .period = period, .next = start_time + random_.uniform(0.0, period)});
        }
    }

    double next_of_crowd() const {
        double next = never;
        for (const member& each : crowd_) {
            next = std::min(next, each.next);
        }
        return next;
    }

    inbound_datagram take_from_crowd() {
        member& sender = *std::min_element(crowd_.begin(), crowd_.end(),
                                           [](const member& a, const member& b) { return a.next < b.next; });
        const double at = sender.next;
        sender.next = at + sender.period;
        return bytes_datagram(telemetry_bytes(stray_car_.next(random_, sender.period)), at, sender.from);
    }

    inbound_datagram take_stray() {
        const double at = stray_next_;
        inbound_datagram taken = bytes_datagram(telemetry_bytes(stray_car_.next(random_, 0.01)), at, stranger);
        if (stray_stream_left_ > 0) {
            --stray_stream_left_;
            stray_next_ = at + 0.01;
        } else {
            stray_stream_left_ = random_.chance(0.2) ? 2 + static_cast<int>(random_.below(5)) : 0;
            stray_next_ = stray_stream_left_ > 0 ? at + 0.01 : at + random_.after(8.0);
        }
        return taken;
    }

    choices& random_;
    telemetry::outsim_layout layout_;
    car car_;
    car stray_car_;
    std::uint32_t tag_ = 0;
    double rate_ = 60.0;
    double jitter_ = 0.0;
    double simulator_next_ = never;
    double segment_end_ = never;
    int burst_left_ = 0;
    udp::endpoint simulator_ = simulated::simulator;
    double stray_next_ = never;
    int stray_stream_left_ = 0;
    struct member {
        udp::endpoint from;
        double period = 1.0;
        double next = never;
    };
    std::vector<member> crowd_;
};

bool within_limits(const transmit_vector_platform& command) {
    for (std::size_t slot = 0; slot < command.size(); ++slot) {
        const auto& limit = platform_functions::slot_limits[slot];
        // The heading has no clamp, but angles beyond half a turn are not telemetry.
        const double bound =
            limit ? *limit : platform_functions::ramp_step_limit(slot, rig_constants::user_factor) * 10;
        if (!std::isfinite(command[slot]) || std::fabs(command[slot]) > bound) {
            return false;
        }
    }
    return true;
}

bool is_rest(const transmit_vector_platform& command) {
    return std::all_of(command.begin(), command.end(), [](double value) { return value == 0.0; });
}

bool at_rest_phase(session_phase phase) {
    return phase == session_phase::waiting || phase == session_phase::parked || phase == session_phase::suspended ||
           phase == session_phase::ended;
}

// The moments of the host's requests and accidents in one session, drawn in advance.
struct schedule {
    double stop = never;
    double second_stop = never;
    bridge::stop_request stop_from = bridge::stop_request::interrupt;
    bridge::stop_request second_stop_from = bridge::stop_request::interrupt;
    double receive_failure = never;
    double fault = never;
    std::vector<double> suspends;
};

// The invariants, checked as the loop acts and as its datagrams leave.
class invariants final : public bridge::loop_observer {
public:
    invariants(const bridge::session_timing& timing, const schedule& host, simulation_totals& totals)
        : timing_(timing), host_(host), totals_(totals),
          layout_(telemetry::outsim_layout_of(timing.outsim_opts).value()) {}

    // The loop that tells this of what it does.
    void watch(const bridge::session_loop& loop) { loop_ = &loop; }

    void received(const udp::receive_result& datagram, std::span<const std::uint8_t> bytes,
                  const bridge::datagram_step& step, double now) override {
        datagram_done(now);
        current_bytes_.assign(bytes.begin(), bytes.end());
        ++totals_.datagrams;
        current_ = {.sender = datagram.sender,
                    .arrival = datagram.arrival,
                    .fresh = fresh(datagram.arrival, now),
                    .verdict = {},
                    .step = step,
                    .tag = tag_of(bytes),
                    .phase_before = loop_->core().phase()};
        records_in_event_ = 0;
        ramp_started_ = false;
    }

    void judged(const bridge::datagram_verdict& verdict) override {
        if (current_) {
            current_->verdict = verdict;
            check_relayed(*current_, verdict, current_->arrival);
        }
    }

    void sent(std::size_t, std::span<const std::span<const std::uint8_t>>, double) override {}

    void acted(const bridge::session_action& action, double now) override {
        if (const auto* command = std::get_if<bridge::platform_command>(&action)) {
            check_command(*command, now);
            expected_.push_back(
                {.to = bridge::peer::platform, .bytes = as_bytes(telemetry::pack_platform(command->command))});
        } else if (const auto* record = std::get_if<bridge::simulink_record>(&action)) {
            check_record(*record, now);
            expected_.push_back(
                {.to = bridge::peer::simulink, .bytes = as_bytes(telemetry::pack_simulink(record->record))});
        }
    }

    // What leaves, in the order it leaves: every command and record the
    // session gave, each once, commands first within an event or a batch;
    // to each of the relay's destinations, every datagram the session
    // judged the simulator's, each once, in order, whole.
    void left(const sent_datagram& sent) {
        if (sent.to >= bridge::peer::relay_first) {
            std::deque<std::vector<std::uint8_t>>& due = relay_due_.at(sent.to - bridge::peer::relay_first);
            if (due.empty() || due.front() != sent.bytes) {
                fail(sent.at, "a relayed datagram that is not the next the simulator sent");
            } else {
                due.pop_front();
            }
            return;
        }
        const auto match = std::find_if(expected_.begin(), expected_.end(),
                                        [&](const expected_send& each) { return each.to == sent.to; });
        if (match == expected_.end() || match->bytes != sent.bytes) {
            fail(sent.at, "a datagram to peer " + std::to_string(sent.to) + " that the session did not give");
            return;
        }
        // Of one peer, in the session's order; the other peer's may wait behind.
        expected_.erase(match);
    }

    void released(double from, double until) {
        if (until - from > timing_.stale_after) {
            ++totals_.holds;
        }
        if (until - from > timing_.stall_threshold) {
            long_release_ = std::max(long_release_, until);
        }
        last_release_ = std::max(last_release_, until);
    }

    // The relay's destinations in this session.
    void relay_to(std::size_t destinations) { relay_due_.resize(destinations); }

    // After every step of the loop: its events are done.
    void step_done(double now) {
        for (const std::deque<std::vector<std::uint8_t>>& due : relay_due_) {
            if (!due.empty() && !loop_->outcome()) {
                fail(now,
                     std::to_string(due.size()) + " datagram(s) the simulator sent were not relayed with their batch");
            }
        }
        datagram_done(now);
        const session_phase phase = loop_->core().phase();
        if (phase != last_phase_) {
            std::ostringstream change;
            change.precision(9);
            change << " t=" << now << " " << static_cast<int>(last_phase_) << "->" << static_cast<int>(phase);
            history_[history_at_++ % history_.size()] = change.str();
            last_phase_ = phase;
        }
        if (phase == session_phase::running) {
            last_running_ = now;
        }
        if (!at_rest_phase(phase) && loop_->core().sender()) {
            for (streak& each : streaks_) {
                if (each.sender != *loop_->core().sender()) {
                    each.others_moved = now;
                }
            }
        }
        if (!at_rest_phase(phase) && loop_->core().sender() && *loop_->core().sender() != stream_sender_) {
            fail(now, "the platform follows another sender than the stream's");
        }
        if (expected_.size() > 0 && !loop_->outcome()) {
            fail(now, std::to_string(expected_.size()) + " datagram(s) the session gave did not leave with their step");
            expected_.clear();
        }
        check_bounds(now);
    }

private:
    struct handled {
        udp::endpoint sender;
        double arrival = 0.0;
        bool fresh = false; // when the loop took it
        bridge::datagram_verdict verdict;
        bridge::datagram_step step;
        std::uint32_t tag = 0;
        session_phase phase_before = session_phase::waiting;
    };
    struct expected_send {
        std::size_t to = 0;
        std::vector<std::uint8_t> bytes;
    };

    template <std::size_t Size>
    static std::vector<std::uint8_t> as_bytes(const std::array<std::uint8_t, Size>& bytes) {
        return {bytes.begin(), bytes.end()};
    }

    // The tag in position x of a well-formed datagram.
    std::uint32_t tag_of(std::span<const std::uint8_t> bytes) const {
        if (!layout_.takes_length(bytes.size())) {
            return 0;
        }
        return static_cast<std::uint32_t>(telemetry::decode_outsim(bytes, layout_).pos[0]);
    }

    bool fresh(double arrival, double now) const { return now - arrival <= timing_.stale_after; }

    // The datagram's event is over: one record for each of the stream's
    // datagrams of telemetry, but those the platform at rest weighs as a stream.
    void datagram_done(double now) {
        if (!current_) {
            return;
        }
        const handled& datagram = *current_;
        const session_phase phase = loop_->core().phase();
        if (ramp_started_) {
            stream_sender_ = datagram.sender;
        }
        const bool telemetry = datagram.step.check == bridge::datagram_check::telemetry;
        if (telemetry && datagram.fresh) {
            last_movable_ = std::max(last_movable_, datagram.arrival);
            fresh_arrivals_.push_back(datagram.arrival);
            while (fresh_arrivals_.size() > 1 && fresh_arrivals_.front() < now - 60.0) {
                fresh_arrivals_.pop_front();
            }
        }
        // The poses the session eases into: the followed sender's, and of a
        // burst that arrived at once, the last.
        const bool followed = loop_->core().sender() && *loop_->core().sender() == datagram.sender;
        if (datagram.verdict.check == bridge::datagram_check::telemetry && datagram.fresh && followed) {
            if (!lives_.empty() && lives_.back().first == datagram.arrival) {
                lives_.back().second = datagram.step.command;
            } else if (lives_.empty() || lives_.back().first < datagram.arrival) {
                lives_.emplace_back(datagram.arrival, datagram.step.command);
            }
            while (lives_.size() > 1 && lives_.front().first < now - 60.0) {
                lives_.pop_front();
            }
        }
        // Where the event changed the phase, the datagram may have come
        // before the change or after it: it gives at most one record.
        const bool of_the_stream = telemetry && datagram.sender == stream_sender_;
        const bool moving = !at_rest_phase(datagram.phase_before) && !at_rest_phase(phase);
        const bool resting = at_rest_phase(datagram.phase_before) && at_rest_phase(phase);
        const int expected = of_the_stream && moving && !ramp_started_ ? 1 : 0;
        if (records_in_event_ > 1 || (records_in_event_ != expected && (moving || resting))) {
            fail(now, "datagram " + std::to_string(datagram.tag) + " gave " + std::to_string(records_in_event_) +
                          " record(s), not " + std::to_string(expected));
        }
        check_liveness(datagram, now);
        current_.reset();
    }

    void fail(double now, const std::string& what) {
        if (totals_.violations.size() < violations_kept) {
            std::ostringstream text;
            text.precision(9);
            text << "t=" << now << ": " << what << " (phases by number, latest last:";
            for (std::size_t i = 0; i < history_.size(); ++i) {
                text << history_[(history_at_ + i) % history_.size()];
            }
            text << ")";
            totals_.violations.push_back(text.str());
        }
    }

    // Only what the simulator sends is relayed: while the platform follows a
    // sender, that sender's datagrams alone.
    void check_relayed(const handled& datagram, const bridge::datagram_verdict& verdict, double now) {
        if (!verdict.relayed) {
            return;
        }
        ++totals_.relayed;
        const std::optional<udp::endpoint>& followed = loop_->core().sender();
        if (followed && datagram.sender != *followed) {
            fail(now, "a datagram of " + udp::to_string(datagram.sender) + " relayed while the platform follows " +
                          udp::to_string(*followed));
        }
        for (std::deque<std::vector<std::uint8_t>>& due : relay_due_) {
            due.push_back(current_bytes_);
        }
    }

    void check_command(const bridge::platform_command& command, double now) {
        ++totals_.commands;
        if (!within_limits(command.command)) {
            fail(now, "a command beyond the limits");
        }
        check_after_a_hold(command, now);
        if (command.per_datagram) {
            if (!current_) {
                fail(now, "a command of the main loop without a datagram");
            } else if (!current_->fresh) {
                fail(now, "a command from datagram " + std::to_string(current_->tag) + ", which waited " +
                              std::to_string(now - current_->arrival) + " s");
            } else {
                check_handover(command, current_->step.command, now);
            }
        } else {
            check_step(command, now);
            last_live_ = live_of(command.pose_arrival);
            left_at_handover_.reset();
        }
        last_command_ = command.command;
        last_command_at_ = now;
    }

    // After a hold longer than the stall threshold, the first command parks
    // from the last one, and none moves the platform but from telemetry of
    // after the hold.
    void check_after_a_hold(const bridge::platform_command& command, double now) {
        const bool toward_rest = moves_toward_rest(command.command, last_command_);
        if (!is_rest(last_command_) && now - last_command_at_ > timing_.stall_threshold && !toward_rest) {
            fail(now, "the first command after " + std::to_string(now - last_command_at_) +
                          " s without one moves the platform away from rest");
        }
        if ((!toward_rest || command.per_datagram) && command.pose_arrival < long_release_ - timing_.stale_after) {
            fail(now, "a command after a hold that ended at " + std::to_string(long_release_) +
                          " carries a pose of before it");
        }
    }

    // The main loop's command is the datagram's own, but for what is left of
    // the ramp's distance from its pose at the ramp's end; from one command
    // to the next it moves a slot by a tenth of its limit at most beyond what
    // the live command moved between their datagrams.
    void check_handover(const bridge::platform_command& command, const transmit_vector_platform& live, double now) {
        const std::optional<transmit_vector_platform> live_before = last_live_;
        if (!left_at_handover_) {
            transmit_vector_platform left{};
            for (std::size_t slot = 0; slot < left.size() && live_before; ++slot) {
                left[slot] = std::fabs(last_command_[slot] - (*live_before)[slot]);
            }
            left_at_handover_ = left;
        }
        last_live_ = live;
        for (std::size_t slot = 0; slot < live.size(); ++slot) {
            const double tolerance = 1e-9 * (1.0 + std::fabs(live[slot]));
            if (std::fabs(command.command[slot] - live[slot]) > (*left_at_handover_)[slot] + tolerance) {
                fail(now, "a main loop's command " + std::to_string(command.command[slot] - live[slot]) +
                              " from its datagram's in slot " + std::to_string(slot));
            }
            if (!live_before) {
                continue;
            }
            const double bound = platform_functions::ramp_step_limit(slot, timing_.user_factor) +
                                 std::fabs(live[slot] - (*live_before)[slot]);
            if (std::fabs(command.command[slot] - last_command_[slot]) > bound * (1.0 + 1e-9)) {
                fail(now, "a main loop's command moved slot " + std::to_string(slot) + " by " +
                              std::to_string(command.command[slot] - last_command_[slot]) + ", beyond its pose's " +
                              std::to_string(live[slot] - (*live_before)[slot]));
            }
        }
    }

    std::optional<transmit_vector_platform> live_of(double arrival) const {
        if (arrival == 0.0) {
            return std::nullopt;
        }
        const bool followed = current_ && loop_->core().sender() && *loop_->core().sender() == current_->sender;
        if (followed && current_->fresh && current_->verdict.check == bridge::datagram_check::telemetry &&
            current_->arrival == arrival) {
            return current_->step.command; // a ramp's step in the event of its pose's datagram
        }
        const auto found = std::lower_bound(lives_.begin(), lives_.end(), arrival,
                                            [](const auto& each, double at) { return each.first < at; });
        if (found != lives_.end() && found->first == arrival) {
            return found->second;
        }
        return std::nullopt;
    }

    static bool moves_toward_rest(const transmit_vector_platform& command, const transmit_vector_platform& last) {
        for (std::size_t slot = 0; slot < command.size(); ++slot) {
            if (std::fabs(command[slot]) > std::fabs(last[slot]) || command[slot] * last[slot] < 0.0) {
                return false;
            }
        }
        return true;
    }

    // A ramp's or a park's command: a tenth of a limit from the one before at
    // most, and from a pose that was fresh when it came.
    void check_step(const bridge::platform_command& command, double now) {
        for (std::size_t slot = 0; slot < command.command.size(); ++slot) {
            const double bound = platform_functions::ramp_step_limit(slot, timing_.user_factor) * (1.0 + 1e-9);
            if (std::fabs(command.command[slot] - last_command_[slot]) > bound) {
                fail(now, "a ramp or park command moved slot " + std::to_string(slot) + " by " +
                              std::to_string(command.command[slot] - last_command_[slot]));
            }
        }
        const session_phase before = current_ ? current_->phase_before : last_phase_;
        if (before == session_phase::waiting || before == session_phase::parked) {
            ramp_started_ = current_.has_value();
        }
        const bool rest_pose = command.pose_arrival == 0.0;
        const bool of_this_datagram = current_ && command.pose_arrival == current_->arrival && current_->fresh;
        if (!rest_pose && !of_this_datagram &&
            !std::binary_search(fresh_arrivals_.begin(), fresh_arrivals_.end(), command.pose_arrival)) {
            fail(now, "a ramp or park command carries the pose of a stale datagram");
        }
    }

    void check_record(const bridge::simulink_record& record, double now) {
        ++records_in_event_;
        if (!current_ || record.record != current_->step.record) {
            fail(now, "a record that is not the datagram's");
            return;
        }
        const auto tag = static_cast<std::uint32_t>(record.record[telemetry::simulink_slot::position_x]);
        if (tag <= last_tag_) {
            fail(now, "record " + std::to_string(tag) + " after record " + std::to_string(last_tag_));
        }
        last_tag_ = tag;
    }

    int stops_by(double now) const { return (host_.stop <= now ? 1 : 0) + (host_.second_stop <= now ? 1 : 0); }

    // Only the operator's second interrupt, a while after the first, cuts a park short.
    bool cut_short_by(double now) const {
        using bridge::stop_request;
        return stops_by(now) >= 2 && host_.stop_from == stop_request::interrupt &&
               host_.second_stop_from == stop_request::interrupt &&
               host_.second_stop - host_.stop >= rig_constants::second_interrupt_after;
    }

    void check_bounds(double now) {
        const int stops = stops_by(now);
        if (cut_short_by(now) && loop_->outcome()) {
            return; // a second interrupt cuts the park short, on purpose
        }
        // A stall parks to rest within the threshold and a second.
        const double quiet_since = std::max(last_movable_, last_release_);
        if (now - quiet_since > timing_.stall_threshold + 1.0 + 1e-9 && !is_rest(last_command_)) {
            fail(now, "not at rest " + std::to_string(now - quiet_since) + " s after the last telemetry");
        }
        // A stop ends the run within 1.5 s, at rest unless a second stop cut the park short.
        if (stops > 0 && now - std::max(host_.stop, last_release_) > 1.5 + 1e-9) {
            if (!loop_->outcome()) {
                fail(now, "still running 1.5 s after a stop");
            } else if (!is_rest(last_command_)) {
                fail(now, "stopped away from rest");
            }
        }
    }

    double last_suspend_request(double now) const {
        double last = -never;
        for (const double at : host_.suspends) {
            if (at <= now) {
                last = at;
            }
        }
        return last;
    }

    // A steady stream of telemetry from one sender, with the loop free,
    // moves the platform within a few seconds, whatever came before: the
    // simulator restarted elsewhere takes over, a parked platform ramps, and
    // one stream of a crowd is followed once the platform stopped following
    // another.
    void check_liveness(const handled& datagram, double now) {
        if (datagram.step.check != bridge::datagram_check::telemetry || !datagram.fresh) {
            return;
        }
        streak& mine = streak_of(datagram.sender);
        // Gaps this short put stream_length datagrams within the stream window.
        const double streaming_gap = timing_.stream_window / (rig_constants::stream_length - 1);
        if (datagram.arrival - mine.last > streaming_gap) {
            mine.since = datagram.arrival;
        }
        mine.last = datagram.arrival;
        constexpr double settle = 4.0; // a park, a stream, a ramp, with room to spare
        const bool deaf = std::min(host_.receive_failure, host_.fault) <= now;
        const double free_since =
            std::max({mine.since, last_release_, last_suspend_request(now), last_running_, mine.others_moved});
        if (now - free_since >= settle && stops_by(now) == 0 && !deaf &&
            loop_->core().phase() != session_phase::running) {
            fail(now, "telemetry from " + udp::to_string(datagram.sender) + " has streamed for " +
                          std::to_string(now - mine.since) + " s and the platform does not follow it (it follows " +
                          (loop_->core().sender() ? udp::to_string(*loop_->core().sender()) : "nothing") + ")");
        }
    }

    struct streak {
        udp::endpoint sender;
        double since = 0.0;
        double last = -never;
        double others_moved = -never; // the last moment the platform moved for another sender
    };
    streak& streak_of(const udp::endpoint& sender) {
        for (streak& each : streaks_) {
            if (each.sender == sender) {
                return each;
            }
        }
        streaks_[next_streak_ % streaks_.size()] =
            streak{.sender = sender, .since = 0.0, .last = -never, .others_moved = -never};
        return streaks_[next_streak_++ % streaks_.size()];
    }

    const bridge::session_timing& timing_;
    const bridge::session_loop* loop_ = nullptr;
    const schedule& host_;
    simulation_totals& totals_;
    telemetry::outsim_layout layout_;
    std::array<streak, 4> streaks_{};
    std::size_t next_streak_ = 0;
    std::array<std::string, 8> history_{}; // the last phase changes, for the report of a violation
    std::size_t history_at_ = 0;
    session_phase last_phase_ = session_phase::waiting;
    std::optional<handled> current_;
    int records_in_event_ = 0;
    bool ramp_started_ = false;
    udp::endpoint stream_sender_{};
    transmit_vector_platform last_command_{};
    std::uint32_t last_tag_ = 0;
    double last_movable_ = start_time;
    double last_release_ = start_time;
    std::deque<double> fresh_arrivals_; // in arrival order, for the ramps' and parks' poses
    // The main loop's command of each fresh datagram of telemetry, by arrival.
    std::deque<std::pair<double, transmit_vector_platform>> lives_;
    double last_command_at_ = start_time;
    // The live command of the pose the last command carried, and how far the
    // ramp's end was from its own.
    std::optional<transmit_vector_platform> last_live_;
    std::optional<transmit_vector_platform> left_at_handover_;
    double long_release_ = -never; // the end of the last hold or suspension longer than the stall threshold
    double last_running_ = -never; // the last moment the platform followed a stream
    std::deque<expected_send> expected_;
    std::vector<std::deque<std::vector<std::uint8_t>>> relay_due_; // by destination
    std::vector<std::uint8_t> current_bytes_;
};

// The incident recorder beside the invariants, its windows kept in memory:
// each holds every datagram the loop took within it, in order, and its
// incident with its cause.
class recorded_incidents final : public bridge::loop_observer {
public:
    explicit recorded_incidents(simulation_totals& totals)
        : recorder_(shared_, times_, discarded_), collector_(shared_, times_, kept_), totals_(totals) {}

    bridge::loop_observer& recorder() { return recorder_; }

    void received(const udp::receive_result&, std::span<const std::uint8_t> bytes, const bridge::datagram_step&,
                  double now) override {
        seen_.push_back({now, {bytes.begin(), bytes.end()}});
        // What no window still to come can reach.
        while (!seen_.empty() && seen_.front().first < now - 2.0 * (times_.before + times_.after)) {
            seen_.pop_front();
        }
    }
    void judged(const bridge::datagram_verdict&) override {}
    void acted(const bridge::session_action&, double) override {}
    void sent(std::size_t, std::span<const std::span<const std::uint8_t>>, double) override {}

    // After every step of the loop, as the recorder's thread would.
    void step_done() {
        collector_.poll();
        for (; checked_ < kept_.windows.size(); ++checked_) {
            check(kept_.windows[checked_]);
        }
    }

private:
    void check(const kept_window& window) {
        ++totals_.incident_windows;
        const double from = std::max(window.asked.from, window.asked.held_from);
        std::vector<const std::vector<std::uint8_t>*> expected;
        for (const auto& [at, bytes] : seen_) {
            if (at >= from && at <= window.asked.to) {
                expected.push_back(&bytes);
            }
        }
        const std::vector<const kept_entry*> received = window.received();
        bool same = received.size() == expected.size();
        for (std::size_t i = 0; same && i < received.size(); ++i) {
            same = received[i]->bytes == *expected[i];
        }
        const auto incidents = window.of_kind(incident::entry::kind::incident);
        const bool with_cause = std::any_of(incidents.begin(), incidents.end(), [&](const kept_entry* each) {
            return each->incident.why == window.asked.first.why && each->time == window.asked.first.time;
        });
        if ((!same || !with_cause) && totals_.violations.size() < 8) {
            std::ostringstream text;
            text.precision(9);
            text << "t=" << window.asked.first.time << ": the window of an incident ("
                 << incident::name_of(window.asked.first.why) << ") holds " << received.size() << " datagrams, not the "
                 << expected.size() << " the loop took within it" << (with_cause ? "" : ", and not its cause");
            totals_.violations.push_back(text.str());
        }
    }

    incident::window_timing times_;
    std::ostream discarded_{nullptr};
    incident::channel shared_;
    incident::recorder recorder_;
    kept_incidents kept_;
    incident::collector collector_;
    simulation_totals& totals_;
    std::deque<std::pair<double, std::vector<std::uint8_t>>> seen_; // what the loop took, at its time
    std::size_t checked_ = 0;
};

// The host's requests and accidents for one session, drawn and handed to the port.
schedule plan_host(choices& random, double longest, port& host) {
    const double end = start_time + longest;
    schedule planned;
    const auto who = [&random] {
        return random.chance(0.5) ? bridge::stop_request::interrupt : bridge::stop_request::host;
    };
    if (random.chance(0.6)) {
        planned.stop = start_time + random.uniform(0.2, longest);
        planned.stop_from = who();
        host.request_stop(planned.stop, planned.stop_from);
        if (random.chance(0.3)) {
            planned.second_stop = planned.stop + random.uniform(0.01, 1.5);
            planned.second_stop_from = who();
            host.request_stop(planned.second_stop, planned.second_stop_from);
        }
    }
    if (random.chance(0.03)) {
        planned.receive_failure = start_time + random.uniform(0.2, longest);
        host.fail_receives(planned.receive_failure, std::error_code(111, std::generic_category()));
    }
    if (random.chance(0.03)) {
        planned.fault = start_time + random.uniform(0.2, longest);
        host.break_wheel(planned.fault);
    }
    for (double at = start_time + random.after(15.0); at < end; at += random.after(15.0)) {
        const double length = random.chance(0.5)   ? random.uniform(0.01, 0.2)
                              : random.chance(0.6) ? random.uniform(0.3, 0.8)
                                                   : random.uniform(0.8, 3.0);
        // A starved process finds what came meanwhile at once; a stopped one is interrupted first.
        host.hold(at, at + length, random.chance(0.5) ? hold_order::datagrams_first : hold_order::interrupted_first);
        at += length;
    }
    for (double at = start_time + random.after(80.0); at < end; at += random.after(80.0)) {
        planned.suspends.push_back(at);
        host.request_suspend(at);
    }
    bool wheel_present = true;
    for (double at = start_time + random.after(25.0); at < end; at += random.after(25.0)) {
        wheel_present = !wheel_present;
        using change = controller_functions::device_change;
        host.change_device({.device = change::role::wheel,
                            .what = wheel_present ? change::event::initialized : change::event::disconnected,
                            .index = 0},
                           at);
    }
    host.suspension_length = [&random] { return random.uniform(0.05, 5.0); };
    return planned;
}

} // namespace

void simulate_session(choices& random, double longest, simulation_totals& totals) {
    bridge::session_timing timing = rig_timing();
    timing.keep_running = random.chance(0.15);
    if (random.chance(0.2)) {
        // The simulator's extended packet: MAIN and any of the other blocks.
        timing.outsim_opts = telemetry::outsim_opts::main | random.below(telemetry::outsim_opts::all + 1);
    }
    const telemetry::outsim_layout layout = telemetry::outsim_layout_of(timing.outsim_opts).value();
    port host(start_time);
    host.processing = processing;
    host.capacity = socket_capacity;
    host.keep_sent = false;
    host.keep_console = false;
    host.horizon = start_time + longest;
    const schedule planned = plan_host(random, longest, host);
    traffic sources(random, layout);
    host.feed = [&](double until) {
        while (sources.next_arrival() <= until) {
            host.arrive(sources.take());
        }
    };

    invariants check(timing, planned, totals);
    host.on_send = [&check](const sent_datagram& sent) { check.left(sent); };
    host.on_release = [&check](double from, double until) { check.released(from, until); };
    bridge::observer_list observers;
    observers.add(check);
    // Every other session records incidents, as the bridge does by default,
    // with a marker every 97 s; chosen without a draw, so that the sessions
    // are the ones the seed gave before the recorder.
    std::unique_ptr<recorded_incidents> recorded;
    if (totals.sessions % 2 == 1) {
        recorded = std::make_unique<recorded_incidents>(totals);
        observers.add(*recorded);
        observers.add(recorded->recorder());
        for (double at = start_time + 41.0; at < start_time + longest; at += 97.0) {
            host.mark(at);
        }
    }
    bridge::session_loop watched(host, timing, inbound, &observers);
    check.watch(watched);
    if (random.chance(0.5)) {
        // The rig's other programs, each on a port of its own.
        const std::array<udp::endpoint, 2> relay = {udp::endpoint{.address = {127, 0, 0, 1}, .port = 4123},
                                                    udp::endpoint{.address = {127, 0, 0, 1}, .port = 4124}};
        watched.relay_to(relay);
        check.relay_to(relay.size());
    }

    double last_clock = host.clock();
    int steps_in_place = 0;
    while (watched.step() && !host.at_horizon()) {
        check.step_done(host.clock());
        if (recorded) {
            recorded->step_done();
        }
        // Time moves on, or the loop would spin: a deadline the session does not move is a fault.
        steps_in_place = host.clock() == last_clock ? steps_in_place + 1 : 0;
        last_clock = host.clock();
        if (steps_in_place > 10000) {
            totals.violations.push_back("the loop does not move on");
            break;
        }
    }
    check.step_done(host.clock());
    if (recorded) {
        recorded->step_done();
    }
    totals.seconds += host.clock() - start_time;
    totals.parks += watched.core().summary().parks;
    totals.suspensions += static_cast<std::uint64_t>(host.suspensions);
    totals.stops += planned.stop < host.clock() ? 1 : 0;
    ++totals.sessions;
}

} // namespace simulated

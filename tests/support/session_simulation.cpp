#include "session_simulation.hpp"

#include "platform_functions.hpp"
#include "session_driver.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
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
constexpr double never = std::numeric_limits<double>::infinity();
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

// One datagram as it lies in the socket.
struct pending {
    double arrival = 0.0;
    std::uint32_t tag = 0; // in position x, so that each record tells whose it is
    bridge::received_datagram datagram;
};

std::vector<std::uint8_t> bytes_of(const outsim_pack& pack) {
    const auto encoded = telemetry::encode_outsim(pack);
    return {encoded.begin(), encoded.end()};
}

// What the sources send, each datagram tagged by its place in arrival order.
class traffic {
public:
    explicit traffic(choices& random) : random_(random) {
        rate_ = std::exp(random_.uniform(std::log(10.0), std::log(1000.0)));
        jitter_ = random_.uniform(0.0, 0.3);
        simulator_next_ = start_time + random_.uniform(0.0, 2.0);
        segment_end_ = simulator_next_ + random_.uniform(0.2, 60.0);
        stray_next_ = start_time + random_.after(8.0);
    }

    double next_arrival() const { return std::min(simulator_next_, stray_next_); }

    pending take() {
        if (stray_next_ < simulator_next_) {
            return take_stray();
        }
        return take_simulator();
    }

private:
    pending make(const std::vector<std::uint8_t>& bytes, double at, const udp::endpoint& from) {
        return {.arrival = at, .tag = tag_, .datagram = bytes_datagram(bytes, at, from)};
    }

    std::vector<std::uint8_t> telemetry_bytes(outsim_pack pack) {
        ++tag_;
        pack.pos = {static_cast<std::int32_t>(tag_), -static_cast<std::int32_t>(tag_), 7};
        std::vector<std::uint8_t> bytes = bytes_of(pack);
        const double kind = random_.uniform(0.0, 1.0);
        if (kind < 0.02) {
            bytes.resize(random_.below(200));
        } else if (kind < 0.03) {
            const std::size_t field = 1 + random_.below(12);
            bytes[field * 4 + 2] = 0xc0; // a NaN
            bytes[field * 4 + 3] = 0x7f;
        } else if (kind < 0.04) {
            pack.roll = random_.chance(0.5) ? 3.2 : -7.0; // beyond half a turn
            bytes = bytes_of(pack);
        } else if (kind < 0.045) {
            std::copy_n("LFST", 4, bytes.begin());
        } else if (kind < 0.08) {
            bytes.insert(bytes.end(), {1, 0, 0, 0}); // an OutSim ID
        }
        return bytes;
    }

    pending take_simulator() {
        const double at = simulator_next_;
        const double period = 1.0 / rate_;
        pending taken = make(telemetry_bytes(car_.next(random_, period)), at, simulator_);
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

    pending take_stray() {
        const double at = stray_next_;
        pending taken = make(telemetry_bytes(stray_car_.next(random_, 0.01)), at, stranger);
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

// The invariants, checked as the session acts.
class invariants {
public:
    invariants(const bridge::session_timing& timing, simulation_totals& totals) : timing_(timing), totals_(totals) {}

    void before(const session_driver& rig, const pending* datagram) {
        current_ = datagram;
        phase_before_ = rig.core().phase();
        records_in_event_ = 0;
        ramp_started_ = false;
    }

    void act(const bridge::session_action& action, double now) {
        if (const auto* command = std::get_if<bridge::platform_command>(&action)) {
            check_command(*command, now);
        } else if (const auto* record = std::get_if<bridge::simulink_record>(&action)) {
            check_record(*record, now);
        }
    }

    void after(const session_driver& rig, double now) {
        const session_phase phase = rig.core().phase();
        if (phase != phase_before_) {
            std::ostringstream change;
            change.precision(9);
            change << " t=" << now << " " << static_cast<int>(phase_before_) << "->" << static_cast<int>(phase);
            history_[history_at_++ % history_.size()] = change.str();
        }
        if (ramp_started_ && current_ != nullptr) {
            stream_address_ = current_->datagram.sender.address;
        }
        if (current_ != nullptr) {
            const bool fresh = now - current_->arrival <= timing_.stale_after;
            if (current_->datagram.step.check == bridge::datagram_check::telemetry && fresh) {
                last_movable_ = std::max(last_movable_, current_->arrival);
                fresh_arrivals_.push_back(current_->arrival);
                while (fresh_arrivals_.size() > 1 && fresh_arrivals_.front() < now - 60.0) {
                    fresh_arrivals_.pop_front();
                }
            }
            // Every telemetry datagram of the stream reaches Simulink once,
            // but those the platform at rest weighs as a stream.
            const bool of_the_stream = current_->datagram.step.check == bridge::datagram_check::telemetry &&
                                       current_->datagram.sender.address == stream_address_;
            const int expected = of_the_stream && !at_rest_phase(phase) && !ramp_started_ ? 1 : 0;
            if (records_in_event_ != expected) {
                fail(now, "datagram " + std::to_string(current_->tag) + " gave " + std::to_string(records_in_event_) +
                              " record(s), not " + std::to_string(expected));
            }
        }
        if (!at_rest_phase(phase) && rig.core().sender() && rig.core().sender()->address != stream_address_) {
            fail(now, "the platform follows another address than the stream's");
        }
        check_bounds(rig, now);
        check_liveness(rig, now);
    }

    // Nothing more arrives: a receive failure or a fault.
    void deaf() { deaf_ = true; }
    // Ctrl+Z: the platform parks, and follows telemetry again only once continued.
    void suspend_requested(double now) { last_suspend_request_ = now; }

    // The loop was held or the process stopped until `now`.
    void released(double now) { last_release_ = now; }
    void stop_requested(double now) {
        ++stops_;
        if (stops_ == 1) {
            first_stop_ = now;
        }
    }

private:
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

    void check_command(const bridge::platform_command& command, double now) {
        ++totals_.commands;
        if (!within_limits(command.command)) {
            fail(now, "a command beyond the limits");
        }
        if (command.per_datagram) {
            if (current_ == nullptr || command.command != current_->datagram.step.command) {
                fail(now, "a command of the main loop that is not the datagram's");
            } else if (now - current_->arrival > timing_.stale_after) {
                fail(now, "a command from datagram " + std::to_string(current_->tag) + ", which waited " +
                              std::to_string(now - current_->arrival) + " s");
            }
        } else {
            for (std::size_t slot = 0; slot < command.command.size(); ++slot) {
                const double bound = platform_functions::ramp_step_limit(slot, timing_.user_factor) * (1.0 + 1e-9);
                if (std::fabs(command.command[slot] - last_command_[slot]) > bound) {
                    fail(now, "a ramp or park command moved slot " + std::to_string(slot) + " by " +
                                  std::to_string(command.command[slot] - last_command_[slot]));
                }
            }
            if (phase_before_ == session_phase::waiting || phase_before_ == session_phase::parked) {
                ramp_started_ = true;
            }
            const bool rest_pose = command.pose_arrival == 0.0;
            if (!rest_pose &&
                !std::binary_search(fresh_arrivals_.begin(), fresh_arrivals_.end(), command.pose_arrival) &&
                !(current_ != nullptr && command.pose_arrival == current_->arrival &&
                  now - current_->arrival <= timing_.stale_after)) {
                fail(now, "a ramp or park command carries the pose of a stale datagram");
            }
        }
        last_command_ = command.command;
    }

    void check_record(const bridge::simulink_record& record, double now) {
        ++records_in_event_;
        if (current_ == nullptr || record.record != current_->datagram.step.record) {
            fail(now, "a record that is not the datagram's");
            return;
        }
        const auto tag = static_cast<std::uint32_t>(record.record[telemetry::simulink_slot::position_x]);
        if (tag <= last_tag_) {
            fail(now, "record " + std::to_string(tag) + " after record " + std::to_string(last_tag_));
        }
        last_tag_ = tag;
    }

    void check_bounds(const session_driver& rig, double now) {
        if (stops_ >= 2 && rig.ended()) {
            return; // a second stop cuts the park short, on purpose
        }
        // A stall parks to rest within the threshold and a second.
        const double quiet_since = std::max(last_movable_, last_release_);
        if (now - quiet_since > timing_.stall_threshold + 1.0 + 1e-9 && !is_rest(last_command_)) {
            fail(now, "not at rest " + std::to_string(now - quiet_since) + " s after the last telemetry");
        }
        // A stop ends the run within 1.5 s, at rest unless a second stop cut the park short.
        if (stops_ > 0 && now - std::max(first_stop_, last_release_) > 1.5 + 1e-9) {
            if (!rig.ended()) {
                fail(now, "still running 1.5 s after a stop");
            } else if (stops_ == 1 && !is_rest(last_command_)) {
                fail(now, "stopped away from rest");
            }
        }
    }

    // A steady stream of telemetry from one address, with the loop free,
    // moves the platform within a few seconds, whatever came before: the
    // simulator restarted elsewhere takes over, a parked platform ramps.
    void check_liveness(const session_driver& rig, double now) {
        if (current_ == nullptr || current_->datagram.step.check != bridge::datagram_check::telemetry ||
            now - current_->arrival > timing_.stale_after) {
            return;
        }
        streak& mine = streak_of(current_->datagram.sender.address);
        if (current_->arrival - mine.last > 0.4) {
            mine.since = current_->arrival;
        }
        mine.last = current_->arrival;
        constexpr double settle = 4.0; // a park, a stream, a ramp, with room to spare
        if (now - mine.since >= settle && now - std::max(last_release_, last_suspend_request_) >= settle &&
            stops_ == 0 && !deaf_ && rig.core().phase() != session_phase::running) {
            fail(now, "telemetry from ." + std::to_string(current_->datagram.sender.address[3]) + " has streamed for " +
                          std::to_string(now - mine.since) + " s and the platform does not follow it (it follows " +
                          (rig.core().sender() ? "." + std::to_string(rig.core().sender()->address[3]) : "nothing") +
                          ")");
        }
    }

    struct streak {
        std::array<std::uint8_t, 4> address{};
        double since = 0.0;
        double last = -never;
    };
    streak& streak_of(const std::array<std::uint8_t, 4>& address) {
        for (streak& each : streaks_) {
            if (each.address == address) {
                return each;
            }
        }
        streaks_[next_streak_ % streaks_.size()] = streak{.address = address, .since = 0.0, .last = -never};
        return streaks_[next_streak_++ % streaks_.size()];
    }

    const bridge::session_timing& timing_;
    simulation_totals& totals_;
    std::array<streak, 4> streaks_{};
    std::size_t next_streak_ = 0;
    bool deaf_ = false;
    double last_suspend_request_ = -never;
    std::array<std::string, 8> history_{}; // the last phase changes, for the report of a violation
    std::size_t history_at_ = 0;
    const pending* current_ = nullptr;
    session_phase phase_before_ = session_phase::waiting;
    int records_in_event_ = 0;
    bool ramp_started_ = false;
    std::array<std::uint8_t, 4> stream_address_{};
    transmit_vector_platform last_command_{};
    std::uint32_t last_tag_ = 0;
    double last_movable_ = start_time;
    double last_release_ = start_time;
    std::deque<double> fresh_arrivals_; // in arrival order, for the ramps' and parks' poses
    int stops_ = 0;
    double first_stop_ = never;
};

// A moment at which something happens to the loop or the process.
struct schedule {
    double stop = never;
    double second_stop = never;
    double receive_failure = never;
    double fault = never;
    double hold = never;
    double suspend = never;
    double device = never;
};

} // namespace

void simulate_session(choices& random, double longest, simulation_totals& totals) {
    bridge::session_timing timing = rig_timing();
    timing.keep_running = random.chance(0.15);
    session_driver rig(timing, start_time);
    rig.keep = false;
    invariants check(timing, totals);
    rig.watch = [&check](const bridge::session_action& action, double now) { check.act(action, now); };

    const double end = start_time + longest;
    schedule next;
    if (random.chance(0.6)) {
        next.stop = start_time + random.uniform(0.2, longest);
        if (random.chance(0.3)) {
            next.second_stop = next.stop + random.uniform(0.01, 1.5);
        }
    }
    if (random.chance(0.03)) {
        next.receive_failure = start_time + random.uniform(0.2, longest);
    }
    if (random.chance(0.03)) {
        next.fault = start_time + random.uniform(0.2, longest);
    }
    next.hold = start_time + random.after(15.0);
    next.suspend = start_time + random.after(80.0);
    next.device = start_time + random.after(25.0);

    traffic sources(random);
    std::deque<pending> socket;
    bool receiving = true;
    bool wheel_present = true;
    double now = start_time;
    int suspensions_seen = 0;

    // Everything that arrives until `until` waits in the socket, or is lost once it is full.
    const auto arrive_until = [&](double until) {
        while (sources.next_arrival() <= until) {
            pending arrived = sources.take();
            if (receiving && socket.size() < socket_capacity) {
                socket.push_back(std::move(arrived));
            }
        }
    };
    // After each event: a suspension the session asked for stops the process for a while.
    const auto event_done = [&](const pending* datagram) {
        check.after(rig, now);
        if (datagram != nullptr) {
            ++totals.datagrams;
        }
        if (rig.suspensions > suspensions_seen) {
            suspensions_seen = rig.suspensions;
            ++totals.suspensions;
            now += random.uniform(0.05, 5.0);
            arrive_until(now);
            check.released(now);
            check.before(rig, nullptr);
            rig.continued(now);
            check.after(rig, now);
        }
    };

    double last_now = now;
    int turns_in_place = 0;
    while (!rig.ended() && now < end) {
        // Time moves on, or the loop would spin: a deadline the session does not move is a fault.
        turns_in_place = now == last_now ? turns_in_place + 1 : 0;
        last_now = now;
        if (turns_in_place > 10000) {
            totals.violations.push_back("the session's deadline does not move on");
            break;
        }
        arrive_until(now);
        if (next.hold <= now) {
            const double length = random.chance(0.5)   ? random.uniform(0.01, 0.2)
                                  : random.chance(0.6) ? random.uniform(0.3, 0.8)
                                                       : random.uniform(0.8, 3.0);
            totals.holds += length > timing.stale_after ? 1 : 0;
            now += length;
            next.hold = now + random.after(15.0);
            arrive_until(now);
            check.released(now);
            continue;
        }
        const auto request = [&](double& when, auto&& deliver) {
            if (when > now) {
                return false;
            }
            when = never;
            check.before(rig, nullptr);
            deliver();
            event_done(nullptr);
            return true;
        };
        if (request(next.stop,
                    [&] {
                        check.stop_requested(now);
                        ++totals.stops;
                        rig.stop(now);
                    }) ||
            request(next.second_stop,
                    [&] {
                        check.stop_requested(now);
                        rig.stop(now);
                    }) ||
            request(next.receive_failure,
                    [&] {
                        receiving = false;
                        check.deaf();
                        socket.clear();
                        rig.receive_failure(now, 111);
                    }) ||
            request(next.fault,
                    [&] {
                        receiving = false;
                        check.deaf();
                        socket.clear();
                        rig.fault(now);
                    }) ||
            request(next.suspend,
                    [&] {
                        next.suspend = now + random.after(80.0);
                        check.suspend_requested(now);
                        rig.suspend(now);
                    }) ||
            request(next.device, [&] {
                next.device = now + random.after(25.0);
                wheel_present = !wheel_present;
                using change = controller_functions::device_change;
                rig.device_change(now,
                                  {.device = change::role::wheel,
                                   .what = wheel_present ? change::event::initialized : change::event::disconnected,
                                   .index = 0});
            })) {
            continue;
        }
        if (rig.core().next_deadline() <= now) {
            check.before(rig, nullptr);
            rig.time(now);
            event_done(nullptr);
            continue;
        }
        if (!socket.empty()) {
            const pending datagram = std::move(socket.front());
            socket.pop_front();
            check.before(rig, &datagram);
            rig.datagram(now, datagram.datagram);
            event_done(&datagram);
            now += processing;
            continue;
        }
        // Nothing to do: the loop waits for the next datagram, deadline or
        // request, or a slice's end.
        double wake = std::min({rig.core().next_deadline(), now + rig_constants::wait_slice, next.hold, next.stop,
                                next.second_stop, next.receive_failure, next.fault, next.suspend, next.device, end});
        if (receiving) {
            wake = std::min(wake, sources.next_arrival());
        }
        const bool slice_ended = wake == now + rig_constants::wait_slice;
        now = std::max(now, wake);
        if (slice_ended) {
            check.before(rig, nullptr);
            rig.time(now);
            event_done(nullptr);
        }
    }
    totals.seconds += now - start_time;
    totals.parks += rig.core().summary().parks;
    ++totals.sessions;
}

} // namespace simulated

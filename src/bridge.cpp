#include "bridge.hpp"

#include "number_format.hpp"
#include "platform_functions.hpp"
#include "throttle.hpp"
#include "timing.hpp"
#include "transform_functions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace bridge {
namespace {

using rig_constants::receive_buffer_size;
using telemetry::outsim_pack;
using telemetry::transmit_vector_platform;
using telemetry::transmit_vector_simulink;

// Counts what went wrong between two reports, so that a flood of bad input
// or an absent peer costs one console line a second, not one per datagram.
struct problem_report {
    std::uint64_t wrong_length = 0;
    std::size_t last_length = 0;
    std::uint64_t extended = 0;
    std::uint64_t oversized = 0;
    std::uint64_t non_finite = 0;
    std::uint64_t implausible = 0;
    std::uint64_t other_sender = 0;
    udp::endpoint last_other_sender;
    std::uint64_t failed_sends = 0;
    int last_send_error = 0;
    throttle::gate lines{rig_constants::problem_report_period};

    std::uint64_t skipped() const {
        return wrong_length + extended + oversized + non_finite + implausible + other_sender;
    }
    bool pending() const { return skipped() + failed_sends > 0; }

    void note_skip(datagram_check check, const udp::receive_result& received, run_summary& summary) {
        ++summary.skipped;
        switch (check) {
        case datagram_check::wrong_length:
            ++wrong_length;
            last_length = received.length;
            break;
        case datagram_check::extended_outsim:
            ++extended;
            break;
        case datagram_check::oversized:
            ++oversized;
            break;
        case datagram_check::non_finite:
            ++non_finite;
            break;
        case datagram_check::implausible_angle:
            ++implausible;
            break;
        case datagram_check::other_sender:
            ++other_sender;
            last_other_sender = received.sender;
            break;
        case datagram_check::telemetry:
            break;
        }
    }

    void note_send(int error, run_summary& summary) {
        if (error != 0) {
            ++summary.send_failures;
            ++failed_sends;
            last_send_error = error;
        }
    }

    void print_if_due(std::ostream& out) {
        if (!pending()) {
            return;
        }
        if (!lines.due(timing::seconds())) {
            return;
        }
        if (skipped() > 0) {
            out << "Skipped " << skipped() << " datagram(s):";
            const char* separator = " ";
            const auto reason = [&](std::uint64_t count) -> std::ostream& {
                out << separator << count;
                separator = ", ";
                return out;
            };
            if (wrong_length > 0) {
                reason(wrong_length) << " of a wrong length (last " << last_length << " bytes; telemetry is "
                                     << telemetry::outsim_size << ", or " << telemetry::outsim_with_id_size
                                     << " with an OutSim ID)";
            }
            if (extended > 0) {
                reason(extended) << " extended OutSim packet(s) (set OutSim Opts 0 in the simulator's cfg.txt)";
            }
            if (oversized > 0) {
                reason(oversized) << " longer than " << receive_buffer_size << " bytes";
            }
            if (non_finite > 0) {
                reason(non_finite) << " with a non-finite value";
            }
            if (implausible > 0) {
                reason(implausible) << " with an angle beyond a full turn";
            }
            if (other_sender > 0) {
                reason(other_sender) << " from another sender (last " << udp::to_string(last_other_sender) << ")";
            }
            out << '\n';
        }
        if (failed_sends > 0) {
            out << "Failed to send " << failed_sends
                << " datagram(s): " << udp::error_text(last_send_error) << '\n';
        }
        out.flush();
        const throttle::gate kept = lines;
        *this = problem_report{};
        lines = kept;
    }
};

// The telemetry's rhythm for the summary: datagrams in each second since
// the first one, and the longest gap. Counts go into a histogram made once,
// so that the loop never allocates.
class telemetry_rhythm {
public:
    telemetry_rhythm() : seconds_with_count_(rate_bins, 0) {}

    void note(double at) {
        if (!first_) {
            first_ = at;
        } else {
            longest_gap_ = std::max(longest_gap_.value_or(0.0), at - last_);
            const auto second = static_cast<std::uint64_t>(at - *first_);
            if (second != second_) {
                close_second();
                second_ = second;
            }
        }
        last_ = at;
        ++in_second_;
    }

    // The median over the whole seconds that had telemetry; the second still
    // open is left out, as it is cut short.
    void summarise(run_summary& summary) const {
        summary.longest_gap = longest_gap_;
        std::uint64_t seconds = 0;
        for (const std::uint32_t count : seconds_with_count_) {
            seconds += count;
        }
        std::uint64_t below = 0;
        for (std::size_t rate = 0; rate < seconds_with_count_.size() && seconds > 0; ++rate) {
            below += seconds_with_count_[rate];
            if (2 * below >= seconds) {
                summary.median_rate = static_cast<std::uint32_t>(rate);
                summary.median_rate_capped = rate + 1 == seconds_with_count_.size();
                return;
            }
        }
    }

private:
    // Rates from 0 to this less one per second; higher ones count in the last bin.
    static constexpr std::size_t rate_bins = 4096;

    void close_second() {
        ++seconds_with_count_[std::min<std::uint64_t>(in_second_, rate_bins - 1)];
        in_second_ = 0;
    }

    std::vector<std::uint32_t> seconds_with_count_; // by datagrams in the second
    std::optional<double> first_;
    double last_ = 0.0;
    std::uint64_t second_ = 0;
    std::uint64_t in_second_ = 0;
    std::optional<double> longest_gap_;
};

// A datagram longer than the buffer arrives cut short, and is never telemetry.
bool is_oversized(const udp::receive_result& received) {
    return received.status == udp::receive_status::oversized;
}

void print_line(std::ostream& out, std::string_view line) { out << line << '\n' << std::flush; }

void print_summary(std::ostream& out, const run_summary& summary) {
    number_format::number_buffer buffer;
    out << "Datagrams handled: " << summary.handled << ", skipped: " << summary.skipped
        << ", sends failed: " << summary.send_failures << '\n'
        << "Parks: " << summary.parks << ", median telemetry rate: ";
    if (summary.median_rate) {
        out << (summary.median_rate_capped ? "at least " : "") << *summary.median_rate << " datagrams/s";
    } else {
        out << "n/a";
    }
    out << ", longest gap between telemetry datagrams: ";
    if (summary.longest_gap) {
        out << number_format::format_fixed(*summary.longest_gap, 3, buffer) << " s";
    } else {
        out << "n/a";
    }
    out << '\n' << std::flush;
}

bool is_at_rest(const transmit_vector_platform& command) {
    return std::all_of(command.begin(), command.end(), [](double value) { return value == 0.0; });
}

// One run of the bridge, as a small state machine driven by three kinds of
// event: a datagram, a deadline (the next ramp or park command, a stall, the
// time-out) and a stop request. It keeps receiving in every phase, so that
// Simulink gets each record as it arrives and nothing queues behind a ramp
// or a park.
class session {
public:
    session(bridge_sockets& sockets, controller_functions::wheel_input& wheel,
            const bridge_settings& settings, std::ostream& out, const stop_requests& stops)
        : sockets_(sockets), wheel_(wheel), settings_(settings), out_(out), stops_(stops),
          timeout_set_(std::min(rig_constants::wait_slice, settings.receive_timeout)),
          now_(timing::seconds()), current_time_(now_), last_telemetry_(now_) {}

    bridge_result run() {
        while (!outcome_) {
            const wait_result waited = wait_until(deadline());
            switch (waited.what) {
            case event::datagram:
                on_datagram(waited.received);
                break;
            case event::deadline:
                on_deadline();
                break;
            case event::stop:
                on_stop();
                break;
            case event::receive_failed:
                on_receive_failure(waited.received.error);
                break;
            }
            problems_.print_if_due(out_);
        }
        rhythm_.summarise(summary_);
        print_summary(out_, summary_);
        close_sockets(sockets_);
        return {.outcome = *outcome_, .summary = summary_};
    }

private:
    enum class phase {
        waiting, // for the first telemetry; nothing sent yet
        ramping, // from rest into the newest pose, a command every ramp pause
        running, // the main loop: a command per datagram
        parking, // from the last command sent to rest, a command every park pause
        parked,  // at rest, until telemetry resumes
    };
    enum class event { datagram, deadline, stop, receive_failed };
    struct wait_result {
        event what = event::deadline;
        udp::receive_result received;
    };

    double deadline() const {
        switch (phase_) {
        case phase::waiting:
        case phase::parked:
            return last_telemetry_ + settings_.receive_timeout;
        case phase::running:
            return std::max(last_telemetry_, running_since_) + settings_.stall_threshold;
        case phase::ramping:
        case phase::parking:
            return next_step_at_;
        }
        return now_;
    }

    // Receives until `deadline` in slices, so that stop requests and due
    // reports are seen while the line is quiet. The socket's time-out changes
    // only when a deadline comes closer than a slice, so the main loop under
    // load makes no extra system call.
    wait_result wait_until(double deadline) {
        while (true) {
            if (stops_.load(std::memory_order_relaxed) > stops_seen_) {
                return {.what = event::stop, .received = {}};
            }
            const double remaining = deadline - now_;
            if (remaining <= 0.0) {
                return {.what = event::deadline, .received = {}};
            }
            if (inbound_failed_) {
                // A park still runs its course on a broken inbound socket.
                timing::sleep_seconds(std::min(rig_constants::wait_slice, remaining));
                now_ = timing::seconds();
                continue;
            }
            const double slice = std::min(rig_constants::wait_slice, remaining);
            // A failure keeps the previous time-out: deadlines are then late by at most a slice.
            if (slice != timeout_set_ && sockets_.sock_in.change_receive_timeout(slice) == 0) {
                timeout_set_ = slice;
            }
            const udp::receive_result received = sockets_.sock_in.receive(buffer_);
            now_ = timing::seconds();
            switch (received.status) {
            case udp::receive_status::datagram:
            case udp::receive_status::oversized:
                return {.what = event::datagram, .received = received};
            case udp::receive_status::failed:
                return {.what = event::receive_failed, .received = received};
            case udp::receive_status::timed_out:
            case udp::receive_status::interrupted:
                break;
            }
            problems_.print_if_due(out_);
        }
    }

    datagram_step classify(const udp::receive_result& received) {
        if (!is_from_sender(received.sender, sender_)) {
            return {.check = datagram_check::other_sender};
        }
        const auto bytes = std::span<const std::uint8_t>(buffer_).first(received.length);
        if (is_oversized(received)) {
            return {.check = telemetry::is_extended_outsim(bytes) ? datagram_check::extended_outsim
                                                                  : datagram_check::oversized};
        }
        return process_datagram(bytes, controller_functions::sample_wheel(wheel_, wheel_now_, now_, out_),
                                settings_.user_factor);
    }

    void on_datagram(const udp::receive_result& received) {
        const datagram_step step = classify(received);
        if (step.check != datagram_check::telemetry) {
            problems_.note_skip(step.check, received, summary_);
            return;
        }
        ++summary_.handled;
        rhythm_.note(now_);
        last_telemetry_ = now_;
        newest_ = step.init;
        switch (phase_) {
        case phase::waiting:
            // The first telemetry only sets the pose and the sender.
            sender_ = received.sender;
            begin_ramp();
            break;
        case phase::ramping:
            send_simulink(step.record);
            break;
        case phase::running:
            send_platform(step.command);
            send_simulink(step.record);
            // After both sends, so that the console never delays a command.
            current_time_ = platform_functions::timeout_print_packet(out_, step.command, settings_.timer,
                                                                     current_time_);
            break;
        case phase::parking:
            send_simulink(step.record);
            telemetry_during_park_ = true;
            break;
        case phase::parked:
            print_line(out_, resumed_line);
            send_simulink(step.record);
            begin_ramp();
            break;
        }
    }

    void on_deadline() {
        switch (phase_) {
        case phase::waiting: {
            number_format::number_buffer seconds;
            print_line(out_, "No telemetry arrived on " + udp::to_string(sockets_.sock_in.local_endpoint()) +
                                 " within " +
                                 std::string(number_format::format_shortest(settings_.receive_timeout, seconds)) +
                                 " s");
            outcome_ = bridge_outcome::no_telemetry;
            break;
        }
        case phase::ramping:
            if (step_ < rig_constants::ramp_length) {
                send_ramp_step();
            } else {
                print_line(out_, "Inicializace ukoncena");
                main_loop_entered_ = true;
                phase_ = phase::running;
                running_since_ = now_;
            }
            break;
        case phase::running:
            print_line(out_, "Telemetry stalled, parking the platform");
            begin_park();
            break;
        case phase::parking:
            if (step_ < rig_constants::park_length) {
                send_park_step();
            } else {
                end_park();
            }
            break;
        case phase::parked:
            print_line(out_, "Connection lost, shutting down");
            outcome_ = bridge_outcome::connection_lost;
            break;
        }
    }

    void on_stop() {
        stops_seen_ = stops_.load(std::memory_order_relaxed);
        if (phase_ == phase::parking && stop_after_park_) {
            print_line(out_, "Stopped during the park: the platform holds its last command");
            outcome_ = stop_after_park_;
            return;
        }
        print_line(out_, "Interrupted, shutting down");
        stop(main_loop_entered_ ? bridge_outcome::interrupted : bridge_outcome::interrupted_at_startup);
    }

    void on_receive_failure(int error) {
        inbound_failed_ = true;
        if (phase_ == phase::waiting) {
            print_line(out_, "Receiving telemetry failed: " + udp::error_text(error));
            outcome_ = bridge_outcome::first_receive_failed;
            return;
        }
        print_line(out_, "Connection lost, shutting down");
        stop(bridge_outcome::connection_lost);
    }

    // Ends the run once the platform is at rest: at once when it is, after a
    // park otherwise. A park under way runs to its end first.
    void stop(bridge_outcome outcome) {
        stop_after_park_ = outcome;
        if (phase_ == phase::parking) {
            return;
        }
        if (is_at_rest(last_sent_)) {
            outcome_ = outcome;
            return;
        }
        print_line(out_, "Parking the platform");
        begin_park();
    }

    void begin_ramp() {
        phase_ = phase::ramping;
        step_ = 0;
        send_ramp_step();
    }

    void send_ramp_step() {
        transmit_vector_platform temp_packet = platform_functions::slow_init_position(newest_, step_);
        platform_functions::handle_packet(temp_packet, settings_.user_factor);
        send_platform(temp_packet);
        ++step_;
        next_step_at_ = now_ + settings_.ramp_pause;
    }

    void begin_park() {
        ++summary_.parks;
        phase_ = phase::parking;
        park_from_ = last_sent_;
        telemetry_during_park_ = false;
        step_ = 0;
        send_park_step();
    }

    void send_park_step() {
        send_platform(platform_functions::park_position(park_from_, step_));
        ++step_;
        // A stop ends with the park's last command; otherwise a park pause
        // parts it from the next ramp's first.
        const bool last = step_ == rig_constants::park_length;
        next_step_at_ = last && stop_after_park_ ? now_ : now_ + settings_.park_pause;
    }

    void end_park() {
        if (stop_after_park_) {
            outcome_ = stop_after_park_;
        } else if (telemetry_during_park_) {
            print_line(out_, resumed_line);
            begin_ramp();
        } else {
            phase_ = phase::parked;
        }
    }

    void send_platform(const transmit_vector_platform& command) {
        problems_.note_send(sockets_.sock_out_platform.send_to(sockets_.platform, telemetry::pack_platform(command)),
                            summary_);
        last_sent_ = command;
    }

    void send_simulink(const transmit_vector_simulink& record) {
        problems_.note_send(sockets_.sock_out_simulink.send_to(sockets_.simulink, telemetry::pack_simulink(record)),
                            summary_);
    }

    static constexpr std::string_view resumed_line = "Telemetry resumed, ramping the platform into the live pose";

    bridge_sockets& sockets_;
    controller_functions::wheel_input& wheel_; // reopened when the wheel comes back
    const bridge_settings& settings_;
    std::ostream& out_;
    const stop_requests& stops_;
    std::array<std::uint8_t, receive_buffer_size> buffer_{};
    double timeout_set_;    // the inbound socket's receive time-out as last set
    double now_;            // steady clock seconds at the last event
    double current_time_;   // of the last command report
    double last_telemetry_; // arrival of the last telemetry, or the start
    double running_since_ = 0.0;
    double next_step_at_ = 0.0;

    phase phase_ = phase::waiting;
    bool main_loop_entered_ = false;
    int step_ = 0;                         // the next ramp or park command
    transmit_vector_platform newest_{};    // init_packet of the newest telemetry
    transmit_vector_platform last_sent_{}; // rest until the first command
    transmit_vector_platform park_from_{};
    bool telemetry_during_park_ = false;
    std::optional<udp::endpoint> sender_;
    int stops_seen_ = 0;
    std::optional<bridge_outcome> stop_after_park_;
    bool inbound_failed_ = false;
    std::optional<bridge_outcome> outcome_;

    controller_functions::wheel_sample wheel_now_;
    run_summary summary_;
    problem_report problems_;
    telemetry_rhythm rhythm_;
};

} // namespace

udp::endpoint make_endpoint(const std::string& address, std::uint16_t port, const char* role) {
    const auto octets = udp::parse_ipv4(address);
    if (!octets) {
        throw std::runtime_error(std::string("Invalid IPv4 address for ") + role + ": \"" +
                                 address + "\"");
    }
    return {.address = *octets, .port = port};
}

bridge_sockets open_sockets(const bridge_settings& settings) {
    const udp::endpoint inbound = make_endpoint(settings.lfs_address, settings.lfs_port,
                                                "the inbound socket");
    bridge_sockets sockets{
        .sock_in = udp::socket::open(),
        .sock_out_platform = udp::socket::open(),
        .sock_out_simulink = udp::socket::open(),
        .platform = make_endpoint(settings.platform_address, settings.platform_port,
                                  "the platform"),
        .simulink = make_endpoint(settings.simulink_address, settings.simulink_port,
                                  "Simulink"),
    };
    // The configured time-out is enforced across slices by the loop.
    sockets.sock_in.set_receive_timeout(std::min(rig_constants::wait_slice, settings.receive_timeout));
    if (settings.inbound_buffer_bytes > 0) {
        sockets.sock_in.set_receive_buffer(settings.inbound_buffer_bytes);
    }
    sockets.sock_in.bind(inbound);
    return sockets;
}

void close_sockets(bridge_sockets& sockets) {
    sockets.sock_in.close();
    sockets.sock_out_simulink.close();
    sockets.sock_out_platform.close();
}

datagram_check decode_telemetry(std::span<const std::uint8_t> datagram, outsim_pack& pack) {
    // The extended packet can be 68 bytes long too, with every field shifted by a word.
    if (telemetry::is_extended_outsim(datagram)) {
        return datagram_check::extended_outsim;
    }
    if (!telemetry::is_outsim_length(datagram.size())) {
        return datagram_check::wrong_length;
    }
    pack = telemetry::decode_outsim(datagram.first<telemetry::outsim_size>());
    if (!telemetry::has_finite_reals(pack)) {
        return datagram_check::non_finite;
    }
    return telemetry::has_plausible_angles(pack) ? datagram_check::telemetry
                                                 : datagram_check::implausible_angle;
}

transmit_vector_simulink assemble_simulink(const outsim_pack& pack,
                                           const controller_functions::wheel_controls& wheel) {
    // Heading, roll and pitch of the same datagram turn both vectors.
    const auto axes = transform_functions::make_car_axes(pack.header, pack.roll, pack.pitch);
    using transform_functions::project;
    return {
        project(pack.accel, axes.vector_x),
        project(pack.accel, axes.vector_y),
        project(pack.accel, axes.vector_z),
        pack.angvel[0],
        pack.angvel[1],
        pack.angvel[2],
        pack.roll,
        pack.pitch,
        pack.header,
        project(pack.vel, axes.vector_x),
        project(pack.vel, axes.vector_y),
        project(pack.vel, axes.vector_z),
        static_cast<double>(pack.pos[0]),
        static_cast<double>(pack.pos[1]),
        static_cast<double>(pack.pos[2]),
        wheel.steering,
        wheel.brake,
        wheel.throttle,
        wheel.shift_down,
        wheel.shift_up,
    };
}

transmit_vector_platform condition_platform(const transmit_vector_simulink& record, double factor) {
    transmit_vector_platform command{};
    std::copy_n(record.begin(), command.size(), command.begin());
    platform_functions::handle_packet(command, factor);
    return command;
}

transmit_vector_platform init_packet(const outsim_pack& pack) {
    return {pack.accel[0], pack.accel[1],  pack.accel[2], pack.angvel[0], pack.angvel[1],
            pack.angvel[2], pack.roll, pack.pitch, pack.header};
}

bool is_finite_as_single(std::span<const double> values) {
    // No early exit: the loop is branch-free, and the values are nearly always finite.
    bool finite = true;
    for (const double value : values) {
        finite &= telemetry::is_finite_as_single(value);
    }
    return finite;
}

datagram_step process_datagram(std::span<const std::uint8_t> datagram,
                               const controller_functions::wheel_controls& wheel, double factor) {
    datagram_step step;
    outsim_pack pack;
    step.check = decode_telemetry(datagram, pack);
    if (step.check != datagram_check::telemetry) {
        return step;
    }
    step.record = assemble_simulink(pack, wheel);
    step.command = condition_platform(step.record, factor);
    // A finite velocity near the largest float can still project beyond it.
    if (!is_finite_as_single(step.command) || !is_finite_as_single(step.record)) {
        step.check = datagram_check::non_finite;
    }
    // With the angles within a full turn and the rest clamped, every ramp
    // command into this pose is finite too.
    step.init = init_packet(pack);
    return step;
}

bool is_from_sender(const udp::endpoint& from, const std::optional<udp::endpoint>& sender) {
    return !sender || from.address == sender->address;
}

int exit_status(bridge_outcome outcome) {
    switch (outcome) {
    case bridge_outcome::connection_lost:
    case bridge_outcome::interrupted:
        return 0;
    case bridge_outcome::interrupted_at_startup:
        return 130; // the shell's convention for a stop by Ctrl+C
    case bridge_outcome::no_telemetry:
    case bridge_outcome::first_receive_failed:
        return 1;
    }
    return 1;
}

bridge_result run(bridge_sockets& sockets, controller_functions::wheel_input& wheel,
                  const bridge_settings& settings, std::ostream& out, const stop_requests& stops) {
    return session(sockets, wheel, settings, out, stops).run();
}

int guard_start_up(std::ostream& out, const std::function<int()>& start) {
    try {
        return start();
    } catch (const std::bad_alloc&) {
        out << "Out of memory\n" << std::flush;
    } catch (const std::exception& error) {
        out << error.what() << '\n' << std::flush;
    } catch (...) {
        out << "Start-up failed\n" << std::flush;
    }
    return 1;
}

int bridge_main(const bridge_settings& settings, std::ostream& out, const stop_requests& stops) {
    return guard_start_up(out, [&] {
        controller_functions::wheel_input wheel = controller_functions::start_wheel_input(
            out, {.wheel = settings.wheel_name, .emulator = settings.emulator_name}, nullptr, settings.wheel_layout);
        const udp::network_session network;
        bridge_sockets sockets = open_sockets(settings);
        return exit_status(run(sockets, wheel, settings, out, stops).outcome);
    });
}

} // namespace bridge

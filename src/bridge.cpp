#include "bridge.hpp"

#include "number_format.hpp"
#include "platform_functions.hpp"
#include "throttle.hpp"
#include "timing.hpp"
#include "transform_functions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <stdexcept>

namespace bridge {
namespace {

using rig_constants::receive_buffer_size;
using telemetry::outsim_pack;
using telemetry::transmit_vector_platform;
using telemetry::transmit_vector_simulink;

udp::endpoint make_endpoint(const std::string& address, std::uint16_t port, const char* role) {
    const auto octets = udp::parse_ipv4(address);
    if (!octets) {
        throw std::runtime_error(std::string("Invalid IPv4 address for ") + role + ": \"" +
                                 address + "\"");
    }
    return {.address = *octets, .port = port};
}

// Counts what went wrong between two reports, so that a flood of bad input
// or an absent peer costs one console line a second, not one per datagram.
struct problem_report {
    std::uint64_t wrong_length = 0;
    std::size_t last_length = 0;
    std::uint64_t oversized = 0;
    std::uint64_t non_finite = 0;
    std::uint64_t failed_sends = 0;
    int last_send_error = 0;
    throttle::gate lines{rig_constants::problem_report_period};

    bool pending() const { return wrong_length + oversized + non_finite + failed_sends > 0; }

    void note_skip(datagram_check check, std::size_t length, run_summary& summary) {
        ++summary.skipped;
        switch (check) {
        case datagram_check::wrong_length:
            ++wrong_length;
            last_length = length;
            break;
        case datagram_check::oversized:
            ++oversized;
            break;
        case datagram_check::non_finite:
            ++non_finite;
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
        if (const std::uint64_t skipped = wrong_length + oversized + non_finite; skipped > 0) {
            out << "Skipped " << skipped << " malformed datagram(s):";
            const char* separator = " ";
            if (wrong_length > 0) {
                out << separator << wrong_length << " of a wrong length (last " << last_length
                    << " bytes)";
                separator = ", ";
            }
            if (oversized > 0) {
                out << separator << oversized << " longer than " << receive_buffer_size << " bytes";
                separator = ", ";
            }
            if (non_finite > 0) {
                out << separator << non_finite << " with a non-finite value";
            }
            out << '\n';
        }
        if (failed_sends > 0) {
            out << "Failed to send " << failed_sends
                << " datagram(s): " << udp::error_text(last_send_error) << '\n';
        }
        out.flush();
        *this = problem_report{.lines = lines};
    }
};

enum class wait_outcome { datagram, timed_out, interrupted, failed };

struct wait_result {
    wait_outcome outcome = wait_outcome::failed;
    udp::receive_result received;
    double received_at = 0.0; // steady clock seconds, for a datagram
};

// One receive that gives up at `deadline`, taken in slices so that a stop
// request and due reports are seen while the line is quiet.
wait_result wait_for_datagram(udp::socket& sock_in, std::span<std::uint8_t> buffer,
                              double deadline, const std::atomic<bool>& stop,
                              problem_report& problems, std::ostream& out) {
    while (true) {
        if (stop.load(std::memory_order_relaxed)) {
            return {.outcome = wait_outcome::interrupted, .received = {}};
        }
        const udp::receive_result received = sock_in.receive(buffer);
        switch (received.status) {
        case udp::receive_status::datagram:
        case udp::receive_status::oversized:
            return {.outcome = wait_outcome::datagram, .received = received,
                    .received_at = timing::seconds()};
        case udp::receive_status::failed:
            return {.outcome = wait_outcome::failed, .received = received};
        case udp::receive_status::timed_out:
        case udp::receive_status::interrupted:
            break;
        }
        problems.print_if_due(out);
        if (timing::seconds() >= deadline) {
            return {.outcome = wait_outcome::timed_out, .received = received};
        }
    }
}

// A datagram longer than the buffer arrives cut short, and is never telemetry.
bool is_oversized(const udp::receive_result& received) {
    return received.status == udp::receive_status::oversized;
}

std::span<const std::uint8_t> received_bytes(const udp::receive_result& received,
                                             std::span<const std::uint8_t> buffer) {
    return buffer.first(received.length);
}

void print_line(std::ostream& out, const std::string& line) { out << line << '\n' << std::flush; }

void print_summary(std::ostream& out, const run_summary& summary) {
    out << "Datagrams handled: " << summary.handled << ", skipped: " << summary.skipped
        << ", sends failed: " << summary.send_failures << '\n'
        << std::flush;
}

bridge_result finish(bridge_sockets& sockets, bridge_outcome outcome, const run_summary& summary,
                     std::ostream& out) {
    print_summary(out, summary);
    close_sockets(sockets);
    return {.outcome = outcome, .summary = summary};
}

} // namespace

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
    if (!telemetry::is_outsim_length(datagram.size())) {
        return datagram_check::wrong_length;
    }
    pack = telemetry::decode_outsim(datagram.first<telemetry::outsim_size>());
    return telemetry::has_finite_reals(pack) ? datagram_check::telemetry
                                             : datagram_check::non_finite;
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

bool is_sane_command(const transmit_vector_platform& command) {
    for (const double value : command) {
        if (!std::isfinite(telemetry::to_single(value))) {
            return false;
        }
    }
    return true;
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
    if (!is_sane_command(step.command)) {
        step.check = datagram_check::non_finite;
    }
    return step;
}

first_datagram_step process_first_datagram(std::span<const std::uint8_t> datagram, double factor) {
    first_datagram_step step;
    outsim_pack pack;
    step.check = decode_telemetry(datagram, pack);
    if (step.check != datagram_check::telemetry) {
        return step;
    }
    step.init = init_packet(pack);
    // The last ramp command carries the whole pose: it must be sane too.
    auto full = step.init;
    platform_functions::handle_packet(full, factor);
    if (!is_sane_command(full)) {
        step.check = datagram_check::non_finite;
    }
    return step;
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
                  const bridge_settings& settings, std::ostream& out,
                  const std::atomic<bool>& stop) {
    std::array<std::uint8_t, receive_buffer_size> buffer{};
    run_summary summary;
    problem_report problems;
    double current_time = timing::seconds();
    const auto send_platform = [&](const transmit_vector_platform& command) {
        problems.note_send(
            sockets.sock_out_platform.send_to(sockets.platform, telemetry::pack_platform(command)),
            summary);
    };

    // Each receive waits at most the time-out, counted from the last datagram.
    double waiting_since = current_time;

    // Start-up: the first well-formed datagram sets the pose to ramp into.
    transmit_vector_platform first{};
    while (true) {
        const wait_result waited = wait_for_datagram(
            sockets.sock_in, buffer, waiting_since + settings.receive_timeout, stop, problems, out);
        if (waited.outcome == wait_outcome::interrupted) {
            print_line(out, "Interrupted, shutting down");
            return finish(sockets, bridge_outcome::interrupted_at_startup, summary, out);
        }
        if (waited.outcome == wait_outcome::timed_out) {
            number_format::number_buffer seconds;
            print_line(out, "No telemetry arrived on " +
                                udp::to_string(sockets.sock_in.local_endpoint()) + " within " +
                                std::string(number_format::format_shortest(settings.receive_timeout, seconds)) +
                                " s");
            return finish(sockets, bridge_outcome::no_telemetry, summary, out);
        }
        if (waited.outcome == wait_outcome::failed) {
            print_line(out, "Receiving telemetry failed: " + udp::error_text(waited.received.error));
            return finish(sockets, bridge_outcome::first_receive_failed, summary, out);
        }
        waiting_since = waited.received_at;
        const first_datagram_step step =
            is_oversized(waited.received)
                ? first_datagram_step{.check = datagram_check::oversized}
                : process_first_datagram(received_bytes(waited.received, buffer), settings.user_factor);
        if (step.check == datagram_check::telemetry) {
            first = step.init;
            break;
        }
        problems.note_skip(step.check, waited.received.length, summary);
        problems.print_if_due(out);
    }
    ++summary.handled;

    // Ease the platform from rest into the first pose.
    for (int packet_id = 0; packet_id < rig_constants::ramp_length; ++packet_id) {
        transmit_vector_platform temp_packet = platform_functions::slow_init_position(first, packet_id);
        platform_functions::handle_packet(temp_packet, settings.user_factor);
        send_platform(temp_packet);
        timing::sleep_seconds(settings.ramp_pause);
        if (stop.load(std::memory_order_relaxed)) {
            print_line(out, "Interrupted, shutting down");
            return finish(sockets, bridge_outcome::interrupted_at_startup, summary, out);
        }
    }
    print_line(out, "Inicializace ukoncena");
    problems.print_if_due(out);

    waiting_since = timing::seconds();
    controller_functions::wheel_sample wheel_now;
    while (true) {
        const wait_result waited = wait_for_datagram(
            sockets.sock_in, buffer, waiting_since + settings.receive_timeout, stop, problems, out);
        if (waited.outcome == wait_outcome::interrupted) {
            print_line(out, "Interrupted, shutting down");
            return finish(sockets, bridge_outcome::interrupted, summary, out);
        }
        if (waited.outcome != wait_outcome::datagram) {
            print_line(out, "Connection lost, shutting down");
            return finish(sockets, bridge_outcome::connection_lost, summary, out);
        }
        waiting_since = waited.received_at;
        const datagram_step step =
            is_oversized(waited.received)
                ? datagram_step{.check = datagram_check::oversized}
                : process_datagram(received_bytes(waited.received, buffer),
                                   controller_functions::sample_wheel(wheel, wheel_now, waited.received_at, out),
                                   settings.user_factor);
        if (step.check == datagram_check::telemetry) {
            current_time = platform_functions::timeout_print_packet(out, step.command, settings.timer,
                                                                    current_time);
            send_platform(step.command);
            problems.note_send(sockets.sock_out_simulink.send_to(sockets.simulink,
                                                                 telemetry::pack_simulink(step.record)),
                               summary);
            ++summary.handled;
        } else {
            problems.note_skip(step.check, waited.received.length, summary);
        }
        problems.print_if_due(out);
    }
}

int bridge_main(const bridge_settings& settings, std::ostream& out, const std::atomic<bool>& stop) {
    try {
        controller_functions::wheel_input wheel = controller_functions::start_wheel_input(out);
        const udp::network_session network;
        bridge_sockets sockets = open_sockets(settings);
        return exit_status(run(sockets, wheel, settings, out, stop).outcome);
    } catch (const std::runtime_error& error) {
        out << error.what() << '\n' << std::flush;
        return 1;
    }
}

} // namespace bridge

#include "bridge.hpp"

#include "console_writer.hpp"
#include "incident_file.hpp"
#include "incident_recorder.hpp"
#include "loop.hpp"
#include "marker_key.hpp"
#include "network.hpp"
#include "scheduling.hpp"
#include "timing.hpp"
#include "unicode.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

namespace bridge {
namespace {

// The loop's world on this system: the sockets, the steady clock, the
// wheel through SDL, the process's requests and the console's stream.
class socket_port final : public loop_port {
public:
    socket_port(bridge_sockets& sockets, controller_functions::wheel_reader& wheel, double timeout_set,
                std::ostream& out, const interrupt::requests& requests, suspender stop_process)
        : sockets_(sockets), wheel_(wheel), out_(out), requests_(requests), suspend_(stop_process),
          timeout_set_(timeout_set) {}

    double now() noexcept override { return timing::seconds(); }

    request_counts requests() noexcept override {
        return {.stops = requests_.stops.load(std::memory_order_relaxed),
                .interrupts = requests_.interrupts.load(std::memory_order_relaxed),
                .suspends = requests_.suspends.load(std::memory_order_relaxed),
                .markers = requests_.markers.load(std::memory_order_relaxed)};
    }

    // The socket's time-out changes only when a deadline comes closer than
    // a slice, so the main loop under load makes no extra system call.
    std::size_t receive(std::span<const std::span<std::uint8_t>> buffers, std::span<udp::receive_result> results,
                        double timeout) noexcept override {
        if (timeout != timeout_set_) {
            // A failure keeps the previous time-out: deadlines are then late by at most a slice.
            std::error_code error;
            sockets_.sock_in.set_receive_timeout(timeout, error);
            if (!error) {
                timeout_set_ = timeout;
            }
        }
        return sockets_.sock_in.receive_many(buffers, results);
    }

    udp::send_outcome send(std::size_t to, std::span<const std::span<const std::uint8_t>> datagrams) noexcept override {
        outbound_socket& peer = sockets_.peers[to];
        return peer.connected ? peer.socket.send_many(datagrams) : peer.socket.send_many(peer.destination, datagrams);
    }

    void pause(double seconds) noexcept override { timing::sleep_seconds(seconds); }
    void suspend() override { suspend_(); }

    const controller_functions::wheel_controls& wheel(double) override { return wheel_.latest(); }

    void device_changes(controller_functions::device_changes& changes) override { wheel_.take_changes(changes); }

    std::ostream& console() override { return out_; }

private:
    bridge_sockets& sockets_;
    controller_functions::wheel_reader& wheel_; // the wheel's readings, refreshed on a thread of its own
    std::ostream& out_;
    const interrupt::requests& requests_;
    suspender suspend_;
    double timeout_set_; // the inbound socket's receive time-out as last set
};

// Where and how long the bridge waits for its first telemetry.
void write_waiting_line(std::ostream& out, const udp::endpoint& inbound, const bridge_settings& settings) {
    out << "Waiting for telemetry on " << inbound;
    if (settings.keep_running) {
        out << " for as long as it takes (keep-running)\n" << std::flush;
    } else {
        out << " for up to " << settings.receive_timeout << " s (keep-running waits as long as it takes)\n"
            << std::flush;
    }
}

// The log file at `path`, none when it is empty; `failure` says why it cannot be opened.
std::optional<console::log_file> open_log(const std::string& path, std::string& failure) {
    if (path.empty()) {
        return std::nullopt;
    }
    try {
        return console::log_file(path);
    } catch (const std::system_error& error) {
        failure = error.what();
        return std::nullopt;
    }
}

// The incident recorder of a run: the loop's side, and the thread that
// writes the files. Its ring is allocated here, before the loop runs.
class incident_recording {
public:
    // How long the end of a run waits for the last files.
    static constexpr double finish_grace = 2.0;

    incident_recording(const bridge_settings& settings, const bridge_sockets& sockets, std::ostream& out)
        : shared_(std::make_shared<incident::channel>()), recorder_(*shared_, times_, out),
          thread_(shared_, times_,
                  std::make_unique<incident::file_sink>(
                      incident::folder_settings{.folder = unicode::path_from_utf8(settings.incident_folder)},
                      context_of(settings, sockets))) {}

    bridge::loop_observer& observer() { return recorder_; }

    // After the loop: the windows it left are written, within the grace.
    void finish(std::ostream& out) {
        shared_->ended.store(true, std::memory_order_release);
        if (!thread_.finish(finish_grace)) {
            out << "Incident recorder: the last file was not written within " << finish_grace
                << " s of the end; it goes on as the bridge exits\n";
        }
        recorder_.write_lines();
    }

private:
    static incident::file_context context_of(const bridge_settings& settings, const bridge_sockets& sockets) {
        incident::file_context context{
            .lines = {.inbound = sockets.sock_in.local_endpoint(),
                      .stale_after = settings.stale_after,
                      .layout = telemetry::outsim_layout_of(settings.outsim_opts).value_or(telemetry::outsim_layout{})},
            .platform = settings.platform,
            .simulink = settings.simulink,
            .platform_from = sockets.peers[peer::platform].socket.local_endpoint(),
            .simulink_from = sockets.peers[peer::simulink].socket.local_endpoint(),
            .steady_at = timing::seconds(),
            .wall_at = std::chrono::system_clock::now()};
        // A socket that has sent nothing yet has no port of its own: this PC's address, port 0.
        for (udp::endpoint* from : {&context.platform_from, &context.simulink_from}) {
            if (from->address == std::array<std::uint8_t, 4>{}) {
                from->address = context.lines.inbound.address;
            }
        }
        context.lines.relay_count = std::min(settings.relay.size(), context.lines.relays.size());
        std::copy_n(settings.relay.begin(), context.lines.relay_count, context.lines.relays.begin());
        return context;
    }

    incident::window_timing times_;
    std::shared_ptr<incident::channel> shared_;
    incident::recorder recorder_;
    incident::recorder_thread thread_;
};

double first_timeout(const bridge_settings& settings) {
    // The configured time-out is enforced across slices by the loop.
    return std::min(rig_constants::wait_slice, settings.receive_timeout);
}

} // namespace

bridge_sockets open_sockets(const bridge_settings& settings) {
    bridge_sockets sockets;
    sockets.sock_in = udp::socket::open();
    sockets.peers.push_back({.socket = udp::socket::open(), .destination = settings.platform});
    sockets.peers.push_back({.socket = udp::socket::open(), .destination = settings.simulink});
    for (const udp::endpoint& destination : settings.relay) {
        outbound_socket relay{.socket = udp::socket::open(), .destination = destination, .connected = true};
        std::error_code error;
        relay.socket.connect(destination, error);
        if (error) {
            throw std::system_error(error, "Cannot relay to " + udp::to_string(destination));
        }
        sockets.peers.push_back(std::move(relay));
    }
    sockets.sock_in.set_receive_timeout(first_timeout(settings));
    if (settings.inbound_buffer_bytes > 0) {
        sockets.sock_in.set_receive_buffer(settings.inbound_buffer_bytes);
    }
    // How long a datagram waited decides whether it may move the platform;
    // where the system stamps no arrivals, the receive's time stands in.
    sockets.sock_in.stamp_arrivals();
    network::bind_inbound(sockets.sock_in, settings.lfs_socket);
    return sockets;
}

void close_sockets(bridge_sockets& sockets) {
    sockets.sock_in.close();
    for (auto peer = sockets.peers.rbegin(); peer != sockets.peers.rend(); ++peer) {
        peer->socket.close();
    }
}

int exit_status(bridge_outcome outcome, bool keep_running) {
    switch (outcome) {
    case bridge_outcome::connection_lost:
    case bridge_outcome::interrupted:
        return 0;
    case bridge_outcome::interrupted_at_startup:
        // The shell's convention for a stop by Ctrl+C; kept running, waiting
        // is the bridge's work, and a stop before telemetry is the usual end
        // of a run that a service manager or an autostart task started.
        return keep_running ? 0 : 130;
    case bridge_outcome::no_telemetry:
    case bridge_outcome::first_receive_failed:
    case bridge_outcome::failed:
        return 1;
    }
    return 1;
}

bridge_result run(bridge_sockets& sockets, controller_functions::rig_devices& devices, const bridge_settings& settings,
                  std::ostream& out, const interrupt::requests& requests, suspender suspend, bool real_time) {
    controller_functions::wheel_reader wheel(devices);
    socket_port port(sockets, wheel, first_timeout(settings), out, requests, suspend);
    // Recorded into the folder the program settled; none given, none kept.
    std::optional<incident_recording> incidents;
    if (settings.incident_recorder && !settings.incident_folder.empty()) {
        incidents.emplace(settings, sockets, out);
    }
    session_loop loop(port, settings, sockets.sock_in.local_endpoint(), incidents ? &incidents->observer() : nullptr);
    loop.relay_to(settings.relay);
    if (real_time) {
        loop.yield_core(rig_constants::yield_after, rig_constants::yield_pause);
    }
    const bridge_outcome outcome = loop.run();
    close_sockets(sockets);
    if (incidents) {
        incidents->finish(out);
    }
    return {.outcome = outcome, .summary = loop.core().summary()};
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

int bridge_main(const bridge_settings& settings, std::ostream& out, const interrupt::requests& requests) {
    return guard_start_up(out, [&] {
        controller_functions::rig_devices devices = controller_functions::start_rig_devices(
            out, {.wheel = settings.wheel_name, .emulator = settings.emulator_name}, nullptr, settings.wheel_layout);
        const udp::network_session network;
        bridge_sockets sockets = open_sockets(settings);
        // Last before the loop: SDL's threads, made before, keep the system's default.
        const scheduling::raised_loop raised(settings.priority);
        out << raised.line() << '\n';
        write_waiting_line(out, sockets.sock_in.local_endpoint(), settings);
        return exit_status(
            run(sockets, devices, settings, out, requests, marker_key::suspend_process, raised.real_time()).outcome,
            settings.keep_running);
    });
}

console_run run_on_console(const bridge_settings& settings, std::string_view first_line, std::ostream& console,
                           const interrupt::requests& requests) {
    std::string log_failure;
    console::writer writer(console, open_log(settings.log_file, log_failure));
    if (!first_line.empty()) {
        writer.push(first_line);
    }
    int status = 1;
    if (log_failure.empty()) {
        status = bridge_main(settings, writer.stream(), requests);
    } else {
        writer.push(log_failure); // a start-up failure: nothing was opened yet
    }
    interrupt::shutdown_complete();
    return {.status = status, .console_done = writer.close(rig_constants::console_flush_grace)};
}

} // namespace bridge

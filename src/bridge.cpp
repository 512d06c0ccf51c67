#include "bridge.hpp"

#include "console_lines.hpp"
#include "console_writer.hpp"
#include "timing.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <ostream>
#include <stdexcept>
#include <variant>

namespace bridge {
namespace {

using rig_constants::receive_buffer_size;

// One run: receives in slices until the session's next deadline, so that
// the operator's requests are seen while the line is quiet, and hands every
// event to the session. What waits in the socket is taken in one call and
// the commands and records of a batch leave in one call a peer.
class session_loop {
public:
    session_loop(bridge_sockets& sockets, controller_functions::rig_devices& devices, const bridge_settings& settings,
                 std::ostream& out, const interrupt::requests& requests, suspender suspend)
        : sockets_(sockets), devices_(devices), settings_(settings), out_(out), requests_(requests), suspend_(suspend),
          now_(timing::seconds()), core_(settings, now_), context_{.inbound = sockets.sock_in.local_endpoint(),
                                                                   .stale_after = settings.stale_after},
          timeout_set_(std::min(rig_constants::wait_slice, settings.receive_timeout)) {
        for (std::size_t i = 0; i < batch; ++i) {
            buffer_views_[i] = buffers_[i];
        }
        for (std::size_t i = 0; i < queued; ++i) {
            command_views_[i] = commands_[i];
            record_views_[i] = records_[i];
        }
    }

    bridge_result run() {
        while (!outcome_) {
            try {
                turn();
            } catch (const std::exception& error) {
                if (faulted_) {
                    throw;
                }
                fault(error.what());
            } catch (...) {
                if (faulted_) {
                    throw;
                }
                fault("an error that says nothing of itself");
            }
        }
        close_sockets(sockets_);
        return {.outcome = *outcome_, .summary = core_.summary()};
    }

private:
    enum class wake { datagram, time, stop, suspend, receive_failed };

    void turn() {
        switch (wait_until(core_.next_deadline())) {
        case wake::datagram:
            for (std::size_t i = 0; i < received_count_; ++i) {
                take_datagram(received_[i], buffers_[i]);
            }
            break;
        case wake::time:
            carry_out(core_.on_time(now_));
            break;
        case wake::stop:
            carry_out(core_.on_stop(now_));
            break;
        case wake::suspend:
            carry_out(core_.on_suspend(now_));
            break;
        case wake::receive_failed:
            receiving_ = false;
            carry_out(core_.on_receive_failure(now_, received_[0].error));
            break;
        }
        send_queued();
    }

    // Receives until `deadline` in slices; the socket's time-out changes only
    // when a deadline comes closer than a slice, so the main loop under load
    // makes no extra system call.
    wake wait_until(double deadline) {
        while (true) {
            if (requests_.stops.load(std::memory_order_relaxed) > stops_seen_) {
                ++stops_seen_;
                now_ = timing::seconds();
                return wake::stop;
            }
            if (const int suspends = requests_.suspends.load(std::memory_order_relaxed); suspends > suspends_seen_) {
                suspends_seen_ = suspends;
                now_ = timing::seconds();
                return wake::suspend;
            }
            const double remaining = deadline - now_;
            if (remaining <= 0.0) {
                return wake::time;
            }
            const double slice = std::min(rig_constants::wait_slice, remaining);
            if (!receiving_) {
                // A park still runs its course on a broken inbound socket.
                timing::sleep_seconds(slice);
                now_ = timing::seconds();
                return wake::time;
            }
            // A failure keeps the previous time-out: deadlines are then late by at most a slice.
            if (slice != timeout_set_ && sockets_.sock_in.change_receive_timeout(slice) == 0) {
                timeout_set_ = slice;
            }
            received_count_ = sockets_.sock_in.receive_many(buffer_views_, received_);
            now_ = received_[0].received_at;
            switch (received_[0].status) {
            case udp::receive_status::datagram:
            case udp::receive_status::oversized:
                return wake::datagram;
            case udp::receive_status::failed:
                return wake::receive_failed;
            case udp::receive_status::timed_out:
                return wake::time;
            case udp::receive_status::interrupted:
                break;
            }
        }
    }

    void take_datagram(const udp::receive_result& received, std::span<const std::uint8_t> buffer) {
        device_changes_.clear();
        const received_datagram datagram{.step = decide(received, buffer.first(received.length)),
                                         .sender = received.sender,
                                         .length = received.length,
                                         .arrival = received.arrival};
        for (const controller_functions::device_change& change : device_changes_.all()) {
            carry_out(core_.on_device_change(now_, change));
        }
        carry_out(core_.on_datagram(now_, datagram));
    }

    datagram_step decide(const udp::receive_result& received, std::span<const std::uint8_t> bytes) {
        if (received.status == udp::receive_status::oversized) {
            // Cut short by the buffer, it is never telemetry.
            return {.check = telemetry::is_extended_outsim(bytes) ? datagram_check::extended_outsim
                                                                  : datagram_check::oversized};
        }
        return process_datagram(bytes, controller_functions::sample_wheel(devices_, sample_, now_, device_changes_),
                                settings_.user_factor);
    }

    // Commands and records wait in the queues until the event or the batch
    // is done (send_queued); lines are written at once, as they never wait.
    void carry_out(std::span<const session_action> actions) {
        bool suspend = false;
        for (const session_action& action : actions) {
            if (const auto* command = std::get_if<platform_command>(&action)) {
                queue(commands_, command_count_, telemetry::pack_platform(command->command));
                if (command->per_datagram) {
                    timed_[timed_count_++] = command->pose_arrival;
                }
            } else if (const auto* record = std::get_if<simulink_record>(&action)) {
                queue(records_, record_count_, telemetry::pack_simulink(record->record));
            } else if (const auto* line = std::get_if<console_line>(&action)) {
                say(*line);
            } else if (std::holds_alternative<suspend_process>(action)) {
                suspend = true; // last of its event; the session's actions must not change under us
            } else if (const auto* ending = std::get_if<end_run>(&action)) {
                outcome_ = ending->outcome;
            }
        }
        if (suspend) {
            send_queued();
            out_.flush();
            suspend_();
            now_ = timing::seconds();
            carry_out(core_.on_continued(now_));
        }
    }

    template <typename Datagram, std::size_t Capacity>
    void queue(std::array<Datagram, Capacity>& datagrams, std::size_t& count, const Datagram& datagram) {
        if (count == Capacity) {
            send_queued();
        }
        datagrams[count++] = datagram;
    }

    // The platform's commands first, as each datagram's command goes before
    // its record; then the loop's own time for each command's datagram.
    void send_queued() {
        send_all(sockets_.sock_out_platform, sockets_.platform, command_views_, command_count_);
        send_all(sockets_.sock_out_simulink, sockets_.simulink, record_views_, record_count_);
        if (timed_count_ > 0) {
            const double sent = timing::seconds();
            for (std::size_t i = 0; i < timed_count_; ++i) {
                core_.note_latency(sent - timed_[i]);
            }
            timed_count_ = 0;
        }
    }

    void send_all(udp::socket& socket, const udp::endpoint& destination,
                  std::span<const std::span<const std::uint8_t>> views, std::size_t& count) {
        const udp::socket::send_outcome sent = socket.send_many(destination, views.first(count));
        core_.note_failed_sends(sent.failed, sent.last_error);
        count = 0;
    }

    // A console that fails is a fault of the loop like any other; once the
    // loop has failed, the console can stop nothing, least of all the park.
    void say(const console_line& line) {
        try {
            write_line(out_, line, context_);
        } catch (...) {
            if (!faulted_) {
                throw;
            }
        }
    }

    // Whatever went wrong in the loop, the platform is parked before the
    // run ends; nothing more is received.
    void fault(const char* what) {
        faulted_ = true;
        receiving_ = false;
        try {
            out_.clear(); // another chance for the console to say what happened
            out_ << "The loop failed: " << what << '\n' << std::flush;
        } catch (...) {
        }
        now_ = timing::seconds();
        carry_out(core_.on_fault(now_));
        send_queued();
    }

    bridge_sockets& sockets_;
    controller_functions::rig_devices& devices_; // the wheel's handle reopened when it comes back
    const bridge_settings& settings_;
    std::ostream& out_;
    const interrupt::requests& requests_;
    suspender suspend_;
    double now_; // steady clock seconds at the last event
    session core_;
    line_context context_;
    double timeout_set_; // the inbound socket's receive time-out as last set
    int stops_seen_ = 0; // a stop asked for during the start-up counts too
    int suspends_seen_ = 0;
    bool receiving_ = true;
    bool faulted_ = false;
    std::optional<bridge_outcome> outcome_;

    // What one receive takes: up to a batch of datagrams that already wait.
    static constexpr std::size_t batch = 32;
    std::array<std::array<std::uint8_t, receive_buffer_size>, batch> buffers_{};
    std::array<std::span<std::uint8_t>, batch> buffer_views_{};
    std::array<udp::receive_result, batch> received_{};
    std::size_t received_count_ = 0;
    // What leaves after the event or the batch: a few commands a datagram at most.
    static constexpr std::size_t queued = 4 * batch;
    std::array<telemetry::transmit_data_platform, queued> commands_{};
    std::size_t command_count_ = 0;
    std::array<telemetry::transmit_data_simulink, queued> records_{};
    std::size_t record_count_ = 0;
    std::array<std::span<const std::uint8_t>, queued> command_views_{};
    std::array<std::span<const std::uint8_t>, queued> record_views_{};
    // Arrivals of the datagrams of the main loop's commands: never more than
    // the commands queued, and sent with them.
    std::array<double, queued> timed_{};
    std::size_t timed_count_ = 0;
    controller_functions::wheel_sample sample_;
    controller_functions::device_changes device_changes_;
};

} // namespace

bridge_sockets open_sockets(const bridge_settings& settings) {
    bridge_sockets sockets{
        .sock_in = udp::socket::open(),
        .sock_out_platform = udp::socket::open(),
        .sock_out_simulink = udp::socket::open(),
        .platform = settings.platform,
        .simulink = settings.simulink,
    };
    // The configured time-out is enforced across slices by the loop.
    sockets.sock_in.set_receive_timeout(std::min(rig_constants::wait_slice, settings.receive_timeout));
    if (settings.inbound_buffer_bytes > 0) {
        sockets.sock_in.set_receive_buffer(settings.inbound_buffer_bytes);
    }
    // How long a datagram waited decides whether it may move the platform;
    // where the system stamps no arrivals, the receive's time stands in.
    sockets.sock_in.stamp_arrivals();
    sockets.sock_in.bind(settings.lfs_socket);
    return sockets;
}

void close_sockets(bridge_sockets& sockets) {
    sockets.sock_in.close();
    sockets.sock_out_simulink.close();
    sockets.sock_out_platform.close();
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
    case bridge_outcome::failed:
        return 1;
    }
    return 1;
}

bridge_result run(bridge_sockets& sockets, controller_functions::rig_devices& devices, const bridge_settings& settings,
                  std::ostream& out, const interrupt::requests& requests, suspender suspend) {
    return session_loop(sockets, devices, settings, out, requests, suspend).run();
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
        out << raised.line() << '\n' << std::flush;
        return exit_status(run(sockets, devices, settings, out, requests).outcome);
    });
}

console_run run_on_console(const bridge_settings& settings, std::string_view first_line, std::ostream& console,
                           const interrupt::requests& requests) {
    console::writer writer(console);
    if (!first_line.empty()) {
        writer.push(first_line);
    }
    const int status = bridge_main(settings, writer.stream(), requests);
    interrupt::shutdown_complete();
    return {.status = status, .console_done = writer.close(rig_constants::console_flush_grace)};
}

} // namespace bridge

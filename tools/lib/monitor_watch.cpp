#include "monitor_watch.hpp"

#include "rig_constants.hpp"
#include "timing.hpp"

#include <exception>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

namespace rig_monitor {

monitor_sockets open_sockets(const monitor_settings& settings) {
    monitor_sockets sockets{.platform = udp::socket::open(), .simulink = udp::socket::open()};
    for (udp::socket* socket : {&sockets.platform, &sockets.simulink}) {
        socket->set_receive_timeout(rig_constants::wait_slice);
        // A burst waits in the kernel while a row is written.
        socket->set_receive_buffer(1 << 20);
    }
    sockets.platform.bind(settings.platform);
    sockets.simulink.bind(settings.simulink);
    return sockets;
}

monitor_state watch(monitor_sockets& sockets, const monitor_settings& settings, std::ostream& platform_csv,
                    std::ostream& simulink_csv, const std::atomic<int>& stops, const watch_observer& observer) {
    tally run(platform_csv, simulink_csv, observer);
    std::atomic<int> receive_error{0}; // the system's code once a receive failed
    // The first exception on a listening thread, for the caller.
    std::mutex failure_guard;
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    const double start = timing::seconds();

    // Each stream on its own thread, which only receives: neither waits on the other's time-out.
    const auto listen = [&](const std::stop_token& stop, udp::socket& socket, stream from) {
        try {
            std::vector<std::uint8_t> buffer(2048);
            while (!stop.stop_requested()) {
                const udp::receive_result received = socket.receive(buffer);
                if (received.status == udp::receive_status::failed) {
                    receive_error = received.error ? received.error.value() : -1;
                    return;
                }
                // One longer than the buffer is malformed for either stream: taken as the whole buffer.
                if (received.status == udp::receive_status::datagram ||
                    received.status == udp::receive_status::oversized) {
                    const std::size_t length =
                        received.status == udp::receive_status::datagram ? received.length : buffer.size();
                    run.take(from, std::span(buffer).first(length), timing::seconds() - start);
                }
            }
        } catch (...) {
            const std::lock_guard lock(failure_guard);
            failure = failure ? failure : std::current_exception();
            failed = true;
        }
    };
    {
        // Asked to stop and joined when this block is left, by a break or by the tick's exception.
        const std::jthread platform_thread(listen, std::ref(sockets.platform), stream::platform);
        const std::jthread simulink_thread(listen, std::ref(sockets.simulink), stream::simulink);
        while (true) {
            timing::sleep_seconds(settings.tick_period);
            const double now = timing::seconds() - start;
            const monitor_state snapshot = run.state_at(now);
            if (observer.tick) {
                observer.tick(snapshot);
            }
            if (stops.load() > 0 || receive_error.load() != 0 || failed.load() ||
                (settings.idle > 0.0 && run.idle_for(settings.idle, now)) ||
                (settings.duration > 0.0 && now >= settings.duration)) {
                break;
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    platform_csv.flush();
    simulink_csv.flush();
    if (const int error = receive_error.load(); error != 0) {
        throw std::runtime_error("Receiving on the monitor's sockets failed: " + udp::error_text(error));
    }
    return run.state();
}

} // namespace rig_monitor

#include "recording.hpp"

#include "rig_constants.hpp"
#include "throttle.hpp"
#include "timing.hpp"

#include <chrono>
#include <vector>

namespace recording {
namespace {

constexpr double report_period = 0.2;

} // namespace

recorder_summary record(udp::socket& listening, pcap::writer& out, const recorder_settings& settings,
                        const std::atomic<int>& stops, const std::function<void(const recorder_summary&)>& report) {
    const udp::endpoint listening_at = listening.local_endpoint();
    udp::socket forwarder;
    if (settings.forward) {
        forwarder = udp::socket::open();
    }
    listening.set_receive_timeout(rig_constants::wait_slice);
    // Wall-clock time for the file, as capture tools write it, advanced by
    // the steady clock so that a clock change does not bend the timing.
    const auto wall_start = std::chrono::system_clock::now();
    const double steady_start = timing::seconds();
    const auto arrival_ns = [&](double steady_now) {
        const auto since_epoch =
            wall_start.time_since_epoch() + std::chrono::duration<double>(steady_now - steady_start);
        return std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    };

    // The largest UDP payload over IPv4.
    std::vector<std::uint8_t> buffer(65507);
    recorder_summary summary;
    double last_arrival = 0.0;
    throttle::gate progress(report_period, steady_start);
    while (true) {
        if (stops.load(std::memory_order_relaxed) > 0) {
            summary.outcome = recorder_outcome::interrupted;
            break;
        }
        const udp::receive_result received = listening.receive(buffer);
        const double now = timing::seconds();
        if (received.status == udp::receive_status::datagram) {
            const std::span<const std::uint8_t> payload(buffer.data(), received.length);
            out.write(arrival_ns(now), pcap::frame_udp(received.sender, listening_at, payload));
            if (settings.forward) {
                std::error_code error;
                forwarder.send_to(*settings.forward, payload, error);
                if (error) {
                    ++summary.forward_failures;
                    summary.error = error;
                }
            }
            ++summary.datagrams;
            summary.bytes += received.length;
            last_arrival = now;
        } else if (received.status == udp::receive_status::failed) {
            summary.outcome = recorder_outcome::receive_failed;
            summary.error = received.error;
            break;
        }
        if (settings.duration > 0.0 && now - steady_start >= settings.duration) {
            summary.outcome = recorder_outcome::duration_reached;
            break;
        }
        if (settings.idle > 0.0 && summary.datagrams > 0 && now - last_arrival >= settings.idle) {
            summary.outcome = recorder_outcome::idle;
            break;
        }
        if (report && progress.due(now)) {
            report(summary);
        }
    }
    if (report) {
        report(summary);
    }
    return summary;
}

} // namespace recording

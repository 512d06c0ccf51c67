#include "replay.hpp"

#include "throttle.hpp"
#include "timing.hpp"

#include <algorithm>

namespace replay {

std::vector<timed_datagram> from_capture(std::vector<pcap::timed_payload> captured) {
    std::vector<timed_datagram> datagrams;
    datagrams.reserve(captured.size());
    const std::int64_t start = captured.empty() ? 0 : captured.front().time_ns;
    for (pcap::timed_payload& each : captured) {
        // A capture merged from several sources can step back in time: never wait backwards.
        const double time = static_cast<double>(each.time_ns - start) * 1e-9;
        const double previous = datagrams.empty() ? 0.0 : datagrams.back().time;
        datagrams.push_back({.time = std::max(time, previous), .payload = std::move(each.payload)});
    }
    return datagrams;
}

std::vector<timed_datagram> at_rate(std::vector<timed_datagram> datagrams, double rate) {
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        datagrams[i].time = static_cast<double>(i) / rate;
    }
    return datagrams;
}

play_result play(std::span<const timed_datagram> datagrams, const udp::endpoint& destination,
                 const std::atomic<bool>& stop, const std::function<void(const progress&)>& report,
                 double report_period) {
    udp::socket sender = udp::socket::open();
    play_result result;
    progress state{.sent = 0,
                   .total = datagrams.size(),
                   .elapsed = 0.0,
                   .duration = datagrams.empty() ? 0.0 : datagrams.back().time};
    const double start = timing::seconds();
    throttle::gate progress(report_period, start);
    for (const timed_datagram& datagram : datagrams) {
        // Sleeping in short slices keeps a stop request prompt during long gaps.
        while (true) {
            if (stop.load(std::memory_order_relaxed)) {
                result.interrupted = true;
                break;
            }
            const double wait = start + datagram.time - timing::seconds();
            if (wait <= 0.0) {
                break;
            }
            timing::sleep_seconds(std::min(wait, 0.05));
        }
        if (result.interrupted) {
            break;
        }
        if (const int error = sender.send_to(destination, datagram.payload); error != 0) {
            ++result.failed;
            result.last_error = error;
        } else {
            ++result.sent;
        }
        const double now = timing::seconds();
        if (report && progress.due(now)) {
            state.sent = result.sent;
            state.elapsed = now - start;
            report(state);
        }
    }
    if (report) {
        state.sent = result.sent;
        state.elapsed = timing::seconds() - start;
        report(state);
    }
    return result;
}

} // namespace replay

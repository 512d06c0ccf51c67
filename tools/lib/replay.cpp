#include "replay.hpp"

#include "throttle.hpp"
#include "timing.hpp"

#include <algorithm>
#include <system_error>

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

recorded_schedule::recorded_schedule(std::span<const timed_datagram> datagrams, bool loop)
    : datagrams_(datagrams), loop_(loop) {
    const double last = datagrams_.empty() ? 0.0 : datagrams_.back().time;
    const double spacing = datagrams_.size() > 1 ? last / static_cast<double>(datagrams_.size() - 1) : 0.0;
    // A recording of one datagram, or of one instant, repeats at the simulator's usual rate.
    pass_length_ = last + (spacing > 0.0 ? spacing : 1.0 / 60.0);
}

const timed_datagram* recorded_schedule::next() {
    if (index_ == datagrams_.size()) {
        if (!loop_ || datagrams_.empty()) {
            return nullptr;
        }
        index_ = 0;
        ++pass_;
    }
    const timed_datagram& here = datagrams_[index_++];
    if (pass_ == 0) {
        return &here;
    }
    current_.time = here.time + static_cast<double>(pass_) * pass_length_;
    current_.payload = here.payload;
    return &current_;
}

std::optional<std::size_t> recorded_schedule::total() const {
    return loop_ ? std::nullopt : std::optional(datagrams_.size());
}

double recorded_schedule::duration() const { return datagrams_.empty() ? 0.0 : datagrams_.back().time; }

generated_schedule::generated_schedule(double seconds, double rate,
                                       std::function<telemetry::outsim_pack(double)> pose_at, bool loop,
                                       const telemetry::outsim_layout& layout)
    // The small allowance keeps 0.2 s at 50 Hz from being 9.999... steps.
    : count_(static_cast<std::uint64_t>(seconds * rate + 1e-9) + 1), rate_(rate), pose_at_(std::move(pose_at)),
      loop_(loop), layout_(layout) {
    current_.payload.reserve(telemetry::largest_outsim_size);
}

const timed_datagram* generated_schedule::next() {
    if (!loop_ && index_ == count_) {
        return nullptr;
    }
    current_.time = static_cast<double>(index_) / rate_;
    const telemetry::outsim_packet packet =
        telemetry::encode_outsim(pose_at_(static_cast<double>(index_ % count_) / rate_), layout_);
    current_.payload.assign(packet.view().begin(), packet.view().end());
    ++index_;
    return &current_;
}

std::optional<std::size_t> generated_schedule::total() const {
    return loop_ ? std::nullopt : std::optional(static_cast<std::size_t>(count_));
}

double generated_schedule::duration() const { return static_cast<double>(count_ - 1) / rate_; }

const timed_datagram* paused_schedule::next() {
    const timed_datagram* next = inner_.next();
    if (next == nullptr || next->time < at_) {
        return next;
    }
    current_.time = next->time + length_;
    current_.payload = next->payload;
    return &current_;
}

double paused_schedule::duration() const {
    const double inner = inner_.duration();
    return inner >= at_ ? inner + length_ : inner;
}

namespace {

// A socket connected to the destination, so that the system tells when
// nothing listens there: a plain socket would not hear of the ICMP port
// unreachable that an earlier datagram brought back.
class connected_sender {
public:
    explicit connected_sender(const udp::endpoint& destination) : socket_(udp::socket::open()) {
        std::error_code error;
        socket_.connect(destination, error);
        if (error) {
            throw std::system_error(error, "Cannot send to " + udp::to_string(destination));
        }
    }

    struct sent {
        std::error_code error;        // when the datagram could not be sent
        bool nothing_listens = false; // the destination said so since the last call
    };

    // A report that nothing listens does not keep the datagram back: it is
    // sent all the same, as a listener may have come meanwhile.
    sent send(std::span<const std::uint8_t> datagram) {
        sent result;
        // A pending refusal fails the send that finds it, without sending: then once more.
        for (int attempt = 0; attempt < 2; ++attempt) {
            socket_.send(datagram, result.error);
            if (!result.error) {
                // On loopback the refusal of this very datagram is there already.
                result.nothing_listens = socket_.take_port_unreachable() || result.nothing_listens;
                return result;
            }
            if (!udp::is_port_unreachable(result.error)) {
                return result;
            }
            result.nothing_listens = true;
        }
        return result;
    }

    bool nothing_listens() { return socket_.take_port_unreachable(); }

private:
    udp::socket socket_;
};

// Waits for the deadline, a time on the steady clock, or for a stop;
// false when stopped. Each pause is measured from the clock again, so that
// what a pause oversleeps never adds up from one datagram to the next; on
// Windows timing::sleep_seconds waits on a high-resolution timer rather than
// the system's 15.6 ms tick. Short slices keep a stop prompt in long gaps.
bool wait_until(double deadline, const std::atomic<int>& stops) {
    constexpr double slice = 0.05;
    while (stops.load(std::memory_order_relaxed) == 0) {
        const double left = deadline - timing::seconds();
        if (left <= 0.0) {
            return true;
        }
        timing::sleep_seconds(std::min(left, slice));
    }
    return false;
}

} // namespace

play_result play(schedule& datagrams, const udp::endpoint& destination, const std::atomic<int>& stops,
                 const std::function<void(const progress&)>& report, const play_settings& settings) {
    connected_sender socket(destination);
    play_result result;
    const auto heard = [&](bool nothing_listens) {
        if (nothing_listens && !result.nothing_listened) {
            result.nothing_listened = true;
            if (settings.on_nothing_listens) {
                settings.on_nothing_listens();
            }
        }
    };
    progress state{.sent = 0, .total = datagrams.total(), .elapsed = 0.0};
    const double start = timing::seconds();
    throttle::gate progress_gate(settings.report_period, start);
    double skipped = 0.0; // schedule time left out by --max-gap
    std::optional<double> previous;
    while (const timed_datagram* datagram = datagrams.next()) {
        if (previous) {
            const double gap = datagram->time - *previous;
            if (settings.max_gap > 0.0 && gap > settings.max_gap) {
                skipped += gap - settings.max_gap;
            }
            const double wait = std::min(gap, settings.max_gap > 0.0 ? settings.max_gap : gap) / settings.speed;
            if (wait > settings.long_wait && settings.on_long_wait) {
                settings.on_long_wait(wait);
            }
        }
        previous = datagram->time;
        // Each datagram's own deadline from the start, never from the last send.
        if (!wait_until(start + (datagram->time - skipped) / settings.speed, stops)) {
            result.interrupted = true;
            break;
        }
        const connected_sender::sent sent = socket.send(datagram->payload);
        heard(sent.nothing_listens);
        // The next send would fail the same way: stop here and say why.
        if (sent.error) {
            result.send_failed = true;
            result.error = sent.error;
            break;
        }
        ++result.sent;
        const double now = timing::seconds();
        if (report && progress_gate.due(now)) {
            state.sent = result.sent;
            state.elapsed = now - start;
            report(state);
        }
    }
    // The last datagram's refusal comes after its send.
    heard(socket.nothing_listens());
    if (report) {
        state.sent = result.sent;
        state.elapsed = timing::seconds() - start;
        report(state);
    }
    return result;
}

play_result play(std::span<const timed_datagram> datagrams, const udp::endpoint& destination,
                 const std::atomic<int>& stops, const std::function<void(const progress&)>& report) {
    recorded_schedule once(datagrams, false);
    return play(once, destination, stops, report);
}

} // namespace replay

#include "simulated_port.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace simulated {

void port::arrive(inbound_datagram datagram) {
    const auto later =
        std::upper_bound(future_.begin(), future_.end(), datagram.arrival,
                         [](double arrival, const inbound_datagram& queued) { return arrival < queued.arrival; });
    future_.insert(later, std::move(datagram));
}

void port::hold(double from, double until, hold_order order) {
    const auto later = std::upper_bound(holds_.begin(), holds_.end(), from,
                                        [](double at, const hold_span& queued) { return at < queued.from; });
    holds_.insert(later, {.from = from, .until = until, .order = order});
}

void port::request_stop(double at, bridge::stop_request from) {
    add_request(
        {.at = at,
         .what = from == bridge::stop_request::interrupt ? request::kind::interrupt : request::kind::host_stop});
}

void port::request_suspend(double at) { add_request({.at = at, .what = request::kind::suspend}); }

void port::mark(double at) { add_request({.at = at, .what = request::kind::marker}); }

// By time, so that each ends the wait it comes in, once.
void port::add_request(const request& raised) {
    const auto later = std::upper_bound(requests_.begin(), requests_.end(), raised.at,
                                        [](double at, const request& queued) { return at < queued.at; });
    requests_.insert(later, raised);
}

void port::fail_receives(double at, std::error_code error) {
    failure_at_ = at;
    failure_ = error;
}

void port::fail_sends(std::size_t to, std::error_code error) {
    if (send_failures_.size() <= to) {
        send_failures_.resize(to + 1);
    }
    send_failures_[to] = error;
}

bridge::request_counts port::requests() noexcept {
    bridge::request_counts counts;
    for (const request& each : requests_) {
        if (each.at > clock_) {
            continue;
        }
        if (each.what == request::kind::suspend) {
            ++counts.suspends;
        } else if (each.what == request::kind::marker) {
            ++counts.markers;
        } else {
            ++counts.stops;
            counts.interrupts += each.what == request::kind::interrupt ? 1 : 0;
        }
    }
    return counts;
}

// What reaches the socket by `until` is in it, but what finds it full.
void port::advance_to(double until) {
    feed_to(until);
    while (!future_.empty() && future_.front().arrival <= until) {
        if (inbound_.size() < capacity) {
            inbound_.push_back(std::move(future_.front()));
        }
        future_.pop_front();
    }
    clock_ = std::max(clock_, until);
}

void port::feed_to(double until) {
    if (feed && until > fed_until_) {
        feed(until);
        fed_until_ = until;
    }
}

bool port::wait(double until) {
    while (!holds_.empty() && holds_.front().until <= clock_) {
        holds_.pop_front();
    }
    if (!holds_.empty() && holds_.front().from <= until) {
        const hold_span held = holds_.front();
        holds_.pop_front();
        const double from = std::max(clock_, held.from);
        advance_to(held.until);
        if (on_release) {
            on_release(from, clock_);
        }
        return held.order == hold_order::datagrams_first;
    }
    advance_to(until);
    return true;
}

double port::next_event(double deadline) const {
    double next = deadline;
    if (!inbound_.empty()) {
        next = clock_;
    } else if (!future_.empty()) {
        next = std::min(next, future_.front().arrival);
    }
    for (std::size_t i = requests_interrupted_; i < requests_.size(); ++i) {
        next = std::min(next, std::max(clock_, requests_[i].at));
    }
    return std::min(next, std::max(clock_, failure_at_));
}

std::size_t port::take_datagrams(std::span<const std::span<std::uint8_t>> buffers,
                                 std::span<udp::receive_result> results) {
    std::size_t taken = 0;
    while (!inbound_.empty() && taken < std::min(buffers.size(), results.size())) {
        const inbound_datagram& datagram = inbound_.front();
        const std::span<std::uint8_t> buffer = buffers[taken];
        const bool fits = datagram.bytes.size() <= buffer.size();
        const std::size_t length = std::min(datagram.bytes.size(), buffer.size());
        std::copy_n(datagram.bytes.begin(), length, buffer.begin());
        ++datagrams_taken;
        results[taken++] = {.status = fits ? udp::receive_status::datagram : udp::receive_status::oversized,
                            .length = length,
                            .error = {},
                            .sender = datagram.sender,
                            .received_at = clock_,
                            .arrival = datagram.undated ? clock_ : datagram.arrival,
                            .undated = datagram.undated};
        inbound_.pop_front();
    }
    return taken;
}

std::size_t port::receive(std::span<const std::span<std::uint8_t>> buffers, std::span<udp::receive_result> results,
                          double timeout) noexcept {
    const double deadline = std::min(clock_ + timeout, std::max(clock_, horizon));
    const auto nothing = [&](udp::receive_status status, std::error_code error = {}) -> std::size_t {
        results[0] = {
            .status = status, .length = 0, .error = error, .sender = {}, .received_at = clock_, .arrival = clock_};
        return 1;
    };
    advance_to(clock_);
    while (true) {
        // What arrives before the deadline ends the wait when it arrives.
        feed_to(deadline);
        if (!wait(next_event(deadline))) {
            return nothing(udp::receive_status::interrupted);
        }
        if (const std::size_t taken = take_datagrams(buffers, results); taken > 0) {
            return taken;
        }
        for (; requests_interrupted_ < requests_.size() && requests_[requests_interrupted_].at <= clock_;) {
            ++requests_interrupted_;
            return nothing(udp::receive_status::interrupted);
        }
        if (failure_at_ <= clock_) {
            return nothing(udp::receive_status::failed, failure_);
        }
        if (clock_ >= deadline) {
            return nothing(udp::receive_status::timed_out);
        }
    }
}

udp::send_outcome port::send(std::size_t to, std::span<const std::span<const std::uint8_t>> datagrams) noexcept {
    udp::send_outcome outcome;
    const bool failing = to < send_failures_.size() && send_failures_[to];
    for (const std::span<const std::uint8_t> datagram : datagrams) {
        const sent_datagram sent_now{.to = to, .bytes = {datagram.begin(), datagram.end()}, .at = clock_};
        if (failing) {
            ++outcome.failed;
            outcome.last_error = send_failures_[to];
            continue;
        }
        if (on_send) {
            on_send(sent_now);
        }
        if (keep_sent) {
            sent.push_back(sent_now);
        }
    }
    clock_ += send_time;
    return outcome;
}

void port::pause(double seconds) noexcept {
    pauses.push_back(clock_);
    wait(std::min(clock_ + seconds, std::max(clock_, horizon)));
}

void port::suspend() {
    ++suspensions;
    const double length = continue_at ? *continue_at - clock_ : suspension_length ? suspension_length() : 0.0;
    continue_at.reset();
    const double from = clock_;
    advance_to(clock_ + std::max(0.0, length));
    if (on_release) {
        on_release(from, clock_);
    }
}

void port::change_device(const controller_functions::device_change& change, double at) {
    const auto later = std::upper_bound(device_changes_.begin(), device_changes_.end(), at,
                                        [](double when, const auto& queued) { return when < queued.first; });
    device_changes_.insert(later, {at, change});
}

const controller_functions::wheel_controls& port::wheel(double) {
    if (wheel_breaks_at_ <= clock_) {
        wheel_breaks_at_ = never;
        throw std::runtime_error("the wheel's reading failed");
    }
    clock_ += processing;
    return controls;
}

void port::device_changes(controller_functions::device_changes& changes) {
    while (!device_changes_.empty() && device_changes_.front().first <= clock_) {
        changes.add(device_changes_.front().second);
        device_changes_.pop_front();
    }
}

} // namespace simulated

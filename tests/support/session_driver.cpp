#include "session_driver.hpp"

#include <stdexcept>
#include <system_error>
#include <variant>

namespace simulated {

bridge::session_timing rig_timing() {
    bridge::session_timing timing;
    timing.receive_timeout = 20.0;
    return timing;
}

inbound_datagram bytes_datagram(const std::vector<std::uint8_t>& bytes, double arrival, const udp::endpoint& from) {
    return {.bytes = bytes, .sender = from, .arrival = arrival};
}

inbound_datagram telemetry_datagram(const telemetry::outsim_pack& pack, double arrival, const udp::endpoint& from) {
    const auto bytes = telemetry::encode_outsim(pack);
    return bytes_datagram({bytes.begin(), bytes.end()}, arrival, from);
}

bridge::observer_list session_driver::observers_of(bridge::loop_observer& first, bridge::loop_observer* also) {
    bridge::observer_list list;
    list.add(first);
    if (also != nullptr) {
        list.add(*also);
    }
    return list;
}

session_driver::session_driver(const bridge::session_timing& timing, double start, bridge::loop_observer* also)
    : now(start), port(start), observers_(observers_of(*this, also)), loop_(port, timing, inbound, &observers_) {
    // The tables give the moments of what the platform gets: the loop takes no time.
    port.processing = 0.0;
    port.send_time = 0.0;
}

void session_driver::acted(const bridge::session_action& action, double at) {
    now = at;
    if (watch) {
        watch(action, at);
    }
    if (const auto* command = std::get_if<bridge::platform_command>(&action)) {
        if (keep) {
            commands.push_back({.command = command->command,
                                .at = at,
                                .pose_arrival = command->pose_arrival,
                                .per_datagram = command->per_datagram,
                                .phase = loop_.core().phase()});
        }
    } else if (const auto* record = std::get_if<bridge::simulink_record>(&action)) {
        if (keep) {
            records.push_back({.record = record->record, .at = at});
        }
    } else if (std::holds_alternative<bridge::suspend_process>(action)) {
        ++suspensions;
    } else if (const auto* ending = std::get_if<bridge::end_run>(&action)) {
        outcome = ending->outcome;
    }
}

void session_driver::run_until(const std::function<bool()>& done) {
    // A loop that does not move on would hold the test for ever.
    for (int turns = 0; !ended() && !stopped() && !done(); ++turns) {
        if (turns > 1000000) {
            throw std::logic_error("the loop does not move on");
        }
        step();
    }
    now = std::max(now, port.clock());
}

void session_driver::idle_until(double until) {
    if (stopped() || ended()) {
        now = std::max(now, until);
        return;
    }
    port.horizon = until;
    run_until([this] { return port.at_horizon() && loop_.core().next_deadline() > port.clock(); });
    port.horizon = never;
}

void session_driver::datagram(double at, const inbound_datagram& received) {
    idle_until(std::min(at, received.arrival));
    port.arrive(received);
    if (stopped() || ended()) {
        return;
    }
    if (at > port.clock()) {
        port.hold(port.clock(), at);
    }
    const std::uint64_t taken = port.datagrams_taken;
    port.horizon = at;
    run_until([&] { return port.datagrams_taken > taken; });
    port.horizon = never;
}

void session_driver::time(double at) {
    if (stopped() || ended()) {
        return;
    }
    if (at > port.clock()) {
        port.hold(port.clock(), at);
    }
    port.horizon = at;
    step();
    port.horizon = never;
    now = std::max(now, port.clock());
}

void session_driver::stop(double at, bridge::stop_request from) {
    idle_until(at);
    port.request_stop(port.clock(), from);
    if (!stopped() && !ended()) {
        step();
    }
}

void session_driver::suspend(double at) {
    idle_until(at);
    port.request_suspend(port.clock());
    if (!stopped() && !ended()) {
        step();
    }
}

void session_driver::continued(double at) {
    if (!stopped()) {
        idle_until(at);
        return;
    }
    port.continue_at = at;
    step();
}

void session_driver::receive_failure(double at, int error) {
    idle_until(at);
    port.fail_receives(port.clock(), std::error_code(error, std::generic_category()));
    if (!stopped() && !ended()) {
        port.horizon = port.clock();
        step();
        port.horizon = never;
    }
}

void session_driver::fault(double at) {
    idle_until(at);
    if (stopped() || ended()) {
        return;
    }
    port.break_wheel(port.clock());
    datagram(port.clock(), telemetry_datagram({}, port.clock()));
}

void session_driver::device_change(double at, const controller_functions::device_change& change) {
    idle_until(at);
    port.change_device(change);
    if (!stopped() && !ended()) {
        port.horizon = port.clock();
        step();
        port.horizon = never;
    }
}

void session_driver::step() {
    loop_.step();
    if (after_step) {
        after_step();
    }
}

void session_driver::mark(double at) {
    idle_until(at);
    port.mark(port.clock());
    if (!stopped() && !ended()) {
        port.horizon = port.clock();
        step();
        port.horizon = never;
    }
}

std::vector<std::string> session_driver::new_lines() {
    if (keep) {
        const std::string text = port.console_text.str();
        partial_line_ += text.substr(console_read_);
        console_read_ = text.size();
        for (std::size_t end = partial_line_.find('\n'); end != std::string::npos; end = partial_line_.find('\n')) {
            lines.push_back(partial_line_.substr(0, end));
            partial_line_.erase(0, end + 1);
        }
    }
    std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(lines_seen_), lines.end());
    lines_seen_ = lines.size();
    return fresh;
}

} // namespace simulated

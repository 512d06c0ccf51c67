#include "session_driver.hpp"

#include "console_lines.hpp"

#include <sstream>
#include <stdexcept>
#include <variant>

namespace simulated {

bridge::session_timing rig_timing() {
    bridge::session_timing timing;
    timing.receive_timeout = 20.0;
    return timing;
}

bridge::received_datagram bytes_datagram(const std::vector<std::uint8_t>& bytes, double arrival,
                                         const udp::endpoint& from) {
    return {.step = bridge::process_datagram(bytes, {}, rig_constants::user_factor),
            .sender = from,
            .length = bytes.size(),
            .arrival = arrival};
}

bridge::received_datagram telemetry_datagram(const telemetry::outsim_pack& pack, double arrival,
                                             const udp::endpoint& from) {
    const auto bytes = telemetry::encode_outsim(pack);
    return bytes_datagram({bytes.begin(), bytes.end()}, arrival, from);
}

session_driver::session_driver(const bridge::session_timing& timing, double start)
    : now(start), timing_(timing), core_(timing, start) {}

void session_driver::datagram(double at, const bridge::received_datagram& received) {
    now = at;
    carry_out(core_.on_datagram(at, received));
}

void session_driver::time(double at) {
    now = at;
    carry_out(core_.on_time(at));
}

void session_driver::stop(double at) {
    now = at;
    carry_out(core_.on_stop(at));
}

void session_driver::suspend(double at) {
    now = at;
    carry_out(core_.on_suspend(at));
}

void session_driver::continued(double at) {
    now = at;
    carry_out(core_.on_continued(at));
}

void session_driver::receive_failure(double at, int error) {
    now = at;
    carry_out(core_.on_receive_failure(at, error));
}

void session_driver::fault(double at) {
    now = at;
    carry_out(core_.on_fault(at));
}

void session_driver::device_change(double at, const controller_functions::device_change& change) {
    now = at;
    carry_out(core_.on_device_change(at, change));
}

void session_driver::idle_until(double until) {
    // A deadline that stays put after its time has come would hold the loop for ever.
    for (int turns_in_place = 0; !ended(); ++turns_in_place) {
        const double deadline = core_.next_deadline();
        if (deadline > until) {
            break;
        }
        if (turns_in_place > 1000) {
            throw std::logic_error("the session's deadline does not move on");
        }
        const double before = now;
        time(std::max(now, deadline));
        if (now > before || core_.next_deadline() > deadline) {
            turns_in_place = 0;
        }
    }
    now = std::max(now, until);
}

std::vector<std::string> session_driver::new_lines() {
    std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(lines_seen_), lines.end());
    lines_seen_ = lines.size();
    return fresh;
}

void session_driver::carry_out(std::span<const bridge::session_action> actions) {
    for (const bridge::session_action& action : actions) {
        if (watch) {
            watch(action, now);
        }
        if (const auto* command = std::get_if<bridge::platform_command>(&action)) {
            if (keep) {
                commands.push_back({.command = command->command,
                                    .at = now,
                                    .pose_arrival = command->pose_arrival,
                                    .per_datagram = command->per_datagram,
                                    .phase = core_.phase()});
            }
        } else if (const auto* record = std::get_if<bridge::simulink_record>(&action)) {
            if (keep) {
                records.push_back({.record = record->record, .at = now});
            }
        } else if (const auto* line = std::get_if<bridge::console_line>(&action)) {
            if (keep) {
                std::ostringstream text;
                bridge::write_line(text, *line, {.inbound = inbound, .stale_after = timing_.stale_after});
                std::istringstream split(text.str());
                for (std::string each; std::getline(split, each);) {
                    lines.push_back(each);
                }
            }
        } else if (std::holds_alternative<bridge::suspend_process>(action)) {
            ++suspensions;
        } else if (const auto* ending = std::get_if<bridge::end_run>(&action)) {
            outcome = ending->outcome;
        }
    }
}

} // namespace simulated

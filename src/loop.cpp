#include "loop.hpp"

#include <algorithm>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace bridge {
namespace {

// The settings refuse Opts without a layout; a caller that did not ask them is told here.
telemetry::outsim_layout layout_of(std::uint32_t opts) {
    if (const auto layout = telemetry::outsim_layout_of(opts)) {
        return *layout;
    }
    throw std::invalid_argument("outsim-opts with bits above 0x1ff or without MAIN (bit 0x08): no packet to read");
}

} // namespace

void observer_list::add(loop_observer& observer) {
    if (count_ == capacity) {
        throw std::length_error("more observers of the loop than it takes");
    }
    observers_[count_++] = &observer;
}

void observer_list::received(const udp::receive_result& datagram, std::span<const std::uint8_t> bytes,
                             const datagram_step& step, double now) {
    for (std::size_t i = 0; i < count_; ++i) {
        observers_[i]->received(datagram, bytes, step, now);
    }
}

void observer_list::judged(const datagram_verdict& verdict) {
    for (std::size_t i = 0; i < count_; ++i) {
        observers_[i]->judged(verdict);
    }
}

void observer_list::acted(const session_action& action, double now) {
    for (std::size_t i = 0; i < count_; ++i) {
        observers_[i]->acted(action, now);
    }
}

void observer_list::sent(std::size_t to, std::span<const std::span<const std::uint8_t>> datagrams, double now) {
    for (std::size_t i = 0; i < count_; ++i) {
        observers_[i]->sent(to, datagrams, now);
    }
}

void observer_list::took_event(session_phase phase, double now) {
    for (std::size_t i = 0; i < count_; ++i) {
        observers_[i]->took_event(phase, now);
    }
}

void observer_list::marked(double now) {
    for (std::size_t i = 0; i < count_; ++i) {
        observers_[i]->marked(now);
    }
}

void observer_list::receive_failed(const std::error_code& error, double now) {
    for (std::size_t i = 0; i < count_; ++i) {
        observers_[i]->receive_failed(error, now);
    }
}

void observer_list::faulted(const char* what, double now) {
    for (std::size_t i = 0; i < count_; ++i) {
        observers_[i]->faulted(what, now);
    }
}

session_loop::session_loop(loop_port& port, const session_timing& timing, const udp::endpoint& inbound,
                           loop_observer* observer)
    : port_(port), observer_(observer), timing_(timing), layout_(layout_of(timing.outsim_opts)), now_(port.now()),
      core_(timing, now_), context_{.inbound = inbound, .stale_after = timing.stale_after, .layout = layout_},
      busy_since_(now_) {
    for (std::size_t i = 0; i < batch; ++i) {
        buffer_views_[i] = buffers_[i];
    }
    for (std::size_t i = 0; i < queued; ++i) {
        command_views_[i] = commands_[i];
        record_views_[i] = records_[i];
    }
}

bool session_loop::step() {
    if (outcome_) {
        return false;
    }
    try {
        if (suspension_due_) {
            suspend();
        } else {
            turn();
        }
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
    return !outcome_;
}

bridge_outcome session_loop::run() {
    while (step()) {
    }
    return *outcome_;
}

void session_loop::turn() {
    const wake woken = wait_until(core_.next_deadline());
    hand_device_changes();
    switch (woken) {
    case wake::datagram:
        for (std::size_t i = 0; i < received_count_; ++i) {
            take_datagram(received_[i], buffers_[i]);
        }
        send_queued();
        relay_received();
        break;
    case wake::time:
        carry_out(core_.on_time(now_));
        break;
    case wake::stop:
        carry_out(core_.on_stop(now_, stop_request::host));
        break;
    case wake::interrupt:
        carry_out(core_.on_stop(now_, stop_request::interrupt));
        break;
    case wake::suspend:
        carry_out(core_.on_suspend(now_));
        break;
    case wake::receive_failed:
        receiving_ = false;
        if (observer_ != nullptr) {
            observer_->receive_failed(received_[0].error, now_);
        }
        carry_out(core_.on_receive_failure(now_, received_[0].error));
        break;
    }
    send_queued();
    say_held();
}

// Receives until `deadline` in slices, so that the operator's requests are
// seen while the line is quiet.
session_loop::wake session_loop::wait_until(double deadline) {
    while (true) {
        const request_counts requests = port_.requests();
        if (requests.stops > stops_seen_) {
            ++stops_seen_;
            now_ = port_.now();
            // The operator's are counted before the stops they are.
            if (requests.interrupts > interrupts_seen_) {
                ++interrupts_seen_;
                return wake::interrupt;
            }
            return wake::stop;
        }
        if (requests.markers > markers_seen_) {
            markers_seen_ = requests.markers;
            now_ = port_.now();
            if (observer_ != nullptr) {
                observer_->marked(now_);
            }
        }
        if (requests.suspends > suspends_seen_) {
            suspends_seen_ = requests.suspends;
            now_ = port_.now();
            return wake::suspend;
        }
        const double remaining = deadline - now_;
        if (remaining <= 0.0) {
            return wake::time;
        }
        const double slice = std::min(rig_constants::wait_slice, remaining);
        if (!receiving_) {
            // A park still runs its course on a broken inbound socket.
            port_.pause(slice);
            now_ = port_.now();
            return wake::time;
        }
        receive(slice);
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

// A receive that returns at once has not waited: a flood keeps the loop
// from waiting at all, and a real-time one then gives its core away now and
// then. The clock is read for it only where the rule applies.
void session_loop::receive(double timeout) {
    if (yield_after_ <= 0.0) {
        received_count_ = port_.receive(buffer_views_, received_, timeout);
        return;
    }
    constexpr double waited_after = 50e-6; // a receive that took longer blocked
    double called = port_.now();
    if (called - busy_since_ >= yield_after_) {
        port_.pause(yield_pause_);
        called = port_.now();
        busy_since_ = called;
    }
    received_count_ = port_.receive(buffer_views_, received_, timeout);
    const double returned = received_[0].received_at;
    if (returned - called > waited_after || received_[0].status == udp::receive_status::timed_out) {
        busy_since_ = returned;
    }
}

void session_loop::take_datagram(const udp::receive_result& received, std::span<const std::uint8_t> buffer) {
    const std::span<const std::uint8_t> bytes = buffer.first(received.length);
    const received_datagram datagram{.step = decide(received, bytes),
                                     .sender = received.sender,
                                     .length = received.length,
                                     .arrival = received.arrival,
                                     .dated = !received.undated};
    if (observer_ != nullptr) {
        observer_->received(received, bytes, datagram.step, now_);
    }
    hand_device_changes();
    const std::span<const session_action> actions = core_.on_datagram(now_, datagram);
    const datagram_verdict& verdict = core_.verdict();
    if (observer_ != nullptr) {
        observer_->judged(verdict);
    }
    if (verdict.relayed && received.status == udp::receive_status::datagram && context_.relay_count > 0) {
        relayed_[relayed_count_++] = bytes;
    }
    carry_out(actions);
}

void session_loop::relay_to(std::span<const udp::endpoint> destinations) {
    context_.relay_count = std::min(destinations.size(), context_.relays.size());
    std::copy_n(destinations.begin(), context_.relay_count, context_.relays.begin());
}

// The receive's buffers hold the batch until the next receive: they go to
// each destination as they came, the platform's and Simulink's sends done.
void session_loop::relay_received() {
    if (relayed_count_ == 0) {
        return;
    }
    const std::span<const std::span<const std::uint8_t>> views(relayed_.data(), relayed_count_);
    for (std::size_t destination = 0; destination < context_.relay_count; ++destination) {
        const udp::send_outcome sent = port_.send(peer::relay_first + destination, views);
        core_.note_relayed(destination, views.size(), sent.failed, sent.last_error);
        if (observer_ != nullptr) {
            observer_->sent(peer::relay_first + destination, views, now_);
        }
    }
    relayed_count_ = 0;
}

datagram_step session_loop::decide(const udp::receive_result& received, std::span<const std::uint8_t> bytes) {
    if (received.status == udp::receive_status::oversized) {
        // Cut short by the buffer, it is never telemetry.
        const bool extended = layout_.is_legacy() && telemetry::is_extended_outsim(bytes);
        return {.check = extended ? datagram_check::extended_outsim : datagram_check::oversized};
    }
    const controller_functions::wheel_controls& wheel = port_.wheel(now_);
    note_marker_button(wheel.marker);
    return process_datagram(bytes, layout_, wheel, timing_.user_factor);
}

void session_loop::note_marker_button(bool down) {
    if (down && !marker_down_ && observer_ != nullptr) {
        observer_->marked(now_);
    }
    marker_down_ = down;
}

void session_loop::hand_device_changes() {
    port_.device_changes(device_changes_);
    for (const controller_functions::device_change& change : device_changes_.all()) {
        carry_out(core_.on_device_change(now_, change));
    }
    device_changes_.clear();
}

// Commands and records wait in the queues until the event or the batch is
// done (send_queued); lines are written at once, as they never wait. Every
// kind of action is carried out here: one that is not fails to compile.
void session_loop::carry_out(std::span<const session_action> actions) {
    if (observer_ != nullptr) {
        observer_->took_event(core_.phase(), now_);
    }
    for (const session_action& action : actions) {
        if (observer_ != nullptr) {
            observer_->acted(action, now_);
        }
        std::visit(
            [this](const auto& each) {
                using kind = std::decay_t<decltype(each)>;
                if constexpr (std::is_same_v<kind, platform_command>) {
                    if (command_count_ == queued) {
                        send_queued();
                    }
                    commands_[command_count_++] = telemetry::pack_platform(each.command);
                    if (each.per_datagram) {
                        timed_[timed_count_++] = each.pose_arrival;
                    }
                } else if constexpr (std::is_same_v<kind, simulink_record>) {
                    if (record_count_ == queued) {
                        send_queued();
                    }
                    records_[record_count_++] = telemetry::pack_simulink(each.record);
                } else if constexpr (std::is_same_v<kind, console_line>) {
                    if (held_count_ == held_lines_.size()) {
                        say_held();
                    }
                    held_lines_[held_count_++] = each;
                } else if constexpr (std::is_same_v<kind, suspend_process>) {
                    // Last of its event: the next step suspends, once this event's datagrams are out.
                    suspension_due_ = true;
                } else if constexpr (std::is_same_v<kind, end_run>) {
                    outcome_ = each.outcome;
                } else {
                    static_assert(!sizeof(kind), "an action the loop does not carry out");
                }
            },
            action);
    }
}

void session_loop::suspend() {
    suspension_due_ = false;
    port_.console().flush();
    port_.suspend();
    now_ = port_.now();
    carry_out(core_.on_continued(now_));
    send_queued();
    say_held();
}

// The platform's commands first, as each datagram's command goes before its
// record; then the loop's own time for each command's datagram.
void session_loop::send_queued() {
    send_all(peer::platform, command_views_, command_count_);
    send_all(peer::simulink, record_views_, record_count_);
    if (timed_count_ > 0) {
        const double sent = port_.now();
        for (std::size_t i = 0; i < timed_count_; ++i) {
            core_.note_latency(sent - timed_[i]);
        }
        timed_count_ = 0;
    }
}

void session_loop::send_all(std::size_t to, std::span<const std::span<const std::uint8_t>> views, std::size_t& count) {
    if (count == 0) {
        return;
    }
    const udp::send_outcome sent = port_.send(to, views.first(count));
    core_.note_failed_sends(sent.failed, sent.last_error);
    if (observer_ != nullptr) {
        observer_->sent(to, views.first(count), now_);
    }
    count = 0;
}

void session_loop::say_held() {
    // Emptied first: a console that fails is a fault, and the fault's own lines follow.
    const std::size_t count = std::exchange(held_count_, 0);
    for (std::size_t i = 0; i < count; ++i) {
        say(held_lines_[i]);
    }
}

// A console that fails is a fault of the loop like any other; once the
// loop has failed, the console can stop nothing, least of all the park.
void session_loop::say(const console_line& line) {
    try {
        write_line(port_.console(), line, context_);
    } catch (...) {
        if (!faulted_) {
            throw;
        }
    }
}

// Whatever went wrong in the loop, the platform is parked before the run
// ends; nothing more is received.
void session_loop::fault(const char* what) {
    faulted_ = true;
    receiving_ = false;
    suspension_due_ = false;
    relayed_count_ = 0;
    say_held(); // what the event said before it failed
    try {
        std::ostream& out = port_.console();
        out.clear(); // another chance for the console to say what happened
        out << "The loop failed: " << what << '\n' << std::flush;
    } catch (...) {
    }
    now_ = port_.now();
    if (observer_ != nullptr) {
        observer_->faulted(what, now_);
    }
    carry_out(core_.on_fault(now_));
    send_queued();
    say_held();
}

} // namespace bridge

#include "rig_monitor.hpp"

#include "wording.hpp"
#include "platform_functions.hpp"
#include "rig_constants.hpp"
#include "timing.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace rig_monitor {
namespace {

using telemetry::transmit_vector_platform;
using telemetry::transmit_vector_simulink;

// The commands of a ramp or a park, the most a phase found can take back.
constexpr auto phase_commands =
    static_cast<std::size_t>(std::max(rig_constants::ramp_length, rig_constants::park_length));

// The heading has no clamp; it wraps at ±180 degrees times the bridge's factor.
constexpr double heading_travel = 180.0 * rig_constants::user_factor;

// The CSV columns and the live view's channels, by slot.
constexpr auto column_names = [] {
    namespace slot = telemetry::simulink_slot;
    std::array<const char*, telemetry::simulink_slots> names{};
    names[slot::accel_forward] = "accel_forward";
    names[slot::accel_right] = "accel_right";
    names[slot::accel_up] = "accel_up";
    names[slot::roll_rate] = "rate_x";
    names[slot::pitch_rate] = "rate_y";
    names[slot::yaw_rate] = "rate_z";
    names[slot::roll] = "roll";
    names[slot::pitch] = "pitch";
    names[slot::heading] = "heading";
    names[slot::velocity_forward] = "vel_forward";
    names[slot::velocity_right] = "vel_right";
    names[slot::velocity_up] = "vel_up";
    names[slot::position_x] = "pos_x";
    names[slot::position_y] = "pos_y";
    names[slot::position_z] = "pos_z";
    names[slot::steering] = "steering";
    names[slot::brake] = "brake";
    names[slot::throttle] = "throttle";
    names[slot::shift_down] = "shift_down";
    names[slot::shift_up] = "shift_up";
    return names;
}();

std::string header_of(std::size_t slots, const char* extra) {
    std::string line = "time_s";
    for (std::size_t slot = 0; slot < slots; ++slot) {
        line += ',';
        line += column_names[slot];
    }
    if (extra != nullptr) {
        line += ',';
        line += extra;
    }
    return line;
}

std::string row_of(double time, std::span<const double> values) {
    std::string line = time_text(time);
    for (const double value : values) {
        line += ',';
        line += single_text(value);
    }
    return line;
}

std::string bar(double value, double scale, int half) {
    const auto centre = static_cast<std::size_t>(half);
    std::string cells(2 * centre + 1, ' ');
    cells[centre] = '|';
    if (!std::isfinite(value)) {
        // Appended rather than "[" + ...: GCC 12 warns of a false overlap (-Wrestrict) at -O2.
        std::string unknown = "[";
        unknown.append(cells.size(), '?');
        return unknown += ']';
    }
    const double share = std::clamp(value / scale, -1.0, 1.0);
    const int filled = static_cast<int>(std::lround(share * half));
    const auto reach = static_cast<std::size_t>(std::abs(filled));
    for (std::size_t cell = 1; cell <= reach; ++cell) {
        cells[filled < 0 ? centre - cell : centre + cell] = '#';
    }
    // Past the limit the bar shows it at its end.
    const bool beyond = std::abs(value) > scale;
    return (beyond && value < 0 ? "<" : "[") + cells + (beyond && value > 0 ? ">" : "]");
}

// The line cut to `width` columns, never inside a character.
std::string fitted(std::string line, std::size_t width) {
    std::size_t shown = 0;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if ((static_cast<unsigned char>(line[at]) & 0xc0) != 0x80 && shown++ == width) {
            line.resize(at);
            break;
        }
    }
    return line;
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.insert(0, width - text.size(), ' ');
    }
    return text;
}

} // namespace

slot_set violations(const transmit_vector_platform& command) {
    slot_set violated;
    for (std::size_t slot = 0; slot < command.size(); ++slot) {
        const double value = command[slot];
        const auto& limit = platform_functions::slot_limits[slot];
        const bool beyond = limit && std::abs(value) > *limit;
        violated[slot] = !std::isfinite(value) || beyond;
    }
    return violated;
}

std::optional<transmit_vector_platform> decode_platform(std::span<const std::uint8_t> datagram) {
    if (datagram.size() != telemetry::platform_datagram_size) {
        return std::nullopt;
    }
    return telemetry::unpack_platform(datagram.first<telemetry::platform_datagram_size>());
}

std::optional<transmit_vector_simulink> decode_simulink(std::span<const std::uint8_t> datagram) {
    if (datagram.size() != telemetry::simulink_datagram_size) {
        return std::nullopt;
    }
    return telemetry::unpack_simulink(datagram.first<telemetry::simulink_datagram_size>());
}

std::string single_text(double value) {
    std::array<char, 32> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), telemetry::to_single(value)).ptr;
    return {buffer.data(), end};
}

std::string time_text(double time) { return wording::fixed(time, 6); }

std::string limits_text() {
    std::string text;
    std::size_t first = 0;
    while (first < telemetry::platform_slots) {
        const auto& limit = platform_functions::slot_limits[first];
        std::size_t last = first;
        while (last + 1 < telemetry::platform_slots && platform_functions::slot_limits[last + 1] == limit) {
            ++last;
        }
        if (limit) {
            text += text.empty() ? "slots " : ", ";
            text += std::to_string(first) + "-" + std::to_string(last) + " within ±" + single_text(*limit);
        }
        first = last + 1;
    }
    return text;
}

double travel_reference(std::size_t slot) { return platform_functions::slot_limits[slot].value_or(heading_travel); }

void period_histogram::note(double seconds) {
    const double period = std::max(0.0, seconds); // a clock stepped back: no time at all
    ++counts_[std::min(static_cast<std::size_t>(period / bin_width), bins)];
    ++total_;
    longest_ = std::max(longest_, period);
}

std::optional<double> period_histogram::quantile(double share) const {
    if (total_ == 0) {
        return std::nullopt;
    }
    const auto rank =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(share * static_cast<double>(total_))));
    std::size_t bin = 0;
    std::uint64_t reached = counts_[0];
    while (reached < rank) {
        reached += counts_[++bin];
    }
    return bin == bins ? longest_ : std::min(longest_, static_cast<double>(bin + 1) * bin_width);
}

std::vector<std::string> slot_table(const monitor_state& state) {
    const std::uint64_t commands = state.platform.datagrams;
    using wording::fixed;
    const auto percent = [&](double share) { return padded(fixed(100.0 * share, 1), 5) + " %"; };
    std::vector<std::string> lines = {"slot           at its limit        travel used"};
    for (std::size_t slot = 0; slot < telemetry::platform_slots; ++slot) {
        const slot_use& use = state.slots[slot];
        std::string line = column_names[slot];
        line.resize(14, ' ');
        if (platform_functions::slot_limits[slot]) {
            const double share = commands > 0 ? static_cast<double>(use.at_limit) / static_cast<double>(commands) : 0.0;
            line += padded(std::to_string(use.at_limit), 8) + " " + percent(share);
        } else {
            line += padded("-", 8) + "        "; // no limit: never at it
        }
        const double reference = travel_reference(slot);
        std::string of = " of ±" + single_text(reference);
        of.resize(std::max<std::size_t>(of.size(), 8), ' '); // "±" is two bytes
        line += "   " + padded(fixed(use.peak, 3), 7) + of + " " + percent(use.peak / reference);
        lines.push_back(line);
    }
    return lines;
}

std::optional<std::string> period_line(const monitor_state& state) {
    const auto p50 = state.periods.quantile(0.5);
    const auto p99 = state.periods.quantile(0.99);
    if (!p50 || !p99) {
        return std::nullopt;
    }
    const auto milliseconds = [](double seconds) { return wording::fixed(seconds * 1e3, 1) + " ms"; };
    return "command period p50 " + milliseconds(*p50) + ", p99 " + milliseconds(*p99);
}

std::string platform_csv_header() { return header_of(telemetry::platform_slots, "within_limits"); }

std::string platform_csv_row(double time, const transmit_vector_platform& command) {
    return row_of(time, command) + (violations(command).any() ? ",0" : ",1");
}

std::string simulink_csv_header() { return header_of(telemetry::simulink_slots, nullptr); }

std::string simulink_csv_row(double time, const transmit_vector_simulink& record) { return row_of(time, record); }

std::optional<motion_phase> phase_finder::add(double time, const transmit_vector_platform& command) {
    // The bridge pauses 0.1 s after each step; a scheduler may stretch it.
    constexpr double shortest_pause = 0.08, longest_pause = 0.2;
    double size = 0.0;
    for (std::size_t slot = 0; slot < telemetry::platform_slots; ++slot) {
        if (platform_functions::slot_limits[slot]) {
            size += std::abs(command[slot]);
        }
    }
    if (!std::isfinite(size)) {
        count_ = 0;
        ramp_steps_ = 0;
        return std::nullopt;
    }
    const bool paced = count_ > 0 && [&] {
        const double pause = time - recent_[(next_ + steps - 1) % steps].time;
        return pause >= shortest_pause && pause <= longest_pause;
    }();
    if (!paced) {
        count_ = 0;
    }
    recent_[next_] = {time, size};
    next_ = (next_ + 1) % steps;
    count_ = std::min(count_ + 1, steps);

    // A ramp starts from rest (the stream's start, or after a park) and
    // scales the live pose up from a tenth of it: the pose may move
    // meanwhile, so only its pace and its growth over the ten tell it.
    std::optional<motion_phase> found;
    if (size == 0.0) {
        at_rest_ = true;
        ramp_steps_ = 0;
    } else if (at_rest_) {
        at_rest_ = false;
        ramp_steps_ = 1;
        ramp_start_ = {time, size};
    } else if (ramp_steps_ > 0) {
        ramp_steps_ = paced ? ramp_steps_ + 1 : 0;
        if (ramp_steps_ == steps) {
            ramp_steps_ = 0;
            if (size > ramp_start_.size) {
                found = motion_phase{.kind = phase_kind::ramp, .start = ramp_start_.time, .end = time};
            }
        }
    }
    // A park scales the last command down to rest in ten even steps.
    if (count_ == steps && size == 0.0) {
        bool shrinking = true;
        for (std::size_t k = 1; k < steps; ++k) {
            shrinking = shrinking && recent_[(next_ + k) % steps].size <= recent_[(next_ + k - 1) % steps].size;
        }
        const entry& first = recent_[next_];
        if (shrinking && first.size > 0.0) {
            found = motion_phase{.kind = phase_kind::park, .start = first.time, .end = time};
            count_ = 0;
        }
    }
    return found;
}

std::string live_view(const monitor_state& state, std::size_t columns, std::size_t rows) {
    // A line as long as the window would wrap on some terminals: one column stays free.
    const std::size_t width = std::max<std::size_t>(columns, 20) - 1;
    const auto rate_text = [](const stream_counts& counts) {
        std::string text = wording::fixed(counts.rate, 1) + "/s (" + std::to_string(counts.datagrams) + ")";
        if (counts.malformed > 0) {
            text += ' ';
            text += std::to_string(counts.malformed);
            text += " malformed";
        }
        return text;
    };
    const std::string elapsed = wording::fixed(state.elapsed, 1) + " s";
    const std::string violations = std::to_string(state.violating_commands);
    // One line when it fits, else one for each stream.
    std::vector<std::string> status = {"rig-monitor " + elapsed + "   platform " + rate_text(state.platform) +
                                       "   simulink " + rate_text(state.simulink) + "   violations: " + violations};
    if (status.front().size() > width) {
        status = {"rig-monitor " + elapsed + "   violations: " + violations, "  platform " + rate_text(state.platform),
                  "  simulink " + rate_text(state.simulink)};
    }
    // The cursor's line after the view counts too.
    const std::size_t lines = std::max<std::size_t>(rows, 2) - 1;
    std::string view;
    std::size_t shown = 0;
    for (std::string& line : status) {
        if (shown++ < lines) {
            view += fitted(std::move(line), width) + "\n";
        }
    }

    // Slot, name, value, bar and limit; the bar takes what the window leaves.
    constexpr std::size_t fixed_columns = 2 + 14 + 9 + 1 + 2 + 5 + 10;
    const int half =
        static_cast<int>(std::clamp<std::size_t>(width > fixed_columns ? (width - fixed_columns) / 2 : 0, 3, 10));
    for (std::size_t slot = 0; slot < telemetry::platform_slots && shown++ < lines; ++slot) {
        const double scale = travel_reference(slot);
        std::string value = "-";
        std::string gauge = bar(0.0, scale, half);
        if (state.last_command) {
            const double last = (*state.last_command)[slot];
            value = wording::fixed(last, 3);
            gauge = bar(last, scale, half);
        }
        std::string name = column_names[slot];
        name.resize(14, ' ');
        view += fitted(std::to_string(slot) + " " + name + padded(value, 9) + " " + gauge + " ±" + single_text(scale) +
                           (state.violated_slots[slot] ? "  VIOLATED" : ""),
                       width) +
                "\n";
    }
    return view;
}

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

tally::tally(std::ostream& platform_csv, std::ostream& simulink_csv, const watch_observer& observer)
    : platform_csv_(platform_csv), simulink_csv_(simulink_csv), observer_(observer) {
    platform_csv_ << platform_csv_header() << '\n';
    simulink_csv_ << simulink_csv_header() << '\n';
}

void tally::take(stream from, std::span<const std::uint8_t> datagram, double now) {
    if (from == stream::platform) {
        take_command(datagram, now);
    } else {
        take_record(datagram, now);
    }
}

void tally::count(stream_counts& counts, bool well_formed, double now) {
    ++(well_formed ? counts.datagrams : counts.malformed);
    last_arrival_ = now;
}

void tally::take_command(std::span<const std::uint8_t> datagram, double now) {
    // Each stream's file and observer calls are its own thread's: no lock for them.
    const std::optional<transmit_vector_platform> command = decode_platform(datagram);
    if (command) {
        platform_csv_ << platform_csv_row(now, *command) << '\n';
        if (observer_.command) {
            observer_.command(now, *command);
        }
    }
    std::optional<motion_phase> phase;
    {
        const std::lock_guard lock(guard_);
        count(state_.platform, command.has_value(), now);
        if (!command) {
            return;
        }
        state_.last_command = command;
        if (const slot_set violated = violations(*command); violated.any()) {
            ++state_.violating_commands;
            state_.violated_slots |= violated;
        }
        for (std::size_t slot = 0; slot < telemetry::platform_slots; ++slot) {
            const double magnitude = std::abs((*command)[slot]);
            if (std::isfinite(magnitude)) {
                slot_use& use = state_.slots[slot];
                use.peak = std::max(use.peak, magnitude);
                const auto& limit = platform_functions::slot_limits[slot];
                use.at_limit += limit && magnitude >= *limit ? 1 : 0;
            }
        }
        if (last_command_) {
            state_.longest_gap = std::max(state_.longest_gap, now - *last_command_);
            pending_.push_back({.end = now, .period = now - *last_command_});
        }
        last_command_ = now;
        phase = phases_.add(now, *command);
        if (phase) {
            ++(phase->kind == phase_kind::ramp ? state_.ramps : state_.parks);
            while (!pending_.empty() && pending_.back().end >= phase->start) {
                pending_.pop_back();
            }
        }
        // A phase is found at its tenth command: periods older than ten are the stream's.
        while (pending_.size() > phase_commands) {
            state_.periods.note(pending_.front().period);
            pending_.pop_front();
        }
    }
    if (phase && observer_.phase) {
        observer_.phase(*phase);
    }
}

void tally::take_record(std::span<const std::uint8_t> datagram, double now) {
    const std::optional<transmit_vector_simulink> record = decode_simulink(datagram);
    if (record) {
        simulink_csv_ << simulink_csv_row(now, *record) << '\n';
        if (observer_.record) {
            observer_.record(now, *record);
        }
    }
    const std::lock_guard lock(guard_);
    count(state_.simulink, record.has_value(), now);
}

monitor_state tally::state_at(double now) {
    const std::lock_guard lock(guard_);
    state_.elapsed = now;
    if (now - rates_taken_ >= 1.0) {
        std::size_t index = 0;
        for (stream_counts* counts : {&state_.platform, &state_.simulink}) {
            const std::uint64_t total = counts->datagrams + counts->malformed;
            counts->rate = static_cast<double>(total - counted_at_rates_[index]) / (now - rates_taken_);
            counted_at_rates_[index++] = total;
        }
        rates_taken_ = now;
    }
    return with_pending();
}

monitor_state tally::with_pending() const {
    monitor_state state = state_;
    for (const pending_period& each : pending_) {
        state.periods.note(each.period);
    }
    return state;
}

bool tally::idle_for(double seconds, double now) const {
    const std::lock_guard lock(guard_);
    return last_arrival_ && now - *last_arrival_ >= seconds;
}

monitor_state tally::state() const {
    const std::lock_guard lock(guard_);
    return with_pending();
}

monitor_state watch(monitor_sockets& sockets, const monitor_settings& settings, std::ostream& platform_csv,
                    std::ostream& simulink_csv, const std::atomic<int>& stops, const watch_observer& observer) {
    tally run(platform_csv, simulink_csv, observer);
    std::atomic<bool> finished{false};
    std::atomic<int> receive_error{0}; // the system's code once a receive failed
    const double start = timing::seconds();

    // Each stream on its own thread, which only receives: neither waits on the other's time-out.
    const auto listen = [&](udp::socket& socket, stream from) {
        std::vector<std::uint8_t> buffer(2048);
        while (!finished.load()) {
            const udp::receive_result received = socket.receive(buffer);
            if (received.status == udp::receive_status::failed) {
                receive_error = received.error ? received.error.value() : -1;
                return;
            }
            // One longer than the buffer is malformed for either stream: taken as the whole buffer.
            if (received.status == udp::receive_status::datagram || received.status == udp::receive_status::oversized) {
                const std::size_t length =
                    received.status == udp::receive_status::datagram ? received.length : buffer.size();
                run.take(from, std::span(buffer).first(length), timing::seconds() - start);
            }
        }
    };
    std::thread platform_thread(listen, std::ref(sockets.platform), stream::platform);
    std::thread simulink_thread(listen, std::ref(sockets.simulink), stream::simulink);
    while (true) {
        timing::sleep_seconds(settings.tick_period);
        const double now = timing::seconds() - start;
        const monitor_state snapshot = run.state_at(now);
        if (observer.tick) {
            observer.tick(snapshot);
        }
        if (stops.load() > 0 || receive_error.load() != 0 ||
            (settings.idle > 0.0 && run.idle_for(settings.idle, now)) ||
            (settings.duration > 0.0 && now >= settings.duration)) {
            break;
        }
    }
    finished = true;
    platform_thread.join();
    simulink_thread.join();
    platform_csv.flush();
    simulink_csv.flush();
    if (const int error = receive_error.load(); error != 0) {
        throw std::runtime_error("Receiving on the monitor's sockets failed: " + udp::error_text(error));
    }
    return run.state();
}

} // namespace rig_monitor

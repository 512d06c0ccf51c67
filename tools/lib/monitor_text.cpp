#include "monitor_text.hpp"

#include "monitor_csv.hpp"
#include "platform_functions.hpp"
#include "wording.hpp"

#include <algorithm>
#include <cmath>

namespace rig_monitor {
namespace {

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

std::string rate_text(const stream_counts& counts) {
    std::string text = wording::fixed(counts.rate, 1) + "/s (" + std::to_string(counts.datagrams) + ")";
    if (counts.malformed > 0) {
        text += ' ';
        text += std::to_string(counts.malformed);
        text += " malformed";
    }
    return text;
}

// The status: one line when it fits, else one for each stream.
std::vector<std::string> status_lines(const monitor_state& state, std::size_t width) {
    const std::string elapsed = wording::fixed(state.elapsed, 1) + " s";
    const std::string violations = std::to_string(state.violating_commands);
    std::vector<std::string> status = {"rig-monitor " + elapsed + "   platform " + rate_text(state.platform) +
                                       "   simulink " + rate_text(state.simulink) + "   violations: " + violations};
    if (status.front().size() > width) {
        status = {"rig-monitor " + elapsed + "   violations: " + violations, "  platform " + rate_text(state.platform),
                  "  simulink " + rate_text(state.simulink)};
    }
    return status;
}

} // namespace

std::string live_view(const monitor_state& state, std::size_t columns, std::size_t rows) {
    // A line as long as the window would wrap on some terminals: one column stays free.
    const std::size_t width = std::max<std::size_t>(columns, 20) - 1;
    // The cursor's line after the view counts too.
    const std::size_t lines = std::max<std::size_t>(rows, 2) - 1;
    std::string view;
    std::size_t shown = 0;
    for (std::string& line : status_lines(state, width)) {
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
        std::string name = column_name(slot);
        name.resize(14, ' ');
        view += fitted(std::to_string(slot) + " " + name + padded(value, 9) + " " + gauge + " ±" + single_text(scale) +
                           (state.violated_slots[slot] ? "  VIOLATED" : ""),
                       width) +
                "\n";
    }
    return view;
}

std::string totals_line(const monitor_state& state) {
    std::string line = "platform " + wording::count(state.platform.datagrams, "command") + " (" +
                       std::to_string(state.platform.malformed) + " malformed), Simulink " +
                       wording::count(state.simulink.datagrams, "record") + " (" +
                       std::to_string(state.simulink.malformed) + " malformed)";
    if (state.platform.datagrams == 0) {
        return line + "; no " + (state.platform.malformed > 0 ? "well-formed " : "") + "commands arrived";
    }
    line += ", " + wording::count(state.violating_commands, "command") + " beyond the limits, ";
    return line + (state.platform.datagrams == 1 ? std::string("no gap (a single command)")
                                                 : "longest gap " + wording::duration(state.longest_gap));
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

std::optional<std::string> rate_line(const monitor_state& state) {
    const auto per_second = [](const std::optional<stream_rate::median>& rate, const char* what) {
        return rate ? (rate->capped ? "at least " : "") + std::to_string(rate->per_second) + " " + what + "/s"
                    : std::string("no ") + what;
    };
    if (!state.platform.streaming_rate && !state.simulink.streaming_rate) {
        return std::nullopt;
    }
    return "while streaming " + per_second(state.platform.streaming_rate, "commands") + ", " +
           per_second(state.simulink.streaming_rate, "records") + " (the median of the seconds with any)";
}

std::vector<std::string> slot_table(const monitor_state& state) {
    const std::uint64_t commands = state.platform.datagrams;
    using wording::fixed;
    const auto percent = [&](double share) { return padded(fixed(100.0 * share, 1), 5) + " %"; };
    std::vector<std::string> lines = {"slot           at its limit        travel used"};
    for (std::size_t slot = 0; slot < telemetry::platform_slots; ++slot) {
        const slot_use& use = state.slots[slot];
        std::string line = column_name(slot);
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

} // namespace rig_monitor

// The monitor's words for a run: the live view it redraws on a terminal,
// and the lines of the summary at its end.
#pragma once

#include "monitor_tally.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace rig_monitor {

// The live view: a status line, then one line per platform channel with its
// last value and a bar scaled to the channel's limit, fitted to a window of
// `columns` by `rows` characters: lines are shortened, bars narrowed and,
// when rows are short, the last channels left out.
std::string live_view(const monitor_state& state, std::size_t columns = 80, std::size_t rows = 24);

// "platform 2311 commands (0 malformed), Simulink 2395 records (0
// malformed), 0 commands beyond the limits, longest gap 0.607 s"; without
// two commands there is no gap, and the line says why. No line end.
std::string totals_line(const monitor_state& state);
// "command period p50 16.7 ms, p99 17.9 ms", or nothing before two commands.
std::optional<std::string> period_line(const monitor_state& state);
// "while streaming 60 commands/s, 60 records/s (...)", or nothing before
// either stream has flowed for a whole second.
std::optional<std::string> rate_line(const monitor_state& state);
// Each slot's use as a table: a header, then a line per slot with the
// commands at its limit (a count and a share of the run) and the travel
// used (the peak against the slot's travel reference). No line end.
std::vector<std::string> slot_table(const monitor_state& state);

} // namespace rig_monitor

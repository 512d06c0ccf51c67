// The simulator's own OutSim settings, the lines of its cfg.txt, against
// the bridge's: where the simulator sends, whether at all, and in which
// layout. Free of I/O: --check reads the file and prints the verdicts.
#pragma once

#include "bridge_settings.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simulator_cfg {

// The values of cfg.txt's OutSim lines as written ("OutSim Port 30000"
// gives "30000"); nothing where the file has no such line. Where a line
// comes twice, the last counts, as for a reader that takes one line after
// another.
struct outsim_lines {
    std::optional<std::string> mode;
    std::optional<std::string> ip;
    std::optional<std::string> port;
    std::optional<std::string> opts;
    std::optional<std::string> id;

    bool any() const { return mode || ip || port || opts || id; }
};

outsim_lines parse(std::string_view text);

// One line of the check: what the simulator has, and why it does not fit
// the bridge (empty: it does).
struct verdict {
    std::string what;
    std::string problem;
};

// Tells whether an address is one of this PC's.
using address_test = std::function<bool(const std::array<std::uint8_t, 4>&)>;

// Mode, IP, Port, Opts and ID, in that order, against the bridge's
// settings; `is_this_pc` is asked only for a bridge that receives on every
// address (lfs-address 0.0.0.0).
std::vector<verdict> assess(const outsim_lines& lines, const bridge::bridge_settings& settings,
                            const address_test& is_this_pc);

} // namespace simulator_cfg

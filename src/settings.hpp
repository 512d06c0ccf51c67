// The bridge's run-time settings: its command line and its settings file,
// both read with CLI11 and turned into bridge settings. The file's keys are
// the long options' names, and the command line overrides the file. Only the
// endpoints and the device names can be set: the factor, the limits, the ramp
// and the park, the stall threshold and the time-out are the safety contract
// with the platform and stay as built.
#pragma once

#include "bridge.hpp"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

// Looked for beside the executable when no --config is given.
inline constexpr std::string_view file_name = "telemetry-bridge.ini";

enum class mode { run, list_devices, check };

struct reading {
    std::optional<int> ended;       // --help, --version or a mistake, already printed: exit with this
    mode what = mode::run;
    bridge::bridge_settings bridge; // host names resolved to dotted addresses
    std::string origin;             // "built in", "from FILE", "from the command line", ...
    std::string problem;            // with --check only: a bad settings file, one line, not printed
};

// Reads the command line, then the settings file (--config FILE, or
// `default_file` when it exists), over `built_in`. A mistake prints one line
// to `out` naming the option, or the file, the line and the key, and ends
// with exit status 2; with --check a bad file is left to the check instead.
reading read(int argc, const char* const* argv, const bridge::bridge_settings& built_in,
             const std::filesystem::path& default_file, std::ostream& out);

// "ADDRESS:PORT", as the console lines name an endpoint.
std::string endpoint_text(const std::string& address, std::uint16_t port);

// "Settings ORIGIN: LFS A:P, platform A:P, Simulink A:P", the first console line.
std::string summary_line(const reading& settings);

} // namespace settings

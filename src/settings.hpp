// The bridge's run-time settings: its command line and its settings file,
// both read with CLI11 and turned into bridge settings. The file's keys are
// the long options' names, and the command line overrides the file. Only the
// endpoints, the devices and keep-running can be set: the factor, the
// limits, the ramp and the park, the stall threshold and the time-out are
// the safety contract with the platform and stay as built.
#pragma once

#include "bridge_settings.hpp"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// Looked for beside the executable when no --config is given.
inline constexpr std::string_view file_name = "telemetry-bridge.ini";

enum class mode { run, list_devices, check };

struct reading {
    std::optional<int> ended; // --help, --version or a mistake, already printed: exit with this
    mode what = mode::run;
    bool watch = false;               // --list-devices --watch: the controls live
    bool virtual_devices = false;     // --virtual-devices: SDL virtual joysticks stand in for the devices
    bridge::bridge_settings bridge;   // host names looked up, once
    bridge::bridge_settings built_in; // the build's, before the file and the command line
    std::string origin;               // "built in", "from FILE", "from the command line", ...
    std::string problem;              // with --check only: a bad settings file, one line, not printed
    std::string simulator_cfg;        // with --check: the simulator's cfg.txt to check against the settings (UTF-8)
};

// Reads the command line, then the settings file (--config FILE, or the
// first of `default_files` that exists), over `built_in`. A mistake prints
// one line to `out` naming the option, or the file, the line and the key,
// and ends with exit status 2, as do endpoints that cannot be meant; with
// --check such a file or such endpoints are left to the check instead.
// `argv` is UTF-8, and so are the paths in it.
reading read(int argc, const char* const* argv, const bridge::bridge_settings& built_in,
             const std::vector<std::filesystem::path>& default_files, std::ostream& out);

// The settings as built: the rig's constants and the build's addresses.
bridge::bridge_settings built_in();

// The settings that the file at `path` gives over `built_in`, as the bridge
// would run on them (Simulink's address following the LFS address unless
// the file names one), for the tools that go with the bridge; nothing is
// started. Throws std::runtime_error with the line the bridge prints after
// its name for such a file: the file, the line and the key, or the
// endpoints that cannot be meant.
bridge::bridge_settings read_file(const std::filesystem::path& path, const bridge::bridge_settings& built_in);

// "Settings ORIGIN: LFS A:P, platform A:P, Simulink A:P", the first console
// line; with outsim-opts set, then the packets' layout.
std::string summary_line(const reading& settings);

// A settings file's bytes as UTF-8: UTF-8 with or without its byte-order
// mark, or UTF-16 (little- or big-endian) after its byte-order mark.
// Empty `problem` when the bytes could be read so.
struct decoded_text {
    std::string text;
    std::string problem;
};
decoded_text decode_file(std::string_view bytes);

} // namespace settings

// Where the incident recorder's files go: incident-folder, or each
// system's default. Windows: "incidents" beside the program, where its
// settings file lives. Linux: the state folder systemd gives the unit
// (StateDirectory=, in $STATE_DIRECTORY), else the user's
// ($XDG_STATE_HOME, or ~/.local/state), under telemetry-bridge/incidents.
#pragma once

#include "bridge_settings.hpp"

#include <filesystem>
#include <string>

namespace incident {

std::filesystem::path default_folder();

// The folder the settings give: incident-folder (UTF-8), or the default.
std::filesystem::path folder_of(const bridge::bridge_settings& settings);

// Why the folder cannot take the recorder's files (it is made if need be,
// and a file written in it and removed), or empty when it can. What the
// probe made is taken away again.
std::string folder_problem(const std::filesystem::path& folder);

} // namespace incident

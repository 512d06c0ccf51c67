// An incident recorder's file, as the monitor reads it instead of
// listening: the commands and records the bridge sent, the telemetry it
// received, and the incidents and phase changes noted in it, on one time
// axis (seconds since the file's first packet).
#pragma once

#include "telemetry.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace rig_monitor {

struct incident_packet {
    double time = 0.0;
    bool platform = true; // a platform command; false: a Simulink record
    std::vector<std::uint8_t> bytes;
};

struct incident_mark {
    double time = 0.0;
    std::string kind; // "incident", "noted", "phase" or "line"
    std::string text;
};

struct incident_contents {
    std::string comment;               // the section's: the incident and the others within it
    std::vector<incident_packet> sent; // in the order they left
    std::vector<std::pair<double, telemetry::outsim_pack>> telemetry; // the legacy packets received
    std::vector<incident_mark> marks;
};

// Throws std::runtime_error naming the file for one that cannot be read or
// is no incident recorder's.
incident_contents read_incident(const std::string& path);

} // namespace rig_monitor

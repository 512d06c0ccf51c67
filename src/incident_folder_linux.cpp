#include "incident_folder.hpp"

#include <cstdlib>

namespace incident {

std::filesystem::path default_folder() {
    const auto set = [](const char* name) -> const char* {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0' ? value : nullptr;
    };
    // systemd's StateDirectory= (the unit's /var/lib/telemetry-bridge).
    if (const char* state = set("STATE_DIRECTORY")) {
        return std::filesystem::path(state) / "incidents";
    }
    if (const char* state = set("XDG_STATE_HOME")) {
        return std::filesystem::path(state) / "telemetry-bridge" / "incidents";
    }
    if (const char* home = set("HOME")) {
        return std::filesystem::path(home) / ".local" / "state" / "telemetry-bridge" / "incidents";
    }
    return "incidents";
}

} // namespace incident

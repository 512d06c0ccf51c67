#include "incident_folder.hpp"

#include "unicode.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

namespace incident {

namespace fs = std::filesystem;

fs::path folder_of(const bridge::bridge_settings& settings) {
    return settings.incident_folder.empty() ? default_folder() : unicode::path_from_utf8(settings.incident_folder);
}

std::string folder_problem(const fs::path& folder) {
    // The folders that are not there yet, the deepest first, to be taken away after the probe.
    std::vector<fs::path> made;
    std::error_code failed;
    for (fs::path each = folder; !each.empty() && !fs::exists(each, failed); each = each.parent_path()) {
        made.push_back(each);
        if (each == each.parent_path()) {
            break;
        }
    }
    std::string problem;
    if (fs::create_directories(folder, failed); failed) {
        problem = "cannot make it: " + unicode::system_message(failed.value());
    } else {
        const fs::path probe = folder / ".telemetry-bridge-probe";
        errno = 0;
        std::ofstream file(probe, std::ios::binary | std::ios::trunc);
        file << "probe";
        file.close();
        if (!file) {
            problem = "cannot write in it: " + unicode::system_message(errno != 0 ? errno : EIO);
        }
        fs::remove(probe, failed);
    }
    for (const fs::path& each : made) {
        fs::remove(each, failed);
    }
    return problem;
}

} // namespace incident

#include "incident_folder.hpp"

#include "executable_path.hpp"

namespace incident {

// Beside the program, where a rig keeps its settings file in the unzipped folder.
std::filesystem::path default_folder() {
    const std::filesystem::path beside = executable_path::directory();
    return beside.empty() ? std::filesystem::path("incidents") : beside / "incidents";
}

} // namespace incident

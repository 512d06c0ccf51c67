// The dashboard's page, its script and uPlot, built into the executable by
// tools/embed.cmake: the rig's PC may have no internet.
#pragma once

#include <span>
#include <string_view>

namespace dashboard {

struct embedded_file {
    std::string_view path; // as requested: "/index.html"
    std::string_view content;
};

std::span<const embedded_file> embedded_files();

} // namespace dashboard

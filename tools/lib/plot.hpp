// A PNG of the platform channels over time, drawn by gnuplot from the
// monitor's platform CSV: acceleration, angular rates, roll and pitch with
// their limits, and the heading, in four panels.
#pragma once

#include <string>
#include <string_view>

namespace plot {

// The gnuplot script that draws `csv_path` into `png_path`.
std::string platform_script(std::string_view csv_path, std::string_view png_path);

// Writes the script beside the PNG (PNG path + ".gp", kept for tweaking)
// and runs `gnuplot` on it. Throws std::runtime_error when the script
// cannot be written or gnuplot fails or leaves no PNG.
void render_platform_png(const std::string& csv_path, const std::string& png_path,
                         const std::string& gnuplot = "gnuplot");

} // namespace plot

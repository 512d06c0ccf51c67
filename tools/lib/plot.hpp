// A PNG over time, drawn by gnuplot from one of the monitor's CSV files: the
// platform command in four panels (acceleration, angular rates, roll and
// pitch with their limits, heading), or the Simulink record in five
// (acceleration, angular rates, attitude, velocity, the wheel). A gap in the
// data breaks the lines; a non-finite value is marked where it came.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plot {

enum class csv_kind { platform, simulink };

// Points further apart than this, in seconds, are a gap in every chart of
// the monitor's, where the lines break: the plot's and the dashboard's.
// Never between the steps of a ramp or a park (0.1 s), always at the
// stall before a park (half a second without a command).
inline constexpr double gap = 0.25;

// The data as gnuplot reads it: whitespace-separated columns, a blank line
// where the rows are further apart than `gap` seconds, NaN for a
// non-finite value; and the times of the rows that held one.
struct prepared_data {
    csv_kind kind = csv_kind::platform;
    std::string text;
    std::vector<double> non_finite_times;
    std::size_t rows = 0;
};

// Reads a monitor CSV; throws std::runtime_error naming the path when it is
// not one of the monitor's (judged by its header) or holds a broken row.
prepared_data prepare(const std::string& csv_path);

// The gnuplot script that draws the prepared data file into `png_path`.
std::string script(const prepared_data& data, std::string_view data_path, std::string_view png_path);

// Where the gnuplot program `name` is (process::find_program). Throws
// std::runtime_error saying where to get it when there is none.
std::string find_gnuplot(const std::string& name = "gnuplot");

// Writes the data (PNG path + ".dat") and the script (PNG path + ".gp")
// beside the PNG, kept for tweaking, and runs gnuplot on it, its messages
// in PNG path + ".log", which is kept only when it fails. Throws
// std::runtime_error when the CSV has no rows, a file cannot be written,
// there is no such gnuplot, or it fails or leaves no PNG.
void render_png(const std::string& csv_path, const std::string& png_path, const std::string& gnuplot = "gnuplot");

} // namespace plot

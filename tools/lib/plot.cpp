#include "plot.hpp"

#include "command_line.hpp"
#include "files.hpp"
#include "monitor_csv.hpp"
#include "platform_functions.hpp"
#include "process.hpp"
#include "unicode.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace plot {
namespace {

// A gnuplot string literal: single quotes, a quote inside doubled.
std::string gnuplot_quoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c;
        if (c == '\'') {
            quoted += '\'';
        }
    }
    return quoted + "'";
}

namespace slot = telemetry::platform_slot;
namespace record = telemetry::simulink_slot;

// The CSV column of a slot, as gnuplot counts them: the time comes first.
int column_of(std::size_t index) { return static_cast<int>(index) + 2; }

double limit_of(std::size_t index) { return *platform_functions::slot_limits[index]; }

struct panel_spec {
    std::string_view data; // the data file, quoted
    std::string_view label;
    int first_column; // gnuplot's, 1 being the time
    std::initializer_list<std::string_view> titles;
    double limit; // drawn as dashed lines; 0: none
};

std::string panel(const panel_spec& spec) {
    std::string text = "set ylabel '" + std::string(spec.label) + "'\n";
    if (spec.limit > 0.0) {
        const std::string bound = std::to_string(spec.limit * 1.25);
        text += "set yrange [-" + bound + ":" + bound + "]\n";
    } else {
        text += "set yrange [*:*]\n";
    }
    text += "plot ";
    int column = spec.first_column;
    for (const std::string_view title : spec.titles) {
        text += std::string(spec.data) + " using 1:" + std::to_string(column++) + " with lines lw 1.5 title '" +
                std::string(title) + "', ";
    }
    if (spec.limit > 0.0) {
        const std::string value = std::to_string(spec.limit);
        text +=
            value + " with lines dt 2 lc rgb 'red' title 'limit', -" + value + " with lines dt 2 lc rgb 'red' notitle";
    } else {
        text.resize(text.size() - 2);
    }
    return text + "\n";
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = line.find(',', from);
        fields.push_back(line.substr(from, comma - from));
        if (comma == std::string::npos) {
            return fields;
        }
        from = comma + 1;
    }
}

} // namespace

prepared_data prepare(const std::string& csv_path) {
    std::ifstream csv = files::open_for_reading(csv_path);
    std::string line;
    std::getline(csv, line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    prepared_data data;
    if (line == rig_monitor::platform_csv_header()) {
        data.kind = csv_kind::platform;
    } else if (line == rig_monitor::simulink_csv_header()) {
        data.kind = csv_kind::simulink;
    } else {
        throw std::runtime_error(csv_path + " is not a CSV of rig-monitor: its header is neither the platform's "
                                            "nor the Simulink one");
    }
    const std::size_t columns = split(line).size();
    double previous = 0.0;
    for (std::size_t number = 2; std::getline(csv, line); ++number) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        const std::vector<std::string> fields = split(line);
        std::vector<double> values;
        for (const std::string& field : fields) {
            double value = 0.0;
            const char* end = field.data() + field.size();
            const auto parsed = std::from_chars(field.data(), end, value);
            if (parsed.ec != std::errc{} || parsed.ptr != end) {
                values.clear();
                break;
            }
            values.push_back(value);
        }
        if (fields.size() != columns || values.size() != columns || !std::isfinite(values[0])) {
            throw std::runtime_error(csv_path + ", line " + std::to_string(number) + ": not a row of " +
                                     std::to_string(columns) + " numbers");
        }
        if (data.rows > 0 && values[0] - previous > gap) {
            data.text += '\n';
        }
        previous = values[0];
        bool finite = true;
        for (std::size_t column = 0; column < columns; ++column) {
            if (column > 0) {
                data.text += ' ';
            }
            finite = finite && std::isfinite(values[column]);
            data.text += std::isfinite(values[column]) ? fields[column] : std::string("NaN");
        }
        data.text += '\n';
        if (!finite) {
            data.non_finite_times.push_back(values[0]);
        }
        ++data.rows;
    }
    return data;
}

std::string script(const prepared_data& data, std::string_view data_path, std::string_view png_path) {
    const bool platform = data.kind == csv_kind::platform;
    std::string text = "set encoding utf8\n"
                       "set terminal pngcairo size 1280," +
                       std::string(platform ? "1100" : "1300") +
                       " font 'sans,10'\n"
                       "set output " +
                       gnuplot_quoted(png_path) +
                       "\n"
                       "set grid\n"
                       "set autoscale xfix\n"
                       "set key outside right top\n"
                       "set lmargin 12\n"
                       "set rmargin 22\n"
                       // NaN reads as undefined, which breaks the line as a blank line does.
                       "set datafile separator whitespace\n";
    // Where a value was not finite: a line across the panel.
    std::size_t marks = 0;
    double last_mark = -1e300;
    for (const double time : data.non_finite_times) {
        // Neighbouring rows share a mark; gnuplot slows down with thousands.
        if (time - last_mark < 0.05 || marks >= 500) {
            continue;
        }
        const std::string at = std::to_string(time);
        text += "set arrow from " + at + ", graph 0 to " + at + ", graph 1 nohead lc rgb 'magenta' lw 2\n";
        last_mark = time;
        ++marks;
    }
    if (!data.non_finite_times.empty()) {
        text += "set label 'magenta: a value that was not finite' at graph 0.01, graph 0.95 tc rgb 'magenta'\n";
    }
    const std::string source = gnuplot_quoted(data_path);
    std::string panels;
    if (platform) {
        text += "set multiplot layout 4,1 title 'Platform command over time (as sent, after conditioning)'\n";
        panels =
            panel({source,
                   "acceleration",
                   column_of(slot::accel_forward),
                   {"forward", "right", "up"},
                   limit_of(slot::accel_forward)}) +
            panel({source, "angular rate", column_of(slot::roll_rate), {"x", "y", "z"}, limit_of(slot::roll_rate)}) +
            panel({source, "roll and pitch", column_of(slot::roll), {"roll", "pitch"}, limit_of(slot::roll)}) +
            "set xlabel 'time since the monitor started (s)'\n" +
            panel({source, "heading", column_of(slot::heading), {"heading"}, 0.0});
    } else {
        text += "set multiplot layout 5,1 title 'Simulink record over time (as sent)'\n";
        panels = panel({source, "acceleration", column_of(record::accel_forward), {"forward", "right", "up"}, 0.0}) +
                 panel({source, "angular velocity", column_of(record::roll_rate), {"x", "y", "z"}, 0.0}) +
                 panel({source, "attitude", column_of(record::roll), {"roll", "pitch", "heading"}, 0.0}) +
                 panel({source, "velocity", column_of(record::velocity_forward), {"forward", "right", "up"}, 0.0}) +
                 "set xlabel 'time since the monitor started (s)'\n" +
                 panel({source,
                        "wheel",
                        column_of(record::steering),
                        {"steering", "brake", "throttle", "shift down", "shift up"},
                        0.0});
    }
    return text + panels + "unset multiplot\n";
}

void render_png(const std::string& csv_path, const std::string& png_path, const std::string& gnuplot) {
    const prepared_data data = prepare(csv_path);
    if (data.rows == 0) {
        throw std::runtime_error("Nothing to plot: " + csv_path + " has no rows");
    }
    const std::string data_path = png_path + ".dat";
    const std::string script_path = png_path + ".gp";
    {
        std::ofstream out = files::create(data_path);
        out << data.text;
        std::ofstream gp = files::create(script_path);
        gp << script(data, data_path, png_path);
        if (!out || !gp) {
            throw std::runtime_error("Cannot write the plot's files beside " + png_path);
        }
    }
    std::error_code ignored;
    std::filesystem::remove(unicode::path_from_utf8(png_path), ignored);
    // gnuplot's own lines (warnings such as an empty y range of an idle wheel) go to a log, not the console.
    const std::string log_path = png_path + ".log";
    const int status = process::run(find_gnuplot(gnuplot), {script_path}, log_path);
    if (status != 0) {
        std::ifstream log(unicode::path_from_utf8(log_path));
        std::string said;
        for (std::string line; said.empty() && std::getline(log, line);) {
            said = line.substr(0, line.find_last_not_of(" \r") + 1);
        }
        throw std::runtime_error("gnuplot failed on " + script_path + " with status " + std::to_string(status) +
                                 (said.empty() ? "" : ": " + said) + " (all it said is in " + log_path + ")");
    }
    std::filesystem::remove(unicode::path_from_utf8(log_path), ignored);
    if (!std::filesystem::exists(unicode::path_from_utf8(png_path), ignored)) {
        throw std::runtime_error("gnuplot left no " + png_path);
    }
}

std::string find_gnuplot(const std::string& name) {
    if (auto found = process::find_program(name)) {
        return *found;
    }
    throw std::runtime_error("--plot needs gnuplot, and there is no program " + command_line::in_quotes(name) +
                             (unicode::path_from_utf8(name).has_parent_path() ? "" : " on the PATH") +
                             " (Debian: apt-get install gnuplot-nox; Windows: the installer from "
                             "gnuplot.info, its bin folder on the PATH or given with --gnuplot; "
                             "--report FILE.html draws the run without gnuplot)");
}

} // namespace plot

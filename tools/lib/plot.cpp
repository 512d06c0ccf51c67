#include "plot.hpp"

#include "platform_functions.hpp"

#include <array>
#include <charconv>

#include <cstdlib>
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

// The line std::system hands to the command interpreter: a program and one
// argument, each quoted.
std::string shell_command(std::string_view program, std::string_view argument) {
#ifdef _WIN32
    // cmd.exe strips one outer pair of quotes from the whole line; paths cannot contain quotes.
    return "\"\"" + std::string(program) + "\" \"" + std::string(argument) + "\"\"";
#else
    const auto quoted = [](std::string_view text) {
        std::string result = "'";
        for (const char c : text) {
            result += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return result + "'";
    };
    return quoted(program) + " " + quoted(argument);
#endif
}

namespace slot = telemetry::platform_slot;

// The CSV column of a slot, as gnuplot counts them: the time comes first.
int column_of(std::size_t index) { return static_cast<int>(index) + 2; }

double limit_of(std::size_t index) { return *platform_functions::slot_limits[index]; }

std::string number_text(double value) {
    std::array<char, 32> buffer{};
    return {buffer.data(), std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr};
}

std::string panel(std::string_view data, std::string_view label, int first_column,
                  std::initializer_list<std::string_view> titles, double limit) {
    std::string text = "set ylabel '" + std::string(label) + "'\n";
    if (limit > 0.0) {
        const std::string bound = std::to_string(limit * 1.25);
        text += "set yrange [-" + bound + ":" + bound + "]\n";
    } else {
        text += "set yrange [*:*]\n";
    }
    text += "plot ";
    int column = first_column;
    for (const std::string_view title : titles) {
        text += std::string(data) + " skip 1 using 1:" + std::to_string(column++) +
                " with lines lw 1.5 title '" + std::string(title) + "', ";
    }
    if (limit > 0.0) {
        const std::string value = std::to_string(limit);
        text += value + " with lines dt 2 lc rgb 'red' title 'limit', -" + value +
                " with lines dt 2 lc rgb 'red' notitle";
    } else {
        text.resize(text.size() - 2);
    }
    return text + "\n";
}

} // namespace

std::string platform_script(std::string_view csv_path, std::string_view png_path) {
    const std::string data = gnuplot_quoted(csv_path);
    return "set encoding utf8\n"
           "set terminal pngcairo size 1280,1100 font 'sans,10'\n"
           "set output " + gnuplot_quoted(png_path) + "\n"
           "set datafile separator ','\n"
           "set grid\n"
           "set autoscale xfix\n"
           "set key outside right top\n"
           "set lmargin 12\n"
           "set rmargin 22\n"
           "set multiplot layout 4,1 title 'Platform command over time (as sent, after conditioning)'\n" +
           panel(data, "acceleration", column_of(slot::accel_forward), {"forward", "right", "up"},
                 limit_of(slot::accel_forward)) +
           panel(data, "angular rate", column_of(slot::roll_rate), {"x", "y", "z"}, limit_of(slot::roll_rate)) +
           // Roll and pitch stay far inside their limits: scaled to what they do.
           panel(data, "orientation (limit ±" + number_text(limit_of(slot::roll)) + ")", column_of(slot::roll),
                 {"roll", "pitch"}, 0.0) +
           "set xlabel 'time since the monitor started (s)'\n" +
           panel(data, "heading", column_of(slot::heading), {"heading"}, 0.0) + "unset multiplot\n";
}

void render_platform_png(const std::string& csv_path, const std::string& png_path,
                         const std::string& gnuplot) {
    {
        std::ifstream csv(csv_path);
        if (!csv) {
            throw std::runtime_error("Cannot open " + csv_path);
        }
        std::string line;
        std::getline(csv, line);
        if (!std::getline(csv, line)) {
            throw std::runtime_error("Nothing to plot: " + csv_path + " has no rows");
        }
    }
    const std::string script_path = png_path + ".gp";
    {
        std::ofstream script(script_path, std::ios::binary);
        script << platform_script(csv_path, png_path);
        if (!script) {
            throw std::runtime_error("Cannot write the plot script " + script_path);
        }
    }
    std::error_code ignored;
    std::filesystem::remove(png_path, ignored);
    const std::string command = shell_command(gnuplot, script_path);
    const int status = std::system(command.c_str());
    if (status != 0) {
        throw std::runtime_error("gnuplot failed on " + script_path + " (is gnuplot installed? "
                                 "Debian: apt-get install gnuplot-nox)");
    }
    if (!std::filesystem::exists(png_path)) {
        throw std::runtime_error("gnuplot left no " + png_path);
    }
}

} // namespace plot

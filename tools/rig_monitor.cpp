// rig-monitor: listens where the platform and Simulink would, checks every
// platform command against the platform's limits, shows both streams live,
// writes them to CSV and plots the platform channels.
#include "command_line.hpp"
#include "console.hpp"
#include "interrupt.hpp"
#include "plot.hpp"
#include "rig_monitor.hpp"

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using command_line::usage_error;

constexpr std::string_view name = "rig-monitor";
// Distinct from a runtime failure, so that a script can tell "the platform
// was sent something it must not get" from "the monitor did not work".
constexpr int exit_violations = 3;

const command_line::option options[] = {
    {"address", "ADDRESS", "the local address to listen on (default 127.0.0.1)"},
    {"platform-port", "PORT", "where the platform listens (default 5005)"},
    {"simulink-port", "PORT", "where Simulink listens (default 5000)"},
    {"platform-csv", "FILE", "the platform stream's CSV (default platform.csv)"},
    {"simulink-csv", "FILE", "the Simulink stream's CSV (default simulink.csv)"},
    {"plot", "PNG", "when done, draw the platform channels from the platform CSV into PNG"},
    {"plot-only", "CSV", "draw an existing platform CSV into --plot PNG, without listening"},
    {"gnuplot", "PROGRAM", "the gnuplot to run (default gnuplot)"},
    {"duration", "SECONDS", "stop after this long"},
    {"idle", "SECONDS", "stop after this long without a datagram, once one came"},
    {"quiet", "", "no live view"},
};

std::string summary() {
    return "Decodes the platform commands (36 bytes, big-endian) and the Simulink records (80 bytes,\n"
           "little-endian) the bridge sends, and checks each command against the platform's limits:\n"
           "all finite, " + rig_monitor::limits_text() + ". Writes one CSV row per\n"
           "datagram. Stops on Ctrl+C, --duration or --idle. Exit status: 0 all commands well-formed\n"
           "and within the limits, 3 some were not, 1 failure, 2 usage error.";
}

// Redraws the view in place where the terminal renders escapes; elsewhere a
// terminal gets the status line only, and a file nothing.
class live_display {
public:
    explicit live_display(bool wanted)
        : escapes_(wanted && console::enable_escapes(console::stream::out)),
          status_(std::cout, wanted && !escapes_ && console::is_terminal(console::stream::out)) {}

    void show(const rig_monitor::monitor_state& state) {
        const std::string view = rig_monitor::live_view(state);
        if (escapes_) {
            std::string frame = lines_ > 0 ? "\x1b[" + std::to_string(lines_) + "F" : "";
            std::istringstream each(view);
            lines_ = 0;
            for (std::string line; std::getline(each, line); ++lines_) {
                frame += line + "\x1b[K\n";
            }
            std::cout << frame << std::flush;
        } else {
            status_.show(view.substr(0, view.find('\n')));
        }
    }

    void finish() { status_.finish(); }

private:
    bool escapes_;
    console::status_line status_;
    int lines_ = 0;
};

int plot_only(const command_line::arguments& args) {
    const auto png = args.value("plot");
    if (!png) {
        throw usage_error("--plot-only needs --plot PNG");
    }
    plot::render_platform_png(*args.value("plot-only"), *png, args.value("gnuplot").value_or("gnuplot"));
    std::cout << name << ": plot in " << *png << '\n';
    return command_line::exit_ok;
}

std::ofstream open_csv(const std::string& path) {
    std::ofstream file(path, std::ios::trunc);
    if (!file) {
        throw std::runtime_error("cannot create " + path);
    }
    return file;
}

int monitor(const command_line::arguments& args) {
    if (!args.positional.empty()) {
        throw usage_error("unexpected argument \"" + args.positional.front() + "\"");
    }
    const auto address = command_line::to_ipv4(args.value("address").value_or("127.0.0.1"), "--address");
    rig_monitor::monitor_settings settings{
        .platform = {.address = address,
                     .port = command_line::to_port(args.value("platform-port").value_or("5005"),
                                                   "--platform-port")},
        .simulink = {.address = address,
                     .port = command_line::to_port(args.value("simulink-port").value_or("5000"),
                                                   "--simulink-port")},
    };
    if (const auto duration = args.value("duration")) {
        settings.duration = command_line::to_positive_number(*duration, "--duration");
    }
    if (const auto idle = args.value("idle")) {
        settings.idle = command_line::to_positive_number(*idle, "--idle");
    }
    const std::string platform_path = args.value("platform-csv").value_or("platform.csv");
    const std::string simulink_path = args.value("simulink-csv").value_or("simulink.csv");

    interrupt::install_handlers();
    const udp::network_session network;
    rig_monitor::monitor_sockets sockets = rig_monitor::open_sockets(settings);
    std::ofstream platform_csv = open_csv(platform_path);
    std::ofstream simulink_csv = open_csv(simulink_path);
    std::cout << name << ": watching the platform on " << udp::to_string(settings.platform)
              << " and Simulink on " << udp::to_string(settings.simulink) << '\n' << std::flush;
    live_display display(!args.has("quiet"));
    const rig_monitor::monitor_state state = rig_monitor::watch(
        sockets, settings, platform_csv, simulink_csv, interrupt::requested(),
        [&](const rig_monitor::monitor_state& now) { display.show(now); });
    display.finish();
    platform_csv.close();
    simulink_csv.close();
    if (!platform_csv || !simulink_csv) {
        throw std::runtime_error("writing the CSV files failed");
    }
    std::cout << name << ": platform " << state.platform.datagrams << " commands ("
              << state.platform.malformed << " malformed), Simulink " << state.simulink.datagrams
              << " records (" << state.simulink.malformed << " malformed), "
              << state.violating_commands << " commands beyond the limits\n"
              << name << ": CSV in " << platform_path << " and " << simulink_path << '\n' << std::flush;
    if (const auto png = args.value("plot")) {
        plot::render_platform_png(platform_path, *png, args.value("gnuplot").value_or("gnuplot"));
        std::cout << name << ": plot in " << *png << '\n';
    }
    interrupt::shutdown_complete();
    const bool malformed = state.platform.malformed > 0;
    return state.violating_commands > 0 || malformed ? exit_violations : command_line::exit_ok;
}

} // namespace

int main(int argc, char** argv) {
    return command_line::run_tool(name, [&] {
        const command_line::arguments args = command_line::parse(options, argc, argv);
        if (args.has("help")) {
            std::cout << command_line::help_text("rig-monitor [OPTIONS]", summary(), options);
            return command_line::exit_ok;
        }
        return args.has("plot-only") ? plot_only(args) : monitor(args);
    });
}

// rig-monitor: listens where the platform and Simulink would, checks every
// platform command against the platform's limits, shows both streams live,
// writes them to CSV and plots the platform channels.
#include "command_line.hpp"
#include "console.hpp"
#include "interrupt.hpp"
#include "plot.hpp"
#include "rig_constants.hpp"
#include "rig_monitor.hpp"

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using command_line::usage_error;

// Distinct from a runtime failure, so that a script can tell "the platform
// was sent something it must not get" from "the monitor did not work".
constexpr int exit_violations = 3;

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

struct monitor_options {
    std::string address = "127.0.0.1";
    std::uint16_t platform_port = rig_constants::platform_port;
    std::uint16_t simulink_port = rig_constants::simulink_port;
    std::string platform_csv = "platform.csv";
    std::string simulink_csv = "simulink.csv";
    std::string plot;
    std::string plot_only;
    std::string gnuplot = "gnuplot";
    double duration = 0.0; // zero: no limit
    double idle = 0.0;     // zero: never
    bool quiet = false;
};

void add_options(CLI::App& app, monitor_options& options) {
    app.add_option("--address", options.address, "the local address to listen on (default 127.0.0.1)")
        ->type_name("ADDRESS")
        ->transform(command_line::address());
    app.add_option("--platform-port", options.platform_port, "where the platform listens (default 5005)")
        ->type_name("PORT")
        ->check(command_line::port_number());
    app.add_option("--simulink-port", options.simulink_port, "where Simulink listens (default 5000)")
        ->type_name("PORT")
        ->check(command_line::port_number());
    app.add_option("--platform-csv", options.platform_csv, "the platform stream's CSV (default platform.csv)")
        ->type_name("FILE");
    app.add_option("--simulink-csv", options.simulink_csv, "the Simulink stream's CSV (default simulink.csv)")
        ->type_name("FILE");
    app.add_option("--plot", options.plot, "when done, draw the platform channels from the platform CSV into PNG")
        ->type_name("PNG");
    app.add_option("--plot-only", options.plot_only,
                   "draw an existing platform CSV into --plot PNG, without listening")
        ->type_name("CSV");
    app.add_option("--gnuplot", options.gnuplot, "the gnuplot to run (default gnuplot)")->type_name("PROGRAM");
    app.add_option("--duration", options.duration, "stop after this long")
        ->type_name("SECONDS")
        ->check(command_line::positive_number());
    app.add_option("--idle", options.idle, "stop after this long without a datagram, once one came")
        ->type_name("SECONDS")
        ->check(command_line::positive_number());
    app.add_flag("--quiet", options.quiet, "no live view");
}

int plot_only(const CLI::App& app, const monitor_options& options) {
    if (app.count("--plot") == 0) {
        throw usage_error("--plot-only needs --plot PNG");
    }
    plot::render_platform_png(options.plot_only, options.plot, options.gnuplot);
    std::cout << app.get_name() << ": plot in " << options.plot << '\n';
    return command_line::exit_ok;
}

std::ofstream open_csv(const std::string& path) {
    std::ofstream file(path, std::ios::trunc);
    if (!file) {
        throw std::runtime_error("cannot create " + path);
    }
    return file;
}

int monitor(const CLI::App& app, const monitor_options& options) {
    const std::string_view name = app.get_name();
    const auto address = command_line::to_ipv4(options.address);
    const rig_monitor::monitor_settings settings{
        .platform = {.address = address, .port = options.platform_port},
        .simulink = {.address = address, .port = options.simulink_port},
        .duration = options.duration,
        .idle = options.idle,
    };
    const std::string& platform_path = options.platform_csv;
    const std::string& simulink_path = options.simulink_csv;

    interrupt::install_handlers();
    const udp::network_session network;
    rig_monitor::monitor_sockets sockets = rig_monitor::open_sockets(settings);
    std::ofstream platform_csv = open_csv(platform_path);
    std::ofstream simulink_csv = open_csv(simulink_path);
    std::cout << name << ": watching the platform on " << udp::to_string(settings.platform)
              << " and Simulink on " << udp::to_string(settings.simulink) << '\n' << std::flush;
    live_display display(!options.quiet);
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
    if (app.count("--plot") > 0) {
        plot::render_platform_png(platform_path, options.plot, options.gnuplot);
        std::cout << name << ": plot in " << options.plot << '\n';
    }
    interrupt::shutdown_complete();
    const bool malformed = state.platform.malformed > 0;
    return state.violating_commands > 0 || malformed ? exit_violations : command_line::exit_ok;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app(summary(), "rig-monitor");
    command_line::style(app, "rig-monitor [OPTIONS]");
    monitor_options options;
    add_options(app, options);
    if (const auto status = command_line::parse(app, argc, argv, std::cout, std::cerr)) {
        return *status;
    }
    return command_line::run_tool(app, std::cerr, [&] {
        return app.count("--plot-only") > 0 ? plot_only(app, options) : monitor(app, options);
    });
}

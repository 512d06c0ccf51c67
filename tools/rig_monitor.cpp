// rig-monitor: listens where the platform and Simulink would, checks every
// platform command against the platform's limits, shows both streams live,
// writes them to CSV and plots the platform channels.
#include "command_line.hpp"
#include "console.hpp"
#include "dashboard.hpp"
#include "files.hpp"
#include "interrupt.hpp"
#include "wording.hpp"
#include "plot.hpp"
#include "rig_monitor.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

namespace {

using command_line::usage_error;

constexpr std::string_view name = "rig-monitor";
// Distinct from a runtime failure, so that a script can tell "the platform
// was sent something it must not get" from "the monitor did not work".
constexpr int exit_violations = 3;
constexpr double default_window = 30.0;
// The terminal view is redrawn four times a second, the page more often.
constexpr double terminal_period = 0.25;

const command_line::option options[] = {
    {"address", "ADDRESS", "the local address to listen on (default 127.0.0.1)"},
    {"platform-port", "PORT", "where the platform listens (default 5005)"},
    {"simulink-port", "PORT", "where Simulink listens (default 5000)"},
    {"platform-csv", "FILE", "the platform stream's CSV (default platform.csv)"},
    {"simulink-csv", "FILE", "the Simulink stream's CSV (default simulink.csv)"},
    {"plot", "PNG", "when done, draw the platform channels from the platform CSV into PNG"},
    {"plot-only", "CSV", "draw an earlier run's platform or Simulink CSV into --plot PNG, without listening"},
    {"gnuplot", "PROGRAM", "the gnuplot to run (default gnuplot)"},
    {"duration", "SECONDS", "stop after this long"},
    {"idle", "SECONDS", "stop after this long without a datagram, once one came"},
    {"web", "[ADDRESS:]PORT", "serve a live dashboard there (address default 127.0.0.1; port 0: any free one)"},
    {"window", "SECONDS", "the dashboard's scrolling window (default 30)"},
    {"quiet", "", "no live view in the terminal"},
};

constexpr std::string_view summary =
    "Decodes the platform commands (36 bytes, big-endian) and the Simulink records (80 bytes,\n"
    "little-endian) the bridge sends, and checks each command against the platform's limits:\n"
    "all finite, slots 0-2 within ±1, 3-5 within ±2, 6-7 within ±10. Writes one CSV row per\n"
    "datagram. Stops on Ctrl+C, --duration or --idle. Exit status: 0 all commands well-formed\n"
    "and within the limits, 3 some were not, 1 failure, 2 usage error.";

// Redraws the view in place where the terminal renders escapes, fitted to
// the window as it is at each redraw; elsewhere a terminal gets the status
// line only, and a file nothing.
class live_display {
public:
    explicit live_display(bool wanted)
        : escapes_(wanted && console::enable_escapes(console::stream::out)),
          status_(std::cout, wanted && !escapes_ && console::is_terminal(console::stream::out)) {}

    void show(const rig_monitor::monitor_state& state) {
        const console::window_size window = console::size_of(console::stream::out).value_or(console::window_size{});
        const std::string view = rig_monitor::live_view(state, window.columns, window.rows);
        if (escapes_) {
            std::string frame = lines_ > 0 ? "\x1b[" + std::to_string(lines_) + "F" : "";
            std::istringstream each(view);
            int lines = 0;
            for (std::string line; std::getline(each, line); ++lines) {
                frame += line + "\x1b[K\n";
            }
            // A window made shorter leaves old lines below: clear them.
            frame += "\x1b[J";
            lines_ = lines;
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
    plot::render_png(*args.value("plot-only"), *png, args.value("gnuplot").value_or("gnuplot"));
    std::cout << name << ": plot in " << *png << '\n';
    return command_line::exit_ok;
}

// "[ADDRESS:]PORT", the address 127.0.0.1 unless given.
udp::endpoint web_endpoint(const std::string& text) {
    if (text.find(':') == std::string::npos) {
        return {.address = {127, 0, 0, 1}, .port = command_line::to_port(text, "--web")};
    }
    return command_line::to_endpoint(text, "--web");
}

std::string path_option(const command_line::arguments& args, const char* option, const char* fallback) {
    const std::string path = args.value(option).value_or(fallback);
    if (path.empty()) {
        throw usage_error("--" + std::string(option) + ": an empty path");
    }
    return path;
}

// A stream's CSV, written beside its place and moved there at the end, so
// that a run that received nothing leaves an earlier file as it was.
struct pending_csv {
    std::string path;
    std::string partial = path + ".part";
    std::ofstream file = files::create(partial);

    void keep() {
        file.close();
        if (!file) {
            throw std::runtime_error("Writing " + partial + " failed");
        }
        files::replace(partial, path);
    }
    void discard() {
        file.close();
        std::remove(partial.c_str());
    }
};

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
    const std::string platform_path = path_option(args, "platform-csv", "platform.csv");
    const std::string simulink_path = path_option(args, "simulink-csv", "simulink.csv");
    if (files::same_file(platform_path, simulink_path)) {
        throw usage_error("--platform-csv and --simulink-csv name the same file: " + platform_path);
    }
    const std::optional<udp::endpoint> web =
        args.has("web") ? std::optional(web_endpoint(*args.value("web"))) : std::nullopt;
    const double window = args.has("window") ? command_line::to_positive_number(*args.value("window"), "--window")
                                             : default_window;
    if (!web && args.has("window")) {
        throw usage_error("--window goes with --web");
    }

    interrupt::install_handlers();
    const udp::network_session network;
    rig_monitor::monitor_sockets sockets = rig_monitor::open_sockets(settings);
    std::optional<dashboard::server> page;
    if (web) {
        page.emplace(*web, window);
        settings.tick_period = dashboard::update_period;
    }
    pending_csv platform_csv{.path = platform_path};
    pending_csv simulink_csv{.path = simulink_path};
    std::cout << name << ": watching the platform on " << udp::to_string(sockets.platform.local_endpoint())
              << " and Simulink on " << udp::to_string(sockets.simulink.local_endpoint()) << '\n';
    if (page) {
        std::cout << name << ": dashboard on " << page->url() << '\n';
    }
    std::cout << std::flush;

    live_display display(!args.has("quiet"));
    double last_shown = -1.0;
    rig_monitor::watch_observer observer{
        .tick =
            [&](const rig_monitor::monitor_state& now) {
                if (page) {
                    page->set_figures(now);
                }
                if (now.elapsed - last_shown >= terminal_period) {
                    display.show(now);
                    last_shown = now.elapsed;
                }
            },
        .command = nullptr,
        .record = nullptr,
        .phase = nullptr,
    };
    if (page) {
        observer.command = [&page](double time, const telemetry::transmit_vector_platform& command) {
            page->add_command(time, command);
        };
        observer.record = [&page](double time, const telemetry::transmit_vector_simulink& record) {
            page->add_record(time, record);
        };
        observer.phase = [&page](const rig_monitor::motion_phase& phase) { page->add_phase(phase); };
    }
    const rig_monitor::monitor_state state = rig_monitor::watch(
        sockets, settings, platform_csv.file, simulink_csv.file, interrupt::requested(), observer);
    display.finish();
    page.reset();
    const std::uint64_t arrived = state.platform.datagrams + state.platform.malformed +
                                  state.simulink.datagrams + state.simulink.malformed;
    if (arrived == 0) {
        platform_csv.discard();
        simulink_csv.discard();
        std::cerr << name << ": nothing arrived on " << udp::to_string(sockets.platform.local_endpoint())
                  << " or " << udp::to_string(sockets.simulink.local_endpoint()) << "; " << platform_path << " and " << simulink_path
                  << " left as they were\n";
        interrupt::shutdown_complete();
        return command_line::exit_failure;
    }
    platform_csv.keep();
    simulink_csv.keep();
    std::cout << name << ": platform " << wording::count(state.platform.datagrams, "command") << " ("
              << state.platform.malformed << " malformed), Simulink "
              << wording::count(state.simulink.datagrams, "record") << " (" << state.simulink.malformed
              << " malformed), " << wording::count(state.violating_commands, "command")
              << " beyond the limits, longest gap " << wording::duration(state.longest_gap) << '\n'
              << name << ": CSV in " << platform_path << " and " << simulink_path << '\n' << std::flush;
    if (const auto png = args.value("plot")) {
        plot::render_png(platform_path, *png, args.value("gnuplot").value_or("gnuplot"));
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
            std::cout << command_line::help_text("rig-monitor [OPTIONS]", summary, options);
            return command_line::exit_ok;
        }
        return args.has("plot-only") ? plot_only(args) : monitor(args);
    });
}

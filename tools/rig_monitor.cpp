// rig-monitor: listens where the platform and Simulink would, checks every
// platform command against the platform's limits, shows both streams live,
// writes them to CSV and plots the platform channels.
#include "command_line.hpp"
#include "terminal.hpp"
#include "throttle.hpp"
#include "dashboard.hpp"
#include "files.hpp"
#include "interrupt.hpp"
#include "plot.hpp"
#include "rig_constants.hpp"
#include "rig_monitor.hpp"
#include "tool_options.hpp"
#include "wording.hpp"

#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <vector>

namespace {

using tool_options::usage_error;

// Distinct from a runtime failure, so that a script can tell "the platform
// was sent something it must not get" from "the monitor did not work".
constexpr int exit_violations = 3;
constexpr double default_window = 30.0;
// The terminal view is redrawn four times a second, the page more often.
constexpr double terminal_period = 0.25;

std::string summary() {
    return "Decodes the platform commands (36 bytes, big-endian) and the Simulink records (80 bytes,\n"
           "little-endian) the bridge sends, and checks each command against the platform's limits:\n"
           "all finite, " +
           rig_monitor::limits_text() +
           ". Writes one CSV row per\n"
           "datagram. Stops on Ctrl+C, --duration or --idle. Exit status: 0 all commands well-formed\n"
           "and within the limits, 3 some were not, 1 failure or nothing received, 2 usage error,\n"
           "143 SIGTERM.";
}

// Redraws the view in place where the terminal renders escapes, fitted to
// the window as it is at each redraw; elsewhere a terminal gets the status
// line only, and a file nothing.
class live_display {
public:
    explicit live_display(bool wanted)
        : escapes_(wanted && terminal::enable_escapes(terminal::stream::out)),
          status_(std::cout, wanted && !escapes_ && terminal::is_terminal(terminal::stream::out)) {}

    void show(const rig_monitor::monitor_state& state) {
        const terminal::window_size window = terminal::size_of(terminal::stream::out).value_or(terminal::window_size{});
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
    terminal::status_line status_;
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
    std::string report;
    std::string gnuplot = "gnuplot";
    double duration = 0.0; // zero: no limit
    double idle = 0.0;     // zero: never
    std::string web;       // [ADDRESS:]PORT; empty: no dashboard
    double window = default_window;
    bool quiet = false;
};

// "[ADDRESS:]PORT", rewritten to "A.B.C.D:PORT" with 127.0.0.1 when no address is given.
CLI::Validator web_endpoint() {
    return CLI::Validator(
        [](std::string& text) {
            if (text.find(':') == std::string::npos) {
                text = "127.0.0.1:" + text;
            }
            return tool_options::endpoint()(text);
        },
        "");
}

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
                   "draw an earlier run's platform or Simulink CSV into --plot PNG, without listening")
        ->type_name("CSV");
    app.add_option("--report", options.report,
                   "when done, write the whole run as one web page that any browser opens, offline and "
                   "without gnuplot: the dashboard's charts and figures")
        ->type_name("HTML");
    app.add_option("--gnuplot", options.gnuplot, "the gnuplot to run (default gnuplot)")->type_name("PROGRAM");
    tool_options::add_stop_options(app, options.duration, options.idle);
    app.add_option("--web", options.web,
                   "serve a live dashboard at [ADDRESS:]PORT (address default 127.0.0.1; port 0: any free one)")
        ->type_name("[ADDRESS:]PORT")
        ->transform(web_endpoint());
    app.add_option("--window", options.window, "the dashboard's scrolling window (default 30)")
        ->type_name("SECONDS")
        ->check(tool_options::positive_number());
    app.add_flag("--quiet", options.quiet, "no live view in the terminal");
}

int plot_only(const CLI::App& app, const monitor_options& options) {
    if (app.count("--plot") == 0) {
        throw usage_error("--plot-only needs --plot PNG");
    }
    plot::render_png(options.plot_only, options.plot, options.gnuplot);
    std::cout << app.get_name() << ": plot in " << options.plot << '\n';
    return command_line::exit_ok;
}

// The files a run writes: no path empty, no two of them one file.
void check_outputs(const CLI::App& app, const monitor_options& options) {
    for (const char* option : {"--platform-csv", "--simulink-csv", "--plot", "--report"}) {
        if (app.count(option) > 0 && app.get_option(option)->as<std::string>().empty()) {
            throw usage_error(std::string(option) + ": an empty path");
        }
    }
    struct output {
        const char* option;
        const std::string& path;
        bool written;
    };
    const output outputs[] = {{"--platform-csv", options.platform_csv, true},
                              {"--simulink-csv", options.simulink_csv, true},
                              {"--report", options.report, app.count("--report") > 0},
                              {"--plot", options.plot, app.count("--plot") > 0}};
    for (std::size_t first = 0; first < std::size(outputs); ++first) {
        for (std::size_t second = first + 1; second < std::size(outputs); ++second) {
            const output& a = outputs[first];
            const output& b = outputs[second];
            if (a.written && b.written && files::same_file(a.path, b.path)) {
                throw usage_error(std::string(a.option) + " and " + b.option + " name the same file: " + a.path);
            }
        }
    }
}

// Every page that shows the run, the live one and the report, gets each
// command, record and phase; the live one and the terminal the figures.
rig_monitor::watch_observer observer_of(std::vector<dashboard::history*>& pages, dashboard::server* live,
                                        live_display& display) {
    rig_monitor::watch_observer observer{
        .tick =
            [live, &display, shown = throttle::gate(terminal_period)](const rig_monitor::monitor_state& now) mutable {
                if (live != nullptr) {
                    live->history().set_figures(now);
                }
                if (shown.due(now.elapsed)) {
                    display.show(now);
                }
            },
        .command = nullptr,
        .record = nullptr,
        .phase = nullptr,
    };
    if (pages.empty()) {
        return observer;
    }
    observer.command = [&pages](double time, const telemetry::transmit_vector_platform& command) {
        for (dashboard::history* each : pages) {
            each->add_command(time, command);
        }
    };
    observer.record = [&pages](double time, const telemetry::transmit_vector_simulink& record) {
        for (dashboard::history* each : pages) {
            each->add_record(time, record);
        }
    };
    observer.phase = [&pages](const rig_monitor::motion_phase& phase) {
        for (dashboard::history* each : pages) {
            each->add_phase(phase);
        }
    };
    return observer;
}

// The summary of a run that received something.
void print_summary(std::string_view name, const rig_monitor::monitor_state& state, const monitor_options& options) {
    std::cout << name << ": platform " << wording::count(state.platform.datagrams, "command") << " ("
              << state.platform.malformed << " malformed), Simulink "
              << wording::count(state.simulink.datagrams, "record") << " (" << state.simulink.malformed
              << " malformed), " << wording::count(state.violating_commands, "command")
              << " beyond the limits, longest gap " << wording::duration(state.longest_gap) << '\n';
    if (const auto period = rig_monitor::period_line(state)) {
        std::cout << name << ": " << *period << '\n';
    }
    if (state.platform.datagrams > 0) {
        std::cout << name << ": each slot's use:\n";
        for (const std::string& line : rig_monitor::slot_table(state)) {
            std::cout << "  " << line << '\n';
        }
    }
    std::cout << name << ": CSV in " << options.platform_csv << " and " << options.simulink_csv << '\n' << std::flush;
}

// What a run writes, each beside its place until the run has received something.
struct run_outputs {
    files::pending_file platform_csv;
    files::pending_file simulink_csv;
    std::optional<files::pending_file> report;
    std::optional<dashboard::history> whole_run; // for the report
};

// Keeps or discards what the run wrote, says so, and gives the exit status.
int end_of_run(const CLI::App& app, const monitor_options& options, const rig_monitor::monitor_sockets& sockets,
               run_outputs& outputs, const rig_monitor::monitor_state& state) {
    const std::string_view name = app.get_name();
    const std::uint64_t arrived =
        state.platform.datagrams + state.platform.malformed + state.simulink.datagrams + state.simulink.malformed;
    if (arrived == 0) {
        std::string left = outputs.platform_csv.discard() + ", " + outputs.simulink_csv.discard();
        if (outputs.report) {
            left += ", " + outputs.report->discard();
        }
        return tool_options::nothing_arrived(std::cerr, name,
                                             udp::to_string(sockets.platform.local_endpoint()) + " or " +
                                                 udp::to_string(sockets.simulink.local_endpoint()),
                                             left);
    }
    outputs.platform_csv.keep();
    outputs.simulink_csv.keep();
    print_summary(name, state, options);
    if (outputs.report) {
        outputs.whole_run->set_figures(state);
        outputs.report->stream() << dashboard::report_page(*outputs.whole_run);
        outputs.report->keep();
        std::cout << name << ": report in " << options.report << " (open it in a browser)\n" << std::flush;
    }
    if (app.count("--plot") > 0) {
        plot::render_png(options.platform_csv, options.plot, options.gnuplot);
        std::cout << name << ": plot in " << options.plot << '\n';
    }
    interrupt::shutdown_complete();
    // Ctrl+C is how a watch ends; SIGTERM says the monitor was stopped from outside.
    if (const auto status = tool_options::stopped_from_outside(interrupt::current().stops.load() > 0)) {
        return *status;
    }
    const bool malformed = state.platform.malformed > 0;
    return state.violating_commands > 0 || malformed ? exit_violations : command_line::exit_ok;
}

int monitor(const CLI::App& app, const monitor_options& options) {
    const std::string_view name = app.get_name();
    const auto address = command_line::to_ipv4(options.address);
    rig_monitor::monitor_settings settings{
        .platform = {.address = address, .port = options.platform_port},
        .simulink = {.address = address, .port = options.simulink_port},
        .duration = options.duration,
        .idle = options.idle,
    };
    check_outputs(app, options);
    const bool web = app.count("--web") > 0;
    if (!web && app.count("--window") > 0) {
        throw usage_error("--window goes with --web");
    }
    // Found now rather than after a run that the missing plot would fail.
    if (app.count("--plot") > 0) {
        plot::find_gnuplot(options.gnuplot);
    }

    interrupt::install_handlers();
    const udp::network_session network;
    rig_monitor::monitor_sockets sockets = rig_monitor::open_sockets(settings);
    std::optional<dashboard::server> page;
    if (web) {
        const udp::endpoint where = tool_options::to_endpoint(options.web);
        page.emplace(dashboard::listen_address{.address = where.address, .port = where.port}, options.window);
        settings.tick_period = dashboard::update_period;
    }
    run_outputs outputs{.platform_csv = files::pending_file(options.platform_csv),
                        .simulink_csv = files::pending_file(options.simulink_csv),
                        .report = std::nullopt,
                        .whole_run = std::nullopt};
    if (app.count("--report") > 0) {
        outputs.report.emplace(options.report);
        outputs.whole_run.emplace(std::numeric_limits<double>::infinity());
    }
    std::cout << name << ": watching the platform on " << udp::to_string(sockets.platform.local_endpoint())
              << " and Simulink on " << udp::to_string(sockets.simulink.local_endpoint()) << '\n';
    if (page) {
        std::cout << name << ": dashboard on " << page->url() << '\n';
    }
    std::cout << std::flush;

    std::vector<dashboard::history*> pages;
    if (page) {
        pages.push_back(&page->history());
    }
    if (outputs.whole_run) {
        pages.push_back(&*outputs.whole_run);
    }
    live_display display(!options.quiet);
    const rig_monitor::monitor_state state =
        rig_monitor::watch(sockets, settings, outputs.platform_csv.stream(), outputs.simulink_csv.stream(),
                           interrupt::current().stops, observer_of(pages, page ? &*page : nullptr, display));
    display.finish();
    page.reset();
    return end_of_run(app, options, sockets, outputs, state);
}

} // namespace

int main(int argc, char** argv) {
    monitor_options options;
    return tool_options::tool_main(
        {.name = "rig-monitor", .description = summary(), .usage = "rig-monitor [OPTIONS]"}, argc, argv,
        [&options](CLI::App& app) { add_options(app, options); },
        [&options](const CLI::App& app) {
            return app.count("--plot-only") > 0 ? plot_only(app, options) : monitor(app, options);
        });
}

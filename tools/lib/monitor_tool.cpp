#include "monitor_tool.hpp"

#include "command_line.hpp"
#include "interrupt.hpp"
#include "monitor_datagrams.hpp"
#include "monitor_incident.hpp"
#include "monitor_text.hpp"
#include "plot.hpp"
#include "settings.hpp"
#include "terminal.hpp"
#include "throttle.hpp"
#include "tool_options.hpp"
#include "unicode.hpp"

#include <iostream>
#include <limits>
#include <sstream>
#include <system_error>
#include <vector>

namespace rig_monitor {
namespace {

using tool_options::usage_error;

// The terminal view is redrawn four times a second, the page more often.
constexpr double terminal_period = 0.25;

// Redraws the view in place where the terminal renders escapes, fitted to
// the window as it is at each redraw; elsewhere a terminal gets the status
// line only, and a file nothing.
class live_display {
public:
    explicit live_display(bool wanted)
        : escapes_(wanted && terminal::enable_escapes(terminal::stream::out)),
          status_(std::cout, wanted && !escapes_ && terminal::is_terminal(terminal::stream::out)) {}

    void show(const monitor_state& state) {
        const terminal::window_size window = terminal::size_of(terminal::stream::out).value_or(terminal::window_size{});
        const std::string view = live_view(state, window.columns, window.rows);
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

// "[ADDRESS:]PORT", rewritten to "A.B.C.D:PORT" with 127.0.0.1 when no address is given.
CLI::Validator web_endpoint() {
    return CLI::Validator(
        [](std::string& text) {
            if (text.find(':') == std::string::npos) {
                text = "127.0.0.1:" + text;
            }
            return command_line::endpoint()(text);
        },
        "");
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
watch_observer observer_of(std::vector<dashboard::history*>& pages, dashboard::server* live, live_display& display) {
    watch_observer observer{
        .tick =
            [live, &display, shown = throttle::gate(terminal_period)](const monitor_state& now) mutable {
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
    observer.phase = [&pages](const motion_phase& phase) {
        for (dashboard::history* each : pages) {
            each->add_phase(phase);
        }
    };
    return observer;
}

void print_summary(std::string_view name, const monitor_state& state, const monitor_options& options) {
    std::cout << name << ": " << totals_line(state) << '\n';
    for (const auto& line : {period_line(state), rate_line(state)}) {
        if (line) {
            std::cout << name << ": " << *line << '\n';
        }
    }
    if (state.platform.datagrams > 0) {
        std::cout << name << ": each slot's use:\n";
        for (const std::string& line : slot_table(state)) {
            std::cout << "  " << line << '\n';
        }
    }
    std::cout << name << ": CSV in " << options.platform_csv << " and " << options.simulink_csv << '\n' << std::flush;
}

// What a run leaves: the CSV files kept, the summary, the report and the plot where asked for.
void keep_outputs(const CLI::App& app, const monitor_options& options, run_outputs& outputs,
                  const monitor_state& state) {
    const std::string_view name = app.get_name();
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
}

} // namespace

std::string description() {
    return "Decodes the platform commands (36 bytes, big-endian) and the Simulink records (80 bytes,\n"
           "little-endian) the bridge sends, and checks each command against the platform's limits:\n"
           "all finite, " +
           limits_text() +
           ". Writes one CSV row per\n"
           "datagram. Stops on Ctrl+C, --duration or --idle. Exit status: 0 all commands well-formed\n"
           "and within the limits, 3 some were not, 1 failure or nothing received, 2 usage error,\n"
           "143 SIGTERM.";
}

void add_options(CLI::App& app, monitor_options& options) {
    app.add_option("--config", options.config,
                   "the bridge's settings file: listen where it has the bridge send the platform's commands "
                   "and Simulink's records")
        ->type_name("FILE");
    app.add_option("--address", options.address,
                   "the local address to listen on (default 127.0.0.1, or as --config has it)")
        ->type_name("ADDRESS")
        ->transform(command_line::address());
    app.add_option("--platform-port", options.platform_port,
                   "where the platform listens (default 5005, or as --config has it)")
        ->type_name("PORT")
        ->check(command_line::port_number());
    app.add_option("--simulink-port", options.simulink_port,
                   "where Simulink listens (default 5000, or as --config has it)")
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
    app.add_option("--incident", options.incident,
                   "read an incident recorder's file (.pcapng) instead of listening: its commands and records into "
                   "the CSV files, and with --report a page of them with the telemetry the bridge received, the "
                   "incident and the phase changes marked")
        ->type_name("FILE");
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

monitor_settings settings_of(const CLI::App& app, const monitor_options& options) {
    // Without a file, the options say where to listen.
    const bridge::bridge_settings bridge =
        tool_options::bridge_settings_of(app, options.config).value_or(bridge::bridge_settings{});
    monitor_settings settings{
        .platform = bridge.platform, .simulink = bridge.simulink, .duration = options.duration, .idle = options.idle};
    if (app.count("--address") > 0 || app.count("--config") == 0) {
        settings.platform.address = settings.simulink.address = command_line::to_ipv4(options.address);
    }
    if (app.count("--platform-port") > 0 || app.count("--config") == 0) {
        settings.platform.port = options.platform_port;
    }
    if (app.count("--simulink-port") > 0 || app.count("--config") == 0) {
        settings.simulink.port = options.simulink_port;
    }
    return settings;
}

int plot_only(const CLI::App& app, const monitor_options& options) {
    if (app.count("--plot") == 0) {
        throw usage_error("--plot-only needs --plot PNG");
    }
    plot::render_png(options.plot_only, options.plot, options.gnuplot);
    std::cout << app.get_name() << ": plot in " << options.plot << '\n';
    return command_line::exit_ok;
}

run_outputs::run_outputs(const monitor_options& options, bool with_report)
    : platform_csv(options.platform_csv), simulink_csv(options.simulink_csv) {
    if (with_report) {
        report.emplace(options.report);
        whole_run.emplace(std::numeric_limits<double>::infinity());
    }
}

monitor_run::monitor_run(const CLI::App& app, const monitor_options& options)
    : app_(app), options_(options), settings_(settings_of(app, options)) {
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
    try {
        sockets_ = open_sockets(settings_);
    } catch (const std::system_error& error) {
        if (app.count("--config") == 0) {
            throw;
        }
        throw std::runtime_error(std::string(error.what()) + " (where " + options.config +
                                 " has the bridge send; --address and the ports given here override it)");
    }
    if (web) {
        page_.emplace(tool_options::to_endpoint(options.web), options.window);
        settings_.tick_period = dashboard::update_period;
    }
    outputs_.emplace(options, app.count("--report") > 0);
    std::cout << app.get_name() << ": watching the platform on " << udp::to_string(sockets_.platform.local_endpoint())
              << " and Simulink on " << udp::to_string(sockets_.simulink.local_endpoint()) << '\n';
    if (page_) {
        std::cout << app.get_name() << ": dashboard on " << page_->url() << '\n';
    }
    std::cout << std::flush;
}

monitor_state monitor_run::watch() {
    std::vector<dashboard::history*> pages;
    if (page_) {
        pages.push_back(&page_->history());
    }
    if (outputs_->whole_run) {
        pages.push_back(&*outputs_->whole_run);
    }
    live_display display(!options_.quiet);
    const monitor_state state =
        rig_monitor::watch(sockets_, settings_, outputs_->platform_csv.stream(), outputs_->simulink_csv.stream(),
                           interrupt::current().stops, observer_of(pages, page_ ? &*page_ : nullptr, display));
    display.finish();
    page_.reset();
    return state;
}

void monitor_run::keep(const monitor_state& state) { keep_outputs(app_, options_, *outputs_, state); }

int incident_only(const CLI::App& app, const monitor_options& options) {
    for (const char* listening : {"--web", "--duration", "--idle", "--address", "--platform-port", "--simulink-port",
                                  "--config", "--plot-only"}) {
        if (app.count(listening) > 0) {
            throw usage_error(std::string("--incident reads a file: ") + listening + " has nothing to do");
        }
    }
    check_outputs(app, options);
    if (app.count("--plot") > 0) {
        plot::find_gnuplot(options.gnuplot);
    }
    const incident_contents read = read_incident(options.incident);
    run_outputs outputs(options, app.count("--report") > 0);
    std::vector<dashboard::history*> pages;
    if (outputs.whole_run) {
        pages.push_back(&*outputs.whole_run);
        for (const auto& [time, pack] : read.telemetry) {
            outputs.whole_run->add_telemetry(time, pack);
        }
        for (const incident_mark& each : read.marks) {
            outputs.whole_run->add_mark(each.time, each.kind, each.text);
        }
    }
    live_display none(false);
    const watch_observer observer = observer_of(pages, nullptr, none);
    tally counted(outputs.platform_csv.stream(), outputs.simulink_csv.stream(), observer);
    double last = 0.0;
    for (const incident_packet& each : read.sent) {
        counted.take(each.platform ? stream::platform : stream::simulink, each.bytes, each.time);
        last = each.time;
    }
    std::cout << app.get_name() << ": " << options.incident << ": " << read.comment << '\n';
    keep_outputs(app, options, outputs, counted.state_at(last));
    return exit_status(counted.state());
}

int exit_status(const monitor_state& state) {
    const bool malformed = state.platform.malformed > 0;
    return state.violating_commands > 0 || malformed ? exit_violations : command_line::exit_ok;
}

} // namespace rig_monitor

// The rig-monitor program short of its main: its options, where it listens
// (the bridge's settings file, then the command line), and a run from the
// binding of its sockets to the files, summary, report and plot it leaves.
#pragma once

#include "dashboard.hpp"
#include "files.hpp"
#include "monitor_watch.hpp"
#include "rig_constants.hpp"
#include "udp.hpp"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace rig_monitor {

// Distinct from a runtime failure, so that a script can tell "the platform
// was sent something it must not get" from "the monitor did not work".
inline constexpr int exit_violations = 3;

struct monitor_options {
    std::string config; // the bridge's settings file; empty: none
    std::string address = "127.0.0.1";
    std::uint16_t platform_port = rig_constants::platform_port;
    std::uint16_t simulink_port = rig_constants::simulink_port;
    std::string platform_csv = "platform.csv";
    std::string simulink_csv = "simulink.csv";
    std::string plot;
    std::string plot_only;
    std::string report;
    std::string incident; // an incident recorder's file to read instead of listening
    std::string gnuplot = "gnuplot";
    double duration = 0.0; // zero: no limit
    double idle = 0.0;     // zero: never
    std::string web;       // [ADDRESS:]PORT; empty: no dashboard
    double window = 30.0;
    bool quiet = false;
};

// What the help says of the program, its exit statuses among it.
std::string description();
void add_options(CLI::App& app, monitor_options& options);

// Where to listen and for how long: the platform's and Simulink's
// endpoints from the bridge's settings file (--config; its addresses where
// it names them, 127.0.0.1 where not), each replaced by --address and the
// ports where given. Throws tool_options::usage_error with the file's one
// line when the bridge would refuse the file.
monitor_settings settings_of(const CLI::App& app, const monitor_options& options);

// --plot-only: an earlier run's CSV drawn, without listening.
int plot_only(const CLI::App& app, const monitor_options& options);

// --incident: an incident recorder's file read instead of listening, its
// commands and records into the CSV files, the summary, the plot and the
// report as a run's, the report with the telemetry received and the
// incidents and phase changes marked on the same time axis.
int incident_only(const CLI::App& app, const monitor_options& options);

// What a run writes, each beside its place until the run has received something.
struct run_outputs {
    run_outputs(const monitor_options& options, bool with_report);

    files::pending_file platform_csv;
    files::pending_file simulink_csv;
    std::optional<files::pending_file> report;
    std::optional<dashboard::history> whole_run; // for the report
};

// One watch of both streams, with the live view on the terminal and the
// dashboard where asked for.
class monitor_run {
public:
    // Checks the options and the files they name, installs the stop
    // handlers, binds the sockets, starts the dashboard and says where it
    // watches. Throws usage_error for a mistake, std::runtime_error naming
    // what failed otherwise.
    monitor_run(const CLI::App& app, const monitor_options& options);

    // Until a stop; the dashboard ends with it.
    monitor_state watch();
    // For a run that received something: keeps the CSV files, prints the
    // summary, writes the report and draws the plot where asked for.
    void keep(const monitor_state& state);

    const monitor_sockets& sockets() const { return sockets_; }
    run_outputs& outputs() { return *outputs_; }

private:
    const CLI::App& app_;
    const monitor_options& options_;
    udp::network_session network_;
    monitor_settings settings_;
    monitor_sockets sockets_;
    std::optional<dashboard::server> page_;
    std::optional<run_outputs> outputs_;
};

// The exit status of a run that received something and was not stopped
// from outside: exit_violations for a command beyond the limits or a
// malformed one, 0 otherwise.
int exit_status(const monitor_state& state);

} // namespace rig_monitor

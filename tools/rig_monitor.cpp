// rig-monitor: listens where the platform and Simulink would, checks every
// platform command against the platform's limits, shows both streams live,
// writes them to CSV and plots the platform channels.
#include "interrupt.hpp"
#include "monitor_tool.hpp"
#include "tool_options.hpp"

#include <iostream>

namespace {

// Keeps or discards what the run wrote, says so, and gives the exit status.
int end_of_run(const CLI::App& app, rig_monitor::monitor_run& run, const rig_monitor::monitor_state& state) {
    const std::string_view name = app.get_name();
    const rig_monitor::monitor_sockets& sockets = run.sockets();
    rig_monitor::run_outputs& outputs = run.outputs();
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
    run.keep(state);
    interrupt::shutdown_complete();
    // Ctrl+C is how a watch ends; SIGTERM says the monitor was stopped from outside.
    if (const auto status = tool_options::stopped_from_outside(interrupt::current().stops.load() > 0)) {
        return *status;
    }
    return rig_monitor::exit_status(state);
}

int monitor(const CLI::App& app, const rig_monitor::monitor_options& options) {
    rig_monitor::monitor_run run(app, options);
    const rig_monitor::monitor_state state = run.watch();
    return end_of_run(app, run, state);
}

} // namespace

int main(int argc, char** argv) {
    rig_monitor::monitor_options options;
    return tool_options::tool_main(
        {.name = "rig-monitor", .description = rig_monitor::description(), .usage = "rig-monitor [OPTIONS]"}, argc,
        argv, [&options](CLI::App& app) { rig_monitor::add_options(app, options); },
        [&options](const CLI::App& app) {
            if (app.count("--incident") > 0) {
                return rig_monitor::incident_only(app, options);
            }
            return app.count("--plot-only") > 0 ? rig_monitor::plot_only(app, options) : monitor(app, options);
        });
}

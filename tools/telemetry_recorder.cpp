// telemetry-recorder: writes the telemetry arriving on a port to a pcap
// file, optionally passing it on to the bridge.
#include "command_line.hpp"
#include "recorder_program.hpp"
#include "rig_constants.hpp"
#include "tool_options.hpp"

#include <optional>

namespace {

using tool_options::usage_error;

constexpr std::string_view summary =
    "Records every UDP datagram that arrives, with its arrival time, to FILE in pcap format\n"
    "(it opens in Wireshark and tcpdump, and telemetry-player plays it). FILE is written as\n"
    "FILE.part and takes its place only once a datagram was recorded. Stops on Ctrl+C,\n"
    "--duration or --idle. Exit status: 0 done, 1 failure or nothing recorded, 2 a mistake\n"
    "in the options or the settings file, 143 SIGTERM.";

struct recorder_options {
    std::uint16_t port = rig_constants::lfs_port;
    std::string bind = "127.0.0.1";
    std::string forward;
    std::string config;
    recorder_program::request request;
};

void add_options(CLI::App& app, recorder_options& options) {
    recorder_program::request& request = options.request;
    app.add_option("FILE", request.file, "the pcap file to write; - for standard output")->type_name("");
    app.add_option("--port", options.port, "the port to listen on (default 30000, or --config's lfs-port)")
        ->type_name("PORT")
        ->check(command_line::port_number());
    app.add_option("--bind", options.bind, "the local address to listen on (default 127.0.0.1; 0.0.0.0 for all)")
        ->type_name("ADDRESS")
        ->transform(command_line::address());
    tool_options::add_config_option(app, options.config, "the port to listen on (lfs-port)");
    app.add_option("--forward", options.forward, "pass every datagram on, unchanged, to this address")
        ->type_name("HOST:PORT")
        ->transform(command_line::endpoint());
    tool_options::add_stop_options(app, request.recording.duration, request.recording.idle);
    app.add_flag("--quiet", request.quiet, "no progress line");
}

// The request the command line makes, checked where CLI11 cannot.
void complete(const CLI::App& app, recorder_options& options) {
    recorder_program::request& request = options.request;
    if (app.count("FILE") == 0) {
        throw usage_error("give exactly one FILE to record to");
    }
    if (request.file.empty()) {
        throw usage_error("FILE: an empty path");
    }
    const auto bridge = tool_options::bridge_settings_of(app, options.config);
    request.listen = {.address = command_line::to_ipv4(options.bind),
                      .port = bridge && app.count("--port") == 0 ? bridge->lfs_socket.port : options.port};
    std::optional<udp::endpoint>& forward = request.recording.forward;
    if (app.count("--forward") > 0) {
        forward = tool_options::to_endpoint(options.forward);
    }
    if (forward && forward->port == 0) {
        throw usage_error("--forward: port 0 is no destination");
    }
    if (forward && udp::arrives_at(*forward, request.listen)) {
        throw usage_error("--forward " + udp::to_string(*forward) +
                          " sends every datagram back to the recorder itself, which listens on " +
                          udp::to_string(request.listen));
    }
}

} // namespace

int main(int argc, char** argv) {
    recorder_options options;
    return tool_options::tool_main(
        {.name = "telemetry-recorder",
         .description = std::string(summary),
         .usage = "telemetry-recorder [OPTIONS] FILE"},
        argc, argv, [&options](CLI::App& app) { add_options(app, options); },
        [&options](const CLI::App& app) {
            complete(app, options);
            return recorder_program::record(app.get_name(), options.request);
        });
}

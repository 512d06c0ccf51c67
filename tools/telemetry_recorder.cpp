// telemetry-recorder: writes the telemetry arriving on a port to a pcap
// file, optionally passing it on to the bridge.
#include "command_line.hpp"
#include "console.hpp"
#include "files.hpp"
#include "interrupt.hpp"
#include "pcap.hpp"
#include "recording.hpp"

#include <fstream>
#include <iostream>

namespace {

using command_line::usage_error;

constexpr std::string_view name = "telemetry-recorder";

const command_line::option options[] = {
    {"port", "PORT", "the port to listen on (default 30000)"},
    {"bind", "ADDRESS", "the local address to listen on (default 127.0.0.1; 0.0.0.0 for all)"},
    {"forward", "HOST:PORT", "pass every datagram on, unchanged, to this address"},
    {"duration", "SECONDS", "stop after this long"},
    {"idle", "SECONDS", "stop after this long without a datagram, once one came"},
    {"quiet", "", "no progress line"},
};

constexpr std::string_view summary =
    "Records every UDP datagram that arrives, with its arrival time, to FILE in pcap\n"
    "format (it opens in Wireshark and tcpdump, and telemetry-player plays it). Stops on\n"
    "Ctrl+C, --duration or --idle. Exit status: 0 done, 1 failure, 2 usage error.";

std::string outcome_text(recording::recorder_outcome outcome) {
    switch (outcome) {
    case recording::recorder_outcome::interrupted:
        return "interrupted";
    case recording::recorder_outcome::duration_reached:
        return "duration reached";
    case recording::recorder_outcome::idle:
        return "idle";
    case recording::recorder_outcome::receive_failed:
        return "receiving failed";
    }
    return "stopped";
}

int record(const command_line::arguments& args) {
    if (args.positional.size() != 1) {
        throw usage_error("give exactly one FILE to record to");
    }
    const std::string& path = args.positional.front();
    const udp::endpoint listen{
        .address = command_line::to_ipv4(args.value("bind").value_or("127.0.0.1"), "--bind"),
        .port = command_line::to_port(args.value("port").value_or("30000"), "--port")};
    recording::recorder_settings settings;
    if (const auto forward = args.value("forward")) {
        settings.forward = command_line::to_endpoint(*forward, "--forward");
    }
    if (const auto duration = args.value("duration")) {
        settings.duration = command_line::to_positive_number(*duration, "--duration");
    }
    if (const auto idle = args.value("idle")) {
        settings.idle = command_line::to_positive_number(*idle, "--idle");
    }

    interrupt::install_handlers();
    const udp::network_session network;
    udp::socket listening = udp::socket::open();
    listening.set_receive_buffer(1 << 20);
    listening.bind(listen);
    std::ofstream file = files::create(path);
    pcap::writer writer(file, pcap::linktype_raw);
    std::cout << name << ": recording " << udp::to_string(listening.local_endpoint()) << " to " << path
              << (settings.forward ? " and forwarding to " + udp::to_string(*settings.forward) : "")
              << '\n' << std::flush;

    console::status_line progress(std::cerr, !args.has("quiet") && console::is_terminal(console::stream::err));
    const recording::recorder_summary result =
        recording::record(listening, writer, settings, interrupt::requested(),
                          [&](const recording::recorder_summary& now) {
                              progress.show("recorded " + std::to_string(now.datagrams) + " datagrams, " +
                                            std::to_string(now.bytes) + " bytes");
                              // Keep the file readable while the recording goes on.
                              file.flush();
                          });
    progress.finish();
    file.close();
    if (!file) {
        throw std::runtime_error("writing " + path + " failed");
    }
    std::cout << name << ": " << result.datagrams << " datagrams (" << result.bytes << " bytes) in "
              << path << ", " << outcome_text(result.outcome);
    if (result.forward_failures > 0) {
        std::cout << ", " << result.forward_failures
                  << " forwards failed (" << udp::error_text(result.error) << ")";
    }
    std::cout << '\n' << std::flush;
    interrupt::shutdown_complete();
    if (result.outcome == recording::recorder_outcome::receive_failed) {
        std::cerr << name << ": receiving failed: " << udp::error_text(result.error) << '\n';
        return command_line::exit_failure;
    }
    return result.forward_failures > 0 ? command_line::exit_failure : command_line::exit_ok;
}

} // namespace

int main(int argc, char** argv) {
    return command_line::run_tool(name, [&] {
        const command_line::arguments args = command_line::parse(options, argc, argv);
        if (args.has("help")) {
            std::cout << command_line::help_text("telemetry-recorder [OPTIONS] FILE", summary, options);
            return command_line::exit_ok;
        }
        return record(args);
    });
}

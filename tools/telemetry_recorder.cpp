// telemetry-recorder: writes the telemetry arriving on a port to a pcap
// file, optionally passing it on to the bridge.
#include "command_line.hpp"
#include "terminal.hpp"
#include "files.hpp"
#include "interrupt.hpp"
#include "pcap.hpp"
#include "recording.hpp"
#include "throttle.hpp"
#include "timing.hpp"
#include "wording.hpp"
#include "rig_constants.hpp"
#include "tool_options.hpp"

#include <array>
#include <iostream>
#include <optional>

namespace {

using tool_options::usage_error;

constexpr std::string_view summary =
    "Records every UDP datagram that arrives, with its arrival time, to FILE in pcap format\n"
    "(it opens in Wireshark and tcpdump, and telemetry-player plays it). FILE is written as\n"
    "FILE.part and takes its place only once a datagram was recorded. Stops on Ctrl+C,\n"
    "--duration or --idle. Exit status: 0 done, 1 failure or nothing recorded, 2 usage\n"
    "error, 143 SIGTERM.";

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

struct recorder_options {
    std::string file;
    std::uint16_t port = rig_constants::lfs_port;
    std::string bind = "127.0.0.1";
    std::string forward;
    double duration = 0.0; // zero: no limit
    double idle = 0.0;     // zero: never
    bool quiet = false;
};

void add_options(CLI::App& app, recorder_options& options) {
    app.add_option("FILE", options.file, "the pcap file to write; - for standard output")->type_name("");
    app.add_option("--port", options.port, "the port to listen on (default 30000)")
        ->type_name("PORT")
        ->check(command_line::port_number());
    app.add_option("--bind", options.bind, "the local address to listen on (default 127.0.0.1; 0.0.0.0 for all)")
        ->type_name("ADDRESS")
        ->transform(command_line::address());
    app.add_option("--forward", options.forward, "pass every datagram on, unchanged, to this address")
        ->type_name("HOST:PORT")
        ->transform(tool_options::endpoint());
    tool_options::add_stop_options(app, options.duration, options.idle);
    app.add_flag("--quiet", options.quiet, "no progress line");
}

// Forwards that failed, told in a line at most once a second while the recording goes on.
class failure_reports {
public:
    failure_reports(std::string_view name, const recording::recorder_settings& settings)
        : name_(name), settings_(settings) {}

    void tell(const recording::recorder_summary& now, terminal::status_line& progress) {
        if (now.forward_failures > told_ && gate_.due(timing::seconds())) {
            progress.finish();
            std::cerr << name_ << ": " << wording::count(now.forward_failures - told_, "forward") << " to "
                      << udp::to_string(*settings_.forward) << " failed: " << now.error.message() << '\n'
                      << std::flush;
            told_ = now.forward_failures;
        }
    }

private:
    std::string_view name_;
    const recording::recorder_settings& settings_;
    throttle::gate gate_{1.0};
    std::uint64_t told_ = 0;
};

// The settings the command line asks for, checked where CLI11 cannot.
recording::recorder_settings settings_of(const CLI::App& app, const recorder_options& options,
                                         const udp::endpoint& listen) {
    if (app.count("FILE") == 0) {
        throw usage_error("give exactly one FILE to record to");
    }
    if (options.file.empty()) {
        throw usage_error("FILE: an empty path");
    }
    const recording::recorder_settings settings{
        .forward =
            app.count("--forward") > 0 ? std::optional(tool_options::to_endpoint(options.forward)) : std::nullopt,
        .duration = options.duration,
        .idle = options.idle,
    };
    if (settings.forward && settings.forward->port == 0) {
        throw usage_error("--forward: port 0 is no destination");
    }
    if (settings.forward && udp::arrives_at(*settings.forward, listen)) {
        throw usage_error("--forward " + udp::to_string(*settings.forward) +
                          " sends every datagram back to the recorder itself, which listens on " +
                          udp::to_string(listen));
    }
    return settings;
}

// How the run ended in its exit status, once something was recorded.
int status_of(const recording::recorder_summary& result) {
    if (result.outcome == recording::recorder_outcome::receive_failed || result.forward_failures > 0) {
        return tool_options::exit_failure;
    }
    // Ctrl+C is how a recording ends; SIGTERM says the recorder was stopped from outside.
    const int signal_status = interrupt::stop_signal_status();
    return result.outcome == recording::recorder_outcome::interrupted && signal_status != tool_options::exit_interrupted
               ? signal_status
               : command_line::exit_ok;
}

int record(const CLI::App& app, const recorder_options& options) {
    const udp::endpoint listen{.address = command_line::to_ipv4(options.bind), .port = options.port};
    const recording::recorder_settings settings = settings_of(app, options, listen);
    const std::string& path = options.file;
    const bool to_standard_output = path == "-";
    const std::string_view name = app.get_name();

    interrupt::install_handlers();
    const udp::network_session network;
    udp::socket listening = udp::socket::open();
    listening.set_receive_buffer(1 << 20);
    listening.bind(listen);
    // A file is written beside its place and moved there only once something was recorded.
    std::optional<files::pending_file> file;
    if (!to_standard_output) {
        file.emplace(path);
    }
    std::ostream& out = file ? file->stream() : files::standard_output();
    // Messages go to the error stream when the capture takes the standard output.
    std::ostream& messages = to_standard_output ? std::cerr : std::cout;
    const std::string shown_path = to_standard_output ? "standard output" : path;
    pcap::writer writer(out, pcap::linktype_raw);
    messages << name << ": recording " << udp::to_string(listening.local_endpoint()) << " to " << shown_path
             << (settings.forward ? " and forwarding to " + udp::to_string(*settings.forward) : "") << '\n'
             << std::flush;

    terminal::status_line progress(std::cerr, !options.quiet && terminal::is_terminal(terminal::stream::err));
    failure_reports failures(name, settings);
    const recording::recorder_summary result = recording::record(
        listening, writer, settings, interrupt::current().stops, [&](const recording::recorder_summary& now) {
            failures.tell(now, progress);
            progress.show("recorded " + wording::count(now.datagrams, "datagram") + ", " +
                          wording::count(now.bytes, "byte"));
            // Keep the file readable while the recording goes on.
            out.flush();
        });
    progress.finish();
    out.flush();
    const auto tell_receive_failure = [&] {
        if (result.outcome == recording::recorder_outcome::receive_failed) {
            std::cerr << name << ": receiving failed: " << result.error.message() << '\n';
        }
    };
    if (result.datagrams == 0) {
        tell_receive_failure();
        std::cerr << name << ": nothing arrived on " << udp::to_string(listening.local_endpoint()) << "; "
                  << (file ? file->discard() : "nothing but a header on standard output") << '\n';
        interrupt::shutdown_complete();
        return tool_options::exit_failure;
    }
    if (!out) {
        throw std::runtime_error("writing " + shown_path + " failed");
    }
    if (file) {
        file->keep();
    }
    messages << name << ": " << wording::count(result.datagrams, "datagram") << " ("
             << wording::count(result.bytes, "byte") << ") in " << shown_path << ", " << outcome_text(result.outcome);
    if (result.forward_failures > 0) {
        messages << ", " << wording::count(result.forward_failures, "forward") << " failed (" << result.error.message()
                 << ")";
    }
    messages << '\n' << std::flush;
    interrupt::shutdown_complete();
    tell_receive_failure();
    return status_of(result);
}

} // namespace

int main(int argc, char** argv) {
    recorder_options options;
    return tool_options::tool_main(
        {.name = "telemetry-recorder",
         .description = std::string(summary),
         .usage = "telemetry-recorder [OPTIONS] FILE"},
        argc, argv, [&options](CLI::App& app) { add_options(app, options); },
        [&options](const CLI::App& app) { return record(app, options); });
}

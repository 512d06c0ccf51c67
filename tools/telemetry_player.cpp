// telemetry-player: sends OutSim telemetry to the bridge from a pcap
// recording, a synthetic drive or a still pose.
#include "command_line.hpp"
#include "console.hpp"
#include "files.hpp"
#include "interrupt.hpp"
#include "number_format.hpp"
#include "pcap.hpp"
#include "replay.hpp"
#include "rig_constants.hpp"
#include "synthetic_drive.hpp"
#include "wording.hpp"

#include <fstream>
#include <iostream>
#include <numbers>

namespace {

using command_line::usage_error;

constexpr double default_rate = 60.0;
constexpr double degrees = std::numbers::pi / 180.0;

constexpr std::string_view summary =
    "Sends telemetry datagrams as the simulator does. FILE is a pcap or pcapng capture\n"
    "(from telemetry-recorder, tcpdump or Wireshark): its UDP payloads to one port go out byte\n"
    "for byte at their recorded timing, or evenly at --rate. Exactly one source: FILE,\n"
    "--synthetic or --still. Exit status: 0 done, 1 failure, 2 usage error, 130 interrupted.";

std::string text_of(double value, int decimals) {
    number_format::number_buffer buffer;
    return std::string(number_format::format_fixed(value, decimals, buffer));
}

std::vector<replay::timed_datagram> generated(double seconds, double rate,
                                              const auto& pose_at) {
    std::vector<replay::timed_datagram> datagrams;
    const auto count = static_cast<std::size_t>(seconds * rate) + 1;
    datagrams.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double time = static_cast<double>(i) / rate;
        const auto bytes = telemetry::encode_outsim(pose_at(time));
        datagrams.push_back({.time = time, .payload = {bytes.begin(), bytes.end()}});
    }
    return datagrams;
}

// The UDP datagrams to `port`, or, when none is given, to the one port the
// capture's UDP datagrams go to.
std::vector<replay::timed_datagram> load_recording(const std::string& path, std::optional<std::uint16_t> port) {
    std::ifstream in = files::open_for_reading(path);
    pcap::capture_contents contents;
    try {
        contents = pcap::read_udp_payloads(in, port);
    } catch (const pcap::format_error& error) {
        throw std::runtime_error(path + ": " + error.what());
    }
    if (!contents.cut_short.empty()) {
        std::cerr << "telemetry-player: warning: " << path << " is cut short (" << contents.cut_short << "); playing the "
                  << wording::count(contents.datagrams.size(), "datagram") << " before the cut\n";
    }
    if (!port && contents.ports.size() > 1) {
        std::string ports;
        for (const auto& [each, count] : contents.ports) {
            ports += (ports.empty() ? "" : ", ") + std::to_string(each) + " (" + wording::count(count, "datagram") + ")";
        }
        throw usage_error(path + " holds UDP datagrams to several ports: " + ports + "; choose one with --port");
    }
    if (contents.datagrams.empty()) {
        throw std::runtime_error(path + ": no UDP datagrams" + (port ? " to port " + std::to_string(*port) : "") +
                                 " (" + wording::count(contents.skipped, "other packet") + ")");
    }
    return replay::from_capture(std::move(contents.datagrams));
}

struct player_options {
    std::string to = "127.0.0.1:" + std::to_string(rig_constants::lfs_port);
    std::string file;
    double synthetic = 0.0;
    double still = 0.0;
    double roll = 0.0;
    double pitch = 0.0;
    double heading = 0.0;
    double rate = 0.0; // zero: not given
    std::uint16_t port = 0; // given only with --port
    bool quiet = false;
};

void add_options(CLI::App& app, player_options& options) {
    app.add_option("FILE", options.file, "a pcap or pcapng recording to play")->type_name("");
    app.add_option("--to", options.to, "where to send (default 127.0.0.1:30000)")
        ->type_name("HOST:PORT")
        ->transform(command_line::endpoint());
    app.add_option("--synthetic", options.synthetic, "play a synthetic drive of that length instead of a recording")
        ->type_name("SECONDS")
        ->check(command_line::positive_number());
    app.add_option("--still", options.still, "play a car standing still in one pose for that long")
        ->type_name("SECONDS")
        ->check(command_line::positive_number());
    app.add_option("--roll", options.roll, "the still pose's roll (default 0)")
        ->type_name("DEGREES")
        ->check(command_line::number());
    app.add_option("--pitch", options.pitch, "the still pose's pitch (default 0)")
        ->type_name("DEGREES")
        ->check(command_line::number());
    app.add_option("--heading", options.heading, "the still pose's heading (default 0)")
        ->type_name("DEGREES")
        ->check(command_line::number());
    app.add_option("--rate", options.rate,
                   "datagrams per second: a recording is re-timed evenly; generated ones default to 60")
        ->type_name("HZ")
        ->check(command_line::positive_number());
    app.add_option("--port", options.port,
                   "in a recording, play the UDP datagrams to this port (default: the one port it holds)")
        ->type_name("PORT")
        ->check(command_line::port_number());
    app.add_flag("--quiet", options.quiet, "no progress line");
}

int play(const CLI::App& app, const player_options& options) {
    const auto given = [&app](const char* option) { return app.count(option) > 0; };
    const bool synthetic = given("--synthetic");
    const bool still = given("--still");
    const bool recording = given("FILE");
    if ((synthetic ? 1 : 0) + (still ? 1 : 0) + (recording ? 1 : 0) != 1) {
        throw usage_error("give exactly one source: a FILE, --synthetic SECONDS or --still SECONDS");
    }
    if (!still && (given("--roll") || given("--pitch") || given("--heading"))) {
        throw usage_error("--roll, --pitch and --heading go with --still");
    }
    if (!recording && given("--port")) {
        throw usage_error("--port goes with a recording FILE");
    }
    const udp::endpoint destination = command_line::to_endpoint(options.to);
    const double generated_rate = options.rate > 0.0 ? options.rate : default_rate;

    std::vector<replay::timed_datagram> datagrams;
    std::string source;
    if (synthetic) {
        const synthetic_drive::circuit_drive drive;
        datagrams = generated(options.synthetic, generated_rate,
                              [&drive](double time) { return drive.at(time); });
        source = "a synthetic drive (lap of " + text_of(drive.lap_length(), 0) + " m in " +
                 text_of(drive.lap_time(), 1) + " s)";
    } else if (still) {
        const telemetry::outsim_pack pose = synthetic_drive::still_pose(
            options.roll * degrees, options.pitch * degrees, options.heading * degrees);
        datagrams = generated(options.still, generated_rate, [&pose](double) { return pose; });
        source = "a still pose";
    } else {
        datagrams = load_recording(options.file,
                                   given("--port") ? std::optional(options.port) : std::nullopt);
        if (options.rate > 0.0) {
            datagrams = replay::at_rate(std::move(datagrams), options.rate);
        }
        source = options.file;
    }

    std::cout << app.get_name() << ": " << datagrams.size() << " datagrams from " << source << " to "
              << udp::to_string(destination) << " over " << text_of(datagrams.back().time, 1) << " s\n"
              << std::flush;
    interrupt::install_handlers();
    const udp::network_session network;
    console::status_line progress(std::cerr, !options.quiet && console::is_terminal(console::stream::err));
    const replay::play_result result =
        replay::play(datagrams, destination, interrupt::requested(), [&](const replay::progress& now) {
            progress.show("sent " + std::to_string(now.sent) + "/" + std::to_string(now.total) + "  " +
                          text_of(now.elapsed, 1) + " s of " + text_of(now.duration, 1) + " s");
        });
    progress.finish();
    std::cout << app.get_name() << ": sent " << result.sent << " datagrams";
    if (result.failed > 0) {
        std::cout << ", " << result.failed << " sends failed (" << udp::error_text(result.last_error) << ")";
    }
    std::cout << (result.interrupted ? ", interrupted" : "") << '\n' << std::flush;
    interrupt::shutdown_complete();
    if (result.interrupted) {
        return 130;
    }
    return result.failed > 0 ? command_line::exit_failure : command_line::exit_ok;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app(std::string(summary), "telemetry-player");
    command_line::style(app, "telemetry-player [--to HOST:PORT] (FILE | --synthetic SECONDS | --still SECONDS) [OPTIONS]");
    player_options options;
    add_options(app, options);
    if (const auto status = command_line::parse(app, argc, argv, std::cout, std::cerr)) {
        return *status;
    }
    return command_line::run_tool(app, std::cerr, [&] { return play(app, options); });
}

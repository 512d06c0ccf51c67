// telemetry-player: sends OutSim telemetry to the bridge from a pcap
// recording, a synthetic drive or a still pose.
#include "command_line.hpp"
#include "console.hpp"
#include "files.hpp"
#include "interrupt.hpp"
#include "number_format.hpp"
#include "pcap.hpp"
#include "replay.hpp"
#include "synthetic_drive.hpp"
#include "wording.hpp"

#include <fstream>
#include <iostream>
#include <numbers>

namespace {

using command_line::usage_error;

constexpr std::string_view name = "telemetry-player";
constexpr double default_rate = 60.0;
constexpr double degrees = std::numbers::pi / 180.0;

const command_line::option options[] = {
    {"to", "HOST:PORT", "where to send (default 127.0.0.1:30000)"},
    {"synthetic", "SECONDS", "play a synthetic drive of that length instead of a recording"},
    {"still", "SECONDS", "play a car standing still in one pose for that long"},
    {"roll", "DEGREES", "the still pose's roll (default 0)"},
    {"pitch", "DEGREES", "the still pose's pitch (default 0)"},
    {"heading", "DEGREES", "the still pose's heading (default 0)"},
    {"rate", "HZ", "datagrams per second: a recording is re-timed evenly; generated ones default to 60"},
    {"port", "PORT", "in a recording, play the UDP datagrams to this port (default: the one port it holds)"},
    {"quiet", "", "no progress line"},
};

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
        std::cerr << name << ": warning: " << path << " is cut short (" << contents.cut_short << "); playing the "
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

int play(const command_line::arguments& args) {
    const bool synthetic = args.has("synthetic");
    const bool still = args.has("still");
    const int sources = (synthetic ? 1 : 0) + (still ? 1 : 0) + static_cast<int>(args.positional.size());
    if (sources != 1) {
        throw usage_error("give exactly one source: a FILE, --synthetic SECONDS or --still SECONDS");
    }
    if (!still && (args.has("roll") || args.has("pitch") || args.has("heading"))) {
        throw usage_error("--roll, --pitch and --heading go with --still");
    }
    if (args.positional.empty() && args.has("port")) {
        throw usage_error("--port goes with a recording FILE");
    }
    const udp::endpoint destination =
        command_line::to_endpoint(args.value("to").value_or("127.0.0.1:30000"), "--to");
    // Zero: not given.
    const double rate =
        args.has("rate") ? command_line::to_positive_number(*args.value("rate"), "--rate") : 0.0;
    const double generated_rate = rate > 0.0 ? rate : default_rate;
    const std::optional<std::uint16_t> port =
        args.has("port") ? std::optional(command_line::to_port(*args.value("port"), "--port")) : std::nullopt;

    std::vector<replay::timed_datagram> datagrams;
    std::string source;
    if (synthetic) {
        const double seconds = command_line::to_positive_number(*args.value("synthetic"), "--synthetic");
        const synthetic_drive::circuit_drive drive;
        datagrams = generated(seconds, generated_rate,
                              [&drive](double time) { return drive.at(time); });
        source = "a synthetic drive (lap of " + text_of(drive.lap_length(), 0) + " m in " +
                 text_of(drive.lap_time(), 1) + " s)";
    } else if (still) {
        const double seconds = command_line::to_positive_number(*args.value("still"), "--still");
        const auto angle = [&](const char* option) {
            return command_line::to_number(args.value(option).value_or("0"), std::string("--") + option) *
                   degrees;
        };
        const telemetry::outsim_pack pose =
            synthetic_drive::still_pose(angle("roll"), angle("pitch"), angle("heading"));
        datagrams = generated(seconds, generated_rate, [&pose](double) { return pose; });
        source = "a still pose";
    } else {
        datagrams = load_recording(args.positional.front(), port);
        if (rate > 0.0) {
            datagrams = replay::at_rate(std::move(datagrams), rate);
        }
        source = args.positional.front();
    }

    std::cout << name << ": " << datagrams.size() << " datagrams from " << source << " to "
              << udp::to_string(destination) << " over " << text_of(datagrams.back().time, 1) << " s\n"
              << std::flush;
    interrupt::install_handlers();
    const udp::network_session network;
    console::status_line progress(std::cerr, !args.has("quiet") && console::is_terminal(console::stream::err));
    const replay::play_result result =
        replay::play(datagrams, destination, interrupt::requested(), [&](const replay::progress& now) {
            progress.show("sent " + std::to_string(now.sent) + "/" + std::to_string(now.total) + "  " +
                          text_of(now.elapsed, 1) + " s of " + text_of(now.duration, 1) + " s");
        });
    progress.finish();
    std::cout << name << ": sent " << result.sent << " datagrams";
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
    return command_line::run_tool(name, [&] {
        const command_line::arguments args = command_line::parse(options, argc, argv);
        if (args.has("help")) {
            std::cout << command_line::help_text(
                "telemetry-player [--to HOST:PORT] (FILE | --synthetic SECONDS | --still SECONDS) [OPTIONS]",
                summary, options);
            return command_line::exit_ok;
        }
        return play(args);
    });
}

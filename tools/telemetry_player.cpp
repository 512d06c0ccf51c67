// telemetry-player: sends OutSim telemetry to the bridge from a pcap
// recording, a synthetic drive or a still pose.
#include "command_line.hpp"
#include "terminal.hpp"
#include "files.hpp"
#include "interrupt.hpp"
#include "pcap.hpp"
#include "replay.hpp"
#include "rig_constants.hpp"
#include "synthetic_drive.hpp"
#include "tool_options.hpp"
#include "wording.hpp"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <iostream>
#include <numbers>

namespace {

using tool_options::usage_error;

constexpr double default_rate = 60.0;
// Beyond these a value is a slip of the keyboard, not a drive: a week, ten
// times a fast simulator's rate, a hundred times real time.
constexpr double longest_generated = 7.0 * 24 * 3600;
constexpr double highest_rate = 10'000.0;
constexpr double fastest = 100.0;
constexpr double degrees = std::numbers::pi / 180.0;

constexpr std::string_view summary =
    "Sends telemetry datagrams as the simulator does. FILE is a pcap or pcapng capture\n"
    "(from telemetry-recorder, tcpdump or Wireshark): its UDP payloads to one port go out byte\n"
    "for byte at their recorded timing, or evenly at --rate. Exactly one source: FILE,\n"
    "--synthetic or --still. Exit status: 0 done, 1 failure, 2 usage error, 130 Ctrl+C,\n"
    "143 SIGTERM.";

// The UDP datagrams to `port`, or, when none is given, to the one port the
// capture's UDP datagrams go to.
std::vector<replay::timed_datagram> load_recording(const std::string& path, std::optional<std::uint16_t> port) {
    std::ifstream file;
    std::istream& in = path == "-" ? files::standard_input() : (file = files::open_for_reading(path));
    pcap::capture_contents contents;
    try {
        contents = pcap::read_udp_payloads(in, port);
    } catch (const pcap::format_error& error) {
        throw std::runtime_error(path + ": " + error.what());
    }
    if (!contents.cut_short.empty()) {
        std::cerr << "telemetry-player: warning: " << path << " is cut short (" << contents.cut_short
                  << "); playing the " << wording::count(contents.datagrams.size(), "datagram") << " before the cut\n";
    }
    if (!port && contents.ports.size() > 1) {
        std::string ports;
        for (const auto& [each, count] : contents.ports) {
            ports +=
                (ports.empty() ? "" : ", ") + std::to_string(each) + " (" + wording::count(count, "datagram") + ")";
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
    double rate = 0.0;      // zero: not given
    std::uint16_t port = 0; // given only with --port
    bool loop = false;
    double speed = 1.0;
    double max_gap = 0.0; // zero: waits as recorded
    double pause = 0.0;   // zero: none
    std::uint32_t outsim_opts = 0;
    bool quiet = false;
};

// A number above zero and up to `limit`, which the message explains.
CLI::Validator up_to(double limit, const std::string& what) {
    return CLI::Validator(
        [limit, what](std::string& text) {
            if (std::string why = tool_options::positive_number()(text); !why.empty()) {
                return why;
            }
            return std::strtod(text.c_str(), nullptr) <= limit ? std::string()
                                                               : "at most " + what + ": \"" + text + "\"";
        },
        "");
}

void add_options(CLI::App& app, player_options& options) {
    app.add_option("FILE", options.file, "a pcap or pcapng recording to play; - for standard input")->type_name("");
    app.add_option("--to", options.to, "where to send (default 127.0.0.1:30000)")
        ->type_name("HOST:PORT")
        ->transform(tool_options::endpoint());
    app.add_option("--synthetic", options.synthetic, "play a synthetic drive of that length instead of a recording")
        ->type_name("SECONDS")
        ->check(up_to(longest_generated, "604800 (a week)"));
    app.add_option("--still", options.still, "play a car standing still in one pose for that long")
        ->type_name("SECONDS")
        ->check(up_to(longest_generated, "604800 (a week)"));
    app.add_option("--roll", options.roll, "the still pose's roll (default 0)")
        ->type_name("DEGREES")
        ->check(tool_options::number());
    app.add_option("--pitch", options.pitch, "the still pose's pitch (default 0)")
        ->type_name("DEGREES")
        ->check(tool_options::number());
    app.add_option("--heading", options.heading, "the still pose's heading (default 0)")
        ->type_name("DEGREES")
        ->check(tool_options::number());
    app.add_option("--rate", options.rate,
                   "datagrams per second: a recording is re-timed evenly; generated ones default to 60")
        ->type_name("HZ")
        ->check(up_to(highest_rate, "10000"));
    app.add_flag("--loop", options.loop, "play the source again and again until Ctrl+C");
    app.add_option("--speed", options.speed, "a time scale: 2 plays twice as fast, 0.5 at half speed (default 1)")
        ->type_name("X")
        ->check(up_to(fastest, "100"));
    app.add_option("--max-gap", options.max_gap, "wait at most this long between two datagrams of a recording")
        ->type_name("S")
        ->check(tool_options::positive_number());
    app.add_option("--pause", options.pause,
                   "go quiet for that long halfway through, as the simulator does when paused")
        ->type_name("SECONDS")
        ->check(up_to(longest_generated, "604800 (a week)"));
    app.add_option("--port", options.port,
                   "in a recording, play the UDP datagrams to this port (default: the one port it holds)")
        ->type_name("PORT")
        ->check(command_line::port_number());
    app.add_option_function<std::string>(
           "--outsim-opts",
           [&options](const std::string& text) { options.outsim_opts = *command_line::outsim_opts_of(text); },
           "send --synthetic or --still as the simulator does with these OutSim Opts, hexadecimal as in its "
           "cfg.txt (default 0: the legacy packet; 1ff: every block), with ID 0 and zeros in the blocks the bridge "
           "does not read")
        ->type_name("HEX")
        ->check(command_line::outsim_opts());
    app.add_flag("--quiet", options.quiet, "no progress line");
}

// The options that do not go together, which CLI11 cannot tell.
void check_combinations(const CLI::App& app) {
    const auto given = [&app](const char* option) { return app.count(option) > 0; };
    const bool recording = given("FILE");
    if ((given("--synthetic") ? 1 : 0) + (given("--still") ? 1 : 0) + (recording ? 1 : 0) != 1) {
        throw usage_error("give exactly one source: a FILE, --synthetic SECONDS or --still SECONDS");
    }
    if (!given("--still") && (given("--roll") || given("--pitch") || given("--heading"))) {
        throw usage_error("--roll, --pitch and --heading go with --still");
    }
    if (!recording && given("--port")) {
        throw usage_error("--port goes with a recording FILE");
    }
    if (!recording && given("--max-gap")) {
        throw usage_error("--max-gap goes with a recording FILE");
    }
    if (recording && given("--outsim-opts")) {
        throw usage_error("--outsim-opts goes with --synthetic or --still: a recording plays as recorded");
    }
}

// What is played: the schedule, the recording it plays from (if any), and
// its name for the first line.
struct source {
    std::vector<replay::timed_datagram> recorded;
    std::unique_ptr<replay::schedule> datagrams;
    std::optional<replay::paused_schedule> paused;
    std::string name;

    replay::schedule& schedule() { return paused ? static_cast<replay::schedule&>(*paused) : *datagrams; }
};

void make_source(const CLI::App& app, const player_options& options, source& played) {
    const double generated_rate = options.rate > 0.0 ? options.rate : default_rate;
    const telemetry::outsim_layout layout = telemetry::outsim_layout_of(options.outsim_opts).value();
    if (app.count("--synthetic") > 0) {
        auto drive = std::make_shared<const synthetic_drive::circuit_drive>();
        played.name = "a synthetic drive (lap of " + wording::fixed(drive->lap_length(), 0) + " m in " +
                      wording::fixed(drive->lap_time(), 1) + " s)";
        played.datagrams = std::make_unique<replay::generated_schedule>(
            options.synthetic, generated_rate, [drive](double time) { return drive->at(time); }, options.loop, layout);
    } else if (app.count("--still") > 0) {
        const telemetry::outsim_pack pose =
            synthetic_drive::still_pose(options.roll * degrees, options.pitch * degrees, options.heading * degrees);
        played.datagrams = std::make_unique<replay::generated_schedule>(
            options.still, generated_rate, [pose](double) { return pose; }, options.loop, layout);
        played.name = "a still pose";
    } else {
        played.recorded =
            load_recording(options.file, app.count("--port") > 0 ? std::optional(options.port) : std::nullopt);
        if (options.rate > 0.0) {
            played.recorded = replay::at_rate(std::move(played.recorded), options.rate);
        }
        played.datagrams = std::make_unique<replay::recorded_schedule>(played.recorded, options.loop);
        played.name = options.file == "-" ? "standard input" : options.file;
    }
    if (!layout.is_legacy()) {
        played.name += " as OutSim Opts " + command_line::outsim_opts_text(layout.opts) + " packets (" +
                       std::to_string(layout.size) + " bytes)";
    }
    if (options.pause > 0.0) {
        // The drive stands still meanwhile: it goes on where it stopped.
        played.paused.emplace(*played.datagrams, played.datagrams->duration() / 2.0, options.pause);
        played.name += ", paused for " + wording::duration(options.pause) + " halfway,";
    }
}

int play(const CLI::App& app, const player_options& options) {
    check_combinations(app);
    const udp::endpoint destination = tool_options::to_endpoint(options.to);
    if (destination.port == 0) {
        throw usage_error("--to: port 0 is no destination");
    }
    source played;
    make_source(app, options, played);
    const std::string_view name = app.get_name();
    const auto total = played.datagrams->total();
    std::cout << name << ": " << (total ? wording::count(*total, "datagram") : "datagrams") << " from " << played.name
              << " to " << udp::to_string(destination) << " over "
              << wording::duration(played.schedule().duration() / options.speed)
              << (options.loop ? ", again and again until Ctrl+C" : "") << '\n'
              << std::flush;
    interrupt::install_handlers();
    const udp::network_session network;
    terminal::status_line progress(std::cerr, !options.quiet && terminal::is_terminal(terminal::stream::err));
    const replay::play_settings settings{
        .speed = options.speed,
        .max_gap = options.max_gap,
        .on_long_wait =
            [&](double wait) {
                progress.finish();
                std::cerr << name << ": waiting " << wording::duration(wait)
                          << " for the next datagram, as recorded (--max-gap S shortens such waits)\n"
                          << std::flush;
            },
        .on_nothing_listens =
            [&] {
                progress.finish();
                std::cerr << name << ": nothing listens on " << udp::to_string(destination)
                          << " (port unreachable); sending on all the same\n"
                          << std::flush;
            },
    };
    const replay::play_result result = replay::play(
        played.schedule(), destination, interrupt::current().stops,
        [&](const replay::progress& now) {
            progress.show("sent " + std::to_string(now.sent) + (now.total ? "/" + std::to_string(*now.total) : "") +
                          "  " + wording::duration(now.elapsed));
        },
        settings);
    progress.finish();
    std::cout << name << ": sent " << wording::count(result.sent, "datagram")
              << (result.interrupted ? ", interrupted" : "") << '\n'
              << std::flush;
    interrupt::shutdown_complete();
    if (result.send_failed) {
        std::cerr << name << ": cannot send to " << udp::to_string(destination) << ": " << udp::error_text(result.error)
                  << '\n';
        return tool_options::exit_failure;
    }
    return result.interrupted ? interrupt::stop_signal_status() : command_line::exit_ok;
}

} // namespace

int main(int argc, char** argv) {
    player_options options;
    return tool_options::tool_main(
        {.name = "telemetry-player",
         .description = std::string(summary),
         .usage = "telemetry-player [--to HOST:PORT] (FILE | --synthetic SECONDS | --still SECONDS) [OPTIONS]"},
        argc, argv, [&options](CLI::App& app) { add_options(app, options); },
        [&options](const CLI::App& app) { return play(app, options); });
}

// telemetry-player: sends OutSim telemetry to the bridge from a pcap
// recording, a synthetic drive or a still pose.
#include "command_line.hpp"
#include "player_program.hpp"
#include "rig_constants.hpp"
#include "tool_options.hpp"

#include <cstdlib>

namespace {

using tool_options::usage_error;

// Beyond these a value is a slip of the keyboard, not a drive: a week, ten
// times a fast simulator's rate, a hundred times real time.
constexpr double longest_generated = 7.0 * 24 * 3600;
constexpr double highest_rate = 10'000.0;
constexpr double fastest = 100.0;

constexpr std::string_view summary =
    "Sends telemetry datagrams as the simulator does. FILE is a pcap or pcapng capture\n"
    "(from telemetry-recorder, tcpdump or Wireshark): its UDP payloads to one port go out byte\n"
    "for byte at their recorded timing, or evenly at --rate. Exactly one source: FILE,\n"
    "--synthetic or --still. Exit status: 0 done, 1 failure, 2 a mistake in the options or\n"
    "the settings file, 130 Ctrl+C, 143 SIGTERM.";

struct player_options {
    std::string to = "127.0.0.1:" + std::to_string(rig_constants::lfs_port);
    std::string config;
    player_program::request request;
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
    player_program::request& request = options.request;
    app.add_option("FILE", request.file, "a pcap or pcapng recording to play; - for standard input")->type_name("");
    app.add_option("--to", options.to, "where to send (default 127.0.0.1:30000, or where --config's bridge listens)")
        ->type_name("HOST:PORT")
        ->transform(command_line::endpoint());
    tool_options::add_config_option(app, options.config, "where the bridge listens (lfs-address:lfs-port)");
    app.add_option("--synthetic", request.seconds, "play a synthetic drive of that length instead of a recording")
        ->type_name("SECONDS")
        ->check(up_to(longest_generated, "604800 (a week)"));
    app.add_option("--still", request.seconds, "play a car standing still in one pose for that long")
        ->type_name("SECONDS")
        ->check(up_to(longest_generated, "604800 (a week)"));
    app.add_option("--roll", request.roll, "the still pose's roll (default 0)")
        ->type_name("DEGREES")
        ->check(tool_options::number());
    app.add_option("--pitch", request.pitch, "the still pose's pitch (default 0)")
        ->type_name("DEGREES")
        ->check(tool_options::number());
    app.add_option("--heading", request.heading, "the still pose's heading (default 0)")
        ->type_name("DEGREES")
        ->check(tool_options::number());
    app.add_option("--rate", request.rate,
                   "datagrams per second: a recording is re-timed evenly; generated ones default to 60")
        ->type_name("HZ")
        ->check(up_to(highest_rate, "10000"));
    app.add_flag("--loop", request.loop, "play the source again and again until Ctrl+C");
    app.add_option("--speed", request.speed, "a time scale: 2 plays twice as fast, 0.5 at half speed (default 1)")
        ->type_name("X")
        ->check(up_to(fastest, "100"));
    app.add_option("--max-gap", request.max_gap, "wait at most this long between two datagrams of a recording")
        ->type_name("S")
        ->check(tool_options::positive_number());
    app.add_option("--pause", request.pause,
                   "go quiet for that long halfway through, as the simulator does when paused")
        ->type_name("SECONDS")
        ->check(up_to(longest_generated, "604800 (a week)"));
    app.add_option_function<std::uint16_t>(
           "--port", [&request](std::uint16_t port) { request.port = port; },
           "in a recording, play the UDP datagrams to this port (default: the one port it holds)")
        ->type_name("PORT")
        ->check(command_line::port_number());
    app.add_option_function<std::string>(
           "--outsim-opts",
           [&request](const std::string& text) { request.outsim_opts = *command_line::outsim_opts_of(text); },
           "send --synthetic or --still as the simulator does with these OutSim Opts, hexadecimal as in its "
           "cfg.txt (default 0: the legacy packet; 1ff: every block), with ID 0 and zeros in the blocks the bridge "
           "does not read")
        ->type_name("HEX")
        ->check(command_line::outsim_opts());
    app.add_flag("--quiet", request.quiet, "no progress line");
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

int play(const CLI::App& app, player_options& options) {
    check_combinations(app);
    player_program::request& request = options.request;
    request.source = app.count("--synthetic") > 0 ? player_program::source_kind::synthetic
                     : app.count("--still") > 0   ? player_program::source_kind::still
                                                  : player_program::source_kind::recording;
    const auto bridge = tool_options::bridge_settings_of(app, options.config);
    request.destination = bridge && app.count("--to") == 0 ? player_program::bridge_inbound(*bridge)
                                                           : tool_options::to_endpoint(options.to);
    if (request.destination.port == 0) {
        throw usage_error("--to: port 0 is no destination");
    }
    return player_program::play(app.get_name(), request);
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

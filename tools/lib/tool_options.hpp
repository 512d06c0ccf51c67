// What the tools share on top of the bridge's command-line style: their
// exit statuses and how a run ends in one, the checks of numbers and
// endpoints their options take, the options that stop a run, the bridge's
// settings file, and the frame every tool runs in, which turns any failure
// into one line and its exit status.
#pragma once

#include "bridge_settings.hpp"
#include "udp.hpp"

#include <CLI/CLI.hpp>

#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tool_options {

// A failure at run time: a file, a socket, a send.
inline constexpr int exit_failure = 1;
// Ctrl+C, as the shells report it (128 + SIGINT, and on Windows every
// console event): the player's status when stopped so, and for the
// recorder and the monitor their ordinary end, which leaves their status as
// the run made it.
inline constexpr int exit_interrupted = 130;

// A run that received nothing at all: "NAME: nothing arrived on WHERE;
// LEFT" on `err` (LEFT says what became of the files), the orderly stop
// told complete, and exit_failure.
int nothing_arrived(std::ostream& err, std::string_view name, std::string_view where, std::string_view left);

// The status of a run that a stop request ended (`stopped`) when that
// request came from outside (SIGTERM, SIGHUP: 128 + its number); nothing for
// Ctrl+C, which is how a recording or a watch ends, and when not stopped.
std::optional<int> stopped_from_outside(bool stopped);

// A mistake on the command line found after parsing; reported like CLI11's own.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A settings file of the bridge's that the bridge would refuse: "NAME:
// message" and exit_usage, as the bridge reports it.
struct settings_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Checks of an option's text; CLI11 reports a failure as "--name: reason".
CLI::Validator number();          // finite decimal
CLI::Validator positive_number(); // finite and above zero
// Of a text that passed command_line::endpoint(); throws usage_error for any other.
udp::endpoint to_endpoint(std::string_view dotted_and_port);

// --duration SECONDS and --idle SECONDS: stop after that long, or after that
// long without a datagram once one came. Zero, when not given: no limit.
void add_stop_options(CLI::App& app, double& duration, double& idle);

// --config FILE: the bridge's settings file, from which the tool takes
// `what` (its help says which) where its own options do not say otherwise.
void add_config_option(CLI::App& app, std::string& path, const std::string& what);
// The bridge's settings as the file --config names gives them over the
// built-in ones, as settings::read_file reads them; nothing without --config.
// Throws settings_error for a file the bridge would refuse.
std::optional<bridge::bridge_settings> bridge_settings_of(const CLI::App& app, const std::string& path);

// What a tool says of itself in its help.
struct tool_text {
    std::string name;        // the program's name
    std::string description; // what it does, its exit statuses
    std::string usage;       // the synopsis after "Usage: "
};

// Reads the command line into an app of the shared style with the options
// `add_options` gives it, then runs `body`. --help and --version print to
// `out` and give exit_ok; a mistake on the command line (a usage_error from
// `body` too) is one line on `err` and gives exit_usage, as does a
// settings_error; any other exception, wherever it comes from, is "NAME:
// message" and exit_failure.
int run_tool(const tool_text& text, int argc, const char* const* argv, std::ostream& out, std::ostream& err,
             const std::function<void(CLI::App&)>& add_options,
             const std::function<int(const CLI::App&)>& body) noexcept;

// A tool's main: run_tool with the program's arguments in UTF-8 and a
// console that shows UTF-8, on the standard streams.
int tool_main(const tool_text& text, int argc, char** argv, const std::function<void(CLI::App&)>& add_options,
              const std::function<int(const CLI::App&)>& body) noexcept;

} // namespace tool_options

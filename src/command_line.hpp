// The command-line style the bridge and its tools share, on CLI11: one help
// layout, -h/--help and -V/--version, a mistake reported in one line with
// exit status 2, number and port checks, and addresses that may be host
// names, resolved once while the command line is read.
#pragma once

#include "udp.hpp"

#include <CLI/CLI.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace command_line {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

// A mistake on the command line found after parsing; reported like CLI11's own.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Gives `app` the shared help layout ("Usage: USAGE", the description, the
// options, the footer) and the -V/--version flag, which prints the program's
// name and version.
void style(CLI::App& app, std::string usage);

// Parses the command line. --help and --version print to `out` and give
// exit_ok; a mistake prints "NAME: message (see NAME --help)" to `err` and
// gives exit_usage. Nothing when the program goes on.
std::optional<int> parse(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                         std::ostream& err);
// The text in double quotes, as the programs' messages quote what they were given.
std::string in_quotes(std::string_view text);

// A mistake as parse() reports it.
std::string mistake_line(const CLI::App& app, std::string_view message);

// Checks of an option's text; CLI11 reports a failure as "--name: reason".
CLI::Validator number();          // finite decimal
CLI::Validator positive_number(); // finite and above zero
CLI::Validator port_number();     // 0-65535
CLI::Validator destination_port_number(); // 1-65535: nothing listens on port 0
// Transforms (add them with ->transform(), which lets them rewrite the
// text): a dotted IPv4 address or a host name, rewritten to the dotted
// address it resolves to, so that nothing looks it up again; and HOST:PORT,
// its host rewritten the same way.
CLI::Validator address();
CLI::Validator endpoint();

// Of texts that passed the checks above.
std::array<std::uint8_t, 4> to_ipv4(std::string_view dotted);
udp::endpoint to_endpoint(std::string_view dotted_and_port);

// Runs a tool's body: a usage_error prints mistake_line() and gives
// exit_usage; any other exception prints "NAME: message" and gives exit_failure.
int run_tool(const CLI::App& app, std::ostream& err, const std::function<int()>& body);

} // namespace command_line

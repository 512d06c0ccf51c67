// The command-line style the bridge and its tools share, on CLI11: one help
// layout, -h/--help and -V/--version, a mistake reported in one line with
// exit status 2, port checks, and addresses that may be host names,
// resolved once while the command line is read.
#pragma once

#include "udp_types.hpp"

#include <CLI/CLI.hpp>

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace command_line {

inline constexpr int exit_ok = 0;
inline constexpr int exit_usage = 2;

// Gives `app` the shared help layout ("Usage: USAGE", the description, the
// options, the footer) and the -V/--version flag, which prints the program's
// name and version.
void style(CLI::App& app, std::string usage);

// Parses the command line. --help and --version print to `out` and give
// exit_ok; a mistake prints "NAME: message (see NAME --help)" to `err` and
// gives exit_usage, an unknown option with the nearest one when it is a
// typing mistake away. Nothing when the program goes on. "--name=" gives
// the option an empty value, as "--name ''" does.
std::optional<int> parse(CLI::App& app, int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The closest of `candidates` to `word` when it is near enough to be a
// typing mistake (at most two letters changed, added, dropped or swapped),
// otherwise nothing.
std::optional<std::string> nearest(std::string_view word, const std::vector<std::string>& candidates);
// The text in double quotes, as the programs' messages quote what they were given.
std::string in_quotes(std::string_view text);

// A mistake as parse() reports it.
std::string mistake_line(const CLI::App& app, std::string_view message);

// Checks of an option's text; CLI11 reports a failure as "--name: reason".
CLI::Validator port_number();             // 0-65535
CLI::Validator destination_port_number(); // 1-65535: nothing listens on port 0
// A transform (add it with ->transform(), which lets it rewrite the text):
// a dotted IPv4 address or a host name, rewritten to the dotted address it
// resolves to, so that nothing looks it up again.
CLI::Validator address();

// A transform: HOST:PORT, its host rewritten to the dotted address it
// resolves to, so that nothing looks it up again.
CLI::Validator endpoint();
// "A.B.C.D:PORT", as endpoint() leaves it; nothing for any other text.
std::optional<udp::endpoint> endpoint_of(std::string_view dotted_and_port);

// A port number, 0-65535, and nothing else in the text.
std::optional<std::uint16_t> port_of(std::string_view text);

// OutSim Opts as the simulator's cfg.txt writes them, hexadecimal with or
// without 0x ("1ff", "0x1FF"); beyond 32 bits all ones. Nothing for any other text.
std::optional<std::uint32_t> outsim_opts_of(std::string_view text);
// Opts as cfg.txt writes them: "1ff".
std::string outsim_opts_text(std::uint32_t opts);
// --outsim-opts: Opts whose packets the bridge reads, 0 (the legacy packet)
// or any with MAIN (bit 0x08) and no bit above 0x1ff.
CLI::Validator outsim_opts();

// Of a text that passed address(); throws std::invalid_argument for any other.
std::array<std::uint8_t, 4> to_ipv4(std::string_view dotted);

} // namespace command_line

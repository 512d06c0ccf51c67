// Long options for the rig's small tools: parsing, the --help text, the
// number and address arguments, and the exit statuses every tool shares
// (0 done, 1 failed at run time, 2 wrong usage).
#pragma once

#include "udp.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace command_line {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

// A mistake on the command line; the tool prints it with a hint to --help.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct option {
    std::string_view name;       // without the leading "--"
    std::string_view value_name; // empty for a flag
    std::string_view help;
};

struct arguments {
    std::map<std::string, std::string, std::less<>> values; // flags map to ""
    std::vector<std::string> positional;

    bool has(std::string_view name) const { return values.find(name) != values.end(); }
    std::optional<std::string> value(std::string_view name) const;
};

// Accepts "--name value", "--name=value" and "--" before positional
// arguments that start with a dash. "--help" is always known.
arguments parse(std::span<const option> options, int argc, const char* const* argv);

std::string help_text(std::string_view usage, std::string_view summary,
                      std::span<const option> options);

// Number arguments; `what` names the option in the error.
double to_number(std::string_view text, std::string_view what);
double to_positive_number(std::string_view text, std::string_view what);
std::uint16_t to_port(std::string_view text, std::string_view what);
std::array<std::uint8_t, 4> to_ipv4(std::string_view text, std::string_view what);
// "A.B.C.D:PORT".
udp::endpoint to_endpoint(std::string_view text, std::string_view what);

// Runs a tool's body: a usage_error prints one line, "NAME: message" with a
// hint to --help, and gives exit_usage; any other exception prints "NAME: message" and gives
// exit_failure.
int run_tool(std::string_view name, const std::function<int()>& body);

} // namespace command_line

// Options that several tools share, so that they read and behave alike.
#pragma once

#include <CLI/CLI.hpp>

namespace tool_options {

// --duration SECONDS and --idle SECONDS: stop after that long, or after that
// long without a datagram once one came. Zero, when not given: no limit.
void add_stop_options(CLI::App& app, double& duration, double& idle);

} // namespace tool_options

#include "tool_options.hpp"

#include "command_line.hpp"

namespace tool_options {

void add_stop_options(CLI::App& app, double& duration, double& idle) {
    app.add_option("--duration", duration, "stop after this long")
        ->type_name("SECONDS")
        ->check(command_line::positive_number());
    app.add_option("--idle", idle, "stop after this long without a datagram, once one came")
        ->type_name("SECONDS")
        ->check(command_line::positive_number());
}

} // namespace tool_options

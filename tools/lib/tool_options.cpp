#include "tool_options.hpp"

#include "command_line.hpp"
#include "interrupt.hpp"
#include "settings.hpp"
#include "unicode.hpp"

#include <charconv>
#include <cmath>
#include <exception>
#include <iostream>
#include <optional>
#include <system_error>

namespace tool_options {
namespace {

using command_line::in_quotes;

std::optional<double> finite_number(std::string_view text) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// "NAME: message" for the exception being handled, and the status it gives.
int failure(std::string_view name, std::ostream& err) noexcept {
    try {
        throw;
    } catch (const std::exception& error) {
        err << name << ": " << error.what() << '\n' << std::flush;
    } catch (...) {
        err << name << ": an unknown failure\n" << std::flush;
    }
    return exit_failure;
}

} // namespace

int nothing_arrived(std::ostream& err, std::string_view name, std::string_view where, std::string_view left) {
    err << name << ": nothing arrived on " << where << "; " << left << '\n' << std::flush;
    interrupt::shutdown_complete();
    return exit_failure;
}

std::optional<int> stopped_from_outside(bool stopped) {
    const int status = interrupt::stop_signal_status();
    return stopped && status != exit_interrupted ? std::optional(status) : std::nullopt;
}

CLI::Validator number() {
    return {[](std::string& text) { return finite_number(text) ? std::string() : "not a number: " + in_quotes(text); },
            ""};
}

CLI::Validator positive_number() {
    return {[](std::string& text) {
                const auto value = finite_number(text);
                if (!value) {
                    return "not a number: " + in_quotes(text);
                }
                return *value > 0.0 ? std::string() : "must be greater than zero: " + in_quotes(text);
            },
            ""};
}

udp::endpoint to_endpoint(std::string_view dotted_and_port) {
    if (const std::optional<udp::endpoint> parsed = command_line::endpoint_of(dotted_and_port)) {
        return *parsed;
    }
    throw usage_error("expected A.B.C.D:PORT, got " + in_quotes(dotted_and_port));
}

void add_stop_options(CLI::App& app, double& duration, double& idle) {
    app.add_option("--duration", duration, "stop after this long")->type_name("SECONDS")->check(positive_number());
    app.add_option("--idle", idle, "stop after this long without a datagram, once one came")
        ->type_name("SECONDS")
        ->check(positive_number());
}

void add_config_option(CLI::App& app, std::string& path, const std::string& what) {
    app.add_option("--config", path, "the bridge's settings file: take " + what + " from it")->type_name("FILE");
}

std::optional<bridge::bridge_settings> bridge_settings_of(const CLI::App& app, const std::string& path) {
    if (app.count("--config") == 0) {
        return std::nullopt;
    }
    try {
        return settings::read_file(unicode::path_from_utf8(path), settings::built_in());
    } catch (const std::runtime_error& error) {
        throw settings_error(error.what());
    }
}

int run_tool(const tool_text& text, int argc, const char* const* argv, std::ostream& out, std::ostream& err,
             const std::function<void(CLI::App&)>& add_options,
             const std::function<int(const CLI::App&)>& body) noexcept {
    try {
        CLI::App app(text.description, text.name);
        command_line::style(app, text.usage);
        add_options(app);
        if (const auto status = command_line::parse(app, argc, argv, out, err)) {
            return *status;
        }
        try {
            return body(app);
        } catch (const usage_error& error) {
            err << command_line::mistake_line(app, error.what()) << '\n' << std::flush;
            return command_line::exit_usage;
        } catch (const settings_error& error) {
            err << text.name << ": " << error.what() << '\n' << std::flush;
            return command_line::exit_usage;
        }
    } catch (...) {
        return failure(text.name, err);
    }
}

int tool_main(const tool_text& text, int argc, char** argv, const std::function<void(CLI::App&)>& add_options,
              const std::function<int(const CLI::App&)>& body) noexcept {
    try {
        const unicode::utf8_console utf8_output;
        const unicode::arguments arguments(argc, argv);
        return run_tool(text, arguments.count(), arguments.values(), std::cout, std::cerr, add_options, body);
    } catch (...) {
        return failure(text.name, std::cerr);
    }
}

} // namespace tool_options

#include "command_line.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <iostream>

namespace command_line {
namespace {

const option help_option{"help", "", "show this help and exit"};

const option* find_option(std::span<const option> options, std::string_view name) {
    if (name == help_option.name) {
        return &help_option;
    }
    const auto found = std::find_if(options.begin(), options.end(),
                                    [name](const option& known) { return known.name == name; });
    return found == options.end() ? nullptr : &*found;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

} // namespace

std::optional<std::string> arguments::value(std::string_view name) const {
    const auto found = values.find(name);
    if (found == values.end()) {
        return std::nullopt;
    }
    return found->second;
}

arguments parse(std::span<const option> options, int argc, const char* const* argv) {
    arguments parsed;
    bool options_ended = false;
    for (int index = 1; index < argc; ++index) {
        const std::string_view word = argv[index];
        if (options_ended || !word.starts_with("--")) {
            if (!options_ended && word.size() > 1 && word.front() == '-') {
                throw usage_error("unknown option " + quoted(word) + " (options are long: --name)");
            }
            parsed.positional.emplace_back(word);
            continue;
        }
        if (word == "--") {
            options_ended = true;
            continue;
        }
        const std::string_view body = word.substr(2);
        const std::size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        const option* known = find_option(options, name);
        if (known == nullptr) {
            throw usage_error("unknown option --" + std::string(name));
        }
        if (known->value_name.empty()) {
            if (equals != std::string_view::npos) {
                throw usage_error("--" + std::string(name) + " takes no value");
            }
            parsed.values[std::string(name)] = "";
            continue;
        }
        if (equals != std::string_view::npos) {
            parsed.values[std::string(name)] = std::string(body.substr(equals + 1));
        } else if (index + 1 < argc) {
            parsed.values[std::string(name)] = argv[++index];
        } else {
            throw usage_error("--" + std::string(name) + " needs a value (" +
                              std::string(known->value_name) + ")");
        }
    }
    return parsed;
}

std::string help_text(std::string_view usage, std::string_view summary,
                      std::span<const option> options) {
    std::string text = "Usage: " + std::string(usage) + "\n\n" + std::string(summary) + "\n\nOptions:\n";
    std::vector<std::string> heads;
    std::size_t width = 0;
    for (const option* each = options.data(); each != options.data() + options.size(); ++each) {
        std::string head = "  --";
        head += each->name;
        if (!each->value_name.empty()) {
            head += ' ';
            head += each->value_name;
        }
        width = std::max(width, head.size());
        heads.push_back(std::move(head));
    }
    heads.push_back("  --help");
    width = std::max(width, heads.back().size());
    for (std::size_t index = 0; index < heads.size(); ++index) {
        const std::string_view help = index < options.size() ? options[index].help : help_option.help;
        text += heads[index] + std::string(width + 2 - heads[index].size(), ' ') + std::string(help) + "\n";
    }
    return text;
}

double to_number(std::string_view text, std::string_view what) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        throw usage_error(std::string(what) + ": not a number: " + quoted(text));
    }
    return value;
}

double to_positive_number(std::string_view text, std::string_view what) {
    const double value = to_number(text, what);
    if (value <= 0.0) {
        throw usage_error(std::string(what) + ": must be greater than zero: " + quoted(text));
    }
    return value;
}

std::uint16_t to_port(std::string_view text, std::string_view what) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > 65535) {
        throw usage_error(std::string(what) + ": not a port number (0-65535): " + quoted(text));
    }
    return static_cast<std::uint16_t>(value);
}

std::array<std::uint8_t, 4> to_ipv4(std::string_view text, std::string_view what) {
    const auto address = udp::parse_ipv4(text);
    if (!address) {
        throw usage_error(std::string(what) + ": not an IPv4 address (A.B.C.D): " + quoted(text));
    }
    return *address;
}

udp::endpoint to_endpoint(std::string_view text, std::string_view what) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        throw usage_error(std::string(what) + ": expected HOST:PORT, got " + quoted(text));
    }
    return {.address = to_ipv4(text.substr(0, colon), what),
            .port = to_port(text.substr(colon + 1), what)};
}

int run_tool(std::string_view name, const std::function<int()>& body) {
    try {
        return body();
    } catch (const usage_error& error) {
        std::cerr << name << ": " << error.what() << " (see " << name << " --help)\n";
        return exit_usage;
    } catch (const std::exception& error) {
        std::cerr << name << ": " << error.what() << '\n';
        return exit_failure;
    }
}

} // namespace command_line

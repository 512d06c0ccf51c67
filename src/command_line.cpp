#include "command_line.hpp"

#include "version.hpp"

#include <charconv>
#include <cmath>
#include <exception>
#include <memory>
#include <ostream>
#include <sstream>
#include <system_error>

namespace command_line {
namespace {

// Usage first, so that the synopsis is the first thing read; then what the
// program does, its options and the footer.
class formatter : public CLI::Formatter {
public:
    explicit formatter(std::string usage) : usage_(std::move(usage)) {
        column_width(28);
    }

    std::string make_usage(const CLI::App*, std::string) const override {
        return "Usage: " + usage_ + "\n";
    }

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        std::ostringstream out;
        out << make_usage(app, name) << '\n' << make_description(app) << make_positionals(app)
            << make_groups(app, mode);
        if (const std::string footer = make_footer(app); !footer.empty()) {
            out << '\n' << footer;
        }
        return out.str();
    }

private:
    std::string usage_;
};

std::optional<double> finite_number(std::string_view text) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint16_t> port_of(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Host names as a resolver takes them: letters, digits, '-' and '.', with a
// letter in the last label, so that a mistyped dotted address is not taken
// for a name. Anything else is a typo and is not sent to a name server.
bool is_host_name(std::string_view text) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.empty() || text.size() > 253 || text.front() == '.' || text.front() == '-') {
        return false;
    }
    bool letter_in_label = false;
    for (const char c : text) {
        if (c == '.') {
            letter_in_label = false;
        } else if (letter(c)) {
            letter_in_label = true;
        } else if (!digit(c) && c != '-') {
            return false;
        }
    }
    return letter_in_label;
}

// "" when `text` now holds a dotted address, otherwise why not.
std::string resolve_in_place(std::string& text) {
    if (!udp::parse_ipv4(text) && !is_host_name(text)) {
        return "not an IPv4 address (A.B.C.D) or host name: " + in_quotes(text);
    }
    try {
        const auto octets = udp::resolve_ipv4(text);
        text = udp::to_string({.address = octets, .port = 0});
        text.erase(text.rfind(':'));
        return {};
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

} // namespace

void style(CLI::App& app, std::string usage) {
    app.formatter(std::make_shared<formatter>(std::move(usage)));
    app.set_help_flag("-h,--help", "show this help and exit");
    const std::string version_line = app.get_name() + " " + version::text();
    app.set_version_flag("-V,--version", version_line, "show the version and exit");
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string mistake_line(const CLI::App& app, std::string_view message) {
    return app.get_name() + ": " + std::string(message) + " (see " + app.get_name() + " --help)";
}

std::optional<int> parse(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                         std::ostream& err) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::CallForHelp&) {
        out << app.help() << std::flush;
        return exit_ok;
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << '\n' << std::flush;
        return exit_ok;
    } catch (const CLI::ExtrasError&) {
        // CLI11's text lists every stray word; the first one is the mistake to fix.
        const std::vector<std::string> extras = app.remaining();
        const std::string first = extras.empty() ? std::string() : extras.front();
        const std::string message = first.size() > 1 && first.front() == '-'
                                        ? "unknown option " + first
                                        : "unexpected argument " + in_quotes(first);
        err << mistake_line(app, message) << '\n' << std::flush;
        return exit_usage;
    } catch (const CLI::ParseError& mistake) {
        err << mistake_line(app, mistake.what()) << '\n' << std::flush;
        return exit_usage;
    }
}

CLI::Validator number() {
    return {[](std::string& text) {
                return finite_number(text) ? std::string() : "not a number: " + in_quotes(text);
            },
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

CLI::Validator port_number() {
    return {[](std::string& text) {
                return port_of(text) ? std::string() : "not a port number (0-65535): " + in_quotes(text);
            },
            ""};
}

CLI::Validator destination_port_number() {
    return {[](std::string& text) {
                const auto port = port_of(text);
                return port && *port != 0 ? std::string()
                                          : "not a destination port (1-65535): " + in_quotes(text);
            },
            ""};
}

CLI::Validator address() { return {resolve_in_place, ""}; }

CLI::Validator endpoint() {
    return {[](std::string& text) {
                const std::size_t colon = text.rfind(':');
                if (colon == std::string::npos) {
                    return "expected HOST:PORT, got " + in_quotes(text);
                }
                std::string host = text.substr(0, colon);
                const std::string port = text.substr(colon + 1);
                if (!port_of(port)) {
                    return "not a port number (0-65535): " + in_quotes(port);
                }
                if (std::string why = resolve_in_place(host); !why.empty()) {
                    return why;
                }
                text = host + ":" + port;
                return std::string();
            },
            ""};
}

std::array<std::uint8_t, 4> to_ipv4(std::string_view dotted) {
    const auto octets = udp::parse_ipv4(dotted);
    if (!octets) {
        throw usage_error("not an IPv4 address (A.B.C.D): " + in_quotes(dotted));
    }
    return *octets;
}

udp::endpoint to_endpoint(std::string_view dotted_and_port) {
    const std::size_t colon = dotted_and_port.rfind(':');
    const auto port = colon == std::string_view::npos ? std::nullopt : port_of(dotted_and_port.substr(colon + 1));
    if (!port) {
        throw usage_error("expected A.B.C.D:PORT, got " + in_quotes(dotted_and_port));
    }
    return {.address = to_ipv4(dotted_and_port.substr(0, colon)), .port = *port};
}

int run_tool(const CLI::App& app, std::ostream& err, const std::function<int()>& body) {
    try {
        return body();
    } catch (const usage_error& error) {
        err << mistake_line(app, error.what()) << '\n' << std::flush;
        return exit_usage;
    } catch (const std::exception& error) {
        err << app.get_name() << ": " << error.what() << '\n' << std::flush;
        return exit_failure;
    }
}

} // namespace command_line

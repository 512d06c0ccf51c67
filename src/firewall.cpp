#include "firewall.hpp"

#include "command_line.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace firewall {
namespace {

std::string profile_name(unsigned type) {
    switch (type) {
    case domain_profile:
        return "Domain";
    case private_profile:
        return "Private";
    case public_profile:
        return "Public";
    default:
        return "profile " + std::to_string(type);
    }
}

std::optional<unsigned> number_of(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() ? std::optional(value) : std::nullopt;
}

// "*" and no ports mean every port; keywords such as "RPC" match none.
bool covers_port(std::string_view ports, std::uint16_t port) {
    if (ports.empty() || ports == "*") {
        return true;
    }
    while (!ports.empty()) {
        const std::size_t comma = ports.find(',');
        std::string_view item = ports.substr(0, comma);
        ports = comma == std::string_view::npos ? std::string_view() : ports.substr(comma + 1);
        while (!item.empty() && item.front() == ' ') {
            item.remove_prefix(1);
        }
        while (!item.empty() && item.back() == ' ') {
            item.remove_suffix(1);
        }
        const std::size_t dash = item.find('-');
        const auto low = number_of(item.substr(0, dash));
        const auto high = dash == std::string_view::npos ? low : number_of(item.substr(dash + 1));
        if (low && high && *low <= port && port <= *high) {
            return true;
        }
    }
    return false;
}

bool same_path(std::string_view a, std::string_view b) {
    // Windows paths compare without regard to case (ASCII suffices for the usual drive letters and folders).
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool applies(const rule& each, unsigned profile, std::uint16_t port, const std::string& program) {
    return each.enabled && each.inbound && (each.profiles & profile) != 0 &&
           (each.protocol == udp_protocol || each.protocol == any_protocol) && covers_port(each.local_ports, port) &&
           (each.application.empty() || same_path(each.application, program)) &&
           (each.service.empty() || each.service == "*");
}

const rule* first_rule(const snapshot& state, bool allows, unsigned profile, std::uint16_t port,
                       const std::string& program) {
    for (const rule& each : state.rules) {
        if (each.allows == allows && applies(each, profile, port, program)) {
            return &each;
        }
    }
    return nullptr;
}

} // namespace

std::string allow_command(std::uint16_t port) {
    return "netsh advfirewall firewall add rule name=\"telemetry-bridge\" dir=in action=allow protocol=UDP localport=" +
           std::to_string(port);
}

std::vector<verdict> assess(const snapshot& state, std::uint16_t port, const std::string& program) {
    using command_line::in_quotes;
    std::vector<verdict> verdicts;
    const std::string udp_port = "UDP port " + std::to_string(port);
    for (const profile_state& profile : state.active) {
        const std::string firewall = "Firewall of the " + profile_name(profile.type) + " profile";
        if (!profile.enabled) {
            verdicts.push_back({.what = firewall + " is off", .problem = {}});
            continue;
        }
        verdict each{.what = firewall + " is on and lets " + udp_port + " in", .problem = {}};
        if (profile.blocks_all_inbound) {
            each.problem = "it blocks all incoming connections, whatever the rules say";
        } else if (const rule* blocking = first_rule(state, false, profile.type, port, program)) {
            each.problem = "the rule " + in_quotes(blocking->name) + " blocks it";
        } else if (const rule* allowing = first_rule(state, true, profile.type, port, program)) {
            each.what += " (rule " + in_quotes(allowing->name) + ")";
        } else if (profile.allows_inbound_by_default) {
            each.what += " (inbound allowed by default)";
        } else {
            each.problem = "no rule lets it in; as administrator: " + allow_command(port);
        }
        verdicts.push_back(each);
    }
    return verdicts;
}

} // namespace firewall

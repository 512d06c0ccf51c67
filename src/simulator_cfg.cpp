#include "simulator_cfg.hpp"

#include "command_line.hpp"
#include "telemetry.hpp"

#include <algorithm>
#include <charconv>

namespace simulator_cfg {
namespace {

using address = std::array<std::uint8_t, 4>;

constexpr std::string_view blanks = " \t\r";

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The word at the front of `text`, taken off it with the blanks after it.
std::string_view take_word(std::string_view& text) {
    const std::size_t end = std::min(text.find_first_of(blanks), text.size());
    const std::string_view word = text.substr(0, end);
    text = trimmed(text.substr(end));
    return word;
}

std::optional<std::string>* field_of(outsim_lines& lines, std::string_view key) {
    if (key == "Mode") {
        return &lines.mode;
    }
    if (key == "IP") {
        return &lines.ip;
    }
    if (key == "Port") {
        return &lines.port;
    }
    if (key == "Opts") {
        return &lines.opts;
    }
    if (key == "ID") {
        return &lines.id;
    }
    return nullptr;
}

verdict missing(std::string_view key) {
    const std::string line = "OutSim " + std::string(key);
    return {.what = line, .problem = "no \"" + line + "\" line in the file"};
}

verdict assess_mode(const std::string& mode) {
    const std::string what = "OutSim Mode " + mode;
    if (mode == "1") {
        return {.what = what + " (when driving)", .problem = {}};
    }
    if (mode == "2") {
        return {.what = what + " (when driving and in replays)", .problem = {}};
    }
    if (mode == "0") {
        return {.what = what,
                .problem = "OutSim is off: set OutSim Mode 1 (when driving) or 2 (in replays too) in cfg.txt"};
    }
    return {.what = what, .problem = "not a mode the simulator has (0 off, 1 when driving, 2 in replays too)"};
}

bool is_loopback(const address& where) { return where[0] == 127; }

// Where the bridge can be sent to, as an OutSim IP line says it.
std::string target_of(const udp::endpoint& inbound) {
    constexpr address any{0, 0, 0, 0};
    return inbound.address == any ? "127.0.0.1 (or this PC's address on the simulator's link)"
                                  : udp::to_string(inbound.address);
}

verdict assess_ip(const std::string& text, const udp::endpoint& inbound, const address_test& is_this_pc) {
    const std::string what = "OutSim IP " + text;
    const auto ip = udp::parse_ipv4(text);
    if (!ip) {
        return {.what = what, .problem = "not an IPv4 address (A.B.C.D)"};
    }
    const std::string set = ": set OutSim IP " + target_of(inbound) + " in cfg.txt";
    if (*ip == address{0, 0, 0, 0}) {
        return {.what = what, .problem = "the simulator's default, which sends nowhere" + set};
    }
    if (*ip == address{255, 255, 255, 255}) {
        return {.what = what, .problem = "the broadcast address, which every PC on the link gets" + set};
    }
    if ((*ip)[0] >= 224 && (*ip)[0] <= 239) {
        return {.what = what, .problem = "a multicast address" + set};
    }
    const std::string lfs_address = udp::to_string(inbound.address);
    if (inbound.address == address{0, 0, 0, 0}) {
        // The bridge receives on every address: any of this PC's will do.
        return is_loopback(*ip) || is_this_pc(*ip)
                   ? verdict{.what = what + ", an address of this PC (lfs-address 0.0.0.0 takes every one)",
                             .problem = {}}
                   : verdict{.what = what,
                             .problem = "not an address of this PC, where the bridge receives (lfs-address 0.0.0.0)"};
    }
    if (*ip == inbound.address) {
        return {.what = what + ", where the bridge receives (lfs-address)", .problem = {}};
    }
    std::string problem = "the bridge receives on lfs-address " + lfs_address + " only" + set;
    problem += is_loopback(*ip) ? ", or lfs-address = " + text + " with the simulator on this PC"
                                : ", or lfs-address = " + text + " if that is this PC's address";
    return {.what = what, .problem = problem};
}

verdict assess_port(const std::string& text, std::uint16_t lfs_port) {
    const std::string what = "OutSim Port " + text;
    const auto port = command_line::port_of(text);
    if (!port) {
        return {.what = what, .problem = "not a port number (0-65535)"};
    }
    if (*port == lfs_port) {
        return {.what = what + ", the bridge's lfs-port", .problem = {}};
    }
    const std::string lfs = std::to_string(lfs_port);
    return {.what = what,
            .problem = "the bridge receives on lfs-port " + lfs + ": set OutSim Port " + lfs + " in cfg.txt" +
                       (*port != 0 ? ", or lfs-port = " + text : std::string())};
}

std::string packets_of(std::uint32_t opts) { return std::to_string(telemetry::outsim_length(opts)) + "-byte packets"; }

verdict assess_opts(const std::string& text, std::uint32_t expected) {
    const std::string what = "OutSim Opts " + text;
    const auto opts = command_line::outsim_opts_of(text);
    if (!opts) {
        return {.what = what, .problem = "not hexadecimal"};
    }
    if (*opts > telemetry::outsim_opts::all) {
        return {.what = what, .problem = "bits above 1ff, which no OutSim block has"};
    }
    const std::string bridge = command_line::outsim_opts_text(expected);
    if (*opts != 0 && (*opts & telemetry::outsim_opts::main) == 0) {
        const std::string with_main = command_line::outsim_opts_text(*opts | telemetry::outsim_opts::main);
        return {.what = what,
                .problem = "no MAIN block (bit 0x08), which carries the motion: set OutSim Opts " + with_main +
                           " in cfg.txt" + (with_main != bridge ? " and outsim-opts = " + with_main : "")};
    }
    if (*opts == expected) {
        return {.what = what + ", the bridge's outsim-opts (" + packets_of(expected) + ")", .problem = {}};
    }
    const std::string simulator = command_line::outsim_opts_text(*opts);
    return {.what = what + " (" + packets_of(*opts) + ")",
            .problem = "the bridge takes outsim-opts " + bridge + " (" + packets_of(expected) +
                       "): set outsim-opts = " + simulator + " in its settings, or OutSim Opts " + bridge +
                       " in cfg.txt"};
}

// Any ID works; it changes the length of the legacy packet only.
verdict assess_id(const std::string& text, const std::optional<std::string>& opts_text) {
    const std::string what = "OutSim ID " + text;
    long long id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return {.what = what, .problem = "not a number"};
    }
    const auto opts = opts_text ? command_line::outsim_opts_of(*opts_text) : std::nullopt;
    if (!opts || *opts > telemetry::outsim_opts::all) {
        return {.what = what + " (any works)", .problem = {}};
    }
    if (*opts == 0) {
        return {.what = what + (id == 0 ? " (any works; the legacy packets are 64 bytes)"
                                        : " (any works; it makes the legacy packets 68 bytes)"),
                .problem = {}};
    }
    return {.what = what + " (any works; with OutSim Opts " + command_line::outsim_opts_text(*opts) +
                    " the packets are " + std::to_string(telemetry::outsim_length(*opts)) + " bytes)",
            .problem = {}};
}

} // namespace

outsim_lines parse(std::string_view text) {
    outsim_lines lines;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        if (take_word(line) != "OutSim") {
            continue;
        }
        if (std::optional<std::string>* field = field_of(lines, take_word(line))) {
            *field = std::string(line);
        }
    }
    return lines;
}

std::vector<verdict> assess(const outsim_lines& lines, const bridge::bridge_settings& settings,
                            const address_test& is_this_pc) {
    // A line without its value, or none at all, is told as such.
    const auto of = [](std::string_view key, const std::optional<std::string>& value, const auto& assess_value) {
        if (!value) {
            return missing(key);
        }
        if (value->empty()) {
            return verdict{.what = "OutSim " + std::string(key), .problem = "no value"};
        }
        return assess_value(*value);
    };
    return {
        of("Mode", lines.mode, assess_mode),
        of("IP", lines.ip, [&](const std::string& ip) { return assess_ip(ip, settings.lfs_socket, is_this_pc); }),
        of("Port", lines.port, [&](const std::string& port) { return assess_port(port, settings.lfs_socket.port); }),
        of("Opts", lines.opts, [&](const std::string& opts) { return assess_opts(opts, settings.outsim_opts); }),
        of("ID", lines.id, [&](const std::string& id) { return assess_id(id, lines.opts); }),
    };
}

} // namespace simulator_cfg

#include "settings.hpp"

#include "command_line.hpp"
#include "telemetry.hpp"
#include "unicode.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace settings {
namespace {

using command_line::in_quotes;

constexpr std::string_view program = "telemetry-bridge";
// The options that are also keys of the settings file are this group's.
const std::string settings_group = "Settings (also the keys of the settings file)";

const std::string description =
    "Forwards LFS OutSim telemetry and the racing wheel to the motion platform and the\n"
    "Simulink model. The settings come from the built-in ones, then the settings file, then\n"
    "the command line. Exit status: 0 done (telemetry stopped, or Ctrl+C), 1 a failure at\n"
    "start-up, 2 a mistake in the options or the settings file, 130 stopped before the ramp\n"
    "had finished (0 with --keep-running); with --check 0 when every check passed, 1 otherwise.";

const std::string footer = "Not settable, on purpose: the safety factor, the platform's limits, the start-up ramp\n"
                           "and the park, the stall threshold and the 20 s time-out without telemetry (which\n"
                           "--keep-running turns off). Together they are the safety contract with the platform;\n"
                           "changing them takes a new build.";

// The keys that may be given without a value, and what that means.
constexpr std::array<std::string_view, 7> may_be_empty = {
    "simulink-address", "emulator-name", "simulator-address", "relay", "log-file", "incident-folder", "marker-button"};

// The words a flag's key takes in the file.
constexpr std::array<std::string_view, 8> flag_words = {"true", "false", "yes", "no", "on", "off", "1", "0"};

CLI::Validator wheel_name() {
    return {
        [](std::string& text) { return text.empty() ? std::string("a device name cannot be empty") : std::string(); },
        ""};
}

CLI::Validator inbound_port() {
    return {[](std::string& text) {
                std::string why = command_line::port_number()(text);
                if (!why.empty() || text.find_first_not_of('0') != std::string::npos) {
                    return why;
                }
                return "port 0 is not one the simulator can send to: " + in_quotes(text);
            },
            ""};
}

// An address, or nothing: the LFS address.
CLI::Validator address_or_empty() {
    return {[](std::string& text) { return text.empty() ? std::string() : command_line::address()(text); }, ""};
}

CLI::Validator control_index() {
    return {[](std::string& text) {
                const bool digits =
                    !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
                return digits && std::stoi(text) <= 255 ? std::string()
                                                        : "not an axis or button index (0-255): " + in_quotes(text);
            },
            ""};
}

// "raised" or "normal", in any case.
std::optional<scheduling::priority> priority_named(std::string_view text) {
    std::string lower;
    std::transform(text.begin(), text.end(), std::back_inserter(lower),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "raised") {
        return scheduling::priority::raised;
    }
    if (lower == "normal") {
        return scheduling::priority::normal;
    }
    return std::nullopt;
}

// "A.B.C.D" (any port) or "A.B.C.D:PORT": the sender a stream must come from.
std::optional<udp::endpoint> simulator_endpoint(std::string_view text) {
    const auto colon = text.find(':');
    const auto address = udp::parse_ipv4(text.substr(0, colon));
    if (!address) {
        return std::nullopt;
    }
    if (colon == std::string_view::npos) {
        return udp::endpoint{.address = *address, .port = 0};
    }
    const auto port = command_line::port_of(text.substr(colon + 1));
    if (!port || *port == 0) {
        return std::nullopt;
    }
    return udp::endpoint{.address = *address, .port = *port};
}

// The relay's destinations: HOST:PORT each, repeated on the command line,
// "A:P, B:Q" in the file.
void add_relay(CLI::App& app, bridge::bridge_settings& values) {
    app.add_option_function<std::vector<std::string>>(
           "--relay",
           [&values](const std::vector<std::string>& destinations) {
               values.relay.clear();
               for (const std::string& each : destinations) {
                   if (!each.empty()) {
                       values.relay.push_back(*command_line::endpoint_of(each));
                   }
               }
           },
           "another program of the rig that gets, as it came, every datagram the simulator sends: HOST:PORT, "
           "repeated for each (in the file: relay = A:P, B:Q; default: none)")
        ->type_name("HOST:PORT")
        ->delimiter(',')
        ->group(settings_group)
        ->transform({[](std::string& text) {
                         const auto first = text.find_first_not_of(" \t");
                         text = first == std::string::npos
                                    ? std::string()
                                    : text.substr(first, text.find_last_not_of(" \t") - first + 1);
                         return text.empty() ? std::string() : command_line::endpoint()(text);
                     },
                     ""});
}

// How the run goes: the loop's priority, the sender it takes, whether it waits for telemetry for ever,
// and its log file.
void add_run_settings(CLI::App& app, bridge::bridge_settings& values) {
    app.add_option_function<std::string>(
           "--priority", [&values](const std::string& text) { values.priority = *priority_named(text); },
           "raised (the default): the loop's thread asks for real-time scheduling or a higher priority where "
           "permitted; normal: the system's default")
        ->type_name("raised|normal")
        ->group(settings_group)
        ->check({[](std::string& text) {
                     return priority_named(text) ? std::string()
                                                 : "not a priority (raised or normal): " + in_quotes(text);
                 },
                 ""});
    app.add_option_function<std::string>(
           "--simulator-address",
           [&values](const std::string& text) {
               values.simulator = simulator_endpoint(text).value_or(udp::endpoint{});
           },
           "the only sender to take telemetry from, for a rig on a shared network: an address, or an address and "
           "port (default: empty, any sender)")
        ->type_name("ADDRESS[:PORT]")
        ->group(settings_group)
        ->check({[](std::string& text) {
                     return text.empty() || simulator_endpoint(text)
                                ? std::string()
                                : "not an IPv4 address, nor one with a port: " + in_quotes(text);
                 },
                 ""});
    app.add_flag("--keep-running", values.keep_running,
                 "never stop for want of telemetry: wait for it as long as it takes, and stay parked "
                 "after a stall until it resumes (in the file: keep-running = true)")
        ->group(settings_group);
    app.add_option("--log-file", values.log_file,
                   "a file that every console line also goes to, appended, after the date and time; kept below "
                   "10 MB, the older lines in FILE.1 (default: none)")
        ->type_name("FILE")
        ->group(settings_group);
}

// The incident recorder: whether it runs, where its files go, and the wheel's marker button.
void add_incident_settings(CLI::App& app, bridge::bridge_settings& values) {
    app.add_option_function<std::string>(
           "--incident-recorder", [&values](const std::string& text) { values.incident_recorder = text == "on"; },
           "on (the default): the last 30 s of what the bridge received and sent are kept in memory, and each "
           "incident (a stall, a hold, a bad datagram of the stream, a failure, the marker) is written with the "
           "5 s after it as a capture into incident-folder; off: none")
        ->type_name("on|off")
        ->group(settings_group)
        ->check({[](std::string& text) {
                     return text == "on" || text == "off" ? std::string() : "not on or off: " + in_quotes(text);
                 },
                 ""});
    app.add_option("--incident-folder", values.incident_folder,
                   "where the incident recorder writes, keeping the newest 50 files within 200 MB (default: "
                   "\"incidents\" beside the program on Windows; on Linux the systemd unit's state folder, or "
                   "$XDG_STATE_HOME/telemetry-bridge/incidents, or ~/.local/state/telemetry-bridge/incidents)")
        ->type_name("FOLDER")
        ->group(settings_group);
    app.add_option_function<std::string>(
           "--marker-button",
           [&values](const std::string& text) {
               values.wheel_layout.marker_button = text.empty() ? controller_functions::no_button : std::stoi(text);
           },
           "the wheel's button that marks a moment for the incident recorder, which writes the 30 s before it "
           "and the 5 s after (default: none)")
        ->type_name("INDEX")
        ->group(settings_group)
        ->check({[](std::string& text) { return text.empty() ? std::string() : control_index()(text); }, ""});
}

// The wheel's axes and buttons, as `option` adds a setting.
void add_wheel_layout(const auto& option, controller_functions::wheel_layout& layout) {
    const auto number = [](int value) { return std::to_string(value); };
    option("--steering-axis", layout.steering_axis,
           "the wheel's axis of the steering (default " + number(layout.steering_axis) + ")", "INDEX")
        ->check(control_index());
    option("--brake-axis", layout.brake_axis,
           "the wheel's axis of the brake pedal (default " + number(layout.brake_axis) + ")", "INDEX")
        ->check(control_index());
    option("--throttle-axis", layout.throttle_axis,
           "the wheel's axis of the throttle pedal (default " + number(layout.throttle_axis) + ")", "INDEX")
        ->check(control_index());
    option("--shift-down-button", layout.shift_down_button,
           "the wheel's button of the shift-down paddle (default " + number(layout.shift_down_button) + ")", "INDEX")
        ->check(control_index());
    option("--shift-up-button", layout.shift_up_button,
           "the wheel's button of the shift-up paddle (default " + number(layout.shift_up_button) + ")", "INDEX")
        ->check(control_index());
}

// The simulator's OutSim Opts, hexadecimal as its cfg.txt writes them.
void add_outsim_opts(CLI::App& app, bridge::bridge_settings& values) {
    app.add_option_function<std::string>(
           "--outsim-opts",
           [&values](const std::string& text) { values.outsim_opts = *command_line::outsim_opts_of(text); },
           "the simulator's OutSim Opts, hexadecimal as its cfg.txt has them: the blocks of its packets, which the "
           "bridge then takes only in that layout (default 0: the legacy packet; 1ff: every block)")
        ->type_name("HEX")
        ->group(settings_group)
        ->check(command_line::outsim_opts());
}

// The settable options, written into `values`, whose contents are the
// defaults; `simulink_named`, where given, is set once simulink-address has
// a value (empty: it follows lfs-address).
void add_settings(CLI::App& app, bridge::bridge_settings& values, bool* simulink_named = nullptr) {
    const auto option = [&](const char* name, auto& where, const std::string& help, const char* type) {
        return app.add_option(name, where, help)->type_name(type)->group(settings_group);
    };
    // An address is looked up (a host name) and checked by its option's
    // transform, and taken as octets once, here; empty means none.
    const auto address = [&](const char* name, std::array<std::uint8_t, 4>& where, const std::string& help,
                             const CLI::Validator& check, bool* named = nullptr) {
        return app
            .add_option_function<std::string>(
                name,
                [&where, named](const std::string& dotted) {
                    if (!dotted.empty()) {
                        where = command_line::to_ipv4(dotted);
                    }
                    if (named != nullptr) {
                        *named = !dotted.empty();
                    }
                },
                help)
            ->type_name("ADDRESS")
            ->transform(check)
            ->group(settings_group);
    };
    address("--lfs-address", values.lfs_socket.address,
            "this PC's address on the simulator's link: the inbound socket binds to it (default " +
                udp::to_string(values.lfs_socket.address) + ")",
            command_line::address());
    option("--lfs-port", values.lfs_socket.port,
           "where the simulator sends its telemetry (default " + std::to_string(values.lfs_socket.port) + ")", "PORT")
        ->check(inbound_port());
    address("--platform-address", values.platform.address,
            "the platform's controller (default " + udp::to_string(values.platform.address) + ")",
            command_line::address());
    option("--platform-port", values.platform.port,
           "where the platform listens (default " + std::to_string(values.platform.port) + ")", "PORT")
        ->check(command_line::destination_port_number());
    address("--simulink-address", values.simulink.address,
            "the PC of the Simulink model (default, or empty: the LFS address)", address_or_empty(), simulink_named);
    option("--simulink-port", values.simulink.port,
           "where Simulink listens (default " + std::to_string(values.simulink.port) + ")", "PORT")
        ->check(command_line::destination_port_number());
    option("--wheel-name", values.wheel_name,
           "the wheel's exact device name (default " + in_quotes(values.wheel_name) + ")", "NAME")
        ->check(wheel_name());
    option("--emulator-name", values.emulator_name,
           "the emulator's exact device name, empty for none (default " + in_quotes(values.emulator_name) + ")",
           "NAME");
    add_wheel_layout(option, values.wheel_layout);
    add_outsim_opts(app, values);
    add_relay(app, values);
    add_run_settings(app, values);
    add_incident_settings(app, values);
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
}

using unicode::utf8_from_path;

std::vector<std::string> settings_keys(const CLI::App& app) {
    std::vector<std::string> keys;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_group() == settings_group) {
            keys.push_back(option->get_name().substr(2));
        }
    }
    return keys;
}

// The line's value without its quotes; empty `problem` when it is well formed.
std::string unquoted(std::string& value) {
    const bool opens = !value.empty() && value.front() == '"';
    const bool closes = value.size() >= (opens ? 2u : 1u) && value.back() == '"';
    if (opens && closes) {
        value = value.substr(1, value.size() - 2);
    } else if (opens) {
        return "a quote opens the value and none closes it";
    } else if (closes) {
        return "a quote closes the value and none opens it";
    }
    return {};
}

// The options' own checks for one key, in an application of the settings
// alone; the results to give the real option, or the problem.
std::string check_value(const std::string& key, const std::string& value, const bridge::bridge_settings& built_in,
                        std::vector<std::string>& results) {
    bridge::bridge_settings scratch = built_in;
    CLI::App single;
    add_settings(single, scratch);
    const CLI::Option* option = single.get_option("--" + key);
    if (option->get_items_expected_max() == 0) {
        if (std::find(flag_words.begin(), flag_words.end(), value) == flag_words.end()) {
            return "expected true or false, got " + in_quotes(value);
        }
    }
    try {
        // Backwards, as CLI11 takes a vector of arguments.
        single.parse(value.empty() ? std::vector<std::string>{value, "--" + key}
                                   : std::vector<std::string>{"--" + key + "=" + value});
    } catch (const CLI::ParseError& mistake) {
        std::string message = mistake.what();
        const std::string own = "--" + key + ": ";
        if (message.starts_with(own)) {
            message.erase(0, own.size());
        }
        return message;
    }
    results = option->results();
    return {};
}

struct file_value {
    CLI::Option* target;
    std::vector<std::string> results; // checked and transformed
};

// The problem of one "KEY = VALUE" line, `where` naming its place; its value
// goes into `values`.
std::string read_line(CLI::App& app, const std::string& line, const std::string& where,
                      const bridge::bridge_settings& built_in, std::set<std::string, std::less<>>& keys,
                      std::vector<file_value>& values) {
    const std::size_t equals = line.find('=');
    if (line.front() == '[' || equals == std::string::npos) {
        return where + ": expected KEY = VALUE, got " + in_quotes(line);
    }
    const std::string key = trimmed(std::string_view(line).substr(0, equals));
    std::string value = trimmed(std::string_view(line).substr(equals + 1));
    const std::string at = where + ", key " + in_quotes(key);
    CLI::Option* target = key.empty() ? nullptr : app.get_option_no_throw("--" + key);
    if (target == nullptr || target->get_group() != settings_group) {
        std::string problem = at + ": not a key of the settings file";
        if (target != nullptr) {
            problem += " (--" + key + " is an option of the command line only)";
        } else if (const auto near = command_line::nearest(key, settings_keys(app))) {
            problem += "; did you mean " + in_quotes(*near) + "?";
        }
        return problem;
    }
    if (!keys.insert(key).second) {
        return at + ": given twice";
    }
    if (std::string problem = unquoted(value); !problem.empty()) {
        return at + ": " + problem;
    }
    if (value.empty() && std::find(may_be_empty.begin(), may_be_empty.end(), key) == may_be_empty.end()) {
        return at + ": no value";
    }
    std::vector<std::string> results;
    if (std::string problem = check_value(key, value, built_in, results); !problem.empty()) {
        return at + ": " + problem;
    }
    values.push_back({target, std::move(results)});
    return {};
}

// Checks every line of the file and sets the options the command line left
// unset. Returns the first problem, or nothing; `sets_nothing` tells whether
// the file has no key at all.
std::string apply_file(CLI::App& app, const std::filesystem::path& path, const bridge::bridge_settings& built_in,
                       bool& sets_nothing) {
    const std::string file = utf8_from_path(path);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return "settings file " + file + ": " +
               (std::filesystem::exists(path, error) ? std::string("not a file") : std::string("not found"));
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in && !in.eof()) {
        return "settings file " + file + ": cannot be read";
    }
    const decoded_text decoded = decode_file(bytes);
    if (!decoded.problem.empty()) {
        return "settings file " + file + ": " + decoded.problem;
    }
    std::vector<file_value> values;
    std::set<std::string, std::less<>> keys;
    std::istringstream lines(decoded.text);
    int number = 0;
    for (std::string raw; std::getline(lines, raw);) {
        ++number;
        const std::string line = trimmed(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        const std::string where = file + " line " + std::to_string(number);
        if (std::string problem = read_line(app, line, where, built_in, keys, values); !problem.empty()) {
            return problem;
        }
    }
    for (file_value& each : values) {
        if (each.target->count() == 0) { // the command line wins
            each.target->add_result(each.results);
            each.target->run_callback();
        }
    }
    sets_nothing = values.empty();
    return {};
}

// An endpoint of the settings, with its keys as a user names them.
struct named_endpoint {
    std::string address_key;
    std::string keys; // "ADDRESS-KEY:PORT-KEY"
    udp::endpoint where;
};

// Why the bridge cannot send to `address`, or nothing.
std::string not_a_destination(const std::array<std::uint8_t, 4>& address) {
    if (address == std::array<std::uint8_t, 4>{0, 0, 0, 0}) {
        return "is no host to send to";
    }
    if (address[0] >= 224 && address[0] <= 239) {
        return "is a multicast address: the bridge sends to one host";
    }
    if (address == std::array<std::uint8_t, 4>{255, 255, 255, 255}) {
        return "is the broadcast address: the bridge sends to one host";
    }
    return {};
}

// What makes the relay's destinations impossible to mean; empty when nothing does.
std::string relay_problem(const std::vector<udp::endpoint>& relay, const named_endpoint& inbound,
                          const named_endpoint& platform, const named_endpoint& simulink) {
    if (relay.size() > rig_constants::max_relay_destinations) {
        return "relay names " + std::to_string(relay.size()) + " destinations; it takes " +
               std::to_string(rig_constants::max_relay_destinations) + " at most";
    }
    for (auto each = relay.begin(); each != relay.end(); ++each) {
        const std::string where = "relay " + udp::to_string(*each);
        if (const std::string why = not_a_destination(each->address); !why.empty()) {
            return where + ": " + udp::to_string(each->address) + " " + why;
        }
        if (each->port == 0) {
            return where + ": port 0 is no destination: give the port that program listens on";
        }
        if (udp::arrives_at(*each, inbound.where)) {
            return where + " is the bridge's own inbound " + inbound.keys + " " + udp::to_string(inbound.where) +
                   ": the bridge would receive what it relays, again and again";
        }
        for (const named_endpoint* peer : {&platform, &simulink}) {
            if (*each == peer->where) {
                return where + " is " + peer->keys + ": that peer would get telemetry in place of its datagrams";
            }
        }
        if (std::find(relay.begin(), each, *each) != each) {
            return where + " is named twice: it would get every datagram twice";
        }
    }
    return {};
}

// What makes the endpoints impossible to mean, naming the keys; empty when nothing does.
std::string endpoints_problem(const bridge::bridge_settings& values, bool simulink_follows) {
    const std::string simulink_address =
        simulink_follows ? "simulink-address (following lfs-address)" : "simulink-address";
    const named_endpoint inbound{"lfs-address", "lfs-address:lfs-port", values.lfs_socket};
    const named_endpoint platform{"platform-address", "platform-address:platform-port", values.platform};
    const named_endpoint simulink{simulink_address, simulink_address + ":simulink-port", values.simulink};
    const auto text = [](const named_endpoint& each) { return udp::to_string(each.where); };
    for (const named_endpoint* destination : {&platform, &simulink}) {
        if (const std::string why = not_a_destination(destination->where.address); !why.empty()) {
            return destination->address_key + " " + udp::to_string(destination->where.address) + " " + why +
                   (simulink_follows && destination == &simulink ? "; give simulink-address" : "");
        }
    }
    if (platform.where == simulink.where) {
        return platform.keys + " and " + simulink.keys + " are one endpoint, " + text(platform) +
               ": the platform would get Simulink's records";
    }
    for (const named_endpoint* destination : {&platform, &simulink}) {
        if (udp::arrives_at(destination->where, inbound.where)) {
            return destination->keys + " " + text(*destination) + " is the bridge's own inbound " + inbound.keys + " " +
                   text(inbound) + ": the bridge would receive what it sends";
        }
    }
    return relay_problem(values.relay, inbound, platform, simulink);
}

// Simulink runs on this PC unless told otherwise, whatever the built-in
// settings say: the one place this rule is written. Then what makes the
// endpoints impossible to mean, if anything.
std::string settle_endpoints(bridge::bridge_settings& values, bool simulink_given) {
    if (!simulink_given) {
        values.simulink.address = values.lfs_socket.address;
    }
    return endpoints_problem(values, !simulink_given);
}

std::string from_utf16(std::string_view bytes, bool big_endian) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        units[i] = static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
    }
    return unicode::utf8_from_utf16(units);
}

std::string files_text(const std::vector<std::filesystem::path>& files) {
    std::string text;
    for (std::size_t i = 0; i < files.size(); ++i) {
        text += i == 0 ? " " : ", else ";
        text += i == 0 ? std::string(file_name) + " beside the program" : utf8_from_path(files[i]);
    }
    return text;
}

} // namespace

decoded_text decode_file(std::string_view bytes) {
    const auto starts = [bytes](std::string_view mark) { return bytes.starts_with(mark); };
    if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
        if (bytes.size() % 2 != 0) {
            return {.text = {}, .problem = "UTF-16 with an odd number of bytes: cut short?"};
        }
        return {.text = from_utf16(bytes.substr(2), starts("\xFE\xFF")), .problem = {}};
    }
    if (starts("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    if (bytes.find('\0') != std::string_view::npos) {
        return {.text = {}, .problem = "UTF-16 without a byte-order mark, or not text: save it as UTF-8 or Unicode"};
    }
    return {.text = std::string(bytes), .problem = {}};
}

namespace {

// The options that are not settings: the file, the modes, the dry run.
struct program_options {
    std::string config;
    bool list_devices = false;
    bool check = false;
};

void add_program_options(CLI::App& app, program_options& options, reading& result,
                         const std::vector<std::filesystem::path>& default_files) {
    app.add_option("--config", options.config,
                   "the settings file (default" + files_text(default_files) + ", read when it exists)")
        ->type_name("FILE");
    app.add_flag("--list-devices", options.list_devices,
                 "list the joysticks SDL sees, mark the wheel and the emulator, and exit");
    app.add_flag("--watch", result.watch,
                 "with --list-devices: then show each device's axes and buttons live for " +
                     std::to_string(static_cast<int>(rig_constants::controls_watch_seconds)) + " s");
    app.add_flag("--check", options.check,
                 "check the settings, the inbound address and port, the firewall, the devices and the routes to "
                 "the peers without sending anything, and exit");
    app.add_option("--simulator-cfg", result.simulator_cfg,
                   "with --check: also check the OutSim lines of the simulator's cfg.txt against these settings")
        ->type_name("FILE");
    app.add_flag("--virtual-devices", result.virtual_devices,
                 "attach SDL virtual joysticks named as the wheel and the emulator, so that the bridge runs "
                 "without them (a dry run; the wheel reads zeros)");
}

// --config FILE, or the first of the default files that exists.
std::optional<std::filesystem::path> settings_file(const CLI::App& app, const std::string& config,
                                                   const std::vector<std::filesystem::path>& default_files) {
    if (app.count("--config") > 0) {
        return unicode::path_from_utf8(config);
    }
    std::error_code error;
    const auto found = std::find_if(default_files.begin(), default_files.end(),
                                    [&error](const auto& each) { return std::filesystem::exists(each, error); });
    return found != default_files.end() ? std::optional(*found) : std::nullopt;
}

// Applies the file, if any, to what the command line left unset, and says
// where the settings came from.
void apply_settings_file(CLI::App& app, const std::optional<std::filesystem::path>& file,
                         const bridge::bridge_settings& built_in, reading& result) {
    const std::vector<CLI::Option*> options = app.get_options();
    const bool on_command_line = std::any_of(options.begin(), options.end(), [](const CLI::Option* option) {
        return option->get_group() == settings_group && option->count() > 0;
    });
    if (!file) {
        result.origin = on_command_line ? "from the command line" : "built in";
        return;
    }
    bool sets_nothing = false;
    result.problem = apply_file(app, *file, built_in, sets_nothing);
    result.origin = sets_nothing ? std::string(on_command_line ? "from the command line" : "built in") + " (" +
                                       utf8_from_path(*file) + " sets nothing)"
                                 : "from " + utf8_from_path(*file) + (on_command_line ? " and the command line" : "");
}

} // namespace

reading read(int argc, const char* const* argv, const bridge::bridge_settings& built_in,
             const std::vector<std::filesystem::path>& default_files, std::ostream& out) {
    reading result{.ended = std::nullopt,
                   .what = mode::run,
                   .watch = false,
                   .virtual_devices = false,
                   .bridge = built_in,
                   .built_in = built_in,
                   .origin = "built in",
                   .problem = {},
                   .simulator_cfg = {}};
    CLI::App app(description, std::string(program));
    command_line::style(app, std::string(program) + " [OPTIONS]");
    app.footer(footer);
    bool simulink_given = false;
    add_settings(app, result.bridge, &simulink_given);
    program_options options;
    add_program_options(app, options, result, default_files);
    if (const auto status = command_line::parse(app, argc, argv, out, out)) {
        result.ended = status;
        return result;
    }
    const auto mistake = [&](std::string_view message) {
        out << command_line::mistake_line(app, message) << '\n' << std::flush;
        result.ended = command_line::exit_usage;
        return result;
    };
    if (options.list_devices && options.check) {
        return mistake("give --list-devices or --check, not both");
    }
    if (result.watch && !options.list_devices) {
        return mistake("--watch goes with --list-devices");
    }
    if (app.count("--simulator-cfg") > 0 && !options.check) {
        return mistake("--simulator-cfg goes with --check");
    }
    result.what = options.list_devices ? mode::list_devices : options.check ? mode::check : mode::run;
    apply_settings_file(app, settings_file(app, options.config, default_files), built_in, result);
    const std::string endpoints = settle_endpoints(result.bridge, simulink_given);
    if (result.problem.empty()) {
        result.problem = endpoints;
        if (!result.problem.empty() && result.what != mode::check) {
            return mistake(result.problem);
        }
    }
    if (!result.problem.empty() && result.what != mode::check) {
        out << program << ": " << result.problem << '\n' << std::flush;
        result.ended = command_line::exit_usage;
    }
    return result;
}

bridge::bridge_settings built_in() {
    // The build checked both addresses (CMakeLists.txt).
    bridge::bridge_settings values;
    values.lfs_socket.address = udp::parse_ipv4(BRIDGE_LFS_ADDRESS).value();
    values.platform.address = udp::parse_ipv4(BRIDGE_PLATFORM_ADDRESS).value();
    return values;
}

bridge::bridge_settings read_file(const std::filesystem::path& path, const bridge::bridge_settings& built_in) {
    bridge::bridge_settings values = built_in;
    CLI::App app;
    bool simulink_given = false;
    add_settings(app, values, &simulink_given);
    bool sets_nothing = false;
    std::string problem = apply_file(app, path, built_in, sets_nothing);
    const std::string endpoints = settle_endpoints(values, simulink_given);
    if (problem.empty()) {
        problem = endpoints;
    }
    if (!problem.empty()) {
        throw std::runtime_error(problem);
    }
    return values;
}

std::string summary_line(const reading& settings) {
    const bridge::bridge_settings& values = settings.bridge;
    std::string line = "Settings " + settings.origin + ": LFS " + udp::to_string(values.lfs_socket) + ", platform " +
                       udp::to_string(values.platform) + ", Simulink " + udp::to_string(values.simulink);
    if (values.outsim_opts != 0) {
        line += ", outsim-opts " + command_line::outsim_opts_text(values.outsim_opts) + " (" +
                std::to_string(telemetry::outsim_length(values.outsim_opts)) + "-byte packets)";
    }
    for (std::size_t i = 0; i < values.relay.size(); ++i) {
        line += (i == 0 ? ", relay to " : " and ") + udp::to_string(values.relay[i]);
    }
    return line;
}

} // namespace settings

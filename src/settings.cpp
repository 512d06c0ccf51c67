#include "settings.hpp"

#include "command_line.hpp"

#include <fstream>
#include <ostream>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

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
    "had finished; with --check 0 when every check passed, 1 otherwise.";

const std::string footer =
    "Not settable, on purpose: the safety factor, the platform's limits, the start-up ramp\n"
    "and the park, the stall threshold and the 20 s time-out without telemetry. Together they\n"
    "are the safety contract with the platform; changing them takes a new build.";

CLI::Validator device_name() {
    return {[](std::string& text) { return text.empty() ? std::string("a device name cannot be empty") : std::string(); },
            ""};
}

// The settable options, written into `values`, whose contents are the defaults.
void add_settings(CLI::App& app, bridge::bridge_settings& values) {
    const auto address = [&](const char* name, std::string& where, const std::string& help) {
        app.add_option(name, where, help)->type_name("ADDRESS")->transform(command_line::address())->group(settings_group);
    };
    const auto port = [&](const char* name, std::uint16_t& where, const std::string& help,
                          const CLI::Validator& check) {
        app.add_option(name, where, help)->type_name("PORT")->check(check)->group(settings_group);
    };
    const auto name = [&](const char* option, std::string& where, const std::string& help) {
        app.add_option(option, where, help)->type_name("NAME")->check(device_name())->group(settings_group);
    };
    address("--lfs-address", values.lfs_address,
            "this PC's address on the simulator's link: the inbound socket binds to it (default " +
                values.lfs_address + ")");
    port("--lfs-port", values.lfs_port,
         "where the simulator sends its telemetry (default " + std::to_string(values.lfs_port) + ")",
         command_line::port_number());
    address("--platform-address", values.platform_address,
            "the platform's controller (default " + values.platform_address + ")");
    port("--platform-port", values.platform_port,
         "where the platform listens (default " + std::to_string(values.platform_port) + ")",
         command_line::destination_port_number());
    address("--simulink-address", values.simulink_address, "the PC of the Simulink model (default: the LFS address)");
    port("--simulink-port", values.simulink_port,
         "where Simulink listens (default " + std::to_string(values.simulink_port) + ")",
         command_line::destination_port_number());
    name("--wheel-name", values.wheel_name, "the wheel's exact device name (default " + in_quotes(values.wheel_name) + ")");
    name("--emulator-name", values.emulator_name,
         "the emulator's exact device name (default " + in_quotes(values.emulator_name) + ")");
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
}

std::string shown(const std::filesystem::path& path) {
    // A name the console's code page cannot hold still shows, as UTF-8.
    try {
        return path.string();
    } catch (const std::exception&) {
        const std::u8string text = path.u8string();
        return {text.begin(), text.end()};
    }
}

struct file_value {
    CLI::Option* target;
    std::vector<std::string> results; // checked and transformed
};

// Checks every line of the file and sets the options the command line left
// unset. Returns the first problem, or nothing.
std::string apply_file(CLI::App& app, const std::filesystem::path& path, const bridge::bridge_settings& built_in) {
    const std::string file = shown(path);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return "settings file " + file + ": " +
               (std::filesystem::exists(path, error) ? std::string("not a file") : std::string("not found"));
    }
    std::ifstream in(path);
    if (!in) {
        return "settings file " + file + ": cannot be read";
    }
    std::vector<file_value> values;
    std::set<std::string, std::less<>> keys;
    int number = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++number;
        // Notepad may start the file with a byte-order mark.
        if (number == 1 && raw.starts_with("\xEF\xBB\xBF")) {
            raw.erase(0, 3);
        }
        const std::string line = trimmed(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        const std::string where = file + " line " + std::to_string(number);
        const std::size_t equals = line.find('=');
        if (line.front() == '[' || equals == std::string::npos) {
            return where + ": expected KEY = VALUE, got " + in_quotes(line);
        }
        const std::string key = trimmed(std::string_view(line).substr(0, equals));
        std::string value = trimmed(std::string_view(line).substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        const std::string at = where + ", key " + in_quotes(key);
        CLI::Option* target = key.empty() ? nullptr : app.get_option_no_throw("--" + key);
        if (target == nullptr || target->get_group() != settings_group) {
            return at + ": not a key of the settings file";
        }
        if (!keys.insert(key).second) {
            return at + ": given twice";
        }
        if (value.empty()) {
            return at + ": no value";
        }
        // The option's own checks, in an application of the settings alone.
        bridge::bridge_settings scratch = built_in;
        CLI::App single;
        add_settings(single, scratch);
        try {
            single.parse(std::vector<std::string>{"--" + key + "=" + value});
        } catch (const CLI::ParseError& mistake) {
            std::string message = mistake.what();
            const std::string own = "--" + key + ": ";
            if (message.starts_with(own)) {
                message.erase(0, own.size());
            }
            return at + ": " + message;
        }
        values.push_back({target, single.get_option("--" + key)->results()});
    }
    for (file_value& each : values) {
        if (each.target->count() == 0) { // the command line wins
            each.target->add_result(each.results);
            each.target->run_callback();
        }
    }
    return {};
}

} // namespace

reading read(int argc, const char* const* argv, const bridge::bridge_settings& built_in,
             const std::filesystem::path& default_file, std::ostream& out) {
    reading result{.ended = std::nullopt, .what = mode::run, .bridge = built_in, .origin = "built in", .problem = {}};
    CLI::App app(description, std::string(program));
    command_line::style(app, std::string(program) + " [OPTIONS]");
    app.footer(footer);
    add_settings(app, result.bridge);
    std::string config;
    app.add_option("--config", config,
                   "the settings file (default " + std::string(file_name) + " beside the program, read when it exists)")
        ->type_name("FILE");
    bool list_devices = false;
    bool check = false;
    app.add_flag("--list-devices", list_devices,
                 "list the joysticks SDL sees, mark the wheel and the emulator, and exit");
    app.add_flag("--check", check,
                 "check the settings, the inbound address and port, the devices and the routes to the "
                 "peers without sending anything, and exit");
    if (const auto status = command_line::parse(app, argc, argv, out, out)) {
        result.ended = status;
        return result;
    }
    if (list_devices && check) {
        out << command_line::mistake_line(app, "give --list-devices or --check, not both") << '\n' << std::flush;
        result.ended = command_line::exit_usage;
        return result;
    }
    result.what = list_devices ? mode::list_devices : check ? mode::check : mode::run;

    const auto settings_given = [&app] {
        for (const CLI::Option* option : app.get_options()) {
            if (option->get_group() == settings_group && option->count() > 0) {
                return true;
            }
        }
        return false;
    };
    const bool on_command_line = settings_given();
    std::error_code error;
    const bool file_given = app.count("--config") > 0;
    const std::filesystem::path file = file_given ? std::filesystem::path(config) : default_file;
    if (file_given || std::filesystem::exists(file, error)) {
        result.origin = "from " + shown(file) + (on_command_line ? " and the command line" : "");
        result.problem = apply_file(app, file, built_in);
    } else if (on_command_line) {
        result.origin = "from the command line";
    }
    if (!result.problem.empty() && result.what != mode::check) {
        out << program << ": " << result.problem << '\n' << std::flush;
        result.ended = command_line::exit_usage;
        return result;
    }
    if (app.count("--simulink-address") == 0) {
        // Simulink runs on this PC unless told otherwise.
        result.bridge.simulink_address = result.bridge.lfs_address;
    }
    return result;
}

std::string endpoint_text(const std::string& address, std::uint16_t port) {
    return address + ":" + std::to_string(port);
}

std::string summary_line(const reading& settings) {
    const bridge::bridge_settings& values = settings.bridge;
    return "Settings " + settings.origin + ": LFS " + endpoint_text(values.lfs_address, values.lfs_port) +
           ", platform " + endpoint_text(values.platform_address, values.platform_port) + ", Simulink " +
           endpoint_text(values.simulink_address, values.simulink_port);
}

} // namespace settings

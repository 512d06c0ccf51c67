#include "preflight.hpp"

#include "executable_path.hpp"
#include "firewall.hpp"
#include "incident_folder.hpp"
#include "log_file.hpp"
#include "network.hpp"
#include "simulator_cfg.hpp"
#include "udp.hpp"
#include "unicode.hpp"

#include <SDL_error.h>
#include <SDL_joystick.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace preflight {
namespace {

// Prints one check's line; true when it passed.
bool report(std::ostream& out, const std::string& what, const std::string& problem) {
    out << what << ": " << (problem.empty() ? "ok" : "FAILED: " + problem) << '\n' << std::flush;
    return problem.empty();
}

std::string bind_problem(const udp::endpoint& inbound) {
    try {
        udp::socket probe = udp::socket::open();
        network::bind_inbound(probe, inbound);
        return {};
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

// Whether the destination is on this PC, on a directly connected network or
// behind a gateway, as the system would send to it.
bool report_destination(std::ostream& out, const network::destination& to) {
    const network::verdict found = network::assess(to, network::way_to(to.where.address));
    return report(out, found.what, found.problem);
}

std::string device_problem(std::vector<controller_functions::joystick_handle>& joysticks, int id, std::string_view role,
                           std::string_view name) {
    if (id < 0) {
        return controller_functions::missing_device(role, name, joysticks);
    }
    auto& handle = joysticks[static_cast<std::size_t>(id)];
    handle.device.reset(SDL_JoystickOpen(handle.id));
    if (!controller_functions::is_open(joysticks, id)) {
        return "found at index " + std::to_string(id) + " but it does not open: " + SDL_GetError();
    }
    return {};
}

// The firewall's verdict for each active profile; a system that cannot
// tell is reported as such and fails nothing.
bool report_firewall(std::ostream& out, const udp::endpoint& inbound) {
    const firewall::reading found = firewall::read();
    if (!found.applicable) {
        return true;
    }
    if (inbound.address[0] == 127) {
        // The simulator on this PC: the firewall lets loopback through whatever its rules.
        return report(out, "Firewall: " + udp::to_string(inbound.address) + " is loopback, which it does not filter",
                      {});
    }
    if (!found.known) {
        out << "Firewall for UDP port " << inbound.port << ": unknown: " << found.why_unknown << '\n' << std::flush;
        return true;
    }
    bool passed = true;
    for (const firewall::verdict& each :
         firewall::assess(*found.known, inbound.port, unicode::utf8_from_path(executable_path::program()))) {
        passed &= report(out, each.what, each.problem);
    }
    return passed;
}

// Whether the address is one of this PC's: a socket binds to it.
bool is_this_pc(const std::array<std::uint8_t, 4>& address) {
    return bind_problem({.address = address, .port = 0}).empty();
}

// The simulator's OutSim lines against the settings, after a line for the
// file itself; a file that cannot be read, or has no OutSim line, is that line's failure.
bool report_simulator_cfg(std::ostream& out, const std::string& file, const bridge::bridge_settings& values) {
    const std::string what = "Simulator's cfg.txt " + file;
    const std::filesystem::path path = unicode::path_from_utf8(file);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return report(out, what, std::filesystem::exists(path, error) ? "not a file" : "not found");
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in && !in.eof()) {
        return report(out, what, "cannot be read");
    }
    const settings::decoded_text decoded = settings::decode_file(bytes);
    const simulator_cfg::outsim_lines lines = simulator_cfg::parse(decoded.text);
    if (!decoded.problem.empty() || !lines.any()) {
        return report(out, what,
                      decoded.problem.empty() ? "no OutSim line: is it the simulator's cfg.txt?" : decoded.problem);
    }
    bool passed = report(out, what, {});
    for (const simulator_cfg::verdict& each : simulator_cfg::assess(lines, values, is_this_pc)) {
        passed &= report(out, each.what, each.problem);
    }
    return passed;
}

} // namespace

int check(const settings::reading& settings, std::ostream& out, controller_functions::subsystem_init init) {
    if (!settings.problem.empty()) {
        // The endpoints would be the ones the file did not get to change.
        report(out, "Settings " + settings.origin, settings.problem);
        return 1;
    }
    report(out, settings::summary_line(settings), {});
    const bridge::bridge_settings& values = settings.bridge;
    const udp::network_session network;
    bool passed =
        report(out, "Inbound " + udp::to_string(values.lfs_socket) + " is an address of this PC and its port is free",
               bind_problem(values.lfs_socket));
    passed &= report_firewall(out, values.lfs_socket);
    if (!settings.simulator_cfg.empty()) {
        passed &= report_simulator_cfg(out, settings.simulator_cfg, values);
    }

    const bool no_emulator = values.emulator_name.empty();
    const std::string wheel = "Wheel \"" + values.wheel_name + "\" is present and opens";
    const std::string emulator = no_emulator ? "Emulator: none (emulator-name is empty)"
                                             : "Emulator \"" + values.emulator_name + "\" is present and opens";
    try {
        const controller_functions::joystick_service service = controller_functions::start_joystick_service(out, init);
        std::vector<controller_functions::joystick_handle> joysticks = controller_functions::device_handles();
        const controller_functions::device_ids ids = controller_functions::find_devices(
            joysticks, {.wheel = values.wheel_name, .emulator = values.emulator_name});
        std::string problem = device_problem(joysticks, ids.wheel_id, "wheel", values.wheel_name);
        if (problem.empty()) {
            problem = controller_functions::layout_problem(
                joysticks[static_cast<std::size_t>(ids.wheel_id)].device.get(), values.wheel_layout);
        }
        passed &= report(out, wheel, problem);
        passed &= report(out, emulator,
                         no_emulator ? std::string()
                                     : device_problem(joysticks, ids.emulator_id, "emulator", values.emulator_name));
    } catch (const std::runtime_error& error) {
        passed &= report(out, wheel, error.what());
        passed &= report(out, emulator, error.what());
    }

    const bridge::bridge_settings& built_in = settings.built_in;
    passed &= report_destination(out, {.role = "Platform",
                                       .where = values.platform,
                                       .key = "platform-address",
                                       .built_in = values.platform.address == built_in.platform.address});
    // Simulink's address follows lfs-address unless simulink-address is given.
    const bool simulink_follows = values.simulink.address == values.lfs_socket.address;
    passed &= report_destination(out, {.role = "Simulink",
                                       .where = values.simulink,
                                       .key = simulink_follows ? "lfs-address or simulink-address" : "simulink-address",
                                       .built_in = values.simulink.address == built_in.lfs_socket.address});
    for (const udp::endpoint& relay : values.relay) {
        passed &= report_destination(out, {.role = "Relay", .where = relay, .key = "relay", .built_in = false});
    }
    if (values.incident_recorder) {
        const std::filesystem::path folder = incident::folder_of(values);
        passed &= report(out, "Incident folder " + unicode::utf8_from_path(folder) + " can be written",
                         incident::folder_problem(folder));
    }
    if (!values.log_file.empty()) {
        passed &=
            report(out, "Log file " + values.log_file + " can be written", console::log_file::problem(values.log_file));
    }
    return passed ? 0 : 1;
}

} // namespace preflight

#include "preflight.hpp"

#include "bridge.hpp"
#include "executable_path.hpp"
#include "firewall.hpp"
#include "udp.hpp"
#include "unicode.hpp"

#include <SDL_error.h>
#include <SDL_joystick.h>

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

using settings::endpoint_text;

std::string bind_problem(const bridge::bridge_settings& values) {
    try {
        udp::socket probe = udp::socket::open();
        probe.bind(bridge::make_endpoint(values.lfs_address, values.lfs_port, "the inbound socket"));
        return {};
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

std::string route_problem(const std::string& address, std::uint16_t port, const char* role) {
    try {
        udp::socket probe = udp::socket::open();
        const int code = probe.connect(bridge::make_endpoint(address, port, role));
        return code == 0 ? std::string() : "no route: " + udp::error_text(code);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

std::string device_problem(std::vector<controller_functions::joystick_handle>& joysticks, int id,
                           std::string_view role, std::string_view name) {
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
bool report_firewall(std::ostream& out, const std::string& address, std::uint16_t port) {
    const firewall::reading found = firewall::read();
    if (!found.applicable) {
        return true;
    }
    if (const auto octets = udp::parse_ipv4(address); octets && (*octets)[0] == 127) {
        // The simulator on this PC: the firewall lets loopback through whatever its rules.
        return report(out, "Firewall: " + address + " is loopback, which it does not filter", {});
    }
    if (!found.known) {
        out << "Firewall for UDP port " << port << ": unknown: " << found.why_unknown << '\n' << std::flush;
        return true;
    }
    bool passed = true;
    for (const firewall::verdict& each :
         firewall::assess(*found.known, port, unicode::utf8_from_path(executable_path::program()))) {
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
    bool passed = report(out, "Inbound " + endpoint_text(values.lfs_address, values.lfs_port) +
                                  " is an address of this PC and its port is free",
                         bind_problem(values));
    passed &= report_firewall(out, values.lfs_address, values.lfs_port);

    const bool no_emulator = values.emulator_name.empty();
    const std::string wheel = "Wheel \"" + values.wheel_name + "\" is present and opens";
    const std::string emulator = no_emulator ? "Emulator: none (emulator-name is empty)"
                                             : "Emulator \"" + values.emulator_name + "\" is present and opens";
    try {
        const controller_functions::joystick_service service = controller_functions::start_joystick_service(out, init);
        std::vector<controller_functions::joystick_handle> joysticks = controller_functions::device_handles();
        const controller_functions::device_ids ids =
            controller_functions::find_devices(joysticks, {.wheel = values.wheel_name, .emulator = values.emulator_name});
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

    passed &= report(out, "Platform " + endpoint_text(values.platform_address, values.platform_port) + " is routable",
                     route_problem(values.platform_address, values.platform_port, "the platform"));
    passed &= report(out, "Simulink " + endpoint_text(values.simulink_address, values.simulink_port) + " is routable",
                     route_problem(values.simulink_address, values.simulink_port, "Simulink"));
    return passed ? 0 : 1;
}

} // namespace preflight

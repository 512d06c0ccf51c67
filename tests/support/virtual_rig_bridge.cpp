// The bridge as a whole process, with a virtual wheel and emulator in place
// of the real devices and loopback endpoints given on the command line:
//   virtual-rig-bridge LFS_PORT PLATFORM_PORT SIMULINK_PORT TIMEOUT_SECONDS [INCIDENT_FOLDER]
// With a folder, the incident recorder writes into it.
#include "bridge.hpp"
#include "interrupt.hpp"
#include "rig.hpp"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string_view>

namespace {

template <typename T>
T parse(std::string_view text) {
    T value{};
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{}) {
        std::cerr << "virtual-rig-bridge: bad number \"" << text << "\"\n";
        std::exit(2);
    }
    return value;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::cerr
            << "usage: virtual-rig-bridge LFS_PORT PLATFORM_PORT SIMULINK_PORT TIMEOUT_SECONDS [INCIDENT_FOLDER]\n";
        return 2;
    }
    interrupt::install_handlers();
    interrupt::take_suspend_requests();
    const rig::sdl_joysticks joysticks;
    const rig::virtual_joystick wheel{std::string(controller_functions::wheel_name)};
    const rig::virtual_joystick emulator{std::string(controller_functions::emulator_name)};
    bridge::bridge_settings settings;
    settings.lfs_socket = rig::loopback(parse<std::uint16_t>(argv[1]));
    settings.platform = rig::loopback(parse<std::uint16_t>(argv[2]));
    settings.simulink = rig::loopback(parse<std::uint16_t>(argv[3]));
    settings.receive_timeout = parse<double>(argv[4]);
    if (argc == 6) {
        settings.incident_folder = argv[5];
    }
    const bridge::console_run ran = bridge::run_on_console(settings, "", std::cout, interrupt::current());
    if (!ran.console_done) {
        std::_Exit(ran.status);
    }
    return ran.status;
}

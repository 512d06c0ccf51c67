// telemetry-bridge: forwards LFS OutSim telemetry and the racing wheel to the
// motion platform and the Simulink model. The built-in addresses are chosen
// at build time; the settings file and the command line may replace them.
#include "bridge.hpp"
#include "console.hpp"
#include "controller_functions.hpp"
#include "executable_path.hpp"
#include "interrupt.hpp"
#include "preflight.hpp"
#include "settings.hpp"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

int main(int argc, char** argv) {
    const bridge::bridge_settings built_in{
        .lfs_address = BRIDGE_LFS_ADDRESS,
        .platform_address = BRIDGE_PLATFORM_ADDRESS,
        .simulink_address = BRIDGE_LFS_ADDRESS,
    };
    const settings::reading read = settings::read(
        argc, argv, built_in, executable_path::directory() / settings::file_name, std::cout);
    if (read.ended) {
        return *read.ended;
    }
    switch (read.what) {
    case settings::mode::list_devices:
        try {
            controller_functions::list_devices(
                std::cout, {.wheel = read.bridge.wheel_name, .emulator = read.bridge.emulator_name});
            return 0;
        } catch (const std::runtime_error& error) {
            std::cout << error.what() << '\n';
            return 1;
        }
    case settings::mode::check:
        return preflight::check(read, std::cout);
    case settings::mode::run:
        break;
    }
    interrupt::install_handlers();
    interrupt::take_suspend_requests();
    const console::quick_edit_off quick_edit;
    const bridge::console_run ran =
        bridge::run_on_console(read.bridge, settings::summary_line(read), std::cout, interrupt::current());
    if (!ran.console_done) {
        // The console takes no output: the platform is parked, the sockets are
        // closed, and waiting on the console would only hold the exit.
        std::_Exit(ran.status);
    }
    return ran.status;
}

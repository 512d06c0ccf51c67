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
    const console::quick_edit_off quick_edit;
    std::cout << settings::summary_line(read) << '\n' << std::flush;
    const int status = bridge::bridge_main(read.bridge, std::cout, interrupt::request_count());
    interrupt::shutdown_complete();
    return status;
}

// telemetry-bridge: forwards LFS OutSim telemetry and the racing wheel to the
// motion platform and the Simulink model. Everything but the two addresses,
// chosen at build time, is one of the rig's constants.
#include "bridge.hpp"
#include "console.hpp"
#include "interrupt.hpp"

#include <iostream>

int main() {
    interrupt::install_handlers();
    const console::quick_edit_off quick_edit;
    const bridge::bridge_settings settings{
        .lfs_address = BRIDGE_LFS_ADDRESS,
        .platform_address = BRIDGE_PLATFORM_ADDRESS,
        .simulink_address = BRIDGE_LFS_ADDRESS,
    };
    const int status = bridge::bridge_main(settings, std::cout, interrupt::request_count());
    interrupt::shutdown_complete();
    return status;
}

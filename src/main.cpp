// telemetry-bridge: forwards LFS OutSim telemetry and the racing wheel to the
// motion platform and the Simulink model. Its settings are fixed at build time.
#include "bridge.hpp"
#include "interrupt.hpp"

#include <iostream>

int main() {
    interrupt::install_handlers();
    const bridge::bridge_settings settings{
        .lfs_address = BRIDGE_LFS_ADDRESS,
        .lfs_port = 30000,
        .platform_address = BRIDGE_PLATFORM_ADDRESS,
        .platform_port = 5005,
        .simulink_address = BRIDGE_LFS_ADDRESS,
        .simulink_port = 5000,
        .receive_timeout = 20.0,
        .timer = 0.5,
        .user_factor = 0.1,
        .ramp_pause = 0.1,
        .inbound_buffer_bytes = 0,
    };
    const int status = bridge::bridge_main(settings, std::cout, interrupt::requested());
    interrupt::shutdown_complete();
    return status;
}

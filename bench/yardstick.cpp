#include "yardstick.hpp"

#include <array>

namespace bench {

void yardstick_loop(bridge::bridge_sockets& sockets, const std::atomic<int>& stops) {
    std::array<std::uint8_t, rig_constants::receive_buffer_size> buffer{};
    const telemetry::transmit_data_platform command{};
    const telemetry::transmit_data_simulink record{};
    while (stops.load(std::memory_order_relaxed) == 0) {
        if (sockets.sock_in.receive(buffer).status == udp::receive_status::datagram) {
            sockets.sock_out_platform.send_to(sockets.platform, command);
            sockets.sock_out_simulink.send_to(sockets.simulink, record);
        }
    }
}

} // namespace bench

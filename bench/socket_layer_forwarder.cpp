#include "socket_layer_forwarder.hpp"

#include <array>

namespace bench {

void socket_layer_loop(bridge::bridge_sockets& sockets, const std::atomic<bool>& stop) {
    std::array<std::uint8_t, rig_constants::receive_buffer_size> buffer{};
    const telemetry::transmit_data_platform command{};
    const telemetry::transmit_data_simulink record{};
    while (!stop.load(std::memory_order_relaxed)) {
        if (sockets.sock_in.receive(buffer).status == udp::receive_status::datagram) {
            sockets.sock_out_platform.send_to(sockets.platform, command);
            sockets.sock_out_simulink.send_to(sockets.simulink, record);
        }
    }
}

} // namespace bench

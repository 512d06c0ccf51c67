#include "socket_layer_forwarder.hpp"

#include "loop.hpp"

#include <array>
#include <system_error>

namespace bench {

void socket_layer_loop(bridge::bridge_sockets& sockets, const std::atomic<bool>& stop) {
    std::array<std::uint8_t, rig_constants::receive_buffer_size> buffer{};
    const telemetry::transmit_data_platform command{};
    const telemetry::transmit_data_simulink record{};
    while (!stop.load(std::memory_order_relaxed)) {
        if (sockets.sock_in.receive(buffer).status == udp::receive_status::datagram) {
            // As the plain forwarder does, a failed send is not looked at.
            std::error_code ignored;
            bridge::outbound_socket& platform = sockets.peers[bridge::peer::platform];
            bridge::outbound_socket& simulink = sockets.peers[bridge::peer::simulink];
            platform.socket.send_to(platform.destination, command, ignored);
            simulink.socket.send_to(simulink.destination, record, ignored);
        }
    }
}

} // namespace bench

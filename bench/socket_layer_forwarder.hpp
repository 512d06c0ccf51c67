// The socket-layer forwarder's loop: per datagram one receive and two sends
// of the bridge's sizes through this project's udp::socket, on the bridge's
// sockets, nothing else. Against the plain forwarder it shows what the socket
// layer costs; against the bridge, what the bridge's own work does.
#pragma once

#include "bridge.hpp"

#include <atomic>

namespace bench {

// Forwards until `stop` is set, seen within one receive slice.
void socket_layer_loop(bridge::bridge_sockets& sockets, const std::atomic<bool>& stop);

} // namespace bench

#include "sender.hpp"

namespace sender {

send_result connected_socket::send(std::span<const std::uint8_t> datagram) {
    send_result result;
    // A pending refusal fails the send that finds it, without sending: then once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        result.error = detail::send_once(native_, datagram);
        if (result.error == 0) {
            // On loopback the refusal of this very datagram is there already.
            result.nothing_listens = result.nothing_listens || nothing_listens();
            return result;
        }
        if (!detail::is_refusal(result.error)) {
            return result;
        }
        result.nothing_listens = true;
    }
    return result;
}

} // namespace sender

// Sending to one destination from a UDP socket connected to it, so that the
// system tells when nothing listens there: the ICMP port-unreachable that
// an earlier datagram brought back. A plain socket would not hear of it.
#pragma once

#include "udp.hpp"

#include <cstdint>
#include <span>

namespace sender {

struct send_result {
    int error = 0;                // the system's code when the datagram could not be sent; 0 when it went
    bool nothing_listens = false; // the destination said so since the last call
};

class connected_socket {
public:
    // Throws std::runtime_error naming the destination and the system's
    // reason when there is no way to it.
    explicit connected_socket(const udp::endpoint& destination);
    connected_socket(const connected_socket&) = delete;
    connected_socket& operator=(const connected_socket&) = delete;
    ~connected_socket();

    // A report that nothing listens does not keep the datagram back: it is
    // sent all the same, as a listener may have come meanwhile.
    send_result send(std::span<const std::uint8_t> datagram);
    // Whether the destination said that nothing listens since the last call
    // or send, without waiting.
    bool nothing_listens();

private:
    std::intptr_t native_;
};

namespace detail {
// The system's side of a send: 0, or the system's code; and whether a
// code says that nothing listens at the destination.
int send_once(std::intptr_t native, std::span<const std::uint8_t> datagram);
bool is_refusal(int error);
} // namespace detail

} // namespace sender

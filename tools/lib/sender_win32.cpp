#include "sender.hpp"

#include <cstring>
#include <stdexcept>

#include <winsock2.h>

namespace sender {
namespace {

SOCKET as_socket(std::intptr_t native) { return static_cast<SOCKET>(native); }

} // namespace

connected_socket::connected_socket(const udp::endpoint& destination)
    : native_(static_cast<std::intptr_t>(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP))) {
    if (as_socket(native_) == INVALID_SOCKET) {
        throw std::runtime_error("Cannot create a UDP socket: " + udp::error_text(WSAGetLastError()));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(destination.port);
    // The octets in network order, as they stand.
    std::memcpy(&address.sin_addr, destination.address.data(), destination.address.size());
    // SIO_UDP_CONNRESET stays on, as Windows has it: the ICMP error shows as WSAECONNRESET.
    if (::connect(as_socket(native_), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = WSAGetLastError();
        closesocket(as_socket(native_));
        throw std::runtime_error("Cannot send to " + udp::to_string(destination) + ": " + udp::error_text(error));
    }
}

connected_socket::~connected_socket() { closesocket(as_socket(native_)); }

namespace detail {

int send_once(std::intptr_t native, std::span<const std::uint8_t> datagram) {
    return ::send(as_socket(native), reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()),
                  0) != SOCKET_ERROR
               ? 0
               : WSAGetLastError();
}

// Windows tells with WSAECONNRESET; Wine passes on the host's refusal.
bool is_refusal(int error) { return error == WSAECONNRESET || error == WSAECONNREFUSED; }

} // namespace detail

bool connected_socket::nothing_listens() {
    // Wine keeps the host's refusal as the socket's error.
    int error = 0;
    int length = sizeof error;
    bool refused =
        ::getsockopt(as_socket(native_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
        detail::is_refusal(error);
    // Windows reports it to the next receive: look without waiting.
    while (true) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(as_socket(native_), &readable);
        timeval now{0, 0};
        if (::select(0, &readable, nullptr, nullptr, &now) != 1) {
            return refused;
        }
        char ignored[1];
        if (::recv(as_socket(native_), ignored, sizeof ignored, 0) == SOCKET_ERROR) {
            error = WSAGetLastError();
            if (!detail::is_refusal(error) && error != WSAEMSGSIZE) {
                return refused;
            }
            refused = refused || detail::is_refusal(error);
        }
    }
}

} // namespace sender

#include "sender.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sender {
namespace {

int as_fd(std::intptr_t native) { return static_cast<int>(native); }

} // namespace

connected_socket::connected_socket(const udp::endpoint& destination) : native_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    if (native_ < 0) {
        throw std::runtime_error("Cannot create a UDP socket: " + udp::error_text(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(destination.port);
    // The octets in network order, as they stand.
    std::memcpy(&address.sin_addr, destination.address.data(), destination.address.size());
    // Connected, the socket hears of an ICMP error for what it sent (ECONNREFUSED).
    if (::connect(as_fd(native_), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(as_fd(native_));
        throw std::runtime_error("Cannot send to " + udp::to_string(destination) + ": " + udp::error_text(error));
    }
}

connected_socket::~connected_socket() { ::close(as_fd(native_)); }

namespace detail {

int send_once(std::intptr_t native, std::span<const std::uint8_t> datagram) {
    return ::send(as_fd(native), datagram.data(), datagram.size(), 0) >= 0 ? 0 : errno;
}

bool is_refusal(int error) { return error == ECONNREFUSED; }

} // namespace detail

bool connected_socket::nothing_listens() {
    // Reading the pending error clears it.
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(as_fd(native_), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && detail::is_refusal(error);
}

} // namespace sender

#include "udp.hpp"

#include "byte_order.hpp"
#include "udp_system.hpp"
#include "unicode.hpp"

#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace udp {
namespace {

class udp_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "udp"; }
    std::string message(int code) const override { return error_text(code); }
};

} // namespace

namespace system {

sockaddr_in to_sockaddr(const endpoint& where) noexcept {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(where.port);
    // The octets stand in network order, the first one most significant.
    address.sin_addr.s_addr = htonl(byte_order::read_be32(where.address, 0));
    return address;
}

endpoint from_sockaddr(const sockaddr_in& address) noexcept {
    endpoint where{.address = {}, .port = ntohs(address.sin_port)};
    byte_order::write_be32(where.address, 0, ntohl(address.sin_addr.s_addr));
    return where;
}

void fail(const std::string& what, int code) { throw std::system_error(code, error_category(), what); }

} // namespace system

using system::as_native;
using system::fail;
using system::from_sockaddr;
using system::last_error;
using system::to_sockaddr;

std::array<std::uint8_t, 4> resolve_ipv4(const std::string& host) {
    if (const auto dotted = parse_ipv4(host)) {
        return *dotted;
    }
    const network_session network; // Winsock resolves only while started
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (code != 0) {
        throw std::system_error(system::resolver_error_code(code), "cannot resolve host name \"" + host + "\"");
    }
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);
    return from_sockaddr(address).address;
}

std::string error_text(int code) { return unicode::system_message(code); }

const std::error_category& error_category() noexcept {
    static const udp_category category;
    return category;
}

std::error_code error_code_of(int code) noexcept { return {code, error_category()}; }

socket::socket(socket&& other) noexcept
    : native_(std::exchange(other.native_, invalid)), stamped_(std::exchange(other.stamped_, false)) {}

socket& socket::operator=(socket&& other) noexcept {
    if (this != &other) {
        close();
        native_ = std::exchange(other.native_, invalid);
        stamped_ = std::exchange(other.stamped_, false);
    }
    return *this;
}

socket::~socket() { close(); }

bool socket::is_open() const noexcept { return native_ != invalid; }

void socket::bind(const endpoint& local) {
    const sockaddr_in address = to_sockaddr(local);
    if (::bind(as_native(native_), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail("Cannot bind UDP socket to " + to_string(local), last_error());
    }
}

void socket::connect(const endpoint& remote, std::error_code& error) noexcept {
    const sockaddr_in address = to_sockaddr(remote);
    if (::connect(as_native(native_), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = error_code_of(last_error());
        return;
    }
    error = system::report_refusals(as_native(native_));
}

void socket::set_receive_timeout(double seconds) {
    std::error_code error;
    set_receive_timeout(seconds, error);
    if (error) {
        fail("Cannot set the receive time-out", error.value());
    }
}

void socket::send_to(const endpoint& destination, std::span<const std::uint8_t> datagram) {
    std::error_code error;
    send_to(destination, datagram, error);
    if (error) {
        fail("Cannot send to " + to_string(destination), error.value());
    }
}

void socket::set_receive_buffer(int bytes) {
    // Winsock takes the value as chars, POSIX as anything: one cast serves both.
    if (setsockopt(as_native(native_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) !=
        0) {
        fail("Cannot set the receive buffer to " + std::to_string(bytes) + " bytes", last_error());
    }
}

endpoint socket::local_endpoint() const {
    sockaddr_in address{};
    system::socket_length length = sizeof address;
    if (getsockname(as_native(native_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int code = last_error();
        if (system::is_unbound(code)) {
            return {};
        }
        fail("Cannot read the socket's local address", code);
    }
    return from_sockaddr(address);
}

} // namespace udp

#include "udp.hpp"

#include "byte_order.hpp"
#include "timing.hpp"
#include "unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#endif

namespace udp {
namespace {

#ifdef _WIN32
using native_socket = SOCKET;
using socket_length = int;
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

int last_error() { return WSAGetLastError(); }
void close_native(native_socket s) { closesocket(s); }
#else
using native_socket = int;
using socket_length = socklen_t;

int last_error() { return errno; }
void close_native(native_socket s) { ::close(s); }
#endif

native_socket as_native(std::intptr_t handle) { return static_cast<native_socket>(handle); }

sockaddr_in to_sockaddr(const endpoint& where) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(where.port);
    // The octets stand in network order, the first one most significant.
    address.sin_addr.s_addr = htonl(byte_order::read_be32(where.address, 0));
    return address;
}

endpoint from_sockaddr(const sockaddr_in& address) {
    endpoint where{.address = {}, .port = ntohs(address.sin_port)};
    byte_order::write_be32(where.address, 0, ntohl(address.sin_addr.s_addr));
    return where;
}

[[noreturn]] void fail(const std::string& what, int code) {
    throw std::runtime_error(what + ": " + error_text(code));
}

} // namespace

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> octets{};
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    for (std::size_t i = 0; i < octets.size(); ++i) {
        if (i > 0) {
            if (position == end || *position != '.') {
                return std::nullopt;
            }
            ++position;
        }
        const char* digits = position;
        unsigned value = 0;
        const auto [next, ec] = std::from_chars(position, end, value);
        // One to three decimal digits, no sign, no leading zeros that could read as octal.
        const auto length = next - digits;
        if (ec != std::errc{} || value > 255 || length > 3 || (length > 1 && *digits == '0')) {
            return std::nullopt;
        }
        octets[i] = static_cast<std::uint8_t>(value);
        position = next;
    }
    if (position != end) {
        return std::nullopt;
    }
    return octets;
}

std::ostream& write_address(std::ostream& out, const std::array<std::uint8_t, 4>& address) {
    return out << unsigned{address[0]} << '.' << unsigned{address[1]} << '.' << unsigned{address[2]} << '.'
               << unsigned{address[3]};
}

std::ostream& operator<<(std::ostream& out, const endpoint& where) {
    return write_address(out, where.address) << ':' << where.port;
}

std::string to_string(const endpoint& where) {
    std::ostringstream text;
    text << where;
    return text.str();
}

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
#ifdef _WIN32
        const std::string reason = error_text(code);
#else
        const std::string reason = code == EAI_SYSTEM ? error_text(errno) : ::gai_strerror(code);
#endif
        throw std::runtime_error("cannot resolve host name \"" + host + "\": " + reason);
    }
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);
    return from_sockaddr(address).address;
}

std::string error_text(int code) { return unicode::system_message(code); }

network_session::network_session() {
#ifdef _WIN32
    WSADATA data;
    const int code = WSAStartup(MAKEWORD(2, 2), &data);
    if (code != 0) {
        fail("Cannot start Winsock", code);
    }
#endif
}

network_session::~network_session() {
#ifdef _WIN32
    WSACleanup();
#endif
}

socket::socket(socket&& other) noexcept : native_(std::exchange(other.native_, invalid)) {}

socket& socket::operator=(socket&& other) noexcept {
    if (this != &other) {
        close();
        native_ = std::exchange(other.native_, invalid);
    }
    return *this;
}

socket::~socket() { close(); }

socket socket::open() {
    const native_socket handle = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
#ifdef _WIN32
    if (handle == INVALID_SOCKET) {
        fail("Cannot create a UDP socket", last_error());
    }
    // Without this, an ICMP port-unreachable for an earlier send makes the
    // next receive fail with WSAECONNRESET.
    BOOL report_resets = FALSE;
    DWORD returned = 0;
    WSAIoctl(handle, SIO_UDP_CONNRESET, &report_resets, sizeof report_resets, nullptr, 0,
             &returned, nullptr, nullptr);
#else
    if (handle < 0) {
        fail("Cannot create a UDP socket", last_error());
    }
#endif
    return socket(static_cast<std::intptr_t>(handle));
}

bool socket::is_open() const { return native_ != invalid; }

void socket::close() {
    if (native_ != invalid) {
        close_native(as_native(std::exchange(native_, invalid)));
    }
}

void socket::bind(const endpoint& local) {
    const sockaddr_in address = to_sockaddr(local);
    if (::bind(as_native(native_), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0) {
        fail("Cannot bind UDP socket to " + to_string(local), last_error());
    }
}

int socket::connect(const endpoint& remote) {
    const sockaddr_in address = to_sockaddr(remote);
    return ::connect(as_native(native_), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
               ? last_error()
               : 0;
}

void socket::set_receive_timeout(double seconds) {
    if (const int code = change_receive_timeout(seconds); code != 0) {
        fail("Cannot set the receive time-out", code);
    }
}

int socket::change_receive_timeout(double seconds) noexcept {
#ifdef _WIN32
    // Zero would mean no time-out at all.
    const DWORD milliseconds = static_cast<DWORD>(std::max(1.0, std::ceil(seconds * 1000.0)));
    const int code = setsockopt(as_native(native_), SOL_SOCKET, SO_RCVTIMEO,
                                reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds);
#else
    // Zero would mean no time-out at all.
    const long long microseconds = std::max(1LL, std::llround(seconds * 1e6));
    timeval timeout{};
    timeout.tv_sec = static_cast<decltype(timeout.tv_sec)>(microseconds / 1000000);
    timeout.tv_usec = static_cast<decltype(timeout.tv_usec)>(microseconds % 1000000);
    const int code =
        setsockopt(as_native(native_), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
#endif
    return code != 0 ? last_error() : 0;
}

void socket::stamp_arrivals() {
#ifndef _WIN32
    const int on = 1;
    if (setsockopt(as_native(native_), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
        fail("Cannot ask for arrival time stamps", last_error());
    }
#endif
}

void socket::set_receive_buffer(int bytes) {
    if (setsockopt(as_native(native_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                   sizeof bytes) != 0) {
        fail("Cannot set the receive buffer to " + std::to_string(bytes) + " bytes", last_error());
    }
}

endpoint socket::local_endpoint() const {
    sockaddr_in address{};
    socket_length length = sizeof address;
    if (getsockname(as_native(native_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("Cannot read the socket's local address", last_error());
    }
    return from_sockaddr(address);
}

receive_result socket::receive(std::span<std::uint8_t> buffer) {
#ifdef _WIN32
    sockaddr_in sender{};
    int sender_length = sizeof sender;
    const int received = recvfrom(as_native(native_), reinterpret_cast<char*>(buffer.data()),
                                  static_cast<int>(buffer.size()), 0,
                                  reinterpret_cast<sockaddr*>(&sender), &sender_length);
    const double now = timing::seconds();
    const auto result = [now](receive_status status, std::size_t length, int error, const endpoint& from) {
        return receive_result{.status = status, .length = length, .error = error, .sender = from,
                              .received_at = now, .arrival = now};
    };
    if (received >= 0) {
        return result(receive_status::datagram, static_cast<std::size_t>(received), 0, from_sockaddr(sender));
    }
    const int code = last_error();
    switch (code) {
    case WSAEMSGSIZE:
        return result(receive_status::oversized, buffer.size(), code, {});
    case WSAETIMEDOUT:
    case WSAEWOULDBLOCK:
        return result(receive_status::timed_out, 0, code, {});
    case WSAEINTR:
        return result(receive_status::interrupted, 0, code, {});
    default:
        return result(receive_status::failed, 0, code, {});
    }
#else
    iovec part{.iov_base = buffer.data(), .iov_len = buffer.size()};
    sockaddr_in sender{};
    alignas(cmsghdr) std::array<unsigned char, CMSG_SPACE(sizeof(timespec))> control{};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t received = recvmsg(as_native(native_), &message, 0);
    const double now = timing::seconds();
    const auto result = [now](receive_status status, std::size_t length, int error, const endpoint& from) {
        return receive_result{.status = status, .length = length, .error = error, .sender = from,
                              .received_at = now, .arrival = now};
    };
    if (received >= 0) {
        // The kernel cut a datagram longer than the buffer.
        const receive_status status =
            (message.msg_flags & MSG_TRUNC) != 0 ? receive_status::oversized : receive_status::datagram;
        receive_result got = result(status, static_cast<std::size_t>(received), 0, from_sockaddr(sender));
        for (cmsghdr* part_of = CMSG_FIRSTHDR(&message); part_of != nullptr; part_of = CMSG_NXTHDR(&message, part_of)) {
            if (part_of->cmsg_level == SOL_SOCKET && part_of->cmsg_type == SCM_TIMESTAMPNS) {
                // The stamp is on the system's wall clock: how long ago it was carries over to the steady one.
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(part_of), sizeof stamp);
                timespec wall{};
                clock_gettime(CLOCK_REALTIME, &wall);
                const double waited = static_cast<double>(wall.tv_sec - stamp.tv_sec) +
                                      static_cast<double>(wall.tv_nsec - stamp.tv_nsec) * 1e-9;
                // A wall clock set back must not date a datagram in the future.
                got.arrival = now - std::max(0.0, waited);
            }
        }
        return got;
    }
    const int code = last_error();
    if (code == EAGAIN || code == EWOULDBLOCK) {
        return result(receive_status::timed_out, 0, code, {});
    }
    if (code == EINTR) {
        return result(receive_status::interrupted, 0, code, {});
    }
    return result(receive_status::failed, 0, code, {});
#endif
}

int socket::send_to(const endpoint& destination, std::span<const std::uint8_t> datagram) {
    const sockaddr_in address = to_sockaddr(destination);
#ifdef _WIN32
    const int sent = sendto(as_native(native_), reinterpret_cast<const char*>(datagram.data()),
                            static_cast<int>(datagram.size()), 0,
                            reinterpret_cast<const sockaddr*>(&address), sizeof address);
#else
    const ssize_t sent = sendto(as_native(native_), datagram.data(), datagram.size(), 0,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
#endif
    return sent < 0 ? last_error() : 0;
}

} // namespace udp

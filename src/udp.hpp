// UDP over IPv4 behind one API. What both systems share is udp.cpp; the
// Linux side is udp_linux.cpp and the Windows (Winsock) side udp_win32.cpp,
// chosen by the build. Every failure is a std::system_error carrying the
// system's code, of error_category(): thrown, or, by the forms that take a
// std::error_code& (and by the results of receives and batched sends),
// handed back. The calls of the loop neither allocate nor throw.
#pragma once

#include "udp_types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace udp {

// A dotted-quad address as it stands; otherwise a host name, looked up once
// (its first IPv4 address). Throws std::system_error with the resolver's text.
std::array<std::uint8_t, 4> resolve_ipv4(const std::string& host);

// The system's text for an error code of this module.
std::string error_text(int code);
// The category of the codes this module hands out: its message is error_text.
const std::error_category& error_category() noexcept;
// A code of the system's, in that category.
std::error_code error_code_of(int code) noexcept;
// Whether a code says that nothing listened at the peer of a connected
// socket: the ICMP port unreachable that an earlier datagram brought back.
// On Linux a send that finds such a report pending fails so, without sending.
bool is_port_unreachable(const std::error_code& error) noexcept;

// Keeps the network stack up while alive (WSAStartup/WSACleanup on
// Windows, nothing elsewhere). Create one before any socket.
class network_session {
public:
    network_session();
    network_session(const network_session&) = delete;
    network_session& operator=(const network_session&) = delete;
    ~network_session();
};

// A move-only UDP/IPv4 socket, closed on destruction.
class socket {
public:
    socket() = default;
    socket(socket&& other) noexcept;
    socket& operator=(socket&& other) noexcept;
    socket(const socket&) = delete;
    socket& operator=(const socket&) = delete;
    ~socket();

    // Throws with the system's text.
    static socket open();

    bool is_open() const noexcept;
    void close() noexcept;

    // Throws naming the address, the port and the system's text.
    void bind(const endpoint& local);
    // Fixes the peer and picks the route to it; a UDP connect sends nothing.
    // Connected, the socket hears when nothing listens at the peer (see
    // take_port_unreachable). `error` is cleared, or says why (e.g. no route
    // to the network).
    void connect(const endpoint& remote, std::error_code& error) noexcept;
    void set_receive_timeout(double seconds);
    void set_receive_timeout(double seconds, std::error_code& error) noexcept;
    // The kernel's receive buffer, so that a burst waits instead of being dropped.
    void set_receive_buffer(int bytes);
    // Asks the system to stamp each datagram as it arrives, so that
    // receive() can tell how long it waited: SO_TIMESTAMPNS on Linux,
    // SIO_TIMESTAMPING on Windows 10 1903 and later where the system's
    // settings allow it. True when the system stamps them; otherwise the
    // arrival is the time of the receive. Linux turns its stamps on a moment
    // after the first socket asks: what arrives before is dated by its receive.
    bool stamp_arrivals();
    bool stamps_arrivals() const noexcept { return stamped_; }
    // Where the socket is bound; 0.0.0.0:0 on every system for one that is
    // not bound yet, as a socket that has sent nothing is not.
    endpoint local_endpoint() const;

    receive_result receive(std::span<std::uint8_t> buffer) noexcept;
    void send_to(const endpoint& destination, std::span<const std::uint8_t> datagram);
    void send_to(const endpoint& destination, std::span<const std::uint8_t> datagram, std::error_code& error) noexcept;
    // Sends to the peer of a connected socket.
    void send(std::span<const std::uint8_t> datagram, std::error_code& error) noexcept;
    // On a connected socket that only sends: whether the peer said, since
    // the last look or a send that failed so, that nothing listens on its
    // port, without waiting. Looking clears the report; on Windows, which
    // keeps it for the next receive, it also drops what waits to be received.
    bool take_port_unreachable() noexcept;

    // Receives as receive() does, waiting for the first datagram, then takes
    // as many more as already wait, up to one a buffer, in the same system
    // call where the system has one (recvmmsg on Linux; one at a time
    // elsewhere). Fills one result a buffer taken and returns how many: at
    // least one, which is the failure or the time-out when nothing came.
    std::size_t receive_many(std::span<const std::span<std::uint8_t>> buffers,
                             std::span<receive_result> results) noexcept;
    // Sends every datagram to `destination`, in as few system calls as the
    // system allows (sendmmsg on Linux); those that fail are counted.
    send_outcome send_many(const endpoint& destination,
                           std::span<const std::span<const std::uint8_t>> datagrams) noexcept;
    // The same on a connected socket, to its peer; a refusal the peer's
    // system reported for an earlier datagram fails one of these.
    send_outcome send_many(std::span<const std::span<const std::uint8_t>> datagrams) noexcept;

private:
    explicit socket(std::intptr_t native) noexcept : native_(native) {}
    std::intptr_t native_ = invalid;
    bool stamped_ = false; // the system stamps arrivals
    static constexpr std::intptr_t invalid = -1;
};

} // namespace udp

// UDP over IPv4 behind one API. What both systems share is udp.cpp; the
// POSIX side is udp_posix.cpp and the Windows (Winsock) side udp_win32.cpp,
// chosen by the build. The calls of the loop (receive, send_to, close,
// is_open, change_receive_timeout) neither allocate nor throw; the others
// throw std::system_error carrying the system's code, of error_category().
#pragma once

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

struct endpoint {
    std::array<std::uint8_t, 4> address{}; // in dotted order: 127.0.0.1 is {127, 0, 0, 1}
    std::uint16_t port = 0;

    bool operator==(const endpoint&) const = default;
};

// Dotted-quad IPv4 only; no name lookup.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text);
// "A.B.C.D:PORT", the one way an endpoint is written, and "A.B.C.D" alone.
std::ostream& operator<<(std::ostream& out, const endpoint& where);
std::ostream& write_address(std::ostream& out, const std::array<std::uint8_t, 4>& address);
std::string to_string(const endpoint& where);
std::string to_string(const std::array<std::uint8_t, 4>& address);
// Whether datagrams sent to `destination` reach a socket bound to `bound`
// on this PC: one bound to every address (0.0.0.0) also gets what goes to
// loopback, and a destination 0.0.0.0 means this PC.
bool arrives_at(const endpoint& destination, const endpoint& bound) noexcept;
// A dotted-quad address as it stands; otherwise a host name, looked up once
// (its first IPv4 address). Throws std::runtime_error with the resolver's text.
std::array<std::uint8_t, 4> resolve_ipv4(const std::string& host);

// The system's text for an error code of this module.
std::string error_text(int code);
// The category of the codes this module throws: its message is error_text.
const std::error_category& error_category() noexcept;

// Keeps the network stack up while alive (WSAStartup/WSACleanup on
// Windows, nothing elsewhere). Create one before any socket.
class network_session {
public:
    network_session();
    network_session(const network_session&) = delete;
    network_session& operator=(const network_session&) = delete;
    ~network_session();
};

enum class receive_status {
    datagram,  // `length` bytes are in the buffer
    oversized, // a datagram longer than the buffer arrived and was dropped
    timed_out, // nothing within the receive time-out
    interrupted,
    failed, // `error` holds the system's code
};

struct receive_result {
    receive_status status = receive_status::failed;
    std::size_t length = 0;
    int error = 0;
    endpoint sender;          // for a datagram
    double received_at = 0.0; // steady clock seconds (timing.hpp) when the receive returned
    double arrival = 0.0;     // when the datagram reached the socket: the system's time stamp where the
                              // socket stamps arrivals and the system gives one, received_at otherwise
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
    // Returns 0, or the system's error code (e.g. no route to the network).
    int connect(const endpoint& remote) noexcept;
    void set_receive_timeout(double seconds);
    // The same for a loop that must not throw: returns 0, or the system's error code.
    int change_receive_timeout(double seconds) noexcept;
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
    endpoint local_endpoint() const;

    receive_result receive(std::span<std::uint8_t> buffer) noexcept;
    // Returns 0, or the system's error code.
    int send_to(const endpoint& destination, std::span<const std::uint8_t> datagram) noexcept;

    // Receives as receive() does, waiting for the first datagram, then takes
    // as many more as already wait, up to one a buffer, in the same system
    // call where the system has one (recvmmsg on Linux; one at a time
    // elsewhere). Fills one result a buffer taken and returns how many: at
    // least one, which is the failure or the time-out when nothing came.
    std::size_t receive_many(std::span<const std::span<std::uint8_t>> buffers,
                             std::span<receive_result> results) noexcept;
    // Sends every datagram to `destination`, in as few system calls as the
    // system allows (sendmmsg on Linux); those that fail are counted.
    struct send_outcome {
        std::size_t failed = 0;
        int last_error = 0; // of the last that failed
    };
    send_outcome send_many(const endpoint& destination,
                           std::span<const std::span<const std::uint8_t>> datagrams) noexcept;

private:
    explicit socket(std::intptr_t native) noexcept : native_(native) {}
    std::intptr_t native_ = invalid;
    bool stamped_ = false; // the system stamps arrivals
    static constexpr std::intptr_t invalid = -1;
};

} // namespace udp

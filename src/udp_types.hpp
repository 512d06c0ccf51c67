// What the loop knows of UDP datagrams, free of sockets: IPv4 endpoints,
// what one receive yields and what a batch of sends came to. The sockets
// that produce them are udp.hpp's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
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
    std::error_code error;    // for a failure
    endpoint sender;          // for a datagram
    double received_at = 0.0; // steady clock seconds (timing.hpp) when the receive returned
    // When the datagram reached the socket: the system's time stamp where the
    // socket stamps arrivals and the system gives one, received_at otherwise.
    double arrival = 0.0;
    // The system's stamp lay ahead of its clock, which was set back while
    // the datagram waited: how long it waited is not known, and arrival is
    // received_at.
    bool undated = false;
};

// Dates a received datagram from how long ago, by the system's stamp on a
// clock that may be set back or forward, it arrived: one that waited a
// negative time (the clock was set back) is undated; one set forward makes
// it look old, so that at worst it is stale.
void date_arrival(receive_result& received, double waited) noexcept;

// What a batch of sends to one destination came to: those that failed are counted.
struct send_outcome {
    std::size_t failed = 0;
    std::error_code last_error; // of the last that failed
};

} // namespace udp

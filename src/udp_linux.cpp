#include "udp.hpp"

#include "timing.hpp"
#include "udp_system.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace udp {

using system::as_native;
using system::fail;
using system::from_sockaddr;
using system::last_error;

namespace system {

int last_error() noexcept { return errno; }

namespace {

class resolver_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "getaddrinfo"; }
    std::string message(int code) const override { return ::gai_strerror(code); }
};

} // namespace

std::error_code resolver_error_code(int code) noexcept {
    static const resolver_category category;
    return code == EAI_SYSTEM ? error_code_of(errno) : std::error_code(code, category);
}

bool is_unbound(int) noexcept { return false; }

// A connected socket hears of them already, as ECONNREFUSED.
std::error_code report_refusals(native_socket) noexcept { return {}; }

} // namespace system

bool is_port_unreachable(const std::error_code& error) noexcept { return error == error_code_of(ECONNREFUSED); }

network_session::network_session() = default;
network_session::~network_session() = default;

socket socket::open() {
    const int handle = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (handle < 0) {
        fail("Cannot create a UDP socket", last_error());
    }
    return socket(handle);
}

void socket::close() noexcept {
    if (native_ != invalid) {
        ::close(as_native(std::exchange(native_, invalid)));
    }
}

void socket::set_receive_timeout(double seconds, std::error_code& error) noexcept {
    // Zero would mean no time-out at all.
    const long long microseconds = std::max(1LL, std::llround(seconds * 1e6));
    timeval timeout{};
    timeout.tv_sec = static_cast<decltype(timeout.tv_sec)>(microseconds / 1000000);
    timeout.tv_usec = static_cast<decltype(timeout.tv_usec)>(microseconds % 1000000);
    const bool failed = setsockopt(as_native(native_), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0;
    error = failed ? error_code_of(last_error()) : std::error_code();
}

bool socket::stamp_arrivals() {
    // A system that refuses stamps leaves the receive's time standing in, as on Windows.
    const int on = 1;
    stamped_ = setsockopt(as_native(native_), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
    return stamped_;
}

namespace {

constexpr std::size_t most_at_once = 64; // datagrams one recvmmsg or sendmmsg takes

// What one received message needs beside its buffer: the sender, and room
// for the arrival stamp.
struct message_parts {
    iovec part{};
    sockaddr_in sender{};
    alignas(cmsghdr) std::array<unsigned char, CMSG_SPACE(sizeof(timespec))> control{};

    msghdr header(std::span<std::uint8_t> buffer) {
        part = {.iov_base = buffer.data(), .iov_len = buffer.size()};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        return message;
    }
};

receive_result failure(int code, double now) noexcept {
    const receive_status status = code == EAGAIN || code == EWOULDBLOCK ? receive_status::timed_out
                                  : code == EINTR                       ? receive_status::interrupted
                                                                        : receive_status::failed;
    return {
        .status = status, .length = 0, .error = error_code_of(code), .sender = {}, .received_at = now, .arrival = now};
}

// One received message as a result. `now` and `wall` are the steady and the
// wall clock, read once for all the messages of a call.
receive_result result_of(msghdr& message, std::size_t length, const sockaddr_in& sender, double now,
                         const timespec& wall) noexcept {
    receive_result got{.status = (message.msg_flags & MSG_TRUNC) != 0 ? receive_status::oversized // cut by the kernel
                                                                      : receive_status::datagram,
                       .length = length,
                       .error = {},
                       .sender = from_sockaddr(sender),
                       .received_at = now,
                       .arrival = now};
    for (cmsghdr* part_of = CMSG_FIRSTHDR(&message); part_of != nullptr; part_of = CMSG_NXTHDR(&message, part_of)) {
        if (part_of->cmsg_level == SOL_SOCKET && part_of->cmsg_type == SCM_TIMESTAMPNS) {
            // The stamp is on the system's wall clock: how long ago it was carries over to the steady one.
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(part_of), sizeof stamp);
            const double waited = static_cast<double>(wall.tv_sec - stamp.tv_sec) +
                                  static_cast<double>(wall.tv_nsec - stamp.tv_nsec) * 1e-9;
            // On the wall clock, which may be set back or forward meanwhile.
            date_arrival(got, waited);
        }
    }
    return got;
}

} // namespace

receive_result socket::receive(std::span<std::uint8_t> buffer) noexcept {
    message_parts parts;
    msghdr message = parts.header(buffer);
    const ssize_t received = recvmsg(as_native(native_), &message, 0);
    const double now = timing::seconds();
    if (received < 0) {
        return failure(last_error(), now);
    }
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    return result_of(message, static_cast<std::size_t>(received), parts.sender, now, wall);
}

std::size_t socket::receive_many(std::span<const std::span<std::uint8_t>> buffers,
                                 std::span<receive_result> results) noexcept {
    const std::size_t wanted = std::min({buffers.size(), results.size(), most_at_once});
    std::array<message_parts, most_at_once> parts;
    std::array<mmsghdr, most_at_once> messages{};
    for (std::size_t i = 0; i < wanted; ++i) {
        messages[i].msg_hdr = parts[i].header(buffers[i]);
    }
    // MSG_WAITFORONE: the socket's time-out for the first, none for the rest.
    const int received =
        recvmmsg(as_native(native_), messages.data(), static_cast<unsigned>(wanted), MSG_WAITFORONE, nullptr);
    const double now = timing::seconds();
    if (received <= 0) {
        results[0] = failure(received < 0 ? last_error() : EAGAIN, now);
        return 1;
    }
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    for (std::size_t i = 0; i < static_cast<std::size_t>(received); ++i) {
        results[i] = result_of(messages[i].msg_hdr, messages[i].msg_len, parts[i].sender, now, wall);
    }
    return static_cast<std::size_t>(received);
}

namespace {

// To `address`, or on a connected socket to its peer (null).
send_outcome send_batch(int native, sockaddr_in* address,
                        std::span<const std::span<const std::uint8_t>> datagrams) noexcept {
    send_outcome outcome;
    std::size_t done = 0;
    while (done < datagrams.size()) {
        const std::size_t count = std::min(datagrams.size() - done, most_at_once);
        std::array<iovec, most_at_once> parts{};
        std::array<mmsghdr, most_at_once> messages{};
        for (std::size_t i = 0; i < count; ++i) {
            const std::span<const std::uint8_t> datagram = datagrams[done + i];
            // sendmmsg reads the bytes only; iovec has no const.
            parts[i] = {.iov_base = const_cast<std::uint8_t*>(datagram.data()), .iov_len = datagram.size()};
            messages[i].msg_hdr.msg_name = address;
            messages[i].msg_hdr.msg_namelen = address != nullptr ? sizeof *address : 0;
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = sendmmsg(native, messages.data(), static_cast<unsigned>(count), 0);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        // The first of those left failed: count it and go on with the rest.
        ++outcome.failed;
        outcome.last_error = error_code_of(sent < 0 ? last_error() : EIO);
        ++done;
    }
    return outcome;
}

} // namespace

send_outcome socket::send_many(const endpoint& destination,
                               std::span<const std::span<const std::uint8_t>> datagrams) noexcept {
    sockaddr_in address = system::to_sockaddr(destination);
    return send_batch(as_native(native_), &address, datagrams);
}

send_outcome socket::send_many(std::span<const std::span<const std::uint8_t>> datagrams) noexcept {
    return send_batch(as_native(native_), nullptr, datagrams);
}

void socket::send_to(const endpoint& destination, std::span<const std::uint8_t> datagram,
                     std::error_code& error) noexcept {
    const sockaddr_in address = system::to_sockaddr(destination);
    const ssize_t sent = sendto(as_native(native_), datagram.data(), datagram.size(), 0,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
    error = sent < 0 ? error_code_of(last_error()) : std::error_code();
}

void socket::send(std::span<const std::uint8_t> datagram, std::error_code& error) noexcept {
    const ssize_t sent = ::send(as_native(native_), datagram.data(), datagram.size(), 0);
    error = sent < 0 ? error_code_of(last_error()) : std::error_code();
}

bool socket::take_port_unreachable() noexcept {
    // Reading the pending error clears it.
    int code = 0;
    socklen_t length = sizeof code;
    return getsockopt(as_native(native_), SOL_SOCKET, SO_ERROR, &code, &length) == 0 &&
           is_port_unreachable(error_code_of(code));
}

} // namespace udp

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

std::string resolver_error(int code) { return code == EAI_SYSTEM ? error_text(errno) : ::gai_strerror(code); }

} // namespace system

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

int socket::change_receive_timeout(double seconds) noexcept {
    // Zero would mean no time-out at all.
    const long long microseconds = std::max(1LL, std::llround(seconds * 1e6));
    timeval timeout{};
    timeout.tv_sec = static_cast<decltype(timeout.tv_sec)>(microseconds / 1000000);
    timeout.tv_usec = static_cast<decltype(timeout.tv_usec)>(microseconds % 1000000);
    return setsockopt(as_native(native_), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ? last_error() : 0;
}

bool socket::stamp_arrivals() {
    const int on = 1;
    if (setsockopt(as_native(native_), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
        fail("Cannot ask for arrival time stamps", last_error());
    }
    stamped_ = true;
    return true;
}

receive_result socket::receive(std::span<std::uint8_t> buffer) noexcept {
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
    receive_result got{.status = receive_status::failed, .length = 0, .error = 0, .sender = {},
                       .received_at = now, .arrival = now};
    if (received < 0) {
        got.error = last_error();
        got.status = got.error == EAGAIN || got.error == EWOULDBLOCK ? receive_status::timed_out
                     : got.error == EINTR                            ? receive_status::interrupted
                                                                     : receive_status::failed;
        return got;
    }
    // The kernel cut a datagram longer than the buffer.
    got.status = (message.msg_flags & MSG_TRUNC) != 0 ? receive_status::oversized : receive_status::datagram;
    got.length = static_cast<std::size_t>(received);
    got.sender = from_sockaddr(sender);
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

int socket::send_to(const endpoint& destination, std::span<const std::uint8_t> datagram) noexcept {
    const sockaddr_in address = system::to_sockaddr(destination);
    const ssize_t sent = sendto(as_native(native_), datagram.data(), datagram.size(), 0,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sent < 0 ? last_error() : 0;
}

} // namespace udp

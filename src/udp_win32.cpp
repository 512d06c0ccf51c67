#include "udp.hpp"

#include "timing.hpp"
#include "udp_system.hpp"

#include <mstcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#ifndef SIO_TIMESTAMPING
// As mstcpip.h of Windows 10 2004 and later defines them, for older headers.
#define SIO_TIMESTAMPING _WSAIOW(IOC_VENDOR, 235)
#define TIMESTAMPING_FLAG_RX 0x1
#define SO_TIMESTAMP 0x300A
struct TIMESTAMPING_CONFIG {
    ULONG Flags;
    USHORT TxTimestampsBuffered;
};
#endif

namespace udp {

using system::as_native;
using system::fail;
using system::from_sockaddr;
using system::last_error;

namespace system {

int last_error() noexcept { return WSAGetLastError(); }

std::error_code resolver_error_code(int code) noexcept { return error_code_of(code); }

bool is_unbound(int code) noexcept { return code == WSAEINVAL; }

std::error_code report_refusals(native_socket socket) noexcept {
    // As the socket opened, socket::open turned them off (SIO_UDP_CONNRESET).
    BOOL report_resets = TRUE;
    DWORD returned = 0;
    return WSAIoctl(socket, SIO_UDP_CONNRESET, &report_resets, sizeof report_resets, nullptr, 0, &returned, nullptr,
                    nullptr) == 0
               ? std::error_code()
               : error_code_of(last_error());
}

} // namespace system

namespace {

// WSARecvMsg, which alone brings the arrival stamps, is an extension that
// Winsock hands out as a pointer; the same for every socket of the provider.
LPFN_WSARECVMSG receive_message(SOCKET any) noexcept {
    static const LPFN_WSARECVMSG found = [any] {
        LPFN_WSARECVMSG function = nullptr;
        GUID id = WSAID_WSARECVMSG;
        DWORD returned = 0;
        return WSAIoctl(any, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function, sizeof function, &returned,
                        nullptr, nullptr) == 0
                   ? function
                   : nullptr;
    }();
    return found;
}

double performance_counter_seconds(std::uint64_t counts) noexcept {
    // Fixed at boot: read once, not for every stamped datagram.
    static const double counts_per_second = [] {
        LARGE_INTEGER frequency{};
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart);
    }();
    return static_cast<double>(counts) / counts_per_second;
}

receive_status status_of_failure(int code) noexcept {
    switch (code) {
    case WSAETIMEDOUT:
    case WSAEWOULDBLOCK:
        return receive_status::timed_out;
    case WSAEINTR:
    case WSAECONNRESET: // an ICMP port-unreachable for an earlier send: no datagram, try again
        return receive_status::interrupted;
    default:
        return receive_status::failed;
    }
}

} // namespace

// Windows tells with WSAECONNRESET; Wine passes on the host's refusal.
bool is_port_unreachable(const std::error_code& error) noexcept {
    return error == error_code_of(WSAECONNRESET) || error == error_code_of(WSAECONNREFUSED);
}

network_session::network_session() {
    WSADATA data;
    if (const int code = WSAStartup(MAKEWORD(2, 2), &data); code != 0) {
        fail("Cannot start Winsock", code);
    }
}

network_session::~network_session() { WSACleanup(); }

socket socket::open() {
    const SOCKET handle = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (handle == INVALID_SOCKET) {
        fail("Cannot create a UDP socket", last_error());
    }
    socket made(static_cast<std::intptr_t>(handle));
    // Without this, an ICMP port-unreachable for an earlier send makes the
    // next receive fail with WSAECONNRESET.
    BOOL report_resets = FALSE;
    DWORD returned = 0;
    if (WSAIoctl(handle, SIO_UDP_CONNRESET, &report_resets, sizeof report_resets, nullptr, 0, &returned, nullptr,
                 nullptr) != 0) {
        fail("Cannot turn off the reports of unreachable ports", last_error());
    }
    return made;
}

void socket::close() noexcept {
    if (native_ != invalid) {
        closesocket(as_native(std::exchange(native_, invalid)));
    }
}

void socket::set_receive_timeout(double seconds, std::error_code& error) noexcept {
    // Zero would mean no time-out at all.
    const DWORD milliseconds = static_cast<DWORD>(std::max(1.0, std::ceil(seconds * 1000.0)));
    const bool failed = setsockopt(as_native(native_), SOL_SOCKET, SO_RCVTIMEO,
                                   reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds) != 0;
    error = failed ? error_code_of(last_error()) : std::error_code();
}

bool socket::stamp_arrivals() {
    // Windows 10 1903 and later stamp arrivals when the system's settings
    // allow it; elsewhere (older systems, Wine) the receive's time stands in.
    TIMESTAMPING_CONFIG config{};
    config.Flags = TIMESTAMPING_FLAG_RX;
    DWORD returned = 0;
    stamped_ = receive_message(as_native(native_)) != nullptr &&
               WSAIoctl(as_native(native_), SIO_TIMESTAMPING, &config, sizeof config, nullptr, 0, &returned, nullptr,
                        nullptr) == 0;
    return stamped_;
}

receive_result socket::receive(std::span<std::uint8_t> buffer) noexcept {
    sockaddr_in sender{};
    int received = 0;
    int code = 0;
    std::uint64_t stamp = 0;
    const LPFN_WSARECVMSG recv_message = stamped_ ? receive_message(as_native(native_)) : nullptr;
    if (recv_message != nullptr) {
        WSABUF part{.len = static_cast<ULONG>(buffer.size()), .buf = reinterpret_cast<char*>(buffer.data())};
        alignas(WSACMSGHDR) std::array<char, WSA_CMSG_SPACE(sizeof(std::uint64_t))> control{};
        WSAMSG message{};
        message.name = reinterpret_cast<sockaddr*>(&sender);
        message.namelen = sizeof sender;
        message.lpBuffers = &part;
        message.dwBufferCount = 1;
        message.Control = {.len = static_cast<ULONG>(control.size()), .buf = control.data()};
        DWORD length = 0;
        if (recv_message(as_native(native_), &message, &length, nullptr, nullptr) != 0) {
            code = last_error();
        } else {
            received = static_cast<int>(length);
            for (WSACMSGHDR* part_of = WSA_CMSG_FIRSTHDR(&message); part_of != nullptr;
                 part_of = WSA_CMSG_NXTHDR(&message, part_of)) {
                if (part_of->cmsg_level == SOL_SOCKET && part_of->cmsg_type == SO_TIMESTAMP) {
                    std::memcpy(&stamp, WSA_CMSG_DATA(part_of), sizeof stamp);
                }
            }
            if ((message.dwFlags & MSG_TRUNC) != 0) {
                code = WSAEMSGSIZE;
            }
        }
    } else {
        int sender_length = sizeof sender;
        received = recvfrom(as_native(native_), reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()),
                            0, reinterpret_cast<sockaddr*>(&sender), &sender_length);
        code = received < 0 ? last_error() : 0;
    }
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    const double now = timing::seconds();
    receive_result got{.status = receive_status::datagram,
                       .length = 0,
                       .error = code != 0 ? error_code_of(code) : std::error_code(),
                       .sender = {},
                       .received_at = now,
                       .arrival = now};
    if (code == WSAEMSGSIZE) {
        // Cut short by the buffer; the sender is known all the same.
        got.status = receive_status::oversized;
        got.length = buffer.size();
        got.sender = from_sockaddr(sender);
        return got;
    }
    if (code != 0) {
        got.status = status_of_failure(code);
        return got;
    }
    got.length = static_cast<std::size_t>(received);
    got.sender = from_sockaddr(sender);
    if (stamp != 0 && static_cast<std::uint64_t>(counter.QuadPart) >= stamp) {
        // A software stamp counts on the performance counter, as the steady clock does.
        got.arrival = now - performance_counter_seconds(static_cast<std::uint64_t>(counter.QuadPart) - stamp);
    }
    return got;
}

// Winsock has no call for several datagrams: one at a time.
std::size_t socket::receive_many(std::span<const std::span<std::uint8_t>> buffers,
                                 std::span<receive_result> results) noexcept {
    results[0] = receive(buffers[0]);
    return 1;
}

send_outcome socket::send_many(const endpoint& destination,
                               std::span<const std::span<const std::uint8_t>> datagrams) noexcept {
    send_outcome outcome;
    for (const std::span<const std::uint8_t> datagram : datagrams) {
        std::error_code error;
        send_to(destination, datagram, error);
        if (error) {
            ++outcome.failed;
            outcome.last_error = error;
        }
    }
    return outcome;
}

void socket::send_to(const endpoint& destination, std::span<const std::uint8_t> datagram,
                     std::error_code& error) noexcept {
    const sockaddr_in address = system::to_sockaddr(destination);
    const int sent =
        sendto(as_native(native_), reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()), 0,
               reinterpret_cast<const sockaddr*>(&address), sizeof address);
    error = sent < 0 ? error_code_of(last_error()) : std::error_code();
}

send_outcome socket::send_many(std::span<const std::span<const std::uint8_t>> datagrams) noexcept {
    send_outcome outcome;
    for (const std::span<const std::uint8_t> datagram : datagrams) {
        std::error_code error;
        send(datagram, error);
        if (error) {
            ++outcome.failed;
            outcome.last_error = error;
        }
    }
    return outcome;
}

void socket::send(std::span<const std::uint8_t> datagram, std::error_code& error) noexcept {
    const int sent = ::send(as_native(native_), reinterpret_cast<const char*>(datagram.data()),
                            static_cast<int>(datagram.size()), 0);
    error = sent == SOCKET_ERROR ? error_code_of(last_error()) : std::error_code();
}

bool socket::take_port_unreachable() noexcept {
    // Wine keeps the host's refusal as the socket's error.
    int code = 0;
    int length = sizeof code;
    bool refused = getsockopt(as_native(native_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) == 0 &&
                   is_port_unreachable(error_code_of(code));
    // Windows reports it to the next receive: look without waiting.
    while (true) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(as_native(native_), &readable);
        timeval now{0, 0};
        if (select(0, &readable, nullptr, nullptr, &now) != 1) {
            return refused;
        }
        char ignored[1];
        if (recv(as_native(native_), ignored, sizeof ignored, 0) == SOCKET_ERROR) {
            const std::error_code error = error_code_of(last_error());
            if (!is_port_unreachable(error) && error != error_code_of(WSAEMSGSIZE)) {
                return refused;
            }
            refused = refused || is_port_unreachable(error);
        }
    }
}

} // namespace udp

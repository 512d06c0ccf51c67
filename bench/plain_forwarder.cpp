#include "plain_forwarder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace plain {
namespace {

constexpr std::size_t platform_bytes = 9 * 4;  // nine single-precision values
constexpr std::size_t simulink_bytes = 20 * 4; // twenty

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

} // namespace

descriptor::descriptor() : value_(socket(AF_INET, SOCK_DGRAM, 0)) {
    if (value_ < 0) {
        fail("socket");
    }
}

descriptor::~descriptor() { close(value_); }

forwarder::forwarder(const forwarder_ports& ports)
    : platform_port_(ports.platform), simulink_port_(ports.simulink), relay_ports_(ports.relay) {
    if (ports.receive_buffer_bytes > 0 && setsockopt(inbound_.get(), SOL_SOCKET, SO_RCVBUF, &ports.receive_buffer_bytes,
                                                     sizeof ports.receive_buffer_bytes) != 0) {
        fail("setsockopt SO_RCVBUF");
    }
    const timeval slice{.tv_sec = 0, .tv_usec = 100'000};
    if (setsockopt(inbound_.get(), SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) != 0) {
        fail("setsockopt SO_RCVTIMEO");
    }
    sockaddr_in here = loopback(ports.inbound);
    if (bind(inbound_.get(), reinterpret_cast<const sockaddr*>(&here), sizeof here) != 0) {
        fail("bind 127.0.0.1:" + std::to_string(ports.inbound));
    }
    socklen_t length = sizeof here;
    if (getsockname(inbound_.get(), reinterpret_cast<sockaddr*>(&here), &length) != 0) {
        fail("getsockname");
    }
    inbound_port_ = ntohs(here.sin_port);
}

void forwarder::run(const std::atomic<bool>& stop) noexcept {
    std::array<unsigned char, 2048> buffer{};
    const std::array<unsigned char, platform_bytes> command{};
    const std::array<unsigned char, simulink_bytes> record{};
    const sockaddr_in platform = loopback(platform_port_);
    const sockaddr_in simulink = loopback(simulink_port_);
    std::array<sockaddr_in, 8> relays{};
    const std::size_t relay_count = std::min(relay_ports_.size(), relays.size());
    for (std::size_t i = 0; i < relay_count; ++i) {
        relays[i] = loopback(relay_ports_[i]);
    }
    while (!stop.load(std::memory_order_relaxed)) {
        const ssize_t received = recv(inbound_.get(), buffer.data(), buffer.size(), 0);
        if (received < 0) {
            continue; // the slice ran out, or a signal came
        }
        sendto(to_platform_.get(), command.data(), command.size(), 0, reinterpret_cast<const sockaddr*>(&platform),
               sizeof platform);
        sendto(to_simulink_.get(), record.data(), record.size(), 0, reinterpret_cast<const sockaddr*>(&simulink),
               sizeof simulink);
        for (std::size_t i = 0; i < relay_count; ++i) {
            sendto(to_relay_.get(), buffer.data(), static_cast<std::size_t>(received), 0,
                   reinterpret_cast<const sockaddr*>(&relays[i]), sizeof relays[i]);
        }
    }
}

} // namespace plain

// This PC's place on its networks, for the lines that point a user the
// way: its IPv4 addresses and on which interface each is, and how the
// system would send to a destination (on a directly connected network, or
// through which gateway). Each system's side asks it (network_linux.cpp:
// getifaddrs and the kernel's route through netlink; network_win32.cpp:
// GetAdaptersAddresses and GetBestRoute); the wording is shared.
#pragma once

#include "udp.hpp"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace network {

using ipv4 = std::array<std::uint8_t, 4>;

struct local_address {
    ipv4 address{};
    std::string interface_name; // the system's name for it: "eth0", "Ethernet 2"
    bool connected = true;      // up, with a link (a cable in, a wireless network joined)

    bool operator==(const local_address&) const = default;
};

// This PC's IPv4 addresses, loopback's among them, in the system's order;
// `error` says why there are none.
std::vector<local_address> local_addresses(std::error_code& error);

// How the system would send to a destination: on the network of
// `interface_name` itself, or to `gateway` there.
struct route {
    std::optional<ipv4> gateway; // none: directly connected
    std::string interface_name;

    bool operator==(const route&) const = default;
};

// The route the system picks to `destination`; `error` says why there is
// none (e.g. the network is unreachable).
route route_to(const ipv4& destination, std::error_code& error);

// 127.0.0.0/8, which is this PC whatever its interfaces.
bool is_loopback(const ipv4& address);
// 169.254.0.0/16: only on a link of its own, never through a gateway.
bool is_link_local(const ipv4& address);

// What to do when the inbound socket cannot bind `wanted`: empty when it is
// one of this PC's addresses on a connected interface (or any, or
// loopback), so that the system's reason stands alone; otherwise this PC's
// addresses and the key to set ("This PC's IPv4 addresses: 127.0.0.1 (lo),
// 192.0.2.2 (eth0); set lfs-address to the one on the simulator's link").
std::string bind_advice(const ipv4& wanted, const std::vector<local_address>& addresses);

// A failure of the system's, its text followed by what a user can do about it.
class advised_error : public std::system_error {
public:
    advised_error(const std::system_error& failure, const std::string& advice);
    const char* what() const noexcept override { return text_.what(); }

private:
    std::runtime_error text_; // copied without throwing, as an exception must be
};

// Binds `socket` to `local`; a failure is a std::system_error naming the
// endpoint and the system's text, and, where `local` is none of this PC's
// addresses, an advised_error that names them (bind_advice).
void bind_inbound(udp::socket& socket, const udp::endpoint& local);

// One destination of the bridge's, as --check names it.
struct destination {
    std::string_view role; // "Platform", "Simulink"
    udp::endpoint where;
    std::string_view key;  // what to set: "platform-address"
    bool built_in = false; // the address is the build's own, unchanged by the settings
};

// What the system said of the way to a destination.
struct way {
    bool this_pc = false; // one of this PC's own addresses, or loopback
    route taken;
    std::error_code error; // no route
};

// The way to `to`, from the system: this PC's addresses, then the route.
way way_to(const ipv4& to);

// One line of --check for a destination: what was found, and the problem,
// empty when datagrams can reach it.
struct verdict {
    std::string what;
    std::string problem;

    bool operator==(const verdict&) const = default;
};

verdict assess(const destination& to, const way& found);

} // namespace network

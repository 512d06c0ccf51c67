// bridge-bench-forwarder: the yardstick forwarder as a process of its own,
// the benchmark's counterpart of the real telemetry-bridge executable. It
// binds 127.0.0.1:LFS_PORT and forwards to 127.0.0.1 until SIGINT or SIGTERM.
//   bridge-bench-forwarder LFS_PORT PLATFORM_PORT SIMULINK_PORT
#include "interrupt.hpp"
#include "yardstick.hpp"

#include <charconv>
#include <iostream>
#include <string_view>

namespace {

std::uint16_t port_of(std::string_view text) {
    std::uint16_t port = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), port).ec != std::errc{}) {
        throw std::runtime_error("not a port: " + std::string(text));
    }
    return port;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: bridge-bench-forwarder LFS_PORT PLATFORM_PORT SIMULINK_PORT\n";
        return 2;
    }
    try {
        interrupt::install_handlers();
        const udp::network_session network;
        // The real executable's socket settings: the rig's constants, loopback addresses.
        const auto loopback = [](std::uint16_t port) {
            return udp::endpoint{.address = {127, 0, 0, 1}, .port = port};
        };
        bridge::bridge_sockets sockets = bridge::open_sockets({
            .lfs_socket = loopback(port_of(argv[1])),
            .platform = loopback(port_of(argv[2])),
            .simulink = loopback(port_of(argv[3])),
        });
        bench::yardstick_loop(sockets, interrupt::current().stops);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bridge-bench-forwarder: " << error.what() << '\n';
        return 1;
    }
}

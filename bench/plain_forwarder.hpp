// The yardstick: a forwarder of plain POSIX calls and nothing of this
// project, per datagram one recv and two sendto of the bridge's sizes (36 and
// 80 bytes), on three sockets laid out as the bridge's, and one sendto of
// what came to each relay destination. What any bridge must
// at least do, so that the bridge's figures can be read against it. Run on a
// thread by the benchmark and as a process of its own by
// bridge-bench-plain-forwarder.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace plain {

struct forwarder_ports {
    std::uint16_t inbound = 0; // on 127.0.0.1; 0 for any free port
    std::uint16_t platform = 0;
    std::uint16_t simulink = 0;
    int receive_buffer_bytes = 0;       // SO_RCVBUF of the inbound socket; 0 keeps the system's
    std::vector<std::uint16_t> relay{}; // on 127.0.0.1: each gets every datagram as received
};

// A socket's descriptor, closed with it.
class descriptor {
public:
    // A new UDP socket; throws std::runtime_error when there is none.
    descriptor();
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor();
    int get() const noexcept { return value_; }

private:
    int value_;
};

class forwarder {
public:
    // Opens and binds the sockets; throws std::runtime_error naming the call that failed.
    explicit forwarder(const forwarder_ports& ports);

    std::uint16_t inbound_port() const noexcept { return inbound_port_; }

    // Forwards until `stop` is set, seen within a tenth of a second (the
    // bridge's receive slice), or at once when a signal interrupts the recv.
    void run(const std::atomic<bool>& stop) noexcept;

private:
    descriptor inbound_;
    descriptor to_platform_;
    descriptor to_simulink_;
    std::uint16_t inbound_port_ = 0;
    std::uint16_t platform_port_ = 0;
    std::uint16_t simulink_port_ = 0;
    descriptor to_relay_;
    std::vector<std::uint16_t> relay_ports_;
};

} // namespace plain

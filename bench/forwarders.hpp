// The forwarders under the same load: the plain forwarder (plain POSIX
// calls, nothing of this project), the socket-layer forwarder (the same one
// receive and two sends, through this project's udp::socket on the bridge's
// sockets) and the real bridge loop, each on its own loopback sockets, and
// the drivers that measure them from the simulator's side.
#pragma once

#include "bridge.hpp"
#include "console_writer.hpp"
#include "interrupt.hpp"
#include "plain_forwarder.hpp"
#include "rig.hpp"

#include <sched.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <streambuf>
#include <thread>
#include <vector>

namespace bench {

// How long a peer waits for a forwarder's datagram: long enough for a loaded
// machine, short enough to fail a lost datagram visibly.
inline constexpr double peer_timeout = 5.0;

// A console that swallows the bridge's reports.
class discard_buffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Telemetry datagrams of a drive through varied poses, so that the loop
// never sees the same values twice in a row.
using pool = std::vector<std::array<std::uint8_t, telemetry::outsim_size>>;
pool telemetry_pool(std::size_t count);

// Where a forwarder is driven from: its inbound port and the two peers it sends to.
struct route {
    udp::endpoint inbound;
    udp::socket* platform = nullptr;
    udp::socket* simulink = nullptr;
};

// The places below are taken among the CPUs the process was given
// (taskset -c 2-5 gives four), and only where it was given at least four.
int given_cpu_count();

// Keeps the calling thread, the one that drives the forwarders, on a core of
// its own.
void pin_driver();

// Where the forwarders run, for a process to be pinned to; nothing with
// fewer than four CPUs given.
std::optional<cpu_set_t> forwarder_cores();

enum class kind { plain, socket_layer, bridge };

// One forwarder running on its own thread between an inbound port and two
// loopback peers. The bridge is past its ramp once the constructor returns.
class forwarder {
public:
    // `report_period` is the bridge's console report timer.
    // `sender` starts the bridge's stream, and is the sender it then follows.
    // `relays`: loopback peers that get every datagram as it came, as the
    // rig's other programs do from the bridge's relay.
    forwarder(kind what, controller_functions::rig_devices& devices, double report_period, int inbound_buffer_bytes,
              udp::socket& sender, std::size_t relays = 0);
    forwarder(const forwarder&) = delete;
    forwarder& operator=(const forwarder&) = delete;
    ~forwarder();

    route where() { return {.inbound = inbound_, .platform = &platform_.socket, .simulink = &simulink_.socket}; }

private:
    rig::loopback_peer platform_;
    rig::loopback_peer simulink_;
    std::vector<rig::loopback_peer> relays_;
    std::optional<plain::forwarder> plain_;
    bridge::bridge_sockets sockets_;
    udp::endpoint inbound_;
    discard_buffer discarded_;
    std::ostream console_{&discarded_};
    console::writer writer_{console_};    // the bridge's console, as the program has it
    std::atomic<bool> stop_{false};       // the plain and the socket-layer forwarder's
    interrupt::requests bridge_requests_; // the bridge's
    std::thread thread_;
};

// Nanoseconds from sending each datagram until both outputs are in, one at
// a time: each as soon as the last one's are in, or with a `period` (seconds)
// `period` after the one before, as a simulator sends at its rate, so that
// the forwarder sleeps between them.
std::vector<double> latencies(const route& to, udp::socket& sender, const pool& datagrams, std::size_t count,
                              double period = 0.0);

// Datagrams per second through the forwarder with `window` datagrams in flight.
double throughput(const route& to, udp::socket& sender, const pool& datagrams, std::size_t count, std::size_t window);

// The value at `fraction` (0 to 1) of the samples, by rank: the smallest
// one that many of them do not exceed.
double percentile(std::vector<double> samples, double fraction);
double median(std::vector<double> values);

struct latency_figures {
    double p50 = 0.0, p99 = 0.0, max = 0.0; // microseconds
};
latency_figures figures_of(const std::vector<double>& nanoseconds);

} // namespace bench

#include "forwarders.hpp"

#include "allocation_counter.hpp"
#include "socket_layer_forwarder.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {
namespace {

using clock = std::chrono::steady_clock;

// Both forwarders on the same core, the driver and each receiver on cores
// of their own, so that neither forwarder is favoured by where it lands.
enum class core : unsigned { driver = 0, forwarder = 1, platform_receiver = 2, simulink_receiver = 3 };

// The CPUs the process was given (taskset, a container's share), read
// before any thread is pinned: the places are taken among them.
const cpu_set_t given_cpus = [] {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) {
        CPU_ZERO(&cpus);
    }
    return cpus;
}();

std::optional<cpu_set_t> cores_of(core where) {
    if (CPU_COUNT(&given_cpus) < 4) {
        return std::nullopt;
    }
    // The place's number counts the given CPUs in order: the third of 2,5,7,9 is 7.
    unsigned place = static_cast<unsigned>(where);
    for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &given_cpus) && place-- == 0) {
            cpu_set_t cores;
            CPU_ZERO(&cores);
            CPU_SET(cpu, &cores);
            return cores;
        }
    }
    return std::nullopt;
}

void pin_this_thread(core where) {
    if (const std::optional<cpu_set_t> cores = cores_of(where)) {
        pthread_setaffinity_np(pthread_self(), sizeof *cores, &*cores);
    }
}

void expect_datagram(udp::socket& peer, std::span<std::uint8_t> buffer, std::size_t size, const char* what) {
    const udp::receive_result received = peer.receive(buffer);
    if (received.status != udp::receive_status::datagram || received.length != size) {
        throw std::runtime_error(
            std::string("expected a ") + what + " datagram of " + std::to_string(size) + " bytes, " +
            (received.status == udp::receive_status::datagram ? "got " + std::to_string(received.length)
                                                              : "got none within the peer's time-out"));
    }
}

} // namespace

void pin_driver() { pin_this_thread(core::driver); }

int given_cpu_count() { return CPU_COUNT(&given_cpus); }

std::optional<cpu_set_t> forwarder_cores() { return cores_of(core::forwarder); }

pool telemetry_pool(std::size_t count) {
    pool datagrams;
    datagrams.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(count);
        telemetry::outsim_pack pack;
        pack.time = static_cast<std::uint32_t>(i * 10);
        pack.angvel = {0.2 * std::sin(9 * t), 0.1 * std::cos(7 * t), 0.5 * std::sin(3 * t)};
        pack.header = 6.0 * t - 3.0;
        pack.pitch = 0.05 * std::sin(11 * t);
        pack.roll = 0.04 * std::cos(13 * t);
        pack.accel = {4.0 * std::cos(5 * t), 3.0 * std::sin(5 * t), 9.81 + 0.5 * std::sin(17 * t)};
        pack.vel = {30.0 * std::cos(6 * t), 30.0 * std::sin(6 * t), 0.2 * std::sin(19 * t)};
        pack.pos = {static_cast<std::int32_t>(i), -static_cast<std::int32_t>(i) * 3, 65536};
        datagrams.push_back(telemetry::encode_outsim(pack));
    }
    return datagrams;
}

forwarder::forwarder(kind what, controller_functions::rig_devices& devices, double report_period,
                     int inbound_buffer_bytes, udp::socket& sender, std::size_t relays)
    : relays_(relays) {
    for (rig::loopback_peer* peer : {&platform_, &simulink_}) {
        peer->socket.set_receive_buffer(inbound_buffer_bytes);
        peer->socket.set_receive_timeout(peer_timeout);
    }
    bridge::bridge_settings settings = rig::loopback_settings(platform_.endpoint, simulink_.endpoint);
    settings.receive_timeout = 3600.0;
    settings.timer = report_period;
    settings.ramp_pause = 0.0;
    settings.park_pause = 0.0;
    // The bridge idles while the other forwarders run their rounds: no stall may park it.
    settings.stall_threshold = 3600.0;
    // A flood keeps datagrams waiting by design; what is measured is the
    // forwarding, and a datagram held back as stale would count as lost.
    settings.stale_after = 1.0;
    settings.inbound_buffer_bytes = inbound_buffer_bytes;
    std::vector<std::uint16_t> relay_ports;
    for (const rig::loopback_peer& program : relays_) {
        settings.relay.push_back(program.endpoint);
        relay_ports.push_back(program.endpoint.port);
    }
    if (what == kind::plain) {
        plain_.emplace(plain::forwarder_ports{.inbound = 0,
                                              .platform = platform_.endpoint.port,
                                              .simulink = simulink_.endpoint.port,
                                              .receive_buffer_bytes = inbound_buffer_bytes,
                                              .relay = relay_ports});
        inbound_ = rig::loopback(plain_->inbound_port());
        thread_ = std::thread([this] {
            pin_this_thread(core::forwarder);
            plain_->run(stop_);
        });
        return;
    }
    sockets_ = bridge::open_sockets(settings);
    inbound_ = sockets_.sock_in.local_endpoint();
    if (what == kind::socket_layer) {
        thread_ = std::thread([this] {
            pin_this_thread(core::forwarder);
            socket_layer_loop(sockets_, stop_);
        });
        return;
    }
    thread_ = std::thread([this, &devices, settings] {
        pin_this_thread(core::forwarder);
        allocation_counter::count_this_thread();
        bridge::run(sockets_, devices, settings, writer_.stream(), bridge_requests_);
    });
    // A stream of three starts the ramp; the loop begins after its ten commands.
    try {
        for (int i = 0; i < rig_constants::stream_length; ++i) {
            sender.send_to(inbound_, telemetry_pool(1).front());
        }
        std::array<std::uint8_t, 2048> buffer{};
        for (int command = 0; command < rig_constants::ramp_length; ++command) {
            expect_datagram(platform_.socket, buffer, telemetry::platform_datagram_size, "ramp");
        }
    } catch (...) {
        stop_.store(true);
        bridge_requests_.stops.store(1);
        thread_.join();
        throw;
    }
}

forwarder::~forwarder() {
    stop_.store(true);
    bridge_requests_.stops.store(1);
    thread_.join();
}

std::vector<double> latencies(const route& to, udp::socket& sender, const pool& datagrams, std::size_t count,
                              double period) {
    std::vector<double> samples;
    samples.reserve(count);
    std::array<std::uint8_t, 2048> buffer{};
    const auto pace = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(period));
    // Every datagram on its own beat: a late one does not shift the rest.
    clock::time_point beat = clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        if (period > 0.0) {
            beat += pace;
            std::this_thread::sleep_until(beat);
        }
        const clock::time_point sent = clock::now();
        sender.send_to(to.inbound, datagrams[i % datagrams.size()]);
        expect_datagram(*to.platform, buffer, telemetry::platform_datagram_size, "platform");
        expect_datagram(*to.simulink, buffer, telemetry::simulink_datagram_size, "Simulink");
        samples.push_back(std::chrono::duration<double, std::nano>(clock::now() - sent).count());
    }
    return samples;
}

double throughput(const route& to, udp::socket& sender, const pool& datagrams, std::size_t count, std::size_t window) {
    std::atomic<std::size_t> platform_count{0};
    std::atomic<std::size_t> simulink_count{0};
    std::atomic<bool> failed{false};
    std::string why; // the first failure, written by the thread that set `failed`
    const auto fail = [&](std::string what) {
        if (!failed.exchange(true)) {
            why = std::move(what);
        }
    };
    const auto count_arrivals = [&](udp::socket* peer, std::size_t size, std::atomic<std::size_t>* arrived, core where,
                                    const char* what) {
        pin_this_thread(where);
        std::array<std::uint8_t, 2048> buffer{};
        while (arrived->load(std::memory_order_relaxed) < count && !failed.load()) {
            const udp::receive_result received = peer->receive(buffer);
            if (received.status != udp::receive_status::datagram || received.length != size) {
                fail(received.status == udp::receive_status::datagram
                         ? std::string("a ") + what + " datagram of " + std::to_string(received.length) + " bytes"
                         : std::string("no ") + what + " datagram within " + std::to_string(peer_timeout) +
                               " s after " + std::to_string(arrived->load()) + " of " + std::to_string(count));
                return;
            }
            arrived->fetch_add(1, std::memory_order_release);
        }
    };
    // Receivers on threads of their own, so that the driver is not the bottleneck.
    std::thread platform_receiver(count_arrivals, to.platform, telemetry::platform_datagram_size, &platform_count,
                                  core::platform_receiver, "platform");
    std::thread simulink_receiver(count_arrivals, to.simulink, telemetry::simulink_datagram_size, &simulink_count,
                                  core::simulink_receiver, "Simulink");
    const clock::time_point start = clock::now();
    for (std::size_t sent = 0; sent < count && !failed.load(); ++sent) {
        while (sent - std::min(platform_count.load(std::memory_order_acquire),
                               simulink_count.load(std::memory_order_acquire)) >=
                   window &&
               !failed.load()) {
            std::this_thread::yield();
        }
        std::error_code error;
        sender.send_to(to.inbound, datagrams[sent % datagrams.size()], error);
        if (error) {
            fail("sending telemetry failed: " + error.message());
        }
    }
    platform_receiver.join();
    simulink_receiver.join();
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();
    if (failed.load()) {
        throw std::runtime_error("under load, " + why);
    }
    return static_cast<double>(count) / seconds;
}

double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

latency_figures figures_of(const std::vector<double>& nanoseconds) {
    return {.p50 = percentile(nanoseconds, 0.50) / 1000.0,
            .p99 = percentile(nanoseconds, 0.99) / 1000.0,
            .max = percentile(nanoseconds, 1.0) / 1000.0};
}

} // namespace bench

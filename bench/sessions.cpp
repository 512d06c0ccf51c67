#include "sessions.hpp"

#include "console_writer.hpp"
#include "timing.hpp"

#include <atomic>
#include <filesystem>
#include <unistd.h>
#include <stdexcept>
#include <thread>

namespace bench {
namespace {

// Short enough for many cycles a second; the pattern below drifts against
// them, so datagrams land in every phase.
constexpr double stall = 0.02;
constexpr double pause = 0.002;
constexpr int burst = 15;        // datagrams, a millisecond apart
constexpr double silence = 0.03; // longer than a stall, shorter than a stall and a park

// Everything a peer receives, thrown away, until told to stop; counts the
// commands of rest, each of which ends a park.
class sink {
public:
    explicit sink(rig::loopback_peer& peer)
        : thread_([this, &peer] {
              while (!done_) {
                  const auto datagram = peer.receive(0.01);
                  if (datagram && datagram->size() == telemetry::platform_datagram_size &&
                      rig::platform_of(*datagram) == telemetry::transmit_vector_platform{}) {
                      ++rests_;
                  }
              }
          }) {}
    sink(const sink&) = delete;
    sink& operator=(const sink&) = delete;
    ~sink() {
        done_ = true;
        thread_.join();
    }

    std::uint64_t rests() const { return rests_.load(); }

private:
    std::atomic<bool> done_{false};
    std::atomic<std::uint64_t> rests_{0};
    std::thread thread_;
};

} // namespace

session_allocations count_session_allocations(controller_functions::rig_devices& devices, const pool& datagrams,
                                              std::size_t cycles) {
    rig::loopback_peer platform;
    rig::loopback_peer simulink;
    bridge::bridge_settings settings = rig::loopback_settings(platform.endpoint, simulink.endpoint);
    settings.receive_timeout = 60.0;
    settings.ramp_pause = pause;
    settings.park_pause = pause;
    settings.stall_threshold = stall;
    // The incident recorder on, as the bridge runs by default: its files in a folder of the run's.
    const std::filesystem::path incidents =
        std::filesystem::temp_directory_path() / ("bridge-bench-session-incidents-" + std::to_string(getpid()));
    settings.incident_folder = incidents.string();
    bridge::bridge_sockets sockets = bridge::open_sockets(settings);
    const udp::endpoint inbound = sockets.sock_in.local_endpoint();
    discard_buffer discarded;
    std::ostream console(&discarded);
    console::writer writer(console);
    interrupt::requests requests;
    bridge::bridge_result result;
    std::thread bridge_thread([&] {
        allocation_counter::count_this_thread();
        result = bridge::run(sockets, devices, settings, writer.stream(), requests);
    });
    const sink platform_sink(platform);
    const sink simulink_sink(simulink);

    udp::socket sender = udp::socket::open();
    std::size_t sent = 0;
    const auto one_cycle = [&] {
        for (int i = 0; i < burst; ++i) {
            sender.send_to(inbound, datagrams[sent++ % datagrams.size()]);
            timing::sleep_seconds(0.001);
        }
        timing::sleep_seconds(silence);
    };
    // Warm-up: the first ramp and a whole cycle.
    one_cycle();
    one_cycle();
    const std::size_t sent_before = sent;
    const std::uint64_t rests_before = platform_sink.rests();
    const allocation_counter::counts before = allocation_counter::snapshot();
    for (std::size_t cycle = 0; cycle < cycles; ++cycle) {
        one_cycle();
    }
    const allocation_counter::counts after = allocation_counter::snapshot();
    const std::uint64_t parks = platform_sink.rests() - rests_before;
    requests.stops.store(1);
    bridge_thread.join();
    std::error_code ignored;
    std::filesystem::remove_all(incidents, ignored);
    if (parks == 0) {
        throw std::runtime_error("the bridge never parked in " + std::to_string(cycles) + " cycles");
    }
    return {.counts = after - before, .datagrams = sent - sent_before, .parks = parks};
}

} // namespace bench

// A drive recorded in front of the bridge and played again gives the
// platform and Simulink the very same datagrams: the recorder sits between
// the player and the bridge the first time, the recording goes straight to
// a fresh bridge the second time. The wheel is held still, so nothing but
// the telemetry decides what the bridge sends.
#include "bridge.hpp"
#include "pcap.hpp"
#include "recording.hpp"
#include "replay.hpp"
#include "rig.hpp"
#include "synthetic_drive.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace {

using bytes = std::vector<std::uint8_t>;

// Everything a peer receives until told to stop, on its own thread so that
// the socket's buffer never overflows.
class collector {
public:
    collector()
        : thread_([this] {
              while (!done_) {
                  if (auto datagram = peer_.receive(0.05)) {
                      received_.push_back(std::move(*datagram));
                  }
              }
          }) {}
    collector(const collector&) = delete;
    collector& operator=(const collector&) = delete;
    ~collector() { stop(); }

    udp::endpoint where() const { return peer_.where(); }
    const std::vector<bytes>& stop() {
        done_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return received_;
    }

private:
    rig::loopback_peer peer_;
    std::vector<bytes> received_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

struct bridge_output {
    std::vector<bytes> platform;
    std::vector<bytes> simulink;
    bridge::run_summary summary;
};

class BridgeReplay : public ::testing::Test, protected rig::virtual_rig {
protected:
    void SetUp() override {
        wheel.set_axis(0, 9000);
        wheel.set_axis(1, -32768);
        wheel.set_axis(3, 20000);
        wheel.set_button(1, true);
    }

    // One run of the bridge until it times out after the drive; `feed` gets
    // the bridge's inbound endpoint and sends the drive.
    bridge_output run_bridge(const std::function<void(const udp::endpoint&)>& feed) {
        collector platform, simulink;
        bridge::bridge_settings settings = rig::loopback_settings(platform.where(), simulink.where());
        settings.receive_timeout = 1.0;
        settings.timer = 100.0;
        // An instant ramp, so that no datagram of the drive lands in it and
        // both runs give the loop the same datagrams.
        settings.ramp_pause = 0.0;
        settings.inbound_buffer_bytes = 1 << 20;
        rig::running_bridge bridge(input, settings);
        feed(bridge.inbound());
        const bridge::bridge_result result = bridge.join();
        EXPECT_EQ(result.outcome, bridge::bridge_outcome::connection_lost) << bridge.console();
        // Whatever was still on its way has arrived once the bridge gave up waiting.
        return {platform.stop(), simulink.stop(), result.summary};
    }

    std::atomic<int> no_stop{0};
};

// Three seconds of the synthetic drive at 100 Hz, with a datagram of a
// wrong length and one with a NaN among them, which the bridge skips both times.
std::vector<replay::timed_datagram> drive() {
    const synthetic_drive::circuit_drive circuit;
    std::vector<replay::timed_datagram> datagrams;
    for (int i = 0; i <= 300; ++i) {
        const double time = i * 0.01;
        const auto encoded = telemetry::encode_outsim(circuit.at(time + 12.0));
        datagrams.push_back({.time = time, .payload = {encoded.begin(), encoded.end()}});
    }
    datagrams[100].payload.push_back(0);
    datagrams[200].payload = rig::datagram_with_bits(circuit.at(14.0), 5, 0x7fc00000);
    return datagrams;
}

TEST_F(BridgeReplay, ARecordedDriveGivesTheSameDatagramsAgain) {
    const std::vector<replay::timed_datagram> original = drive();

    std::ostringstream file;
    pcap::writer writer(file, pcap::linktype_raw);
    std::uint16_t recorded_port = 0;
    const bridge_output first = run_bridge([&](const udp::endpoint& bridge_inbound) {
        udp::socket listening = udp::socket::open();
        listening.bind(rig::loopback(0));
        recorded_port = listening.local_endpoint().port;
        std::thread recorder([&] {
            recording::record(listening, writer, {.forward = bridge_inbound, .duration = 0.0, .idle = 0.3}, no_stop,
                              nullptr);
        });
        EXPECT_EQ(replay::play(original, listening.local_endpoint(), no_stop, nullptr).sent, original.size());
        recorder.join();
    });

    std::stringstream written(file.str());
    const std::vector<replay::timed_datagram> recorded =
        replay::from_capture(pcap::read_udp_payloads(written, recorded_port).datagrams);
    ASSERT_EQ(recorded.size(), original.size());
    const bridge_output second = run_bridge([&](const udp::endpoint& bridge_inbound) {
        EXPECT_EQ(replay::play(recorded, bridge_inbound, no_stop, nullptr).sent, recorded.size());
    });

    // The ramp's ten commands, one per well-formed datagram but the three of
    // the stream that started the ramp, and the ten of the park when the drive ends.
    EXPECT_EQ(first.summary.handled, original.size() - 2);
    EXPECT_EQ(first.summary.skipped, 2u);
    EXPECT_EQ(first.summary.parks, 1u);
    ASSERT_EQ(first.platform.size(), 10 + original.size() - 5 + 10);
    ASSERT_EQ(first.simulink.size(), original.size() - 5);
    EXPECT_EQ(second.summary.handled, first.summary.handled);
    EXPECT_EQ(second.summary.skipped, first.summary.skipped);
    ASSERT_EQ(second.platform.size(), first.platform.size());
    ASSERT_EQ(second.simulink.size(), first.simulink.size());
    for (std::size_t i = 0; i < first.platform.size(); ++i) {
        ASSERT_EQ(second.platform[i], first.platform[i]) << "platform datagram " << i;
    }
    for (std::size_t i = 0; i < first.simulink.size(); ++i) {
        ASSERT_EQ(second.simulink[i], first.simulink[i]) << "Simulink datagram " << i;
    }
    // The held wheel reaches Simulink: steering 9000/32767, full brake, throttle, shift up.
    const auto record = rig::simulink_of(second.simulink.back());
    EXPECT_DOUBLE_EQ(record[15], rig::as_single(9000.0 / 32767.0));
    EXPECT_EQ(record[16], -1.0);
    EXPECT_EQ(record[19], 1.0);
}

} // namespace

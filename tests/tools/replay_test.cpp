// Recorder and player over real loopback sockets: what the recorder writes
// the player sends again byte for byte and on time, and the recorder
// forwards what it records unchanged.
#include "pcap.hpp"
#include "recording.hpp"
#include "replay.hpp"
#include "rig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using bytes = std::vector<std::uint8_t>;

// How far a datagram may arrive from its place in the schedule: generous,
// for a loaded test machine.
constexpr double timing_tolerance = 0.015;

// A recorder on its own thread, on a free loopback port, writing to memory.
class running_recorder {
public:
    explicit running_recorder(recording::recorder_settings settings)
        : socket_(bind_loopback()), port_(socket_.local_endpoint().port), writer_(file_, pcap::linktype_raw),
          thread_([this, settings] { summary_ = recording::record(socket_, writer_, settings, stops_, nullptr); }) {}
    running_recorder(const running_recorder&) = delete;
    running_recorder& operator=(const running_recorder&) = delete;
    ~running_recorder() {
        stops_ = 1;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    udp::endpoint where() const { return rig::loopback(port_); }
    // Waits for the recorder to stop by itself and reads back what it wrote.
    pcap::capture_contents finish() {
        thread_.join();
        std::stringstream written(file_.str());
        return pcap::read_udp_payloads(written, port_);
    }
    const recording::recorder_summary& summary() const { return summary_; }

private:
    static udp::socket bind_loopback() {
        udp::socket socket = udp::socket::open();
        socket.bind(rig::loopback(0));
        return socket;
    }

    udp::socket socket_;
    std::uint16_t port_;
    std::ostringstream file_;
    pcap::writer writer_;
    std::atomic<int> stops_{0};
    recording::recorder_summary summary_;
    std::thread thread_;
};

// Lengths the bridge treats differently, and irregular gaps.
std::vector<replay::timed_datagram> schedule() {
    const std::size_t lengths[] = {64, 68, 1, 0, 36, 1400, 64, 64};
    const double times[] = {0.0, 0.010, 0.011, 0.060, 0.061, 0.150, 0.300, 0.302};
    std::vector<replay::timed_datagram> datagrams;
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        bytes payload(lengths[i]);
        for (std::size_t k = 0; k < payload.size(); ++k) {
            payload[k] = static_cast<std::uint8_t>(i * 31 + k);
        }
        datagrams.push_back({.time = times[i], .payload = payload});
    }
    return datagrams;
}

void expect_same_schedule(const std::vector<replay::timed_datagram>& actual,
                          const std::vector<replay::timed_datagram>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].payload, expected[i].payload);
        EXPECT_NEAR(actual[i].time, expected[i].time, timing_tolerance);
    }
}

TEST(Schedule, PauseDelaysEverythingFromItsTimeOn) {
    struct pause_case {
        const char* name;
        double at;
        std::vector<double> times;
    };
    const pause_case cases[] = {
        {"in the middle", 0.1, {0.0, 0.010, 0.011, 0.060, 0.061, 2.150, 2.300, 2.302}},
        {"on a datagram's time", 0.060, {0.0, 0.010, 0.011, 2.060, 2.061, 2.150, 2.300, 2.302}},
        {"before the first", 0.0, {2.0, 2.010, 2.011, 2.060, 2.061, 2.150, 2.300, 2.302}},
        {"after the last", 1.0, {0.0, 0.010, 0.011, 0.060, 0.061, 0.150, 0.300, 0.302}},
    };
    for (const pause_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<replay::timed_datagram> original = schedule();
        replay::recorded_schedule once(original, false);
        replay::paused_schedule paused(once, c.at, 2.0);
        std::vector<replay::timed_datagram> played;
        while (const replay::timed_datagram* next = paused.next()) {
            played.push_back(*next);
        }
        ASSERT_EQ(played.size(), c.times.size());
        for (std::size_t i = 0; i < played.size(); ++i) {
            EXPECT_NEAR(played[i].time, c.times[i], 1e-12) << i;
            EXPECT_EQ(played[i].payload, original[i].payload);
        }
        EXPECT_DOUBLE_EQ(paused.duration(), c.times.back());
    }
}

class RecordAndReplay : public ::testing::Test {
protected:
    udp::network_session network;
    std::atomic<int> no_stop{0};
};

TEST_F(RecordAndReplay, KeepsBytesAndTimingThroughTwoGenerations) {
    const std::vector<replay::timed_datagram> original = schedule();
    std::vector<replay::timed_datagram> first_recording;
    {
        running_recorder recorder({.forward = std::nullopt, .duration = 0.0, .idle = 0.4});
        const replay::play_result played = replay::play(original, recorder.where(), no_stop, nullptr);
        EXPECT_EQ(played.sent, original.size());
        first_recording = replay::from_capture(recorder.finish().datagrams);
        EXPECT_EQ(recorder.summary().outcome, recording::recorder_outcome::idle);
    }
    expect_same_schedule(first_recording, original);

    // The recording played again and recorded again: the errors must not add up much.
    running_recorder recorder({.forward = std::nullopt, .duration = 0.0, .idle = 0.4});
    replay::play(first_recording, recorder.where(), no_stop, nullptr);
    expect_same_schedule(replay::from_capture(recorder.finish().datagrams), original);
}

TEST_F(RecordAndReplay, ForwardsEveryDatagramUnchanged) {
    rig::loopback_peer bridge_side;
    running_recorder recorder({.forward = bridge_side.where(), .duration = 0.0, .idle = 0.4});
    const std::vector<replay::timed_datagram> original = schedule();
    replay::play(original, recorder.where(), no_stop, nullptr);
    const auto forwarded = bridge_side.drain(0.5);
    ASSERT_EQ(forwarded.size(), original.size());
    for (std::size_t i = 0; i < forwarded.size(); ++i) {
        EXPECT_EQ(forwarded[i], original[i].payload) << i;
    }
    EXPECT_EQ(recorder.finish().datagrams.size(), original.size());
    EXPECT_EQ(recorder.summary().forward_failures, 0u);
}

TEST_F(RecordAndReplay, RecorderStopsAtItsDurationWithoutTraffic) {
    running_recorder recorder({.forward = std::nullopt, .duration = 0.3, .idle = 0.0});
    EXPECT_TRUE(recorder.finish().datagrams.empty());
    EXPECT_EQ(recorder.summary().outcome, recording::recorder_outcome::duration_reached);
}

TEST_F(RecordAndReplay, PlayerStopsPromptlyWhenAsked) {
    rig::loopback_peer listener;
    const std::vector<replay::timed_datagram> long_gap = {{.time = 0.0, .payload = bytes(64)},
                                                          {.time = 30.0, .payload = bytes(64)}};
    std::atomic<int> stops{0};
    std::thread stopper([&stops] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stops = 1;
    });
    const auto started = std::chrono::steady_clock::now();
    const replay::play_result played = replay::play(long_gap, listener.where(), stops, nullptr);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    stopper.join();
    EXPECT_TRUE(played.interrupted);
    EXPECT_EQ(played.sent, 1u);
    EXPECT_LT(took, 2.0);
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The player on loopback, each datagram's arrival (as the receiving socket
// stamps it, where the system does) against its place in the schedule. The
// bounds hold on a loaded machine; the figures are printed.
TEST_F(RecordAndReplay, ThePlayerKeepsToItsScheduleWithoutDrift) {
    constexpr std::size_t count = 500;
    constexpr double rate = 250.0;
    rig::loopback_peer receiver;
    receiver.socket.set_receive_timeout(2.0);
    const bool stamped = receiver.socket.stamp_arrivals();
    // Linux stamps what arrives a moment after the first socket asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<double> arrivals;
    std::thread receiving([&] {
        std::vector<std::uint8_t> buffer(2048);
        while (arrivals.size() < count) {
            const udp::receive_result received = receiver.socket.receive(buffer);
            if (received.status == udp::receive_status::datagram) {
                arrivals.push_back(received.arrival);
            } else if (received.status != udp::receive_status::interrupted) {
                return;
            }
        }
    });
    const std::vector<replay::timed_datagram> even =
        replay::at_rate(std::vector<replay::timed_datagram>(count, {.time = 0.0, .payload = bytes(64)}), rate);
    EXPECT_EQ(replay::play(even, receiver.where(), no_stop, nullptr).sent, count);
    receiving.join();
    ASSERT_EQ(arrivals.size(), count);

    // Each datagram's time after the first against the schedule's; the
    // median of that is the offset every send shares.
    std::vector<double> off(count);
    for (std::size_t i = 0; i < count; ++i) {
        off[i] = arrivals[i] - arrivals[0] - static_cast<double>(i) / rate;
    }
    const double shared = median_of(off);
    std::vector<double> spread(count);
    std::transform(off.begin(), off.end(), spread.begin(), [shared](double each) { return std::abs(each - shared); });
    std::sort(spread.begin(), spread.end());
    const auto part = [&off](std::size_t from) {
        return median_of(std::vector<double>(off.begin() + static_cast<std::ptrdiff_t>(from),
                                             off.begin() + static_cast<std::ptrdiff_t>(from + 100)));
    };
    // Pauses measured from the last send would add their oversleeping up:
    // on Linux at least the 50 µs of a timer's slack each, 25 ms over these.
    const double drift = part(count - 100) - part(0);
    std::cout << "player timing (" << (stamped ? "arrival stamps" : "receive times") << "): " << count
              << " datagrams at " << rate << " Hz, off schedule p50 " << std::lround(spread[count / 2] * 1e6)
              << " us, p99 " << std::lround(spread[count * 99 / 100] * 1e6) << " us, max "
              << std::lround(spread.back() * 1e6) << " us, drift over the run " << std::lround(drift * 1e6) << " us\n";
    EXPECT_LT(std::abs(drift), 0.005);
    EXPECT_LT(spread[count / 2], 0.002);
}

TEST_F(RecordAndReplay, AFailedSendStopsThePlayAtOnce) {
    // Longer than any UDP datagram over IPv4: the system refuses the send.
    rig::loopback_peer listener;
    const std::vector<replay::timed_datagram> too_long = {{.time = 0.0, .payload = bytes(70000)},
                                                          {.time = 0.01, .payload = bytes(64)}};
    const replay::play_result played = replay::play(too_long, listener.where(), no_stop, nullptr);
    EXPECT_TRUE(played.send_failed);
    EXPECT_TRUE(played.error);
    EXPECT_EQ(played.error.category(), udp::error_category()) << played.error.message();
    EXPECT_EQ(played.sent, 0u);
    EXPECT_FALSE(listener.receive(0.2));
}

// A port the system just handed out and took back: nothing listens there.
std::uint16_t closed_port() {
    udp::socket probe = udp::socket::open();
    probe.bind(rig::loopback(0));
    return probe.local_endpoint().port;
}

TEST_F(RecordAndReplay, ThePlayerHearsOnceWhenNothingListensAndSendsOn) {
    const std::vector<replay::timed_datagram> original =
        replay::at_rate(std::vector<replay::timed_datagram>(40, {.time = 0.0, .payload = bytes(64, 7)}), 100.0);
    struct listening_case {
        const char* name;
        bool listens_from_the_start;
        bool listens_later; // from a tenth of a second in
        bool nothing_listened;
    };
    const listening_case cases[] = {
        {"a port where something listens", true, false, false},
        {"a closed port", false, false, true},
        {"a port where something starts listening meanwhile", false, true, true},
    };
    for (const listening_case& each : cases) {
        SCOPED_TRACE(each.name);
        const udp::endpoint destination = rig::loopback(closed_port());
        std::optional<rig::loopback_peer> peer;
        if (each.listens_from_the_start) {
            peer.emplace(destination.port);
        }
        std::thread late_listener;
        if (each.listens_later) {
            late_listener = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                peer.emplace(destination.port);
            });
        }
        int told = 0;
        replay::play_settings settings;
        settings.on_nothing_listens = [&told] { ++told; };
        replay::recorded_schedule once(original, false);
        const replay::play_result played = replay::play(once, destination, no_stop, nullptr, settings);
        if (late_listener.joinable()) {
            late_listener.join();
        }
        EXPECT_FALSE(played.send_failed) << played.error.message();
        EXPECT_EQ(played.sent, original.size()) << "every datagram is sent";
        EXPECT_EQ(played.nothing_listened, each.nothing_listened);
        EXPECT_EQ(told, each.nothing_listened ? 1 : 0);
        if (peer) {
            // A listener from the start gets all; one that came later, what came after it.
            const std::size_t received = peer->drain(0.2).size();
            EXPECT_GT(received, each.listens_from_the_start ? original.size() - 1 : 5u);
        }
    }
}

TEST_F(RecordAndReplay, RecorderReportsFailedForwardsWhileItRuns) {
    std::vector<std::uint64_t> failures_seen;
    udp::socket listening = udp::socket::open();
    listening.bind(rig::loopback(0));
    std::ostringstream file;
    pcap::writer writer(file, pcap::linktype_raw);
    std::atomic<int> stops{0};
    recording::recorder_summary summary;
    std::thread recorder([&] {
        summary = recording::record(
            listening, writer, {.forward = rig::loopback(0), .duration = 0.0, .idle = 0.0}, stops,
            [&](const recording::recorder_summary& now) { failures_seen.push_back(now.forward_failures); });
    });
    rig::loopback_peer simulator;
    for (int i = 0; i < 5; ++i) {
        simulator.send_to(listening.local_endpoint(), bytes(64));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // Seen in a report before the recording ended.
    const std::vector<std::uint64_t> before_the_end = failures_seen;
    stops = 1;
    recorder.join();
    ASSERT_FALSE(before_the_end.empty());
    EXPECT_EQ(before_the_end.back(), 5u);
    EXPECT_EQ(summary.forward_failures, 5u);
    EXPECT_TRUE(summary.error);
    EXPECT_EQ(summary.error.category(), udp::error_category()) << summary.error.message();
}

TEST(ReplaySchedule, GeneratedDrivesAreMadeAsTheyArePlayed) {
    const auto pose_at = [](double time) {
        telemetry::outsim_pack pack;
        pack.time = static_cast<std::uint32_t>(std::llround(time * 1000.0));
        return pack;
    };
    // Ten hours at 100 Hz: counted, not built.
    replay::generated_schedule long_drive(36000.0, 100.0, pose_at, false);
    EXPECT_EQ(long_drive.total(), std::optional<std::size_t>(3'600'001));
    EXPECT_DOUBLE_EQ(long_drive.duration(), 36000.0);

    replay::generated_schedule short_drive(0.2, 50.0, pose_at, false);
    std::vector<double> times;
    while (const replay::timed_datagram* next = short_drive.next()) {
        times.push_back(next->time);
        const auto pack = telemetry::decode_outsim(
            std::span<const std::uint8_t, telemetry::outsim_size>(next->payload.data(), telemetry::outsim_size));
        EXPECT_EQ(pack.time, static_cast<std::uint32_t>(std::llround(next->time * 1000.0)));
    }
    EXPECT_EQ(times, (std::vector<double>{0.0, 0.02, 0.04, 0.06, 0.08, 0.1, 0.12, 0.14, 0.16, 0.18, 0.2}));

    // Looping: the same poses again, the time going on.
    replay::generated_schedule looping(0.02, 50.0, pose_at, true);
    EXPECT_FALSE(looping.total());
    std::vector<std::pair<double, std::uint32_t>> seen;
    for (int i = 0; i < 5; ++i) {
        const replay::timed_datagram* next = looping.next();
        ASSERT_NE(next, nullptr);
        seen.emplace_back(next->time, telemetry::decode_outsim(std::span<const std::uint8_t, telemetry::outsim_size>(
                                                                   next->payload.data(), telemetry::outsim_size))
                                          .time);
    }
    EXPECT_EQ(seen,
              (std::vector<std::pair<double, std::uint32_t>>{{0.0, 0}, {0.02, 20}, {0.04, 0}, {0.06, 20}, {0.08, 0}}));

    // As the packets of another OutSim Opts: the same poses, in that layout.
    const telemetry::outsim_layout every = telemetry::outsim_layout_of(0x1ff).value();
    replay::generated_schedule extended(0.02, 50.0, pose_at, false, every);
    ASSERT_NE(extended.next(), nullptr);
    const replay::timed_datagram* second = extended.next();
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->payload.size(), 280u);
    EXPECT_TRUE(telemetry::is_extended_outsim(second->payload));
    EXPECT_EQ(telemetry::decode_outsim(second->payload, every).time, 20u);
}

TEST(ReplaySchedule, ARecordingLoopsAfterItsMeanSpacing) {
    const std::vector<replay::timed_datagram> recorded = {
        {.time = 0.0, .payload = {1}}, {.time = 0.1, .payload = {2}}, {.time = 0.2, .payload = {3}}};
    replay::recorded_schedule looping(recorded, true);
    std::vector<std::pair<double, std::uint8_t>> seen;
    for (int i = 0; i < 7; ++i) {
        const replay::timed_datagram* next = looping.next();
        ASSERT_NE(next, nullptr);
        seen.emplace_back(next->time, next->payload.front());
    }
    const std::vector<std::pair<double, std::uint8_t>> expected = {{0.0, 1}, {0.1, 2}, {0.2, 3}, {0.3, 1},
                                                                   {0.4, 2}, {0.5, 3}, {0.6, 1}};
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_NEAR(seen[i].first, expected[i].first, 1e-12) << i;
        EXPECT_EQ(seen[i].second, expected[i].second) << i;
    }
    replay::recorded_schedule once(recorded, false);
    EXPECT_EQ(once.total(), std::optional<std::size_t>(3));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(once.next(), nullptr);
    }
    EXPECT_EQ(once.next(), nullptr);
}

TEST(ReplaySchedule, CaptureTimesStartAtZeroAndNeverStepBack) {
    std::vector<pcap::timed_payload> captured = {{.time_ns = 5'000'000'000, .payload = {1}},
                                                 {.time_ns = 5'020'000'000, .payload = {2}},
                                                 {.time_ns = 5'010'000'000, .payload = {3}},
                                                 {.time_ns = 5'500'000'000, .payload = {4}}};
    const auto datagrams = replay::from_capture(captured);
    ASSERT_EQ(datagrams.size(), 4u);
    EXPECT_DOUBLE_EQ(datagrams[0].time, 0.0);
    EXPECT_DOUBLE_EQ(datagrams[1].time, 0.02);
    EXPECT_DOUBLE_EQ(datagrams[2].time, 0.02) << "a merged capture's step back is not waited for";
    EXPECT_DOUBLE_EQ(datagrams[3].time, 0.5);
    EXPECT_EQ(datagrams[2].payload, bytes{3});

    const auto even = replay::at_rate(datagrams, 100.0);
    EXPECT_DOUBLE_EQ(even[3].time, 0.03);
    EXPECT_EQ(even[3].payload, bytes{4});
}

} // namespace

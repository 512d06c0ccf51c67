#include "bridge.hpp"
#include "number_format.hpp"
#include "platform_functions.hpp"
#include "rig.hpp"
#include "unicode.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <streambuf>
#include <string_view>
#include <limits>
#include <numbers>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

namespace {

using telemetry::outsim_pack;
using telemetry::transmit_vector_platform;

// Where the bridge sends: the platform and Simulink stand-ins.
struct peers {
    rig::loopback_peer platform;
    rig::loopback_peer simulink;
};

using rig::running_bridge;

// The next `count` datagrams of a peer, decoded; a missing one fails the test.
template <typename Decode>
auto receive_decoded(rig::loopback_peer& peer, std::size_t count, const char* what, Decode decode) {
    std::vector<decltype(decode(std::vector<std::uint8_t>{}))> decoded;
    for (std::size_t i = 0; i < count; ++i) {
        auto datagram = peer.receive();
        if (!datagram) {
            ADD_FAILURE() << what << " " << i << " of " << count << " did not arrive";
            break;
        }
        decoded.push_back(decode(*datagram));
    }
    return decoded;
}

class Bridge : public ::testing::Test, protected rig::virtual_rig {
protected:
    std::vector<transmit_vector_platform> receive_platform(std::size_t count) {
        return receive_decoded(where.platform, count, "platform command", rig::platform_of);
    }
    std::vector<telemetry::transmit_vector_simulink> receive_simulink(std::size_t count) {
        return receive_decoded(where.simulink, count, "Simulink record", rig::simulink_of);
    }
    // A stream of three, its ramp, and the main loop under way.
    void start(running_bridge& bridge, const outsim_pack& first) {
        bridge.send_stream(first);
        ASSERT_EQ(receive_platform(10).size(), 10u);
        ASSERT_TRUE(bridge.wait_for_console("Inicializace ukoncena\n")) << bridge.console();
    }

    peers where;
    bridge::bridge_settings settings = rig::loopback_settings(where.platform.where(), where.simulink.where());
};

// The ramp command `step` from rest into the steady pose of `pack`, as the platform reads it.
transmit_vector_platform ramp_command(const outsim_pack& pack, int step) {
    const auto bytes = telemetry::encode_outsim(pack);
    const auto pose = bridge::process_datagram(bytes, {}, {}, rig_constants::user_factor).command;
    auto command = platform_functions::slow_init_position(pose, step);
    for (double& value : command) {
        value = rig::as_single(value);
    }
    return command;
}

// The main loop's command for the steady pose of `pack`, as the platform reads it.
transmit_vector_platform live_command(const outsim_pack& pack) {
    const auto bytes = telemetry::encode_outsim(pack);
    auto command = bridge::process_datagram(bytes, {}, {}, rig_constants::user_factor).command;
    for (double& value : command) {
        value = rig::as_single(value);
    }
    return command;
}

// Ten park commands from `from` down to rest: 0.9, 0.8 ... 0.0 times it.
void expect_park_from(const transmit_vector_platform& from, const std::vector<transmit_vector_platform>& park) {
    ASSERT_EQ(park.size(), 10u);
    for (std::size_t step = 0; step < 10; ++step) {
        const double scale = static_cast<double>(9 - step) / 10.0;
        for (std::size_t slot = 0; slot < 9; ++slot) {
            EXPECT_NEAR(park[step][slot], scale * from[slot], 1e-6 * (1.0 + std::fabs(from[slot])))
                << "park command " << step << " slot " << slot;
        }
    }
    for (const double value : park.back()) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(value)), 0u) << "rest is +0.0 throughout";
    }
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// True once the console shows `line` `count` times, false after `seconds` without.
bool wait_for_lines(const running_bridge& bridge, const std::string& line, std::size_t count, double seconds = 5.0) {
    return rig::eventually(seconds, [&] { return occurrences(bridge.console(), line) >= count; });
}

struct ramp_case {
    const char* name;
    outsim_pack first;
    std::size_t slot;
    double expected[10];
};

outsim_pack with_heading(double heading) {
    outsim_pack pack;
    pack.header = heading;
    return pack;
}

outsim_pack with_roll(double roll) {
    outsim_pack pack;
    pack.roll = roll;
    return pack;
}

TEST_F(Bridge, AStreamOfThreeRampsThePlatformOverTheSocketsInTenCommands) {
    // The ramp's rules are the session's (session_test.cpp); here the loop
    // around it: the pauses, the sockets, the bytes. No telemetry follows
    // the stream, so the stall must wait longer than the ramp.
    settings.ramp_pause = 0.05;
    settings.stall_threshold = 2.0;
    settings.stream_window = 2.0;
    running_bridge bridge(input, settings);
    const outsim_pack first = with_heading(std::numbers::pi / 2);
    bridge.send(first);
    bridge.send(first);
    EXPECT_FALSE(where.platform.receive(0.2)) << "two datagrams are no stream";
    const auto started = std::chrono::steady_clock::now();
    bridge.send(first);
    const auto ramp = receive_platform(10);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(ramp.size(), 10u);
    for (std::size_t step = 0; step < 10; ++step) {
        EXPECT_EQ(ramp[step], ramp_command(first, static_cast<int>(step))) << "command " << step;
        EXPECT_NEAR(ramp[step][8], 0.9 * static_cast<double>(step + 1), 2e-6);
    }
    EXPECT_GE(took, 9 * settings.ramp_pause) << "a pause after each command";
    EXPECT_FALSE(where.simulink.receive(0.1)) << "the stream's three reach neither peer";
    ASSERT_TRUE(bridge.wait_for_console("Inicializace ukoncena\n"));
    bridge.interrupt();
    where.platform.drain(0.05); // the park
}

TEST_F(Bridge, AllZeroFirstDatagramGivesTenZeroCommandsAndNeedsNoPark) {
    running_bridge bridge(input, settings);
    bridge.send_stream(outsim_pack{});
    for (const auto& command : receive_platform(10)) {
        EXPECT_EQ(command, transmit_vector_platform{});
    }
    ASSERT_TRUE(bridge.wait_for_console("Inicializace ukoncena\n"));
    EXPECT_EQ(bridge.interrupt().summary.parks, 0u);
    EXPECT_TRUE(where.platform.drain(0.1).empty()) << "already at rest";
    EXPECT_EQ(bridge.console().find("Parking"), std::string::npos);
}

outsim_pack tagged(int i) {
    outsim_pack pack;
    pack.header = 0.01 * (i % 300); // shows in platform slot 8, within half a turn
    pack.pos = {i, -i, 1000 + i};   // shows in Simulink slots 12-14
    pack.accel = {0.1 * i, 0.2, -0.3};
    return pack;
}

TEST_F(Bridge, EveryDatagramGivesOnePlatformCommandThenOneRecordInOrder) {
    settings.timer = 0.0; // report on every cycle
    running_bridge bridge(input, settings);
    ASSERT_NO_FATAL_FAILURE(start(bridge, tagged(0)));
    constexpr int count = 200;
    for (int i = 1; i <= count; ++i) {
        bridge.send(tagged(i));
    }
    const auto commands = receive_platform(count);
    const auto records = receive_simulink(count);
    ASSERT_EQ(commands.size(), static_cast<std::size_t>(count));
    ASSERT_EQ(records.size(), static_cast<std::size_t>(count));
    for (int i = 1; i <= count; ++i) {
        const auto index = static_cast<std::size_t>(i - 1);
        const double heading = static_cast<double>(static_cast<float>(0.01 * i));
        EXPECT_EQ(records[index][8], heading);
        EXPECT_EQ(records[index][12], i);
        EXPECT_EQ(records[index][13], -i);
        EXPECT_EQ(records[index][14], 1000 + i);
        EXPECT_EQ(commands[index][8], rig::as_single(platform_functions::pi_to_deg(heading) * 0.1));
    }
    EXPECT_TRUE(where.platform.drain(0.2).empty()) << "no command repeated";
    EXPECT_TRUE(where.simulink.drain(0.0).empty()) << "no record repeated";
    const bridge::bridge_result result = bridge.interrupt();
    EXPECT_EQ(result.outcome, bridge::bridge_outcome::interrupted);
    EXPECT_EQ(result.summary.handled, count + 3u);
    EXPECT_EQ(result.summary.skipped, 0u);
    // The loop timed each command's datagram from its arrival to its second send.
    ASSERT_TRUE(result.summary.added_latency);
    EXPECT_EQ(result.summary.added_latency->count, static_cast<std::uint64_t>(count));
    EXPECT_GT(result.summary.added_latency->max, 0.0);
    EXPECT_LE(result.summary.added_latency->p50, result.summary.added_latency->max);
    EXPECT_NE(bridge.console().find("Added latency, from a datagram's arrival until both its sends had returned: p50 "),
              std::string::npos);
    EXPECT_NE(bridge.console().find(std::string(84, '/') + "\nAcc --> X:  "), std::string::npos);
}

TEST_F(Bridge, SimulinkGetsRawValuesAndThePlatformConditionedOnes) {
    running_bridge bridge(input, settings);
    ASSERT_NO_FATAL_FAILURE(start(bridge, outsim_pack{}));

    wheel.set_axis(0, -32768);
    wheel.set_axis(1, 0);
    wheel.set_axis(2, 12345);
    wheel.set_axis(3, 32767);
    wheel.set_button(0, true);
    wheel.set_button(1, true);
    // The wheel's reader thread takes it within a refresh period or so.
    std::this_thread::sleep_for(std::chrono::duration<double>(10 * controller_functions::wheel_refresh_period));
    outsim_pack level;
    level.angvel = {1.0, -0.01, 0.0};
    level.accel = {1.0, 2.0, 3.0};
    level.vel = {4.0, 5.0, 6.0};
    level.pos = {7, -8, 16777217};
    bridge.send(level);
    const auto record = receive_simulink(1).at(0);
    const auto command = receive_platform(1).at(0);
    // With all angles zero, forward is the map's y axis and right its x axis.
    const telemetry::transmit_vector_simulink expected_record{
        2.0, 1.0, 3.0, 1.0, rig::as_single(-0.01), 0.0, 0.0, 0.0, 0.0, 5.0, 4.0, 6.0, 7.0, -8.0, 16777216.0, -1.0,
        0.0, 1.0, 1.0, 1.0};
    EXPECT_EQ(record, expected_record);
    const transmit_vector_platform expected_command{
        0.2, 0.1, 0.3, 2.0, rig::as_single(platform_functions::pi_to_deg(rig::as_single(-0.01)) * 0.1),
        0.0, 0.0, 0.0, 0.0};
    for (std::size_t slot = 0; slot < 9; ++slot) {
        EXPECT_EQ(command[slot], rig::as_single(expected_command[slot])) << "slot " << slot;
    }

    wheel.set_button(0, false);
    wheel.set_button(1, false);
    std::this_thread::sleep_for(std::chrono::duration<double>(10 * controller_functions::wheel_refresh_period));
    outsim_pack rolled;
    rolled.roll = 0.5;
    bridge.send(rolled);
    const auto rolled_record = receive_simulink(1).at(0);
    const auto rolled_command = receive_platform(1).at(0);
    EXPECT_EQ(rolled_record[6], 0.5);
    EXPECT_EQ(rolled_command[6], rig::as_single(2.8647889756541165));
    EXPECT_EQ(rolled_record[18], 0.0);
    EXPECT_EQ(rolled_record[19], 0.0);
}

TEST_F(Bridge, RampFollowsTheLivePoseAndLeavesNoBacklog) {
    // Pauses long enough that each datagram below is handled well within one;
    // between them the line is quiet for longer than a stall would allow.
    settings.ramp_pause = 0.15;
    settings.stall_threshold = 3.0;
    settings.stream_window = 3.0;
    running_bridge bridge(input, settings);
    // Poses that change by less than a ramp step may move a slot, so that
    // the ramp follows each exactly.
    const auto gentle = [](int i) {
        outsim_pack pack = tagged(i);
        pack.header = 0.001 * i;
        pack.accel[0] = 0.001 * i;
        return pack;
    };
    const outsim_pack first = with_heading(0.1);
    bridge.send_stream(first);
    ASSERT_EQ(receive_platform(1).at(0), ramp_command(first, 0));

    // A datagram during the ramp: its record goes out at once, and the ramp
    // goes on into its pose.
    const outsim_pack moved = gentle(50);
    bridge.send(moved);
    EXPECT_EQ(receive_simulink(1).at(0)[12], 50.0) << "the stream's three are not forwarded";
    const auto middle = receive_platform(4);
    ASSERT_EQ(middle.size(), 4u);
    for (int step = 1; step <= 4; ++step) {
        EXPECT_EQ(middle[static_cast<std::size_t>(step - 1)], ramp_command(moved, step)) << "command " << step;
    }
    // A burst: every record at once, and the newest sets the pose.
    for (int i = 100; i < 130; ++i) {
        bridge.send(gentle(i));
    }
    const auto records = receive_simulink(30);
    ASSERT_EQ(records.size(), 30u);
    for (int i = 100; i < 130; ++i) {
        EXPECT_EQ(records[static_cast<std::size_t>(i - 100)][12], i);
    }
    const auto last = receive_platform(5);
    ASSERT_EQ(last.size(), 5u);
    for (int step = 5; step <= 9; ++step) {
        EXPECT_EQ(last[static_cast<std::size_t>(step - 5)], ramp_command(gentle(129), step)) << "command " << step;
    }

    ASSERT_TRUE(bridge.wait_for_console("Inicializace ukoncena\n"));
    EXPECT_TRUE(where.platform.drain(0.05).empty()) << "no backlog after the ramp";
    bridge.send(tagged(7));
    EXPECT_EQ(receive_platform(1).size(), 1u);
    EXPECT_EQ(receive_simulink(1).at(0)[12], 7.0);
    EXPECT_TRUE(where.platform.drain(0.05).empty());
    EXPECT_EQ(bridge.interrupt().summary.handled, 35u);
}

std::vector<std::uint8_t> sized(std::size_t length) { return std::vector<std::uint8_t>(length, 0); }

// A sender on another loopback address, when datagrams from it arrive
// marked with it (Wine marks them 127.0.0.1).
std::optional<udp::socket> stranger_socket() {
    udp::socket stranger = udp::socket::open();
    stranger.bind({.address = {127, 0, 0, 2}, .port = 0});
    rig::loopback_peer probe;
    const std::array<std::uint8_t, 1> knock{1};
    std::error_code error;
    stranger.send_to(probe.where(), knock, error);
    if (error) {
        return std::nullopt;
    }
    probe.socket.set_receive_timeout(2.0);
    std::array<std::uint8_t, 16> buffer{};
    const udp::receive_result received = probe.socket.receive(buffer);
    if (received.status != udp::receive_status::datagram ||
        received.sender.address != stranger.local_endpoint().address) {
        return std::nullopt;
    }
    return stranger;
}

std::vector<std::uint8_t> tagged_lfst(std::vector<std::uint8_t> bytes) {
    std::copy_n("LFST", 4, bytes.begin());
    return bytes;
}

TEST_F(Bridge, MalformedDatagramsReachNeitherPeerAndTheBridgeGoesOn) {
    running_bridge bridge(input, settings);
    ASSERT_NO_FATAL_FAILURE(start(bridge, tagged(0)));

    const outsim_pack fine = tagged(5);
    outsim_pack fast = fine;
    fast.header = std::numbers::pi / 4;
    fast.vel = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), 0.0};
    const std::uint32_t nan_bits = 0x7fc00000, inf_bits = 0x7f800000, minus_inf_bits = 0xff800000;
    std::vector<std::uint8_t> with_id = rig::datagram(tagged(7));
    with_id.insert(with_id.end(), {'L', 'F', 'S', '1'});
    const std::vector<std::vector<std::uint8_t>> malformed = {
        sized(0),
        sized(1),
        sized(63),
        sized(65),
        sized(67),
        sized(69),
        sized(80),
        sized(512),
        sized(513),
        sized(2000),
        rig::datagram_with_bits(fine, 1, nan_bits),
        rig::datagram_with_bits(fine, 4, inf_bits),
        rig::datagram_with_bits(fine, 7, minus_inf_bits),
        rig::datagram_with_bits(fine, 12, nan_bits),
        rig::datagram(with_heading(3e38)),
        rig::datagram(with_roll(-6.5)),
        rig::datagram(with_heading(3.2)), // beyond half a turn
        tagged_lfst(with_id),
        tagged_lfst(sized(400)),
        rig::datagram(fast), // its record would overflow single precision
    };
    for (const auto& datagram : malformed) {
        bridge.send(datagram);
    }
    bridge.send(with_id);
    bridge.send(tagged(8));

    const auto commands = where.platform.drain(0.3);
    const auto records = where.simulink.drain(0.0);
    ASSERT_EQ(commands.size(), 2u);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(rig::simulink_of(records[0])[12], 7.0) << "a 68-byte datagram with an OutSim ID is telemetry";
    EXPECT_EQ(rig::simulink_of(records[1])[12], 8.0);

    const bridge::bridge_result result = bridge.interrupt();
    EXPECT_EQ(result.summary.skipped, malformed.size());
    EXPECT_EQ(result.summary.handled, 5u);
}

TEST_F(Bridge, SkipReportSaysWhatIsWrong) {
    struct report_case {
        const char* name;
        std::vector<std::uint8_t> datagram;
        std::string line;
    };
    const report_case cases[] = {
        {"wrong length", sized(12),
         "Skipped 1 datagram(s): 1 of a wrong length (last 12 bytes; telemetry is 64, or 68 with an OutSim ID)\n"},
        {"extended packet", tagged_lfst(rig::datagram(tagged(1))),
         "Skipped 1 datagram(s): 1 extended OutSim packet(s) (last 64 bytes, as OutSim Opts 9 gives: set "
         "outsim-opts to the simulator's value, or OutSim Opts 0 in its cfg.txt)\n"},
        {"extended packet of every block", tagged_lfst(sized(280)),
         "Skipped 1 datagram(s): 1 extended OutSim packet(s) (last 280 bytes, as OutSim Opts 1ff gives: set "
         "outsim-opts to the simulator's value, or OutSim Opts 0 in its cfg.txt)\n"},
        {"extended packet beyond the buffer", tagged_lfst(sized(600)),
         "Skipped 1 datagram(s): 1 extended OutSim packet(s) (last 512 bytes or more, which no OutSim Opts with MAIN "
         "(bit 0x08) gives: set OutSim Opts 0 in the simulator's cfg.txt)\n"},
        {"beyond the buffer", sized(600), "Skipped 1 datagram(s): 1 longer than 512 bytes\n"},
        {"NaN", rig::datagram_with_bits(tagged(1), 5, 0x7fc00000),
         "Skipped 1 datagram(s): 1 with a non-finite value\n"},
        {"a heading of 3.2 rad", rig::datagram(with_heading(3.2)),
         "Skipped 1 datagram(s): 1 with an angle beyond half a turn\n"},
    };
    for (const report_case& c : cases) {
        SCOPED_TRACE(c.name);
        running_bridge bridge(input, settings);
        bridge.send(c.datagram); // before the first telemetry as after it
        EXPECT_TRUE(bridge.wait_for_console(c.line, 2.0)) << bridge.console();
        ASSERT_NO_FATAL_FAILURE(start(bridge, tagged(0)));
        bridge.send(c.datagram);
        bridge.send(tagged(2));
        EXPECT_EQ(receive_simulink(1).at(0)[12], 2.0);
        EXPECT_EQ(bridge.interrupt().summary.skipped, 2u);
        where.platform.drain(0.05);
    }
}

TEST_F(Bridge, OnlyTheStreamsAddressMovesThePlatformAndAtRestAnotherCanTakeOver) {
    std::optional<udp::socket> other = stranger_socket();
    if (!other) {
        GTEST_SKIP() << "datagrams from 127.0.0.2 do not arrive marked with it here";
    }
    udp::socket& stranger = *other;
    settings.stall_threshold = 0.25;
    settings.stream_window = 0.25;
    running_bridge bridge(input, settings);
    // A stray before the simulator's first: no ramp into its pose, and no lock-out.
    ASSERT_NO_THROW(stranger.send_to(bridge.inbound(), rig::datagram(with_roll(-3.0))));
    EXPECT_FALSE(where.platform.receive(0.1));
    ASSERT_NO_FATAL_FAILURE(start(bridge, tagged(0)));

    for (int i = 1; i <= 3; ++i) {
        ASSERT_NO_THROW(stranger.send_to(bridge.inbound(), rig::datagram(tagged(i))));
    }
    // A second program on the simulator's address: another port, another sender.
    rig::loopback_peer beside;
    beside.send_to(bridge.inbound(), rig::datagram(tagged(4)));
    EXPECT_TRUE(where.simulink.drain(0.05).empty()) << "no record of the stranger's nor of the other program's";
    EXPECT_TRUE(bridge.wait_for_console(
        "from 2 other senders (last " + udp::to_string(beside.socket.local_endpoint()) + ")\n", 2.0))
        << bridge.console();

    // The simulator has gone quiet: parked after the stall, the platform
    // follows whoever streams next.
    ASSERT_TRUE(wait_for_lines(bridge, "Telemetry stalled, parking the platform\n", 1)) << bridge.console();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the park, and its last pause
    const auto parked = where.platform.drain(0.05);
    ASSERT_FALSE(parked.empty());
    EXPECT_EQ(rig::platform_of(parked.back()), transmit_vector_platform{});
    for (int i = 0; i < 3; ++i) {
        ASSERT_NO_THROW(stranger.send_to(bridge.inbound(), rig::datagram(tagged(10 + i))));
    }
    EXPECT_EQ(receive_platform(1).at(0), ramp_command(tagged(12), 0)) << "a ramp into the new stream";
    const bridge::bridge_result result = bridge.interrupt();
    EXPECT_EQ(result.summary.skipped, 4u);
}

// Two programs on the simulator's address, on two ports, each streaming at
// 60 Hz, the one rolled right and the other left: the platform follows one
// of them only, and never alternates between the two.
TEST_F(Bridge, TwoProgramsOnOneAddressMoveThePlatformFromOneOnly) {
    running_bridge bridge(input, settings);
    rig::loopback_peer right;
    rig::loopback_peer left;
    {
        const rig::feeder both({{&right, with_roll(0.8)}, {&left, with_roll(-0.8)}}, bridge.inbound(),
                               std::chrono::microseconds(8333));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    std::vector<transmit_vector_platform> commands;
    for (const auto& datagram : where.platform.drain(0.1)) {
        commands.push_back(rig::platform_of(datagram));
    }
    ASSERT_GE(commands.size(), 30u) << "the ramp and the main loop";
    const bool rightwards = commands.front()[telemetry::platform_slot::roll] > 0.0;
    const auto across = std::count_if(commands.begin(), commands.end(), [rightwards](const auto& command) {
        return command[telemetry::platform_slot::roll] * (rightwards ? 1.0 : -1.0) <= 0.0;
    });
    EXPECT_EQ(across, 0) << "of " << commands.size() << " commands, from the other program or at rest";
    EXPECT_EQ(commands.back(), live_command(with_roll(rightwards ? 0.8 : -0.8)));
    const rig::loopback_peer& other = rightwards ? left : right;
    EXPECT_TRUE(bridge.wait_for_console("from another sender (last " + udp::to_string(other.where()) + ")\n", 2.0))
        << bridge.console();
    bridge.interrupt();
}

// Sixteen other programs stream beside the simulator, each at 60 Hz: more
// senders than the stream finder has places. The platform follows one
// stream within a second, that stream only, and the report counts the others.
TEST_F(Bridge, SixteenOtherSendersHideNoStream) {
    constexpr std::size_t others = 16;
    running_bridge bridge(input, settings);
    std::vector<rig::loopback_peer> senders(others + 1);
    std::vector<rig::feeder::source> sources;
    for (std::size_t k = 0; k < senders.size(); ++k) {
        sources.push_back({&senders[k], with_roll(0.02 * static_cast<double>(k + 1))}); // a roll of each's own
    }
    {
        const auto began = std::chrono::steady_clock::now();
        const rig::feeder crowd(sources, bridge.inbound(), std::chrono::nanoseconds(1'000'000'000 / (60 * 17)));
        ASSERT_TRUE(where.platform.receive(1.0)) << "no stream followed within a second";
        EXPECT_LE(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 1.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(600)); // the ramp, and the main loop
    }
    std::vector<transmit_vector_platform> commands;
    for (const auto& datagram : where.platform.drain(0.1)) {
        commands.push_back(rig::platform_of(datagram));
    }
    ASSERT_GE(commands.size(), 20u);
    const auto followed = std::find_if(sources.begin(), sources.end(), [&](const rig::feeder::source& each) {
        return live_command(each.pose) == commands.back();
    });
    ASSERT_NE(followed, sources.end()) << "the last command is no sender's pose";
    const auto others_of = std::count_if(commands.end() - 20, commands.end(),
                                         [&](const auto& command) { return command != commands.back(); });
    EXPECT_EQ(others_of, 0) << "of the last 20 commands, of another stream";
    EXPECT_TRUE(bridge.wait_for_console("from 16 other senders (last 127.0.0.1:", 2.0)) << bridge.console();
    bridge.interrupt();
}

TEST_F(Bridge, StartUpSkipsMalformedDatagramsBeforeTheFirstGoodOnes) {
    running_bridge bridge(input, settings);
    bridge.send(sized(10));
    bridge.send(rig::datagram_with_bits(with_heading(1.0), 6, 0x7fc00000));
    bridge.send_stream(with_heading(std::numbers::pi / 2));
    const auto ramp = receive_platform(10);
    ASSERT_EQ(ramp.size(), 10u);
    EXPECT_NEAR(ramp[9][8], 9.0, 1e-5);
    const bridge::bridge_result result = bridge.interrupt();
    EXPECT_EQ(result.summary.skipped, 2u);
    EXPECT_EQ(result.summary.handled, 3u);
}

const std::string stalled_line = "Telemetry stalled, parking the platform\n";
const std::string resumed_line = "Telemetry resumed, ramping the platform into the live pose\n";
const std::string ramp_done_line = "Inicializace ukoncena\n";

TEST_F(Bridge, StallParksAndResumeRampsIntoTheLivePoseAgainAndAgain) {
    settings.stall_threshold = 0.25;
    settings.stream_window = 0.25;
    running_bridge bridge(input, settings);
    ASSERT_NO_FATAL_FAILURE(start(bridge, tagged(0)));
    constexpr int cycles = 3;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // Gaps shorter than the threshold change nothing.
        transmit_vector_platform last{};
        for (int i = 0; i < 4; ++i) {
            if (i > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            bridge.send(tagged(cycle * 10 + i));
            last = receive_platform(1).at(0);
            EXPECT_EQ(receive_simulink(1).at(0)[12], cycle * 10 + i);
        }
        EXPECT_EQ(occurrences(bridge.console(), stalled_line), static_cast<std::size_t>(cycle - 1));
        // Then silence: one line, a park from the last command to rest, nothing more.
        ASSERT_TRUE(wait_for_lines(bridge, stalled_line, static_cast<std::size_t>(cycle))) << bridge.console();
        expect_park_from(last, receive_platform(10));
        EXPECT_TRUE(where.platform.drain(0.3).empty()) << "parked: nothing more";
        // Telemetry resumes: a stream of three, which reaches neither peer,
        // then a ramp from rest into the live pose, then the loop.
        const outsim_pack resumed = tagged(cycle * 10 + 5);
        bridge.send_stream(resumed);
        const auto ramp = receive_platform(10);
        ASSERT_EQ(ramp.size(), 10u);
        for (int step = 0; step < 10; ++step) {
            EXPECT_EQ(ramp[static_cast<std::size_t>(step)], ramp_command(resumed, step)) << "ramp command " << step;
        }
        EXPECT_FALSE(where.simulink.receive(0.0));
        ASSERT_TRUE(wait_for_lines(bridge, ramp_done_line, static_cast<std::size_t>(cycle + 1))) << bridge.console();
        EXPECT_EQ(occurrences(bridge.console(), resumed_line), static_cast<std::size_t>(cycle));
    }
    bridge.send(tagged(99));
    EXPECT_EQ(receive_platform(1).size(), 1u) << "the loop goes on";
    const bridge::bridge_result result = bridge.interrupt();
    EXPECT_EQ(result.summary.parks, cycles + 1u) << "a park per stall, and one for the stop";
    EXPECT_EQ(result.summary.handled, 3u + cycles * 7u + 1u);
    ASSERT_TRUE(result.summary.longest_gap);
    EXPECT_GE(*result.summary.longest_gap, settings.stall_threshold + 0.3);
}

TEST_F(Bridge, AParkRunsToItsEndAndTheRampThenFollowsTheNewestPose) {
    settings.stall_threshold = 0.3; // longer than the ramp (0.1 s), so that it parks from the ramp's end
    settings.stream_window = 0.3;
    settings.park_pause = 0.1;
    running_bridge bridge(input, settings);
    const outsim_pack first = tagged(30);
    ASSERT_NO_FATAL_FAILURE(start(bridge, first));
    // Nothing after the ramp: the park starts from its last command.
    auto park = receive_platform(2);
    ASSERT_EQ(park.size(), 2u);
    // The stream flows again during the park: its records go out at once.
    for (const int tag : {40, 50, 60}) {
        bridge.send(tagged(tag));
    }
    const auto records = receive_simulink(3);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0][12], 40.0);
    EXPECT_EQ(records[2][12], 60.0);
    const auto rest_of_park = receive_platform(8);
    park.insert(park.end(), rest_of_park.begin(), rest_of_park.end());
    expect_park_from(ramp_command(first, 9), park);
    // Keep it flowing until the park's end, so that the stream is within the threshold there.
    const auto flowing_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < flowing_until && occurrences(bridge.console(), resumed_line) == 0) {
        bridge.send(tagged(60));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(wait_for_lines(bridge, resumed_line, 1)) << bridge.console();
    const auto ramp = receive_platform(10);
    ASSERT_EQ(ramp.size(), 10u);
    for (int step = 0; step < 10; ++step) {
        EXPECT_EQ(ramp[static_cast<std::size_t>(step)], ramp_command(tagged(60), step)) << "ramp command " << step;
    }
}

TEST_F(Bridge, StopsByItselfAfterTheTimeOutAlreadyParked) {
    settings.receive_timeout = 0.6;
    running_bridge bridge(input, settings);
    ASSERT_NO_FATAL_FAILURE(start(bridge, tagged(0)));
    // Gaps shorter than the stall threshold and the time-out keep it running
    // (the first counts from the stream, before the ramp's 0.1 s).
    transmit_vector_platform last{};
    for (int i = 1; i <= 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        bridge.send(tagged(i));
        last = receive_platform(1).at(0);
    }
    const bridge::bridge_result result = bridge.join();
    EXPECT_EQ(result.outcome, bridge::bridge_outcome::connection_lost);
    EXPECT_EQ(bridge::exit_status(result.outcome, settings.keep_running), 0);
    expect_park_from(last, receive_platform(10));
    EXPECT_TRUE(where.platform.drain(0.05).empty());
    const std::string console = bridge.console();
    EXPECT_TRUE(rig::in_order(console, {"Connection lost, shutting down\n",
                                        "Datagrams handled: 6, stale: 0, skipped: 0, sends failed: 0\n"
                                        "Parks: 1, median telemetry rate: "}))
        << console;
    EXPECT_FALSE(bridge.sockets().sock_in.is_open());
    for (const bridge::outbound_socket& peer : bridge.sockets().peers) {
        EXPECT_FALSE(peer.socket.is_open());
    }
    // The inbound port is free again.
    udp::socket again = udp::socket::open();
    EXPECT_NO_THROW(again.bind(bridge.inbound()));
}

TEST_F(Bridge, OnlyTelemetryPutsOffTheTimeOut) {
    settings.receive_timeout = 0.5;
    struct timeout_case {
        const char* name;
        bool started;
        std::string ending;
    };
    const timeout_case cases[] = {
        {"waiting for the first telemetry", false, "No telemetry arrived on "},
        {"in the main loop", true, "Connection lost, shutting down\n"},
    };
    for (const timeout_case& c : cases) {
        SCOPED_TRACE(c.name);
        running_bridge bridge(input, settings);
        // Where the system cannot tell another sender apart, malformed datagrams alone.
        std::optional<udp::socket> stranger = stranger_socket();
        if (c.started) {
            ASSERT_NO_FATAL_FAILURE(start(bridge, tagged(0)));
        }
        // Three seconds of everything but telemetry from the simulator;
        // before it, anyone's telemetry would be the first.
        bool ended = false;
        for (int i = 0; i < 150 && !ended; ++i) {
            bridge.send(i % 2 == 0 ? sized(20) : tagged_lfst(rig::datagram(tagged(i))));
            if (c.started && stranger) {
                ASSERT_NO_THROW(stranger->send_to(bridge.inbound(), rig::datagram(tagged(i))));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ended = bridge.console().find(c.ending) != std::string::npos;
        }
        EXPECT_TRUE(ended) << "the time-out was put off: " << bridge.console();
        bridge.join();
        where.platform.drain(0.0);
        where.simulink.drain(0.0);
    }
}

TEST_F(Bridge, NoFirstDatagramEndsStartUpWithAFailureAndSendsNothing) {
    settings.receive_timeout = 0.3;
    running_bridge bridge(input, settings);
    const bridge::bridge_result result = bridge.join();
    EXPECT_EQ(result.outcome, bridge::bridge_outcome::no_telemetry);
    EXPECT_NE(bridge::exit_status(result.outcome, settings.keep_running), 0);
    EXPECT_EQ(bridge.console().find("Connection lost"), std::string::npos);
    EXPECT_NE(bridge.console().find("No telemetry arrived on " + udp::to_string(bridge.inbound()) + " within 0.3 s\n"),
              std::string::npos)
        << bridge.console();
    EXPECT_TRUE(where.platform.drain(0.05).empty());
    EXPECT_TRUE(where.simulink.drain(0.0).empty());
}

TEST_F(Bridge, KeptRunningItWaitsForTelemetryAsLongAsItTakes) {
    settings.receive_timeout = 0.3;
    settings.keep_running = true;
    running_bridge bridge(input, settings);
    EXPECT_FALSE(bridge.ended_within(1.0)) << "ended for want of telemetry: " << bridge.console();
    ASSERT_NO_FATAL_FAILURE(start(bridge, tagged(0)));
    // After a stall it stays parked for longer than the time-out.
    ASSERT_TRUE(wait_for_lines(bridge, stalled_line, 1)) << bridge.console();
    EXPECT_FALSE(bridge.ended_within(1.0)) << bridge.console();
    EXPECT_EQ(bridge.interrupt().outcome, bridge::bridge_outcome::interrupted);
    EXPECT_EQ(bridge.console().find("No telemetry arrived"), std::string::npos);
}

TEST_F(Bridge, StopParksFirstUnlessAtRest) {
    const std::string summary_at_rest =
        "Datagrams handled: 0, stale: 0, skipped: 0, sends failed: 0\n"
        "Parks: 0, median telemetry rate: n/a, longest gap between telemetry datagrams: n/a\n"
        "Added latency, from a datagram's arrival until both its sends had returned: n/a\n";
    {
        SCOPED_TRACE("waiting for the first datagram: nothing to park");
        running_bridge bridge(input, settings);
        const bridge::bridge_result result = bridge.interrupt();
        EXPECT_EQ(result.outcome, bridge::bridge_outcome::interrupted_at_startup);
        EXPECT_NE(bridge::exit_status(result.outcome, settings.keep_running), 0);
        EXPECT_EQ(bridge.console(), "Interrupted, shutting down\n" + summary_at_rest);
        EXPECT_TRUE(where.platform.drain(0.05).empty());
    }
    {
        SCOPED_TRACE("during the ramp: a park from the level reached");
        settings.ramp_pause = 0.2;
        running_bridge bridge(input, settings);
        bridge.send_stream(tagged(100));
        auto commands = receive_platform(2);
        ASSERT_EQ(commands.size(), 2u);
        const bridge::bridge_result result = bridge.interrupt();
        EXPECT_EQ(result.outcome, bridge::bridge_outcome::interrupted_at_startup);
        EXPECT_EQ(result.summary.parks, 1u);
        for (auto& datagram : where.platform.drain(0.05)) {
            commands.push_back(rig::platform_of(datagram));
        }
        ASSERT_GE(commands.size(), 12u);
        EXPECT_LE(commands.size(), 13u) << "the ramp went on";
        const std::vector<transmit_vector_platform> park(commands.end() - 10, commands.end());
        expect_park_from(commands[commands.size() - 11], park);
        EXPECT_EQ(bridge.console().find("Inicializace ukoncena"), std::string::npos);
        EXPECT_TRUE(rig::in_order(bridge.console(),
                                  {"Interrupted, shutting down\nParking the platform\n", "Datagrams handled: 3"}))
            << bridge.console();
        settings.ramp_pause = 0.01;
    }
    {
        SCOPED_TRACE("in the main loop: a park from the last command");
        running_bridge bridge(input, settings);
        ASSERT_NO_FATAL_FAILURE(start(bridge, tagged(0)));
        bridge.send(tagged(200));
        const auto last = receive_platform(1).at(0);
        const bridge::bridge_result result = bridge.interrupt();
        EXPECT_EQ(result.outcome, bridge::bridge_outcome::interrupted);
        EXPECT_EQ(bridge::exit_status(result.outcome, settings.keep_running), 0);
        expect_park_from(last, receive_platform(10));
        EXPECT_TRUE(where.platform.drain(0.05).empty());
        EXPECT_TRUE(rig::in_order(bridge.console(),
                                  {"Interrupted, shutting down\nParking the platform\n", "Datagrams handled: 4, "}))
            << bridge.console();
        EXPECT_FALSE(bridge.sockets().sock_in.is_open());
    }
    {
        SCOPED_TRACE("the operator's second Ctrl+C during the park stops at once");
        settings.park_pause = 0.2;
        running_bridge bridge(input, settings);
        ASSERT_NO_FATAL_FAILURE(start(bridge, tagged(0)));
        bridge.send(tagged(200));
        ASSERT_EQ(receive_platform(1).size(), 1u);
        bridge.request_stop();
        ASSERT_EQ(receive_platform(1).size(), 1u) << "the park's first command";
        // A second press within half a second is the same request.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        where.platform.drain(0.01);
        const bridge::bridge_result result = bridge.interrupt();
        EXPECT_EQ(result.outcome, bridge::bridge_outcome::interrupted);
        EXPECT_LE(where.platform.drain(0.05).size(), 1u) << "the park went on";
        EXPECT_NE(bridge.console().find("Stopped during the park: the platform holds its last command\n"),
                  std::string::npos)
            << bridge.console();
        settings.park_pause = 0.01;
    }
    {
        SCOPED_TRACE("parked after a stall: nothing more to send");
        settings.stall_threshold = 0.3;
        settings.stream_window = 0.3;
        running_bridge bridge(input, settings);
        ASSERT_NO_FATAL_FAILURE(start(bridge, tagged(0)));
        ASSERT_EQ(receive_platform(10).size(), 10u);
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the park's last pause
        const bridge::bridge_result result = bridge.interrupt();
        EXPECT_EQ(result.outcome, bridge::bridge_outcome::interrupted);
        EXPECT_EQ(result.summary.parks, 1u);
        EXPECT_TRUE(where.platform.drain(0.05).empty());
        EXPECT_EQ(bridge.console().find("Parking the platform\n"), std::string::npos) << bridge.console();
    }
}

TEST_F(Bridge, AHeldConsoleHoldsNothing) {
    settings.timer = 0.0; // a report every cycle
    running_bridge bridge(input, settings);
    ASSERT_NO_FATAL_FAILURE(start(bridge, tagged(0)));
    // As a console window does while text is selected in it, or a terminal after Ctrl+S.
    bridge.hold_console(true);
    for (int i = 1; i <= 20; ++i) {
        bridge.send(tagged(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(receive_platform(20).size(), 20u) << "the commands waited for the console";
    EXPECT_EQ(receive_simulink(20).size(), 20u) << "the records waited for the console";
    const auto last_datagram = std::chrono::steady_clock::now();
    // The telemetry stops: the platform parks on time.
    const auto park = receive_platform(10);
    ASSERT_EQ(park.size(), 10u);
    EXPECT_EQ(park.back(), transmit_vector_platform{});
    EXPECT_LT(std::chrono::steady_clock::now() - last_datagram,
              std::chrono::duration<double>(settings.stall_threshold + 1.0));
    // A stop ends the run while the console still takes nothing.
    bridge.request_stop();
    EXPECT_TRUE(bridge.ended_within(1.5)) << "the run waited for the console";
    bridge.hold_console(false);
    bridge.join();
    const std::string console = bridge.console();
    EXPECT_EQ(occurrences(console, "Acc --> X:  "), 20u) << "the lines came once the console took them";
    EXPECT_NE(console.find(stalled_line), std::string::npos);
    EXPECT_NE(console.find("Datagrams handled: 23,"), std::string::npos) << console;
}

TEST_F(Bridge, AfterTheProcessWasStoppedThePlatformGetsNoStaleCommand) {
    // The stand-in for Ctrl+Z stops the loop for half a second while the
    // simulator goes on sending; what waited in the socket meanwhile moves nothing.
    rig::set_suspension_length(0.5);
    running_bridge bridge(input, settings);
    ASSERT_NO_FATAL_FAILURE(start(bridge, tagged(0)));
    bridge.request_suspend();
    const auto park = receive_platform(10);
    ASSERT_EQ(park.size(), 10u);
    EXPECT_EQ(park.back(), transmit_vector_platform{});
    for (int i = 1; i <= 30; ++i) {
        bridge.send(tagged(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(bridge.wait_for_console("Continued: ")) << bridge.console();
    if (bridge.sockets().sock_in.stamps_arrivals()) {
        // Continued: the backlog's records go nowhere (the platform is at
        // rest), and fresh telemetry makes a stream and a ramp.
        EXPECT_TRUE(where.platform.drain(0.1).empty()) << "no command from the backlog";
        bridge.send_stream(tagged(50));
        EXPECT_EQ(receive_platform(1).at(0), ramp_command(tagged(50), 0));
    } else {
        // Dated by its receive, the backlog looks fresh: it makes a stream,
        // and the platform gets a ramp's first command, never the backlog's poses.
        const auto first = receive_platform(1);
        ASSERT_EQ(first.size(), 1u);
        for (std::size_t slot = 0; slot < 9; ++slot) {
            EXPECT_LE(std::fabs(first.front()[slot]),
                      platform_functions::ramp_step_limit(slot, rig_constants::user_factor) * (1 + 1e-6))
                << "slot " << slot;
        }
    }
    const bridge::bridge_result result = bridge.interrupt();
    rig::set_suspension_length(0.0);
    EXPECT_EQ(result.summary.stale > 0, bridge.sockets().sock_in.stamps_arrivals())
        << "the system's arrival stamps tell the backlog";
    EXPECT_EQ(rig::suspensions(), 1);
}

// A console that throws once the main loop reports its first command.
class breaking_console : public std::streambuf {
public:
    std::string text() const {
        const std::lock_guard lock(mutex_);
        return text_;
    }

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const std::lock_guard lock(mutex_);
        if (std::string_view(text, static_cast<std::size_t>(count)).find("Acc --> X") != std::string_view::npos) {
            throw std::runtime_error("the console broke");
        }
        text_.append(text, static_cast<std::size_t>(count));
        return count;
    }
    int_type overflow(int_type c) override {
        const std::lock_guard lock(mutex_);
        text_.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

TEST_F(Bridge, AnErrorInTheLoopParksThePlatformBeforeTheRunEnds) {
    settings.timer = 0.0; // the first command of the loop is reported at once
    bridge::bridge_sockets sockets = bridge::open_sockets(settings);
    const udp::endpoint inbound = sockets.sock_in.local_endpoint();
    breaking_console broken;
    std::ostream console(&broken);
    console.exceptions(std::ios::badbit);
    const interrupt::requests requests;
    bridge::bridge_result result;
    std::thread loop([&] { result = bridge::run(sockets, input, settings, console, requests); });
    rig::loopback_peer simulator;
    for (int i = 0; i < rig_constants::stream_length; ++i) {
        simulator.send_to(inbound, rig::datagram(tagged(0)));
    }
    ASSERT_EQ(receive_platform(10).size(), 10u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the ramp's last pause
    simulator.send_to(inbound, rig::datagram(tagged(1)));
    const auto last = receive_platform(1);
    ASSERT_EQ(last.size(), 1u);
    expect_park_from(last.front(), receive_platform(10));
    loop.join();
    EXPECT_EQ(result.outcome, bridge::bridge_outcome::failed);
    EXPECT_EQ(bridge::exit_status(result.outcome, settings.keep_running), 1);
    EXPECT_NE(broken.text().find("The loop failed: the console broke\nParking the platform\n"), std::string::npos)
        << broken.text();
}

TEST_F(Bridge, SummaryTellsTheParksTheMedianRateAndTheLongestGap) {
    settings.stall_threshold = 2.0; // the gap below is not a stall
    settings.stream_window = 2.0;
    running_bridge bridge(input, settings);
    ASSERT_NO_FATAL_FAILURE(start(bridge, tagged(0)));
    // 100 datagrams a second on a fixed schedule, with a gap of 0.4 s.
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 350; ++i) {
        const double at = i * 0.01 + (i >= 200 ? 0.4 : 0.0);
        std::this_thread::sleep_until(
            begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(at)));
        bridge.send(tagged(i));
        ASSERT_EQ(receive_simulink(1).size(), 1u) << "datagram " << i;
        ASSERT_EQ(receive_platform(1).size(), 1u) << "datagram " << i;
    }
    const bridge::bridge_result result = bridge.interrupt();
    EXPECT_EQ(result.summary.parks, 1u);
    ASSERT_TRUE(result.summary.median_rate);
    EXPECT_GE(*result.summary.median_rate, 80u);
    EXPECT_LE(*result.summary.median_rate, 105u);
    EXPECT_FALSE(result.summary.median_rate_capped);
    ASSERT_TRUE(result.summary.longest_gap);
    EXPECT_GE(*result.summary.longest_gap, 0.4);
    EXPECT_LT(*result.summary.longest_gap, 0.65);
    number_format::number_buffer gap;
    EXPECT_NE(bridge.console().find("Parks: 1, median telemetry rate: " + std::to_string(*result.summary.median_rate) +
                                    " datagrams/s, longest gap between telemetry datagrams: " +
                                    std::string(number_format::format_fixed(*result.summary.longest_gap, 3, gap)) +
                                    " s\n"),
              std::string::npos)
        << bridge.console();
}

TEST_F(Bridge, FailedSendsAreReportedAndTheLoopGoesOn) {
    settings.platform.port = 0; // no datagram can be sent to port 0
    running_bridge bridge(input, settings);
    bridge.send_stream(tagged(0));
    ASSERT_TRUE(bridge.wait_for_console("Inicializace ukoncena\n"));
    for (int i = 1; i <= 5; ++i) {
        bridge.send(tagged(i));
    }
    const auto records = receive_simulink(5);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[4][12], 5.0);
    const bridge::bridge_result result = bridge.interrupt();
    EXPECT_EQ(result.outcome, bridge::bridge_outcome::interrupted);
    EXPECT_EQ(result.summary.send_failures, 25u); // ten ramp commands, five commands, ten park commands
    EXPECT_NE(bridge.console().find("Failed to send "), std::string::npos) << bridge.console();
}

TEST_F(Bridge, TakenInboundPortFailsStartUpWithOneLineAndSendsNothing) {
    rig::loopback_peer squatter;
    settings.lfs_socket.port = squatter.where().port;
    std::ostringstream out;
    const interrupt::requests none;
    EXPECT_EQ(bridge::bridge_main(settings, out, none), 1);
    const std::string expected_end = "Cannot bind UDP socket to 127.0.0.1:" + std::to_string(squatter.where().port) +
                                     ": " + udp::error_text(rig::address_in_use) + "\n";
    EXPECT_EQ(out.str(), "Wheel initialized on index:  0\nEmulator initialized on index:  1\n" + expected_end);
    EXPECT_TRUE(where.platform.drain(0.1).empty());
    EXPECT_TRUE(where.simulink.drain(0.0).empty());
}

// The last line of the start-up says where telemetry is awaited and for
// how long; a stop before any ends with 130, or 0 when kept running (an
// autostart task or a service then takes it for the end in order it is).
TEST_F(Bridge, StartUpEndsWithWhereAndHowLongTelemetryIsAwaited) {
    settings.lfs_socket.port = rig::free_port();
    settings.receive_timeout = 0.5;
    const std::string inbound = udp::to_string(settings.lfs_socket);
    struct wait_case {
        const char* name;
        bool keep_running;
        std::string line;
        int status;
    };
    const wait_case cases[] = {
        {"until the time-out", false,
         "Waiting for telemetry on " + inbound + " for up to 0.5 s (keep-running waits as long as it takes)\n", 130},
        {"kept running", true, "Waiting for telemetry on " + inbound + " for as long as it takes (keep-running)\n", 0},
    };
    for (const wait_case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.keep_running = c.keep_running;
        std::ostringstream out;
        interrupt::requests stopped;
        stopped.stops = 1;
        EXPECT_EQ(bridge::bridge_main(settings, out, stopped), c.status);
        EXPECT_TRUE(rig::in_order(out.str(), {"Emulator initialized on index:  1\nScheduling: ",
                                              "\n" + c.line + "Interrupted, shutting down\n"}))
            << out.str();
        EXPECT_TRUE(where.platform.drain(0.05).empty());
    }
}

// Every console line of a run also in the log file, stamped; a log file
// that cannot be opened is a start-up failure of one line.
TEST_F(Bridge, TheConsolesLinesGoToTheLogFileWhichMustOpen) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bridge-run-log-" + std::to_string(rig::free_port()));
    std::filesystem::create_directories(folder);
    settings.log_file = unicode::utf8_from_path(folder / "bridge.log");
    {
        rig::shared_console console;
        std::ostream target(&console);
        interrupt::requests stopped;
        stopped.stops = 1;
        const bridge::console_run ran = bridge::run_on_console(settings, "Settings of the test", target, stopped);
        EXPECT_EQ(ran.status, 130);
        std::ifstream in(folder / "bridge.log", std::ios::binary);
        std::vector<std::string> logged;
        for (std::string line; std::getline(in, line);) {
            EXPECT_EQ(line.find(' ', 11), 23u) << "\"YYYY-MM-DD HH:MM:SS.mmm \" first: " << line;
            logged.push_back(line.substr(24) + "\n");
        }
        std::string as_logged;
        for (const std::string& line : logged) {
            as_logged += line;
        }
        EXPECT_EQ(as_logged, console.text());
        EXPECT_TRUE(console.text().starts_with("Settings of the test\nWheel initialized on index:  0\n"))
            << console.text();
    }
    {
        settings.log_file = unicode::utf8_from_path(folder / "no such folder" / "bridge.log");
        rig::shared_console console;
        std::ostream target(&console);
        const interrupt::requests none;
        EXPECT_EQ(bridge::run_on_console(settings, "Settings of the test", target, none).status, 1);
        EXPECT_EQ(console.text(), "Settings of the test\nCannot open the log file " + settings.log_file + ": " +
                                      std::generic_category().message(ENOENT) + "\n");
        EXPECT_TRUE(where.platform.drain(0.05).empty());
    }
    std::filesystem::remove_all(folder);
}

TEST(ExitStatus, ZeroForAnEndInOrderOneForAFailureAndAStopBeforeTelemetryAsKeepRunningSays) {
    struct status_case {
        bridge::bridge_outcome outcome;
        int status;      // without keep-running
        int kept_status; // with it
    };
    const status_case cases[] = {
        {bridge::bridge_outcome::connection_lost, 0, 0},          {bridge::bridge_outcome::interrupted, 0, 0},
        {bridge::bridge_outcome::interrupted_at_startup, 130, 0}, {bridge::bridge_outcome::no_telemetry, 1, 1},
        {bridge::bridge_outcome::first_receive_failed, 1, 1},     {bridge::bridge_outcome::failed, 1, 1},
    };
    for (const status_case& c : cases) {
        EXPECT_EQ(bridge::exit_status(c.outcome, false), c.status) << static_cast<int>(c.outcome);
        EXPECT_EQ(bridge::exit_status(c.outcome, true), c.kept_status) << static_cast<int>(c.outcome);
    }
}

TEST(StartUpGuard, AnyExceptionEndsWithOneLineAndStatusOne) {
    struct guard_case {
        const char* name;
        std::function<int()> start;
        std::string line;
        int status;
    };
    const guard_case cases[] = {
        {"a named failure", []() -> int { throw std::runtime_error("Cannot bind UDP socket to 127.0.0.1:1"); },
         "Cannot bind UDP socket to 127.0.0.1:1\n", 1},
        {"out of memory", []() -> int { throw std::bad_alloc(); }, "Out of memory\n", 1},
        {"another standard exception", []() -> int { throw std::length_error("vector too long"); }, "vector too long\n",
         1},
        {"not an exception at all", []() -> int { throw 7; }, "Start-up failed\n", 1},
        {"no failure", [] { return 130; }, "", 130},
    };
    for (const guard_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        EXPECT_EQ(bridge::guard_start_up(out, c.start), c.status);
        EXPECT_EQ(out.str(), c.line);
    }
}

// With outsim-opts set the bridge reads the extended packet of that layout,
// as it does the legacy one, and says what it expected of the others.
TEST_F(Bridge, WithOutsimOptsTheExtendedPacketMovesThePlatformAsTheLegacyOneWould) {
    settings.outsim_opts = 0x1ff;
    const telemetry::outsim_layout layout = telemetry::outsim_layout_of(0x1ff).value();
    const auto extended = [&](const outsim_pack& pack) {
        const auto packet = telemetry::encode_outsim(pack, layout, 1);
        return std::vector<std::uint8_t>(packet.view().begin(), packet.view().end());
    };
    std::vector<std::uint8_t> headerless = extended(tagged(3));
    headerless[0] = 'X';
    running_bridge bridge(input, settings);
    for (int i = 0; i < rig_constants::stream_length; ++i) {
        bridge.send(extended(tagged(0)));
    }
    ASSERT_EQ(receive_platform(10).size(), 10u);
    ASSERT_TRUE(bridge.wait_for_console("Inicializace ukoncena\n")) << bridge.console();

    bridge.send(rig::datagram(tagged(1)));
    bridge.send(headerless);
    bridge.send(extended(tagged(5)));
    const auto commands = where.platform.drain(0.3);
    const auto records = where.simulink.drain(0.0);
    ASSERT_EQ(commands.size(), 1u);
    ASSERT_EQ(records.size(), 1u);
    const bridge::datagram_step legacy =
        bridge::process_datagram(rig::datagram(tagged(5)), {}, controller_functions::read_wheel(input), 0.1);
    const auto command = telemetry::pack_platform(legacy.command);
    const auto record = telemetry::pack_simulink(legacy.record);
    EXPECT_EQ(commands[0], std::vector<std::uint8_t>(command.begin(), command.end()));
    EXPECT_EQ(records[0], std::vector<std::uint8_t>(record.begin(), record.end()));
    // One report a second: the two skips are one line or two, as the reports
    // fall (another problem may have taken the second's report already),
    // each naming the layout expected and the last length received.
    const auto skips_reported = [&bridge] {
        std::istringstream lines(bridge.console());
        std::size_t reported = 0;
        std::string last_length;
        for (std::string line; std::getline(lines, line);) {
            constexpr std::string_view expected = " not of the layout outsim-opts 1ff gives (last ";
            const auto at = line.find(expected);
            if (!line.starts_with("Skipped ") || at == std::string::npos ||
                !line.ends_with(" bytes; telemetry is 280 beginning \"LFST\")")) {
                continue;
            }
            // "Skipped N datagram(s): N not of the layout ... (last L bytes; ...)"
            reported += std::stoul(line.substr(line.find(": ") + 2));
            const std::size_t length_at = at + expected.size();
            last_length = line.substr(length_at, line.find(' ', length_at) - length_at);
        }
        return std::pair{reported, last_length};
    };
    EXPECT_TRUE(rig::eventually(3.0, [&] { return skips_reported().first == 2; })) << bridge.console();
    EXPECT_EQ(skips_reported().second, "280") << bridge.console();
    EXPECT_EQ(bridge.interrupt().summary.skipped, 2u);
}

// The decision for one datagram, without sockets.
TEST(DatagramStep, SaysWhatToSendOrWhyToSkip) {
    outsim_pack pose;
    pose.roll = 0.5;
    pose.header = 1.0;
    pose.accel = {0.0, 2.0, 9.75}; // exact in single precision, as the wire carries it
    pose.pos = {1, 2, 3};
    const auto with = [&pose](auto change) {
        outsim_pack changed = pose;
        change(changed);
        return rig::datagram(changed);
    };
    const auto tagged_lfst = [](std::vector<std::uint8_t> bytes) {
        std::copy_n("LFST", 4, bytes.begin());
        return bytes;
    };
    std::vector<std::uint8_t> with_id = rig::datagram(pose);
    with_id.insert(with_id.end(), {1, 0, 0, 0});
    std::vector<std::uint8_t> cut = rig::datagram(pose);
    cut.pop_back();
    constexpr float largest = std::numeric_limits<float>::max();

    struct step_case {
        const char* name;
        std::vector<std::uint8_t> datagram;
        bridge::datagram_check check;
    };
    using enum bridge::datagram_check;
    const step_case cases[] = {
        {"telemetry", rig::datagram(pose), telemetry},
        {"with an OutSim ID", with_id, telemetry},
        {"one byte short", cut, wrong_length},
        {"empty", {}, wrong_length},
        {"extended packet of 68 bytes, fields shifted", tagged_lfst(with_id), extended_outsim},
        {"extended packet of 64 bytes", tagged_lfst(rig::datagram(pose)), extended_outsim},
        {"extended packet of 92 bytes", tagged_lfst(std::vector<std::uint8_t>(92, 0)), extended_outsim},
        {"only the tag", {'L', 'F', 'S', 'T'}, extended_outsim},
        {"NaN pitch", rig::datagram_with_bits(pose, 5, 0x7fc00000), non_finite},
        {"heading of half a turn, as the simulator rounds it",
         with([](outsim_pack& p) { p.header = std::numbers::pi; }), telemetry},
        {"heading of minus half a turn", with([](outsim_pack& p) { p.header = -std::numbers::pi; }), telemetry},
        {"heading a little beyond half a turn", with([](outsim_pack& p) { p.header = 3.1416; }), implausible_angle},
        {"heading of a full turn less a little", with([](outsim_pack& p) { p.header = 6.28; }), implausible_angle},
        {"pitch beyond half a turn back", with([](outsim_pack& p) { p.pitch = -3.2; }), implausible_angle},
        {"roll of 3e38", with([](outsim_pack& p) { p.roll = 3e38; }), implausible_angle},
        {"velocity near the largest float, projected beyond it", with([&](outsim_pack& p) {
             p.header = std::numbers::pi / 4;
             p.vel = {largest, largest, 0.0};
         }),
         non_finite},
        {"acceleration near the largest float, projected beyond it", with([&](outsim_pack& p) {
             p.header = std::numbers::pi / 4;
             p.accel = {-largest, largest, 0.0};
         }),
         non_finite},
    };
    const controller_functions::wheel_controls wheel{.steering = -0.5, .shift_up = 1.0};
    for (const step_case& each : cases) {
        SCOPED_TRACE(each.name);
        const bridge::datagram_step step = bridge::process_datagram(each.datagram, {}, wheel, 0.1);
        EXPECT_EQ(step.check, each.check);
        if (step.check == telemetry) {
            const outsim_pack decoded = telemetry::decode_outsim(
                std::span<const std::uint8_t, telemetry::outsim_size>(each.datagram.data(), telemetry::outsim_size));
            EXPECT_EQ(step.record, bridge::assemble_simulink(decoded, wheel));
            EXPECT_EQ(step.command, bridge::condition_platform(step.record, 0.1));
        }
    }
}

} // namespace

namespace {

// The rig's other programs behind the relay: every datagram the simulator
// sends reaches each, whole and in order, whatever the bridge makes of it;
// a stranger's none while a stream is followed; a destination where
// nothing listens is counted and holds nothing back.
TEST_F(Bridge, TheRelayGivesTheRigsOtherProgramsWhatTheSimulatorSendsAsItCame) {
    rig::loopback_peer tensioner;
    rig::loopback_peer shaker;
    const udp::endpoint nobody = rig::loopback(rig::free_port()); // nothing listens here
    settings.relay = {tensioner.where(), shaker.where(), nobody};
    running_bridge bridge(input, settings);
    std::vector<std::vector<std::uint8_t>> sent;
    for (int i = 0; i < 3; ++i) {
        sent.push_back(rig::datagram(tagged(0)));
    }
    bridge.send_stream(tagged(0));
    ASSERT_EQ(receive_platform(10).size(), 10u) << "the ramp";
    ASSERT_TRUE(bridge.wait_for_console("Inicializace ukoncena\n")) << bridge.console();
    std::optional<udp::socket> stranger = stranger_socket();
    for (int i = 1; i <= 40; ++i) {
        // The simulator's own datagrams go on whatever the bridge makes of
        // them: one of a wrong length, one with an angle beyond half a turn.
        std::vector<std::uint8_t> datagram = i == 10   ? sized(12)
                                             : i == 20 ? rig::datagram(with_roll(7.0))
                                                       : rig::datagram(tagged(i));
        bridge.send(datagram);
        sent.push_back(std::move(datagram));
        if (stranger) {
            stranger->send_to(bridge.inbound(), rig::datagram(tagged(1000 + i)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(receive_platform(38).size(), 38u) << "the platform's commands as before";
    for (rig::loopback_peer* program : {&tensioner, &shaker}) {
        EXPECT_EQ(program->drain(0.2), sent) << "every datagram of the simulator, as it came, in order";
    }
    const bridge::bridge_result result = bridge.interrupt();
    EXPECT_EQ(result.summary.relays[0].relayed, sent.size());
    EXPECT_EQ(result.summary.relays[1].relayed, sent.size());
    EXPECT_EQ(result.summary.relays[2].relayed, sent.size());
    if (!rig::under_wine()) {
        // Linux hears the refusal on the connected socket; Windows tells it to a receive only.
        EXPECT_GT(result.summary.relays[2].failed, 0u);
        EXPECT_TRUE(bridge.wait_for_console("Relaying to " + udp::to_string(nobody) + " failed for ", 1.0))
            << bridge.console();
    }
    EXPECT_TRUE(bridge.wait_for_console("Relayed to " + udp::to_string(tensioner.where()) + ": " +
                                            std::to_string(sent.size()) + " datagrams; to " +
                                            udp::to_string(shaker.where()) + ": " + std::to_string(sent.size()),
                                        1.0))
        << bridge.console();
}

} // namespace

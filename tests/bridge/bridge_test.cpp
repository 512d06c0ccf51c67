#include "bridge.hpp"
#include "number_format.hpp"
#include "platform_functions.hpp"
#include "rig.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <sstream>
#include <thread>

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

    peers where;
    bridge::bridge_settings settings = rig::loopback_settings(where.platform.where(), where.simulink.where());
};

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

outsim_pack with_accel_and_heading(telemetry::vec3 accel, double heading) {
    outsim_pack pack;
    pack.accel = accel;
    pack.header = heading;
    return pack;
}

TEST_F(Bridge, RampEasesThePlatformIntoTheFirstPoseInTenCommands) {
    const double roll_step = platform_functions::pi_to_deg(2.0) * 0.1 * 0.1; // 1.1459...
    const ramp_case cases[] = {
        {"heading pi/2, unclamped", with_heading(std::numbers::pi / 2), 8,
         {0.9, 1.8, 2.7, 3.6, 4.5, 5.4, 6.3, 7.2, 8.1, 9.0}},
        {"heading pi, unclamped", with_heading(std::numbers::pi), 8,
         {1.8, 3.6, 5.4, 7.2, 9.0, 10.8, 12.6, 14.4, 16.2, 18.0}},
        {"roll 2 rad, clamped at 10 from the ninth command", with_roll(2.0), 6,
         {roll_step, 2 * roll_step, 3 * roll_step, 4 * roll_step, 5 * roll_step, 6 * roll_step,
          7 * roll_step, 8 * roll_step, 10.0, 10.0}},
        {"acceleration as received, whatever the heading", with_accel_and_heading({0, 0, 5}, 1.0), 2,
         {0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5}},
        {"forward acceleration unprojected", with_accel_and_heading({0, 0, 5}, 1.0), 0,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"all zero", outsim_pack{}, 5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        running_bridge bridge(input, settings);
        bridge.send(c.first);
        const auto ramp = receive_platform(10);
        ASSERT_EQ(ramp.size(), 10u);
        for (std::size_t step = 0; step < 10; ++step) {
            EXPECT_NEAR(ramp[step][c.slot], c.expected[step], 2e-6) << "command " << step;
        }
        // The tenth command is the first datagram's pose, conditioned.
        transmit_vector_platform full = bridge::init_packet(telemetry::decode_outsim(telemetry::encode_outsim(c.first)));
        platform_functions::handle_packet(full, 0.1);
        for (std::size_t slot = 0; slot < 9; ++slot) {
            EXPECT_EQ(ramp[9][slot], rig::as_single(full[slot])) << "slot " << slot;
        }
        EXPECT_FALSE(where.simulink.receive(0.1)) << "the ramp sends nothing to Simulink";
        bridge.interrupt();
        EXPECT_NE(bridge.console().find("Inicializace ukoncena\n"), std::string::npos);
    }
}

TEST_F(Bridge, AllZeroFirstDatagramGivesTenZeroCommands) {
    running_bridge bridge(input, settings);
    bridge.send(outsim_pack{});
    for (const auto& command : receive_platform(10)) {
        EXPECT_EQ(command, transmit_vector_platform{});
    }
    EXPECT_TRUE(where.platform.drain(0.1).empty());
}

outsim_pack tagged(int i) {
    outsim_pack pack;
    pack.header = 0.01 * i; // shows in platform slot 8
    pack.pos = {i, -i, 1000 + i}; // shows in Simulink slots 12-14
    pack.accel = {0.1 * i, 0.2, -0.3};
    return pack;
}

TEST_F(Bridge, EveryDatagramGivesOnePlatformCommandThenOneRecordInOrder) {
    settings.timer = 0.0; // report on every cycle
    running_bridge bridge(input, settings);
    bridge.send(tagged(0));
    ASSERT_EQ(receive_platform(10).size(), 10u);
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
    EXPECT_EQ(result.summary.handled, count + 1u);
    EXPECT_EQ(result.summary.skipped, 0u);
    EXPECT_NE(bridge.console().find(std::string(84, '/') + "\nAcc --> X:  "), std::string::npos);
}

TEST_F(Bridge, SimulinkGetsRawValuesAndThePlatformConditionedOnes) {
    running_bridge bridge(input, settings);
    bridge.send(outsim_pack{});
    ASSERT_EQ(receive_platform(10).size(), 10u);

    wheel.set_axis(0, -32768);
    wheel.set_axis(1, 0);
    wheel.set_axis(2, 12345);
    wheel.set_axis(3, 32767);
    wheel.set_button(0, true);
    wheel.set_button(1, true);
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
        2.0, 1.0, 3.0, 1.0, rig::as_single(-0.01), 0.0, 0.0, 0.0, 0.0, 5.0, 4.0, 6.0,
        7.0, -8.0, 16777216.0, -1.0, 0.0, 1.0, 1.0, 1.0};
    EXPECT_EQ(record, expected_record);
    const transmit_vector_platform expected_command{
        0.2, 0.1, 0.3, 2.0, rig::as_single(platform_functions::pi_to_deg(rig::as_single(-0.01)) * 0.1),
        0.0, 0.0, 0.0, 0.0};
    for (std::size_t slot = 0; slot < 9; ++slot) {
        EXPECT_EQ(command[slot], rig::as_single(expected_command[slot])) << "slot " << slot;
    }

    wheel.set_button(0, false);
    wheel.set_button(1, false);
    // Datagrams within one refresh period of each other share a wheel reading.
    std::this_thread::sleep_for(std::chrono::duration<double>(4 * controller_functions::wheel_refresh_period));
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

TEST_F(Bridge, DatagramsQueuedDuringTheRampAreEachHandledOldestFirst) {
    settings.ramp_pause = 0.05;
    running_bridge bridge(input, settings);
    bridge.send(tagged(0));
    for (int i = 1; i <= 30; ++i) {
        bridge.send(tagged(i));
    }
    const auto commands = receive_platform(10 + 30);
    const auto records = receive_simulink(30);
    ASSERT_EQ(records.size(), 30u);
    for (int i = 1; i <= 30; ++i) {
        EXPECT_EQ(records[static_cast<std::size_t>(i - 1)][12], i);
    }
    EXPECT_EQ(bridge.interrupt().summary.handled, 31u);
}

std::vector<std::uint8_t> sized(std::size_t length) { return std::vector<std::uint8_t>(length, 0); }

TEST_F(Bridge, MalformedDatagramsReachNeitherPeerAndTheBridgeGoesOn) {
    running_bridge bridge(input, settings);
    bridge.send(tagged(0));
    ASSERT_EQ(receive_platform(10).size(), 10u);

    const outsim_pack fine = tagged(5);
    const std::uint32_t nan_bits = 0x7fc00000, inf_bits = 0x7f800000, minus_inf_bits = 0xff800000;
    const std::vector<std::vector<std::uint8_t>> malformed = {
        sized(0), sized(1), sized(63), sized(65), sized(67), sized(69), sized(80), sized(256),
        sized(257), sized(2000),
        rig::datagram_with_bits(fine, 1, nan_bits),
        rig::datagram_with_bits(fine, 4, inf_bits),
        rig::datagram_with_bits(fine, 7, minus_inf_bits),
        rig::datagram_with_bits(fine, 12, nan_bits),
        rig::datagram(with_heading(3e38)), // finite, but not in degrees as a single
    };
    for (const auto& datagram : malformed) {
        bridge.send(datagram);
    }
    std::vector<std::uint8_t> with_id = rig::datagram(tagged(7));
    with_id.insert(with_id.end(), {'L', 'F', 'S', '1'});
    bridge.send(with_id);
    bridge.send(tagged(8));

    const auto commands = where.platform.drain(0.3);
    const auto records = where.simulink.drain(0.0);
    ASSERT_EQ(commands.size(), 2u);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(rig::simulink_of(records[0])[12], 7.0) << "a 68-byte datagram is telemetry";
    EXPECT_EQ(rig::simulink_of(records[1])[12], 8.0);

    const bridge::bridge_result result = bridge.interrupt();
    EXPECT_EQ(result.summary.skipped, malformed.size());
    EXPECT_EQ(result.summary.handled, 3u);
    EXPECT_NE(bridge.console().find("Skipped "), std::string::npos) << bridge.console();
}

TEST_F(Bridge, StartUpSkipsMalformedDatagramsBeforeTheFirstGoodOne) {
    running_bridge bridge(input, settings);
    bridge.send(sized(10));
    bridge.send(rig::datagram_with_bits(with_heading(1.0), 6, 0x7fc00000));
    bridge.send(with_heading(std::numbers::pi / 2));
    const auto ramp = receive_platform(10);
    ASSERT_EQ(ramp.size(), 10u);
    EXPECT_NEAR(ramp[9][8], 9.0, 1e-5);
    const bridge::bridge_result result = bridge.interrupt();
    EXPECT_EQ(result.summary.skipped, 2u);
    EXPECT_EQ(result.summary.handled, 1u);
    const std::string console = bridge.console();
    EXPECT_NE(console.find("Skipped 1 malformed datagram(s): 1 of a wrong length (last 10 bytes)"), std::string::npos)
        << console;
}

TEST_F(Bridge, StopsByItselfAfterTheTimeOutWithoutTelemetry) {
    settings.receive_timeout = 0.6;
    running_bridge bridge(input, settings);
    bridge.send(tagged(0));
    ASSERT_EQ(receive_platform(10).size(), 10u);
    // Gaps shorter than the time-out keep it running.
    for (int i = 1; i <= 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        bridge.send(tagged(i));
        ASSERT_EQ(receive_simulink(1).size(), 1u);
    }
    const bridge::bridge_result result = bridge.join();
    EXPECT_EQ(result.outcome, bridge::bridge_outcome::connection_lost);
    EXPECT_EQ(bridge::exit_status(result.outcome), 0);
    const std::string console = bridge.console();
    const std::string ending = "Connection lost, shutting down\nDatagrams handled: 4, skipped: 0, sends failed: 0\n";
    ASSERT_GE(console.size(), ending.size());
    EXPECT_EQ(console.substr(console.size() - ending.size()), ending);
    EXPECT_FALSE(bridge.sockets().sock_in.is_open());
    EXPECT_FALSE(bridge.sockets().sock_out_simulink.is_open());
    EXPECT_FALSE(bridge.sockets().sock_out_platform.is_open());
    // The inbound port is free again.
    udp::socket again = udp::socket::open();
    EXPECT_NO_THROW(again.bind(bridge.inbound()));
}

TEST_F(Bridge, NoFirstDatagramEndsStartUpWithAFailureAndSendsNothing) {
    settings.receive_timeout = 0.3;
    running_bridge bridge(input, settings);
    const bridge::bridge_result result = bridge.join();
    EXPECT_EQ(result.outcome, bridge::bridge_outcome::no_telemetry);
    EXPECT_NE(bridge::exit_status(result.outcome), 0);
    EXPECT_EQ(bridge.console().find("Connection lost"), std::string::npos);
    EXPECT_NE(bridge.console().find("No telemetry arrived on " + udp::to_string(bridge.inbound()) + " within 0.3 s\n"),
              std::string::npos)
        << bridge.console();
    EXPECT_TRUE(where.platform.drain(0.05).empty());
    EXPECT_TRUE(where.simulink.drain(0.0).empty());
}

TEST_F(Bridge, StopRequestEndsEachPhaseInOrder) {
    {
        SCOPED_TRACE("waiting for the first datagram");
        running_bridge bridge(input, settings);
        const bridge::bridge_result result = bridge.interrupt();
        EXPECT_EQ(result.outcome, bridge::bridge_outcome::interrupted_at_startup);
        EXPECT_NE(bridge::exit_status(result.outcome), 0);
        EXPECT_EQ(bridge.console(), "Interrupted, shutting down\nDatagrams handled: 0, skipped: 0, sends failed: 0\n");
    }
    {
        SCOPED_TRACE("during the ramp");
        settings.ramp_pause = 0.2;
        running_bridge bridge(input, settings);
        bridge.send(tagged(0));
        ASSERT_EQ(receive_platform(2).size(), 2u);
        const bridge::bridge_result result = bridge.interrupt();
        EXPECT_EQ(result.outcome, bridge::bridge_outcome::interrupted_at_startup);
        EXPECT_LT(where.platform.drain(0.1).size(), 8u) << "the ramp did not stop";
        EXPECT_EQ(bridge.console().find("Inicializace ukoncena"), std::string::npos);
        settings.ramp_pause = 0.01;
    }
    {
        SCOPED_TRACE("in the main loop");
        running_bridge bridge(input, settings);
        bridge.send(tagged(0));
        bridge.send(tagged(1));
        ASSERT_EQ(receive_simulink(1).size(), 1u); // the loop has started
        const bridge::bridge_result result = bridge.interrupt();
        EXPECT_EQ(result.outcome, bridge::bridge_outcome::interrupted);
        EXPECT_EQ(bridge::exit_status(result.outcome), 0);
        const std::string console = bridge.console();
        const std::string ending = "Interrupted, shutting down\nDatagrams handled: 2, skipped: 0, sends failed: 0\n";
        EXPECT_EQ(console.substr(console.size() - std::min(console.size(), ending.size())), ending);
        EXPECT_FALSE(bridge.sockets().sock_in.is_open());
    }
}

TEST_F(Bridge, FailedSendsAreReportedAndTheLoopGoesOn) {
    settings.platform_port = 0; // no datagram can be sent to port 0
    running_bridge bridge(input, settings);
    bridge.send(tagged(0));
    for (int i = 1; i <= 5; ++i) {
        bridge.send(tagged(i));
    }
    const auto records = receive_simulink(5);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[4][12], 5.0);
    const bridge::bridge_result result = bridge.interrupt();
    EXPECT_EQ(result.outcome, bridge::bridge_outcome::interrupted);
    EXPECT_EQ(result.summary.send_failures, 15u); // ten ramp commands and five commands
    EXPECT_NE(bridge.console().find("Failed to send "), std::string::npos) << bridge.console();
}

TEST_F(Bridge, TakenInboundPortFailsStartUpWithOneLineAndSendsNothing) {
    rig::loopback_peer squatter;
    settings.lfs_port = squatter.where().port;
    std::ostringstream out;
    const std::atomic<bool> stop{false};
    EXPECT_EQ(bridge::bridge_main(settings, out, stop), 1);
    const std::string expected_end = "Cannot bind UDP socket to 127.0.0.1:" + std::to_string(squatter.where().port) +
                                     ": " + udp::error_text(rig::address_in_use) + "\n";
    EXPECT_EQ(out.str(), "Wheel initialized on index:  0\nEmulator initialized on index:  1\n" + expected_end);
    EXPECT_TRUE(where.platform.drain(0.1).empty());
    EXPECT_TRUE(where.simulink.drain(0.0).empty());
}

TEST_F(Bridge, InvalidAddressFailsStartUpNamingIt) {
    settings.platform_address = "127.0.0";
    EXPECT_THROW(
        {
            try {
                bridge::open_sockets(settings);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Invalid IPv4 address for the platform: \"127.0.0\"");
                throw;
            }
        },
        std::runtime_error);
}

// The loop's decision for one datagram, and start-up's for its first, without sockets.
TEST(DatagramStep, SaysWhatToSendOrWhyToSkip) {
    outsim_pack pose;
    pose.roll = 0.5;
    pose.header = 1.0;
    pose.accel = {0.0, 2.0, 9.75}; // exact in single precision, as the wire carries it
    pose.pos = {1, 2, 3};
    outsim_pack huge_heading = pose;
    huge_heading.header = 3.0e38; // finite as received, not once in degrees
    std::vector<std::uint8_t> with_id = rig::datagram(pose);
    with_id.insert(with_id.end(), {1, 0, 0, 0});
    std::vector<std::uint8_t> cut = rig::datagram(pose);
    cut.pop_back();

    struct step_case {
        const char* name;
        std::vector<std::uint8_t> datagram;
        bridge::datagram_check loop;
        bridge::datagram_check first;
    };
    using enum bridge::datagram_check;
    const step_case cases[] = {
        {"telemetry", rig::datagram(pose), telemetry, telemetry},
        {"with an OutSim ID", with_id, telemetry, telemetry},
        {"one byte short", cut, wrong_length, wrong_length},
        {"empty", {}, wrong_length, wrong_length},
        {"NaN pitch", rig::datagram_with_bits(pose, 5, 0x7fc00000), non_finite, non_finite},
        {"heading beyond single precision in degrees", rig::datagram(huge_heading), non_finite, non_finite},
    };
    const controller_functions::wheel_controls wheel{.steering = -0.5, .shift_up = 1.0};
    for (const step_case& each : cases) {
        SCOPED_TRACE(each.name);
        const bridge::datagram_step step = bridge::process_datagram(each.datagram, wheel, 0.1);
        EXPECT_EQ(step.check, each.loop);
        EXPECT_EQ(bridge::process_first_datagram(each.datagram, 0.1).check, each.first);
        if (step.check == telemetry) {
            EXPECT_EQ(step.record, bridge::assemble_simulink(pose, wheel));
            EXPECT_EQ(step.command, bridge::condition_platform(step.record, 0.1));
            EXPECT_EQ(bridge::process_first_datagram(each.datagram, 0.1).init, bridge::init_packet(pose));
        }
    }
}

} // namespace

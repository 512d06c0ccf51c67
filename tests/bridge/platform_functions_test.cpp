#include "platform_functions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <vector>

namespace {

using namespace platform_functions;
using telemetry::transmit_vector_platform;

TEST(HandlePacket, ConvertsScalesAndClampsInThatOrder) {
    transmit_vector_platform packet{0.5, -2.0, 12.0, 1.0, -0.01, 0.0, 0.5, -0.2, std::numbers::pi};
    handle_packet(packet, 0.1);
    EXPECT_DOUBLE_EQ(packet[0], 0.05);
    EXPECT_DOUBLE_EQ(packet[1], -0.2);
    EXPECT_EQ(packet[2], 1.0); // clamped from 1.2
    EXPECT_EQ(packet[3], 2.0); // clamped from 5.729...
    EXPECT_EQ(packet[4], -0.057295779513082325);
    EXPECT_EQ(packet[5], 0.0);
    EXPECT_EQ(packet[6], 2.8647889756541165);
    EXPECT_EQ(packet[7], -1.1459155902616465);
    EXPECT_EQ(packet[8], 18.0); // the heading is never clamped
}

struct clamp_case {
    std::size_t slot;
    double value; // after conversion and scaling
    double expected;
};

TEST(LimitInput, ClampsEachGroupAtItsLimit) {
    const clamp_case cases[] = {
        {0, 1.0, 1.0}, {0, 1.0000001, 1.0}, {1, -1.0, -1.0}, {2, -7.0, -1.0}, {3, -2.0, -2.0},
        {4, 2.5, 2.0}, {5, -1e300, -2.0},   {6, 10.0, 10.0}, {7, 10.5, 10.0}, {7, -10.5, -10.0},
        {8, 1e6, 1e6}, {8, -400.0, -400.0}, {0, -0.0, -0.0},
    };
    for (const auto& c : cases) {
        transmit_vector_platform packet{};
        packet[c.slot] = c.value;
        limit_input(packet);
        EXPECT_EQ(packet[c.slot], c.expected) << "slot " << c.slot << " value " << c.value;
        EXPECT_EQ(std::signbit(packet[c.slot]), std::signbit(c.expected));
    }
}

TEST(LimitInput, InfinitiesClampAndNanPasses) {
    const double inf = std::numeric_limits<double>::infinity();
    transmit_vector_platform packet{inf, -inf, std::nan(""), inf, std::nan(""), -inf, inf, -inf, inf};
    limit_input(packet);
    EXPECT_EQ(packet[0], 1.0);
    EXPECT_EQ(packet[1], -1.0);
    EXPECT_TRUE(std::isnan(packet[2]));
    EXPECT_EQ(packet[3], 2.0);
    EXPECT_TRUE(std::isnan(packet[4]));
    EXPECT_EQ(packet[5], -2.0);
    EXPECT_EQ(packet[6], 10.0);
    EXPECT_EQ(packet[7], -10.0);
    EXPECT_EQ(packet[8], inf);
}

TEST(HandlePacket, NanPassesEverySlot) {
    for (std::size_t slot = 0; slot < 9; ++slot) {
        transmit_vector_platform packet{};
        packet[slot] = std::nan("");
        handle_packet(packet, 0.1);
        EXPECT_TRUE(std::isnan(packet[slot])) << slot;
    }
}

TEST(LimitSet, BoundsAndNan) {
    EXPECT_EQ(limit_set(3.0, 2.0, -2.0), 2.0);
    EXPECT_EQ(limit_set(-3.0, 2.0, -2.0), -2.0);
    EXPECT_EQ(limit_set(1.5, 2.0, -2.0), 1.5);
    EXPECT_TRUE(std::isnan(limit_set(std::nan(""), 2.0, -2.0)));
}

TEST(FactorInput, ScalesEverySlotOfAnyLength) {
    std::vector<double> values{1.0, -2.0, 4.0, 8.0, 16.0, 32.0, 64.0, 128.0, 256.0, 512.0, 1024.0};
    factor_input(0.5, values);
    EXPECT_EQ(values, (std::vector<double>{0.5, -1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 64.0, 128.0, 256.0, 512.0}));
}

TEST(ConvertPacket, LeavesAccelerationAlone) {
    transmit_vector_platform packet{1.0, 2.0, 3.0, std::numbers::pi, 0, 0, 0, 0, -std::numbers::pi / 2};
    convert_packet(packet);
    EXPECT_EQ(packet[0], 1.0);
    EXPECT_EQ(packet[2], 3.0);
    EXPECT_EQ(packet[3], 180.0);
    EXPECT_EQ(packet[8], -90.0);
    EXPECT_EQ(pi_to_deg(1.0), 57.29577951308232);
}

TEST(SlowInitPosition, ScalesByTenthsAndLeavesTheInputAlone) {
    const std::vector<double> input{1.0, -2.0, 3.0, 0.5, 0.25, -8.0, 7.0, 0.1, std::numbers::pi, 99.0};
    const std::vector<double> copy = input;
    const double tenths[] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
    for (int id = 0; id < 10; ++id) {
        const transmit_vector_platform scaled = slow_init_position(input, id);
        for (std::size_t slot = 0; slot < 9; ++slot) {
            EXPECT_EQ(scaled[slot], tenths[id] * input[slot]) << "id " << id << " slot " << slot;
        }
    }
    EXPECT_EQ(input, copy);
    const transmit_vector_platform last = slow_init_position(input, 9);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), input.begin()));
}

TEST(ParkPosition, NineTenthsDownToRestLeavingTheInput) {
    const transmit_vector_platform from{1.0, -0.5, 0.25, 2.0, -2.0, 0.0, 10.0, -10.0, -18.0};
    const transmit_vector_platform copy = from;
    for (int id = 0; id < 9; ++id) {
        const transmit_vector_platform scaled = park_position(from, id);
        for (std::size_t slot = 0; slot < 9; ++slot) {
            EXPECT_EQ(scaled[slot], static_cast<double>(9 - id) / 10.0 * from[slot]) << "id " << id << " slot " << slot;
        }
    }
    EXPECT_EQ(from, copy);
    // Rest, where a ramp begins: +0.0 in every slot, negative ones too.
    for (const double value : park_position(from, 9)) {
        EXPECT_EQ(value, 0.0);
        EXPECT_FALSE(std::signbit(value));
    }
}

TEST(PrintPacket, JoinsPiecesWithOneBlank) {
    transmit_vector_platform packet{0.5, -2.0, 12.0, 1.0, -0.01, 0.0, 0.5, -0.2, std::numbers::pi};
    handle_packet(packet, 0.1);
    std::ostringstream out;
    print_packet(out, packet);
    EXPECT_EQ(out.str(), std::string(84, '/') + "\n" +
                             "Acc --> X:  0.05  Y:  -0.2  Z:  1.0\n"
                             "DPS --> roll rate:  2.0  pitch rate:  -0.057295779513082325  yaw rate:  0.0\n"
                             "Ori --> roll:  2.8647889756541165 pitch:  -1.1459155902616465  header:  18.0\n");
}

TEST(PrintPacket, SpecialValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const transmit_vector_platform packet{-0.0, 1e-05, 1.5e16, std::nan(""), inf, -inf, 0.0001, 1e22, -123.0};
    std::ostringstream out;
    print_packet(out, packet);
    EXPECT_NE(out.str().find("Acc --> X:  -0.0  Y:  1e-05  Z:  1.5e+16\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("DPS --> roll rate:  nan  pitch rate:  inf  yaw rate:  -inf\n"), std::string::npos);
    EXPECT_NE(out.str().find("Ori --> roll:  0.0001 pitch:  1e+22  header:  -123.0\n"), std::string::npos);
}

TEST(TimeoutPrintPacket, PrintsOnlyWhenThePeriodHasPassed) {
    const transmit_vector_platform packet{0.5};
    struct timing_case {
        const char* name;
        double since_last; // seconds from the last report to now
        bool prints;
    };
    const timing_case cases[] = {
        {"0.6 s after the last report", 0.6, true},
        {"0.4 s after", 0.4, false},
        {"exactly the period: more than it is needed", 0.5, false},
    };
    for (const timing_case& c : cases) {
        SCOPED_TRACE(c.name);
        const double prev_time = 1000.0;
        const double now = prev_time + c.since_last;
        int printed = 0;
        const double last = timeout_print_packet(packet, 0.5, prev_time, now, [&](std::span<const double> shown) {
            ++printed;
            EXPECT_EQ(shown[0], 0.5);
        });
        EXPECT_EQ(printed, c.prints ? 1 : 0);
        EXPECT_EQ(last, c.prints ? now : prev_time);
    }
}

TEST(RampPosition, FromRestIntoASteadyPoseIsSlowInitPositionExactly) {
    transmit_vector_platform pose{0.05, -0.2, 1.0, 2.0, -0.057, 0.0, 2.86, -10.0, 18.0};
    transmit_vector_platform previous{};
    for (int id = 0; id < 10; ++id) {
        const transmit_vector_platform command = ramp_position(previous, pose, id, 0.1);
        const transmit_vector_platform scaled = slow_init_position(pose, id);
        EXPECT_EQ(command, scaled) << "id " << id;
        previous = command;
    }
    EXPECT_EQ(previous, pose) << "the tenth command is the pose";
}

TEST(RampPosition, NoCommandMovesMoreThanATenthOfALimitWhileThePoseJumps) {
    // The live pose flips between the limits (and the heading wraps) from one
    // command to the next: the ramp follows at the bound instead of jumping.
    const transmit_vector_platform high{1.0, 1.0, -1.0, 2.0, -2.0, 2.0, 10.0, -10.0, 18.0};
    transmit_vector_platform low = high;
    for (double& value : low) {
        value = -value;
    }
    transmit_vector_platform previous{};
    for (int id = 0; id < 10; ++id) {
        const transmit_vector_platform command = ramp_position(previous, id % 2 == 0 ? high : low, id, 0.1);
        for (std::size_t slot = 0; slot < 9; ++slot) {
            const double bound = ramp_step_limit(slot, 0.1);
            EXPECT_LE(std::fabs(command[slot] - previous[slot]), bound * (1 + 1e-12))
                << "id " << id << " slot " << slot;
        }
        previous = command;
    }
    // The heading's bound: a tenth of half a turn as the wire rounds it, in degrees times the factor.
    EXPECT_NEAR(ramp_step_limit(telemetry::platform_slot::heading, 0.1), 1.8, 1e-6);
    EXPECT_EQ(ramp_step_limit(telemetry::platform_slot::roll, 0.1), 1.0);
    EXPECT_EQ(ramp_step_limit(telemetry::platform_slot::yaw_rate, 0.1), 0.2);
}

TEST(SuppressInput, SignedComparisonsPerGroup) {
    std::ostringstream out;
    transmit_vector_platform packet{-5.0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(suppress_input(out, packet), 0);
    EXPECT_EQ(out.str(), "");

    packet = {};
    packet[8] = 10.5;
    EXPECT_EQ(suppress_input(out, packet), 1);
    EXPECT_EQ(out.str(), "Suppress of orientation vector\n");

    std::ostringstream all;
    packet = {1.5, 0, 0, 0, 0, 2.5, 0, 0, 0};
    EXPECT_EQ(suppress_input(all, packet), 1);
    EXPECT_EQ(all.str(), "Suppress of acceleration\nSuppress of angular velocities\n");
}

TEST(PrintSpeeds, FourDecimals) {
    std::vector<double> record(20, 0.0);
    record[9] = 12.34567;
    record[10] = -0.00004;
    record[11] = 3.0;
    std::ostringstream out;
    print_speeds(out, record);
    EXPECT_EQ(out.str(), std::string(52, '/') + "\nX axis: 12.3457, Y axis: -0.0000, Z axis: 3.0000\n");
}

} // namespace

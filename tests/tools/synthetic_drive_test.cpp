// The synthetic drive behaves like a car: its fields agree with each other
// as derivatives, it brakes, accelerates, corners both ways and bumps, its
// laps repeat, and its heading wraps at ±pi.
#include "bridge.hpp"
#include "synthetic_drive.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using std::numbers::pi;
using synthetic_drive::circuit_drive;

constexpr double units_per_metre = 65536.0;

// Forward, right and up as the bridge sees them.
telemetry::vec3 car_frame(const telemetry::outsim_pack& pack, const telemetry::vec3& map_vector) {
    telemetry::outsim_pack projected = pack;
    projected.accel = map_vector;
    const auto record = bridge::assemble_simulink(projected, {});
    return {record[0], record[1], record[2]};
}

TEST(SyntheticDrive, WrapAngleKeepsEveryAngleInHalfOpenRange) {
    const struct {
        double in, out;
    } cases[] = {{0.5, 0.5}, {pi, -pi}, {-pi, -pi}, {3 * pi, -pi}, {1.5 * pi, -0.5 * pi}, {-7.0, -7.0 + 2 * pi}};
    for (const auto& each : cases) {
        EXPECT_NEAR(synthetic_drive::wrap_angle(each.in), each.out, 1e-12) << each.in;
    }
    EXPECT_NEAR(synthetic_drive::still_pose(0.1, -0.2, 1.5 * pi).header, -0.5 * pi, 1e-12);
}

TEST(SyntheticDrive, FieldsAgreeAsDerivativesOfEachOther) {
    const circuit_drive drive;
    constexpr double h = 0.01;
    for (double t = 0.0; t < 2 * drive.lap_time(); t += 0.37) {
        SCOPED_TRACE(t);
        const auto before = drive.at(t - h), now = drive.at(t), after = drive.at(t + h);
        for (std::size_t axis = 0; axis < 2; ++axis) {
            const double speed = (after.vel[axis] - before.vel[axis]) / (2 * h);
            EXPECT_NEAR(speed, now.accel[axis], 1.5) << "acceleration, axis " << axis;
            const double moved = static_cast<double>(after.pos[axis] - before.pos[axis]) / units_per_metre / (2 * h);
            EXPECT_NEAR(moved, now.vel[axis], 1.0) << "velocity, axis " << axis;
        }
        const double turned = synthetic_drive::wrap_angle(after.header - before.header) / (2 * h);
        EXPECT_NEAR(turned, now.angvel[2], 0.02) << "yaw rate";
        // The car drives forward, never sideways.
        const telemetry::vec3 velocity = car_frame(now, now.vel);
        EXPECT_GT(velocity[0], 5.0);
        EXPECT_NEAR(velocity[1], 0.0, 1e-3);
    }
}

TEST(SyntheticDrive, BrakesAcceleratesCornersBothWaysAndBumps) {
    const circuit_drive drive;
    double min_forward = 0, max_forward = 0, min_right = 0, max_right = 0, max_up = 0;
    for (double t = 0.0; t < drive.lap_time(); t += 0.01) {
        const auto pack = drive.at(t);
        const telemetry::vec3 accel = car_frame(pack, pack.accel);
        min_forward = std::min(min_forward, accel[0]);
        max_forward = std::max(max_forward, accel[0]);
        min_right = std::min(min_right, accel[1]);
        max_right = std::max(max_right, accel[1]);
        max_up = std::max(max_up, std::abs(accel[2]));
        // Within what a road car on good tyres does.
        EXPECT_LT(std::hypot(accel[0], accel[1]), 15.0) << t;
        EXPECT_LT(std::abs(pack.roll), 0.15) << t;
        EXPECT_LT(std::abs(pack.pitch), 0.1) << t;
    }
    EXPECT_LT(min_forward, -9.0) << "braking";
    EXPECT_GT(max_forward, 3.0) << "accelerating";
    EXPECT_LT(min_right, -9.0) << "left-hand corners";
    EXPECT_GT(max_right, 5.0) << "right-hand corners";
    EXPECT_GT(max_up, 2.0) << "bumps";
    EXPECT_GT(drive.lap_time(), 20.0);
    EXPECT_LT(drive.lap_time(), 60.0);
}

TEST(SyntheticDrive, LapsRepeatAndTheHeadingWraps) {
    const circuit_drive drive;
    int wraps = 0;
    double previous = drive.at(0.0).header;
    for (double t = 0.0; t < 3 * drive.lap_time(); t += 0.01) {
        const auto pack = drive.at(t);
        ASSERT_GE(pack.header, -pi);
        ASSERT_LT(pack.header, pi);
        if (std::abs(pack.header - previous) > pi) {
            ++wraps;
        }
        previous = pack.header;
    }
    // One full turn per lap, and the chicane's wiggle across the seam.
    EXPECT_GE(wraps, 3);

    const double t = 7.3;
    const auto first = drive.at(t), third = drive.at(t + 2 * drive.lap_time());
    EXPECT_NEAR(first.header, third.header, 1e-9);
    EXPECT_NEAR(first.accel[0], third.accel[0], 1e-6);
    EXPECT_NEAR(first.pos[0], third.pos[0], 1);
    EXPECT_NEAR(first.pos[1], third.pos[1], 1);
}

TEST(SyntheticDrive, EveryDatagramPassesTheBridgesChecks) {
    const circuit_drive drive;
    for (double t = 0.0; t < drive.lap_time(); t += 0.05) {
        const auto bytes = telemetry::encode_outsim(drive.at(t));
        telemetry::outsim_pack decoded;
        ASSERT_EQ(bridge::decode_telemetry(bytes, {}, decoded), bridge::datagram_check::telemetry) << t;
    }
}

} // namespace

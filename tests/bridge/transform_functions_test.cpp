#include "transform_functions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using namespace transform_functions;
using telemetry::vec3;

struct transform_case {
    const char* name;
    vec3 map;
    double heading, roll, pitch;
    double forward, right, up;
};

TEST(Transform, KnownPoses) {
    const double half_pi = std::numbers::pi / 2;
    const transform_case cases[] = {
        {"level: forward is map y, right is map x", {1, 2, 3}, 0, 0, 0, 2, 1, 3},
        {"heading 90 degrees, map x", {1, 0, 0}, half_pi, 0, 0, -1, 6.123233995736766e-17, 0},
        {"heading 90 degrees, map y", {0, 1, 0}, half_pi, 0, 0, 6.123233995736766e-17, 1, 0},
        {"roll tips up into right", {0, 0, 1}, 0, 0.1, 0, 0, -std::sin(0.1), std::cos(0.1)},
        {"pitch tips up into forward", {0, 0, 1}, 0, 0, 0.1, std::sin(0.1), 0, std::cos(0.1)},
        {"pitch tips forward into up", {0, 1, 0}, 0, 0, 0.1, std::cos(0.1), 0, -std::sin(0.1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(calculate_transform_x(c.map, c.heading, c.roll, c.pitch), c.forward, 1e-15);
        EXPECT_NEAR(calculate_transform_y(c.map, c.heading, c.roll), c.right, 1e-15);
        EXPECT_NEAR(calculate_transform_z(c.map, c.heading, c.roll, c.pitch), c.up, 1e-15);
    }
}

TEST(Transform, AxesAreOrthonormalForAnyAngles) {
    std::mt19937_64 generator(7);
    std::uniform_real_distribution<double> angle(-2 * std::numbers::pi, 2 * std::numbers::pi);
    for (int i = 0; i < 5000; ++i) {
        const car_axes axes = make_car_axes(angle(generator), angle(generator), angle(generator));
        const vec3* columns[] = {&axes.vector_x, &axes.vector_y, &axes.vector_z};
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                EXPECT_NEAR(project(*columns[a], *columns[b]), a == b ? 1.0 : 0.0, 1e-14);
            }
        }
        // Right, forward and up are the first, second and third column of a
        // rotation, so right x forward = up.
        const vec3& f = axes.vector_x;
        const vec3& r = axes.vector_y;
        const vec3 r_cross_f{r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(r_cross_f[static_cast<std::size_t>(k)], axes.vector_z[static_cast<std::size_t>(k)], 1e-14);
        }
    }
}

TEST(Transform, PerAxisOperationsMatchTheSharedAxesBitForBit) {
    std::mt19937_64 generator(11);
    std::uniform_real_distribution<double> angle(-4.0, 4.0);
    std::uniform_real_distribution<double> component(-50.0, 50.0);
    for (int i = 0; i < 1000; ++i) {
        const double heading = angle(generator), roll = angle(generator), pitch = angle(generator);
        const vec3 map{component(generator), component(generator), component(generator)};
        const car_axes axes = make_car_axes(heading, roll, pitch);
        EXPECT_EQ(calculate_transform_x(map, heading, roll, pitch), project(map, axes.vector_x));
        EXPECT_EQ(calculate_transform_y(map, heading, roll), project(map, axes.vector_y));
        EXPECT_EQ(calculate_transform_z(map, heading, roll, pitch), project(map, axes.vector_z));
    }
}

} // namespace

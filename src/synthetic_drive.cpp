#include "synthetic_drive.hpp"

#include "transform_functions.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace synthetic_drive {
namespace {

using std::numbers::pi;

constexpr double step = 0.5;              // metres between samples
constexpr double top_speed = 50.0;        // m/s
constexpr double grip = 12.0;             // lateral acceleration in the corners, m/s^2
constexpr double braking = 11.0;          // m/s^2
constexpr double roll_per_accel = 0.007;  // body roll per lateral acceleration, rad per m/s^2
constexpr double pitch_per_accel = 0.005; // nose dive per braking, rad per m/s^2
constexpr double transition = 24.0;       // metres over which a corner's curvature builds up
constexpr double units_per_metre = 65536.0;

// Accelerating gets weaker with speed, as with a real engine and drag.
double traction(double speed) { return std::max(1.5, 7.0 - 0.11 * speed); }

struct segment {
    double length;    // metres
    double curvature; // 1/m, positive to the left
};

segment straight(double length) { return {length, 0.0}; }
segment corner(double degrees, double radius) {
    const double angle = degrees * pi / 180.0;
    return {std::abs(angle) * radius, (angle < 0 ? -1.0 : 1.0) / radius};
}

// Counter-clockwise, the corners adding up to one full turn.
const segment layout[] = {
    straight(220.0), corner(90.0, 60.0),  straight(90.0),  corner(120.0, 32.0),
    straight(60.0),  corner(-45.0, 35.0), corner(45.0, 35.0), straight(130.0),
    corner(150.0, 22.0), straight(110.0), corner(-30.0, 80.0), corner(30.0, 110.0),
};

// The road's height along the circuit: a long swell, short ripples and a
// rough stretch before the hairpin. Returns height and its first and second
// derivatives along the path.
struct road_height {
    double height, slope, bend;
};

road_height road(double distance) {
    road_height road{0.0, 0.0, 0.0};
    const auto wave = [&](double amplitude, double wavelength, double phase) {
        const double k = 2.0 * pi / wavelength;
        road.height += amplitude * std::sin(k * distance + phase);
        road.slope += amplitude * k * std::cos(k * distance + phase);
        road.bend -= amplitude * k * k * std::sin(k * distance + phase);
    };
    wave(0.3, 180.0, 0.0);
    wave(0.0015, 11.0, 1.0);
    if (distance > 600.0 && distance < 690.0) {
        wave(0.004, 6.0, 0.0);
    }
    return road;
}

std::vector<double> circular_box_filter(const std::vector<double>& values, std::size_t width) {
    const std::size_t n = values.size();
    std::vector<double> filtered(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (std::size_t k = 0; k < width; ++k) {
            sum += values[(i + n + k - width / 2) % n];
        }
        filtered[i] = sum / static_cast<double>(width);
    }
    return filtered;
}

telemetry::vec3 forward_on_level(double heading) {
    return transform_functions::make_car_axes(heading, 0.0, 0.0).vector_x;
}

} // namespace

double wrap_angle(double radians) {
    const double wrapped = std::fmod(radians + pi, 2.0 * pi);
    return (wrapped < 0.0 ? wrapped + 2.0 * pi : wrapped) - pi;
}

circuit_drive::circuit_drive() {
    std::vector<double> curvature;
    for (const segment& piece : layout) {
        const auto count = static_cast<std::size_t>(std::lround(piece.length / step));
        curvature.insert(curvature.end(), count, piece.curvature);
    }
    // Twice a box filter: curvature ramps up smoothly, the total turn kept.
    const auto width = static_cast<std::size_t>(transition / step);
    curvature = circular_box_filter(circular_box_filter(curvature, width), width);
    const std::size_t n = curvature.size();

    std::vector<double> speed(n);
    for (std::size_t i = 0; i < n; ++i) {
        speed[i] = curvature[i] == 0.0 ? top_speed
                                       : std::min(top_speed, std::sqrt(grip / std::abs(curvature[i])));
    }
    // Twice around so that the lap's end and start agree.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t k = 1; k <= n; ++k) {
            const double before = speed[(k - 1) % n];
            double& here = speed[k % n];
            here = std::min(here, std::sqrt(before * before + 2.0 * traction(before) * step));
        }
        for (std::size_t k = n; k > 0; --k) {
            const double after = speed[k % n];
            double& here = speed[k - 1];
            here = std::min(here, std::sqrt(after * after + 2.0 * braking * step));
        }
    }

    samples_.resize(n + 1);
    samples_[0] = {0.0, 0.0, speed[0], 0.0, curvature[0], 0.0, 0.0, 0.0};
    for (std::size_t i = 1; i <= n; ++i) {
        const sample& before = samples_[i - 1];
        sample& here = samples_[i];
        here.distance = static_cast<double>(i) * step;
        here.speed = speed[i % n];
        here.curvature = curvature[i % n];
        here.time = before.time + 2.0 * step / (before.speed + here.speed);
        here.heading = before.heading + 0.5 * (before.curvature + here.curvature) * step;
        const telemetry::vec3 forward = forward_on_level(0.5 * (before.heading + here.heading));
        here.x = before.x + step * forward[0];
        here.y = before.y + step * forward[1];
    }
    for (std::size_t i = 0; i < n; ++i) {
        samples_[i].acceleration = (samples_[i + 1].speed * samples_[i + 1].speed -
                                    samples_[i].speed * samples_[i].speed) /
                                   (2.0 * step);
    }
    samples_[n].acceleration = samples_[0].acceleration;
    // The layout is drawn by hand: spread its small gap at the line over the lap.
    const double gap_x = samples_[n].x, gap_y = samples_[n].y;
    for (std::size_t i = 0; i <= n; ++i) {
        const double share = static_cast<double>(i) / static_cast<double>(n);
        samples_[i].x -= share * gap_x;
        samples_[i].y -= share * gap_y;
    }
}

double circuit_drive::lap_length() const { return samples_.back().distance; }

circuit_drive::state circuit_drive::state_at(double seconds) const {
    const double lap = std::floor(seconds / lap_time());
    const double into_lap = seconds - lap * lap_time();
    const auto after = std::upper_bound(samples_.begin() + 1, samples_.end() - 1, into_lap,
                                        [](double t, const sample& s) { return t < s.time; });
    const sample& a = *(after - 1);
    const sample& b = *after;
    const double f = std::clamp((into_lap - a.time) / (b.time - a.time), 0.0, 1.0);
    const auto mix = [f](double from, double to) { return from + f * (to - from); };
    state s;
    s.at = {seconds,
            mix(a.distance, b.distance),
            mix(a.speed, b.speed),
            a.acceleration,
            mix(a.curvature, b.curvature),
            mix(a.heading, b.heading) + lap * 2.0 * pi,
            mix(a.x, b.x),
            mix(a.y, b.y)};
    const road_height surface = road(s.at.distance);
    const double lateral = s.at.speed * s.at.speed * s.at.curvature;
    // The uneven surface rocks the car a little from side to side.
    s.roll = -roll_per_accel * lateral + 0.001 * std::sin(2.0 * pi * s.at.distance / 13.0);
    s.pitch = -pitch_per_accel * s.at.acceleration + std::atan(surface.slope);
    s.up_speed = s.at.speed * surface.slope;
    s.up_acceleration = s.at.speed * s.at.speed * surface.bend + s.at.acceleration * surface.slope;
    return s;
}

telemetry::outsim_pack circuit_drive::at(double seconds) const {
    const state now = state_at(seconds);
    // Attitude rates from the neighbouring states.
    constexpr double h = 0.005;
    const state before = state_at(seconds - h);
    const state after = state_at(seconds + h);

    const sample& car = now.at;
    const auto axes = transform_functions::make_car_axes(car.heading, now.roll, now.pitch);
    const double lateral = car.speed * car.speed * car.curvature;
    telemetry::outsim_pack pack;
    pack.time = static_cast<std::uint32_t>(std::llround(seconds * 1000.0));
    pack.angvel = {(after.roll - before.roll) / (2.0 * h), (after.pitch - before.pitch) / (2.0 * h),
                   car.speed * car.curvature};
    pack.header = wrap_angle(car.heading);
    pack.pitch = now.pitch;
    pack.roll = now.roll;
    // Forward, right (a left turn pulls to the left) and up, in the map's frame.
    for (std::size_t i = 0; i < 3; ++i) {
        pack.accel[i] = car.acceleration * axes.vector_x[i] - lateral * axes.vector_y[i] +
                        now.up_acceleration * axes.vector_z[i];
        pack.vel[i] = car.speed * axes.vector_x[i] + now.up_speed * axes.vector_z[i];
    }
    const double height = road(car.distance).height;
    pack.pos = {static_cast<std::int32_t>(std::lround(car.x * units_per_metre)),
                static_cast<std::int32_t>(std::lround(car.y * units_per_metre)),
                static_cast<std::int32_t>(std::lround(height * units_per_metre))};
    return pack;
}

telemetry::outsim_pack still_pose(double roll, double pitch, double heading) {
    telemetry::outsim_pack pack;
    pack.roll = roll;
    pack.pitch = pitch;
    pack.header = wrap_angle(heading);
    return pack;
}

} // namespace synthetic_drive

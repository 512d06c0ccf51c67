#include "synthetic_drive.hpp"

#include "transform_functions.hpp"

#include <algorithm>
#include <array>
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
constexpr double pedal_easing = 6.0;      // metres over which the longitudinal acceleration changes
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
    straight(220.0),     corner(90.0, 60.0),  straight(90.0),      corner(120.0, 32.0),
    straight(60.0),      corner(-45.0, 35.0), corner(45.0, 35.0),  straight(130.0),
    corner(150.0, 22.0), straight(110.0),     corner(-30.0, 80.0), corner(30.0, 110.0),
};

// The road's height along the circuit: a long swell, short ripples and a
// rough stretch before the hairpin, each wave a whole number of times around
// the lap so that the road meets itself at the line. Returns height and its
// first and second derivatives along the path.
struct road_height {
    double height, slope, bend;
};

road_height road(double distance, double lap_length) {
    road_height road{0.0, 0.0, 0.0};
    const auto wave = [&](double amplitude, double wavelength, double phase) {
        const double k = 2.0 * pi * std::round(lap_length / wavelength) / lap_length;
        road.height += amplitude * std::sin(k * distance + phase);
        road.slope += amplitude * k * std::cos(k * distance + phase);
        road.bend -= amplitude * k * k * std::sin(k * distance + phase);
    };
    wave(0.3, 180.0, 0.0);
    wave(0.0015, 11.0, 1.0);
    // Faded in and out, slowly against its wavelength.
    constexpr double rough_from = 600.0, rough_length = 90.0;
    if (distance > rough_from && distance < rough_from + rough_length) {
        const double fade = std::sin(pi * (distance - rough_from) / rough_length);
        wave(0.004 * fade * fade, 6.0, 0.0);
    }
    return road;
}

// The uneven surface rocks the car a little from side to side.
double rocking(double distance, double lap_length) {
    const double k = 2.0 * pi * std::round(lap_length / 13.0) / lap_length;
    return 0.001 * std::sin(k * distance);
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

std::size_t samples_of(const segment& piece) { return static_cast<std::size_t>(std::lround(piece.length / step)); }

// The circuit's curvature every step: ramped in and out of the corners, and
// scaled so that a lap turns the car exactly once whatever the rounding of
// the pieces to whole steps.
std::vector<double> curvature_of(const std::vector<segment>& pieces) {
    std::vector<double> curvature;
    for (const segment& piece : pieces) {
        curvature.insert(curvature.end(), samples_of(piece), piece.curvature);
    }
    const auto width = static_cast<std::size_t>(transition / step);
    curvature = circular_box_filter(circular_box_filter(curvature, width), width);
    double turn = 0.0;
    for (const double each : curvature) {
        turn += each * step;
    }
    for (double& each : curvature) {
        each *= 2.0 * pi / turn;
    }
    return curvature;
}

// Heading and position along the circuit, one more point than samples: the
// lap's end.
struct path {
    std::vector<double> heading, x, y;
};

path trace(const std::vector<double>& curvature) {
    const std::size_t n = curvature.size();
    path traced{std::vector<double>(n + 1, 0.0), std::vector<double>(n + 1, 0.0), std::vector<double>(n + 1, 0.0)};
    for (std::size_t i = 1; i <= n; ++i) {
        traced.heading[i] = traced.heading[i - 1] + 0.5 * (curvature[i - 1] + curvature[i % n]) * step;
        const telemetry::vec3 forward = forward_on_level(0.5 * (traced.heading[i - 1] + traced.heading[i]));
        traced.x[i] = traced.x[i - 1] + step * forward[0];
        traced.y[i] = traced.y[i - 1] + step * forward[1];
    }
    return traced;
}

// Lengthens or shortens two straights of different directions so that the
// lap ends where it started: moving a straight's end moves everything after
// it along the straight's direction.
void close_layout(std::vector<segment>& pieces) {
    constexpr double shortest_straight = 40.0;
    const path open = trace(curvature_of(pieces));
    const double gap_x = open.x.back(), gap_y = open.y.back();
    struct straight_piece {
        std::size_t index;
        telemetry::vec3 direction;
    };
    std::vector<straight_piece> straights;
    std::size_t first_sample = 0;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        if (pieces[index].curvature == 0.0) {
            straights.push_back({index, forward_on_level(open.heading[first_sample + samples_of(pieces[index]) / 2])});
        }
        first_sample += samples_of(pieces[index]);
    }
    double best_det = 0.0;
    std::array<double, 2> best_change{};
    std::array<std::size_t, 2> best_pair{};
    for (const straight_piece& i : straights) {
        for (const straight_piece& j : straights) {
            const double det = i.direction[0] * j.direction[1] - i.direction[1] * j.direction[0];
            if (std::abs(det) <= std::abs(best_det)) {
                continue;
            }
            const double a = (-gap_x * j.direction[1] + gap_y * j.direction[0]) / det;
            const double b = (-gap_y * i.direction[0] + gap_x * i.direction[1]) / det;
            if (pieces[i.index].length + a >= shortest_straight && pieces[j.index].length + b >= shortest_straight) {
                best_det = det;
                best_change = {a, b};
                best_pair = {i.index, j.index};
            }
        }
    }
    if (best_det != 0.0) {
        pieces[best_pair[0]].length += best_change[0];
        pieces[best_pair[1]].length += best_change[1];
    }
}

} // namespace

double wrap_angle(double radians) {
    const double wrapped = std::fmod(radians + pi, 2.0 * pi);
    return (wrapped < 0.0 ? wrapped + 2.0 * pi : wrapped) - pi;
}

circuit_drive::circuit_drive() {
    std::vector<segment> pieces(std::begin(layout), std::end(layout));
    close_layout(pieces);
    const std::vector<double> curvature = curvature_of(pieces);
    const std::size_t n = curvature.size();
    const path traced = trace(curvature);

    std::vector<double> speed(n);
    for (std::size_t i = 0; i < n; ++i) {
        speed[i] = curvature[i] == 0.0 ? top_speed : std::min(top_speed, std::sqrt(grip / std::abs(curvature[i])));
    }
    // The tyres' grip is shared: what cornering takes, braking and
    // accelerating cannot have (a friction ellipse).
    const auto grip_left = [&curvature](std::size_t i, double v) {
        const double cornering = v * v * std::abs(curvature[i]) / grip;
        return std::sqrt(std::max(0.1, 1.0 - cornering * cornering));
    };
    // Twice around so that the lap's end and start agree.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t k = 1; k <= n; ++k) {
            const double before = speed[(k - 1) % n];
            const double push = traction(before) * grip_left((k - 1) % n, before);
            double& here = speed[k % n];
            here = std::min(here, std::sqrt(before * before + 2.0 * push * step));
        }
        for (std::size_t k = n; k > 0; --k) {
            const double after = speed[k % n];
            const double brake = braking * grip_left(k % n, after);
            double& here = speed[k - 1];
            here = std::min(here, std::sqrt(after * after + 2.0 * brake * step));
        }
    }

    // A driver (and a suspension) does not switch from full throttle to full
    // braking within half a metre: the steps of acceleration are eased over a
    // few metres, and the speed follows the eased acceleration. Easing keeps
    // the acceleration's sum, so the speed still returns to its start each lap.
    std::vector<double> acceleration(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double after = speed[(i + 1) % n];
        acceleration[i] = (after * after - speed[i] * speed[i]) / (2.0 * step);
    }
    const auto easing = static_cast<std::size_t>(pedal_easing / step);
    acceleration = circular_box_filter(circular_box_filter(acceleration, easing), easing);
    for (std::size_t i = 1; i < n; ++i) {
        speed[i] = std::sqrt(std::max(1.0, speed[i - 1] * speed[i - 1] + 2.0 * acceleration[i - 1] * step));
    }

    samples_.resize(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        sample& here = samples_[i];
        here.distance = static_cast<double>(i) * step;
        here.speed = speed[i % n];
        here.acceleration = acceleration[i % n];
        here.curvature = curvature[i % n];
        here.time = i == 0 ? 0.0 : samples_[i - 1].time + 2.0 * step / (samples_[i - 1].speed + here.speed);
        here.heading = traced.heading[i];
        here.x = traced.x[i];
        here.y = traced.y[i];
    }
    // What rounding the pieces to whole steps leaves of the gap at the line, spread over the lap.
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
            mix(a.acceleration, b.acceleration),
            mix(a.curvature, b.curvature),
            mix(a.heading, b.heading) + lap * 2.0 * pi,
            mix(a.x, b.x),
            mix(a.y, b.y)};
    const road_height surface = road(s.at.distance, lap_length());
    const double lateral = s.at.speed * s.at.speed * s.at.curvature;
    s.roll = -roll_per_accel * lateral + rocking(s.at.distance, lap_length());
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
        pack.accel[i] =
            car.acceleration * axes.vector_x[i] - lateral * axes.vector_y[i] + now.up_acceleration * axes.vector_z[i];
        pack.vel[i] = car.speed * axes.vector_x[i] + now.up_speed * axes.vector_z[i];
    }
    const double height = road(car.distance, lap_length()).height;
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

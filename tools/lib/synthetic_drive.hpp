// Telemetry without the simulator: a car lapping a small circuit (straights,
// a hairpin, a chicane, a kink) at the limit of plausible grip, braking
// before the corners and accelerating out of them over a bumpy surface, and
// a still pose for bench work. The OutSim fields are in the simulator's
// units and frames, so that the bridge turns them into the platform command
// as it would a real drive.
#pragma once

#include "telemetry.hpp"

#include <vector>

namespace synthetic_drive {

class circuit_drive {
public:
    circuit_drive();
    // The car's state `seconds` after it crossed the line at full lap speed;
    // laps repeat and the heading wraps into [-pi, pi).
    telemetry::outsim_pack at(double seconds) const;
    double lap_time() const { return samples_.back().time; }
    double lap_length() const;

private:
    // The circuit every half metre, with the car's speed there.
    struct sample {
        double time;         // since the line, seconds
        double distance;     // along the circuit, metres
        double speed;        // m/s
        double acceleration; // along the path, m/s^2
        double curvature;    // 1/m, positive to the left
        double heading;      // rad, unwrapped
        double x, y;         // metres
    };
    struct state {
        sample at;
        double roll, pitch;
        double up_acceleration, up_speed;
    };
    state state_at(double seconds) const;

    std::vector<sample> samples_; // one lap, the first repeated at the end
};

// A car at rest in the given attitude (radians), the heading wrapped.
telemetry::outsim_pack still_pose(double roll, double pitch, double heading);

// The angle in [-pi, pi).
double wrap_angle(double radians);

} // namespace synthetic_drive

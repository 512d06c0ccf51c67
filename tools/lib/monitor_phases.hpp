// What the platform commands tell of the bridge's motion: the ramps and the
// parks it sends, found one command at a time, and what the platform is
// doing now (waiting, ramping, streaming, parking, parked) with the moment
// that began.
#pragma once

#include "telemetry.hpp"

#include <optional>
#include <string_view>

namespace rig_monitor {

enum class phase_kind { ramp, park };

// Ten commands a tenth of a second apart that grow from a tenth of a pose to
// all of it (a ramp, the pose perhaps moving meanwhile) or shrink from the
// command before them to rest (a park), as the bridge sends them.
struct motion_phase {
    phase_kind kind = phase_kind::ramp;
    double start = 0.0; // times of the first and the last of the ten
    double end = 0.0;
};

enum class motion_status {
    waiting,   // no command yet, or none for a while with the platform not at rest
    ramping,   // a ramp under way: from rest, a tenth of a second a step
    streaming, // a command per datagram
    parking,   // a park under way
    parked,    // the last command was rest
};

// "waiting", "ramping", ...: as the page and the summary name it.
std::string_view name_of(motion_status status);

struct motion_state {
    motion_status status = motion_status::waiting;
    double since = 0.0; // when it began, in the time of the commands
};

// A bridge that is alive sends at least a park step this soon after its
// last command unless it is parked: silence beyond it is waiting, seconds.
inline constexpr double silent_after = 1.0;

// Finds ramps and parks in the command stream, one command at a time, and
// tells what the platform is doing. Times are seconds on any one clock.
class phase_finder {
public:
    // The phase that this command completes, if any.
    std::optional<motion_phase> add(double time, const telemetry::transmit_vector_platform& command);

    // What the commands up to `now` tell; waiting once they have stopped
    // for longer than silent_after with the platform not at rest.
    motion_state state_at(double now) const;

private:
    struct entry {
        double time;
        telemetry::transmit_vector_platform command;
        double size; // the sum of the magnitudes of slots 0-7
    };
    // The park step this command is, if it is the next of the park under
    // way, or the first of one from the command before it.
    std::optional<int> park_step(const entry& now, bool paced) const;
    std::optional<motion_phase> follow_ramp(const entry& now, bool paced);
    void set_status(motion_status status, double since);

    std::optional<entry> last_;
    bool at_rest_ = true; // the stream's start, or a command of all zeros, came last
    int ramp_steps_ = 0;  // commands of a ramp in progress
    entry ramp_start_{};  // its first
    int park_steps_ = 0;  // steps of a park in progress
    entry park_from_{};   // the command it parks from
    double park_start_ = 0.0;
    motion_state state_;
};

} // namespace rig_monitor

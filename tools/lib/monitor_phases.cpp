#include "monitor_phases.hpp"

#include "platform_functions.hpp"
#include "rig_constants.hpp"

#include <cmath>

namespace rig_monitor {
namespace {

using telemetry::transmit_vector_platform;

// The bridge pauses 0.1 s after each step; a scheduler may stretch it.
constexpr double shortest_pause = 0.08, longest_pause = 0.2;

// The sum of the magnitudes of the slots with a limit: zero is rest.
double size_of(const transmit_vector_platform& command) {
    double size = 0.0;
    for (std::size_t slot = 0; slot < telemetry::platform_slots; ++slot) {
        if (platform_functions::slot_limits[slot]) {
            size += std::abs(command[slot]);
        }
    }
    return size;
}

// Whether `command` is `from` times `share`, slot by slot, to within what
// the single precision of the datagrams leaves: a park scales every slot,
// the heading too, by one share, and nothing else the bridge sends does.
bool scaled_from(const transmit_vector_platform& command, const transmit_vector_platform& from, double share) {
    for (std::size_t slot = 0; slot < telemetry::platform_slots; ++slot) {
        if (!(std::abs(command[slot] - from[slot] * share) <= 1e-5 * std::abs(from[slot]) + 1e-12)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string_view name_of(motion_status status) {
    switch (status) {
    case motion_status::waiting:
        return "waiting";
    case motion_status::ramping:
        return "ramping";
    case motion_status::streaming:
        return "streaming";
    case motion_status::parking:
        return "parking";
    case motion_status::parked:
        return "parked";
    }
    return "waiting";
}

std::optional<int> phase_finder::park_step(const entry& now, bool paced) const {
    // Park step k is (9 - k) tenths of the command it parks from.
    const auto is_step = [&now](const entry& from, int step) {
        return scaled_from(now.command, from.command,
                           static_cast<double>(rig_constants::park_length - 1 - step) /
                               static_cast<double>(rig_constants::park_length));
    };
    if (park_steps_ > 0 && paced && is_step(park_from_, park_steps_)) {
        return park_steps_;
    }
    // The first step comes at once on a stop, or after the stall: at any pause.
    if (last_ && !at_rest_ && is_step(*last_, 0)) {
        return 0;
    }
    return std::nullopt;
}

// A ramp starts from rest (the stream's start, or after a park) and scales
// the live pose up from a tenth of it: the pose may move meanwhile, so only
// its pace and its growth over the ten tell it.
std::optional<motion_phase> phase_finder::follow_ramp(const entry& now, bool paced) {
    if (now.size == 0.0) {
        ramp_steps_ = 0;
        return std::nullopt;
    }
    if (at_rest_) {
        ramp_steps_ = 1;
        ramp_start_ = now;
        return std::nullopt;
    }
    if (ramp_steps_ == 0) {
        return std::nullopt;
    }
    ramp_steps_ = paced ? ramp_steps_ + 1 : 0;
    if (ramp_steps_ < rig_constants::ramp_length) {
        return std::nullopt;
    }
    ramp_steps_ = 0;
    if (now.size <= ramp_start_.size) {
        return std::nullopt;
    }
    return motion_phase{.kind = phase_kind::ramp, .start = ramp_start_.time, .end = now.time};
}

std::optional<motion_phase> phase_finder::add(double time, const transmit_vector_platform& command) {
    const entry now{.time = time, .command = command, .size = size_of(command)};
    // Commands that come again after a silence begin anew whatever they are.
    if (last_ && time - last_->time > silent_after && state_.status != motion_status::parked) {
        state_.status = motion_status::waiting;
    }
    const bool finite = std::isfinite(now.size);
    const bool paced = last_ && time - last_->time >= shortest_pause && time - last_->time <= longest_pause;
    const std::optional<int> step = finite ? park_step(now, paced) : std::nullopt;
    std::optional<motion_phase> found;
    if (!finite) {
        ramp_steps_ = 0;
        park_steps_ = 0;
    } else if (step) {
        ramp_steps_ = 0;
        if (*step == 0) {
            park_from_ = *last_;
            park_start_ = time;
        }
        park_steps_ = *step + 1;
        if (park_steps_ == rig_constants::park_length) {
            found = motion_phase{.kind = phase_kind::park, .start = park_start_, .end = time};
            park_steps_ = 0;
        }
    } else {
        park_steps_ = 0;
        found = follow_ramp(now, paced);
    }
    if (finite) {
        at_rest_ = now.size == 0.0;
    }
    last_ = now;

    if (park_steps_ > 0) {
        set_status(motion_status::parking, park_start_);
    } else if (now.size == 0.0) {
        set_status(motion_status::parked, time);
    } else if (ramp_steps_ > 0) {
        set_status(motion_status::ramping, ramp_start_.time);
    } else {
        set_status(motion_status::streaming, time);
    }
    return found;
}

void phase_finder::set_status(motion_status status, double since) {
    if (state_.status != status) {
        state_ = {.status = status, .since = since};
    }
}

motion_state phase_finder::state_at(double now) const {
    if (!last_) {
        return {.status = motion_status::waiting, .since = 0.0};
    }
    if (state_.status != motion_status::parked && now - last_->time > silent_after) {
        return {.status = motion_status::waiting, .since = last_->time};
    }
    return state_;
}

} // namespace rig_monitor

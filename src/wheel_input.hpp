// What the session knows of the wheel and the emulator, free of the joystick
// service: the controls read for the record, and what happened to either
// device. controller_functions.hpp reads them through SDL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>

namespace controller_functions {

// The readings the loop takes from the wheel; axes in -1..1, buttons 0 or 1.
struct wheel_controls {
    double steering = 0.0;
    double brake = 0.0;
    double throttle = 0.0;
    double shift_down = 0.0;
    double shift_up = 0.0;
    bool marker = false; // the marker button (wheel_layout::marker_button) is down; none in the record

    bool operator==(const wheel_controls&) const = default;
};

// A raw axis reading as SDL gives it, as -1..1: -32768 -> -1.0, 0 -> 0.0, 32767 -> 1.0.
constexpr double axis_value(std::int16_t raw) {
    return raw < 0 ? static_cast<double>(raw) / 32768.0 : static_cast<double>(raw) / 32767.0;
}

// What a refresh saw happen to the wheel or the emulator.
struct device_change {
    enum class role { wheel, emulator };
    enum class event { disconnected, initialized, initialization_failed };
    role device = role::wheel;
    event what = event::disconnected;
    int index = -1; // the device index it was opened at
};

// The changes of one refresh: at most a departure and a return of each device.
class device_changes {
public:
    void add(const device_change& change) {
        if (count_ < changes_.size()) {
            changes_[count_++] = change;
        }
    }
    std::span<const device_change> all() const { return {changes_.data(), count_}; }
    void clear() { count_ = 0; }

private:
    std::array<device_change, 4> changes_{};
    std::size_t count_ = 0;
};

// The console line of a change: "Wheel initialized on index:  2",
// "Wheel initialization failed", "Wheel disconnected: ...".
void write_device_change(std::ostream& out, const device_change& change);

} // namespace controller_functions

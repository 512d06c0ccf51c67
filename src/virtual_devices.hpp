// SDL virtual joysticks standing in for the wheel and the emulator, so that
// the whole protocol runs without hardware (--virtual-devices, the tests).
// A virtual joystick is seen only by the process that attached it.
#pragma once

#include "controller_functions.hpp"

#include <SDL_joystick.h>

#include <iosfwd>
#include <string>
#include <vector>

namespace virtual_devices {

// Attaches a virtual joystick of the wheel type; returns its instance id.
// Throws std::runtime_error with SDL's error. The joystick subsystem must
// be running.
SDL_JoystickID attach(const std::string& name, int axes, int buttons);

// The device index of an attached virtual joystick, -1 once it is gone.
int index_of(SDL_JoystickID instance);

// A wheel named `names.wheel`, with the axes and buttons `layout` reads, and
// an emulator named `names.emulator` unless that is empty, attached while
// this lives; their controls stay at rest, so the wheel reads zeros.
class stand_ins {
public:
    // Starts the joystick service (see start_joystick_service) and attaches both.
    stand_ins(std::ostream& out, const controller_functions::device_names& names,
              const controller_functions::wheel_layout& layout);
    stand_ins(const stand_ins&) = delete;
    stand_ins& operator=(const stand_ins&) = delete;
    ~stand_ins();

    // The lines that say the devices are virtual.
    static std::string notice(const controller_functions::device_names& names);

private:
    controller_functions::joystick_service service_;
    std::vector<SDL_JoystickID> attached_;
};

} // namespace virtual_devices

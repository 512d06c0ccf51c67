#include "virtual_devices.hpp"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <algorithm>
#include <stdexcept>

namespace virtual_devices {

SDL_JoystickID attach(const std::string& name, int axes, int buttons) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_WHEEL;
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.name = name.c_str();
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
        throw std::runtime_error("Cannot attach a virtual joystick named \"" + name + "\": " + SDL_GetError());
    }
    return SDL_JoystickGetDeviceInstanceID(index);
}

int index_of(SDL_JoystickID instance) {
    for (int index = 0, count = SDL_NumJoysticks(); index < count; ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) == instance) {
            return index;
        }
    }
    return -1;
}

stand_ins::stand_ins(std::ostream& out, const controller_functions::device_names& names,
                     const controller_functions::wheel_layout& layout)
    : service_(controller_functions::start_joystick_service(out)) {
    // At least the T300RS's four axes and two buttons, and whatever else the layout reads.
    const int axes = 1 + std::max({3, layout.steering_axis, layout.brake_axis, layout.throttle_axis});
    const int buttons = 1 + std::max({1, layout.shift_down_button, layout.shift_up_button});
    attached_.push_back(attach(names.wheel, axes, buttons));
    if (!names.emulator.empty()) {
        attached_.push_back(attach(names.emulator, 4, 2));
    }
}

stand_ins::~stand_ins() {
    for (const SDL_JoystickID instance : attached_) {
        if (const int index = index_of(instance); index >= 0) {
            SDL_JoystickDetachVirtual(index);
        }
    }
}

std::string stand_ins::notice(const controller_functions::device_names& names) {
    const std::string wheel = "the wheel \"" + names.wheel + "\"";
    const std::string devices = names.emulator.empty()
                                    ? wheel + " is an SDL virtual joystick"
                                    : wheel + " and the emulator \"" + names.emulator + "\" are SDL virtual joysticks";
    return "Virtual devices (--virtual-devices): " + devices +
           " of this program, not hardware\n"
           "The virtual wheel reads zeros: steering, brake, throttle and both paddles\n";
}

} // namespace virtual_devices

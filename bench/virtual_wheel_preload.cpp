// Preloaded (LD_PRELOAD) into the real telemetry-bridge executable by the
// benchmark: when SDL's joystick subsystem starts, two SDL virtual joysticks
// named as the wheel and the emulator are attached in that process, so that
// the unchanged executable finds them by name as it finds the rig's devices.
// Virtual joysticks are seen only by the process that attaches them, and
// this machine's kernel has no uinput to make a device every process sees.
#include "rig_constants.hpp"

#include <SDL.h>

#include <dlfcn.h>

#include <string>

namespace {

void attach(const char* name, int axes, int buttons, SDL_Joystick** opened) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_WHEEL;
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index >= 0 && opened != nullptr) {
        *opened = SDL_JoystickOpen(index);
    }
}

} // namespace

extern "C" int SDL_InitSubSystem(Uint32 flags) {
    using init_function = int (*)(Uint32);
    static const auto sdl_init = reinterpret_cast<init_function>(dlsym(RTLD_NEXT, "SDL_InitSubSystem"));
    static bool attached = false;
    const int started = sdl_init(flags);
    if (started == 0 && (flags & SDL_INIT_JOYSTICK) != 0 && !attached) {
        attached = true;
        static const std::string wheel(rig_constants::wheel_name);
        static const std::string emulator(rig_constants::emulator_name);
        // The wheel held off centre, as in the benchmark's in-process runs.
        SDL_Joystick* device = nullptr;
        attach(wheel.c_str(), 4, 2, &device);
        SDL_JoystickSetVirtualAxis(device, 0, -12000);
        SDL_JoystickSetVirtualAxis(device, 1, 20000);
        SDL_JoystickSetVirtualAxis(device, 3, 32767);
        SDL_JoystickSetVirtualButton(device, 1, 1);
        attach(emulator.c_str(), 4, 2, nullptr);
    }
    return started;
}

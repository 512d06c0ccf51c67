#include "device_advice.hpp"

namespace device_advice {

// SDL lists only the input devices this user may open: a wheel that is
// there but not readable looks missing.
std::string_view missing_wheel() {
    return "  - the wheel's cable and power (lsusb lists it when it is plugged in);\n"
           "  - that Linux takes it for a joystick: ls /dev/input/by-id/ lists an ...-event-joystick for it;\n"
           "  - that this user may read it: a member of the input group (id -nG), or the one logged in at this PC's "
           "screen;\n";
}

std::string_view missing_emulator() {
    return "  - Linux has no vJoy: only a program that makes a virtual joystick (through uinput) gives one;\n";
}

} // namespace device_advice

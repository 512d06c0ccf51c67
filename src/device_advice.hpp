// What --list-devices tells a user to check when the wheel or the emulator
// is missing, in the terms of the system the bridge runs on: Windows' game
// controllers and vJoy, or Linux's input devices and their permissions.
#pragma once

#include <string_view>

namespace device_advice {

// Lines of "  - ...;\n", before the ones every system shares (the name to set).
std::string_view missing_wheel();
std::string_view missing_emulator();

} // namespace device_advice

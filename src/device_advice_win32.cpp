#include "device_advice.hpp"

namespace device_advice {

std::string_view missing_wheel() {
    return "  - the wheel's cable and power, and that its maker's driver is installed;\n"
           "  - that Windows lists it in joy.cpl (Win+R, joy.cpl: Game Controllers);\n";
}

std::string_view missing_emulator() {
    return "  - that vJoy is installed, with its device 1 enabled (Configure vJoy);\n";
}

} // namespace device_advice

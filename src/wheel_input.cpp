#include "wheel_input.hpp"

#include <ostream>
#include <string_view>

namespace controller_functions {

void write_device_change(std::ostream& out, const device_change& change) {
    const bool wheel = change.device == device_change::role::wheel;
    const std::string_view role = wheel ? "Wheel" : "Emulator";
    switch (change.what) {
    case device_change::event::disconnected:
        out << (wheel ? "Wheel disconnected: its readings are zeros until it is back\n"
                      : "Emulator disconnected: looking for it until it is back\n");
        break;
    case device_change::event::initialized:
        out << role << " initialized on index:  " << change.index << '\n';
        break;
    case device_change::event::initialization_failed:
        out << role << " initialization failed\n";
        break;
    }
}

} // namespace controller_functions

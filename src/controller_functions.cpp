#include "controller_functions.hpp"

#include "number_format.hpp"
#include "telemetry.hpp"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <array>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

namespace controller_functions {
namespace {

std::string_view device_name(int index) {
    const char* name = SDL_JoystickNameForIndex(index);
    return name != nullptr ? std::string_view(name) : std::string_view();
}

void append_fixed6(std::string& line, double value) {
    number_format::number_buffer buffer;
    line += number_format::format_fixed(value, 6, buffer);
}

} // namespace

std::string missing_device(std::string_view role, std::string_view name,
                           const std::vector<joystick_handle>& joysticks) {
    std::string text = "No " + std::string(role) + " named \"" + std::string(name) + "\" among the " +
                       std::to_string(joysticks.size()) + " joystick devices";
    for (const joystick_handle& handle : joysticks) {
        text += (handle.id == joysticks.front().id ? ": \"" : ", \"") + std::string(device_name(handle.id)) + "\"";
    }
    return text + "; see telemetry-bridge --list-devices";
}

std::vector<joystick_handle> device_handles() {
    std::vector<joystick_handle> joysticks;
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        joysticks.push_back(joystick_handle{.id = index, .device = nullptr});
    }
    return joysticks;
}

void joystick_closer::operator()(SDL_Joystick* device) const { SDL_JoystickClose(device); }

joystick_service::joystick_service(joystick_service&& other) noexcept
    : holds_reference_(std::exchange(other.holds_reference_, false)) {}

joystick_service& joystick_service::operator=(joystick_service&& other) noexcept {
    if (this != &other) {
        joystick_service released(std::move(*this));
        holds_reference_ = std::exchange(other.holds_reference_, false);
    }
    return *this;
}

joystick_service::~joystick_service() {
    if (holds_reference_) {
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
}

joystick_service start_joystick_service(std::ostream& out, subsystem_init init) {
    // SDL would otherwise take SIGINT and SIGTERM for itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A console program never has the input focus; the wheel must read all the same.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    const bool started = (init != nullptr ? init : SDL_InitSubSystem)(SDL_INIT_JOYSTICK) == 0;
    if (!started || SDL_WasInit(SDL_INIT_JOYSTICK) == 0) {
        out << "Joystick init failed!\n" << std::flush;
        throw std::runtime_error("SDL could not start its joystick subsystem: " +
                                 std::string(SDL_GetError()));
    }
    // States are polled once per cycle; queued events would only pile up.
    SDL_JoystickEventState(SDL_IGNORE);
    return joystick_service(true);
}

bool is_open(const std::vector<joystick_handle>& joysticks, int id) {
    if (id < 0 || static_cast<std::size_t>(id) >= joysticks.size()) {
        return false;
    }
    SDL_Joystick* device = joysticks[static_cast<std::size_t>(id)].device.get();
    return device != nullptr && SDL_JoystickGetAttached(device) == SDL_TRUE;
}

wheel_input start_wheel_input(std::ostream& out, const device_names& names, subsystem_init init) {
    wheel_input input{.service = start_joystick_service(out, init), .joysticks = device_handles(), .ids = {}};
    input.ids = get_device_ids(out, input.joysticks, names);
    return input;
}

device_ids find_devices(const std::vector<joystick_handle>& joysticks, const device_names& names) {
    device_ids ids;
    for (const joystick_handle& handle : joysticks) {
        const std::string_view name = device_name(handle.id);
        if (name == names.wheel) {
            ids.wheel_id = handle.id;
        } else if (name == names.emulator) {
            ids.emulator_id = handle.id;
        }
    }
    return ids;
}

device_ids get_device_ids(std::ostream& out, std::vector<joystick_handle>& joysticks, const device_names& names) {
    const device_ids ids = find_devices(joysticks, names);
    for (joystick_handle& handle : joysticks) {
        const std::string_view name = device_name(handle.id);
        if ((name == names.wheel || name == names.emulator) && !handle.device) {
            handle.device.reset(SDL_JoystickOpen(handle.id));
        }
    }
    if (ids.wheel_id < 0) {
        throw std::runtime_error(missing_device("wheel", names.wheel, joysticks));
    }
    out << (is_open(joysticks, ids.wheel_id)
                ? "Wheel initialized on index:  " + std::to_string(ids.wheel_id) + "\n"
                : std::string("Wheel initialization failed\n"));
    if (ids.emulator_id < 0) {
        out << std::flush;
        throw std::runtime_error(missing_device("emulator", names.emulator, joysticks));
    }
    out << (is_open(joysticks, ids.emulator_id)
                ? "Emulator initialized on index:  " + std::to_string(ids.emulator_id) + "\n"
                : std::string("Emulator initialization failed\n"))
        << std::flush;
    return ids;
}

void list_devices(std::ostream& out, const device_names& names, subsystem_init init) {
    const joystick_service service = start_joystick_service(out, init);
    const std::vector<joystick_handle> joysticks = device_handles();
    const device_ids ids = find_devices(joysticks, names);
    out << joysticks.size() << " joystick devices\n";
    for (const joystick_handle& handle : joysticks) {
        std::array<char, 33> guid{};
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(handle.id), guid.data(), static_cast<int>(guid.size()));
        std::string line = std::to_string(handle.id) + "  \"" + std::string(device_name(handle.id)) +
                           "\"  GUID " + guid.data() + "  ";
        const std::unique_ptr<SDL_Joystick, joystick_closer> device(SDL_JoystickOpen(handle.id));
        if (device) {
            line += std::to_string(SDL_JoystickNumAxes(device.get())) + " axes, " +
                    std::to_string(SDL_JoystickNumButtons(device.get())) + " buttons";
        } else {
            line += "cannot be opened: " + std::string(SDL_GetError());
        }
        if (handle.id == ids.wheel_id) {
            line += "  <- the wheel";
        } else if (handle.id == ids.emulator_id) {
            line += "  <- the emulator";
        }
        out << line << '\n';
    }
    const auto absent = [&out](std::string_view role, std::string_view name) {
        out << "No " << role << " named \"" << name << "\": the bridge would not start\n";
    };
    if (ids.wheel_id < 0) {
        absent("wheel", names.wheel);
    }
    if (ids.emulator_id < 0) {
        absent("emulator", names.emulator);
    }
    out << std::flush;
}

wheel_controls read_wheel(const wheel_input& input) {
    SDL_JoystickUpdate();
    // An unopened wheel reads as centred axes and released buttons.
    SDL_Joystick* wheel = input.joysticks[static_cast<std::size_t>(input.ids.wheel_id)].device.get();
    return {
        .steering = axis_value(SDL_JoystickGetAxis(wheel, steering_axis)),
        .brake = axis_value(SDL_JoystickGetAxis(wheel, brake_axis)),
        .throttle = axis_value(SDL_JoystickGetAxis(wheel, throttle_axis)),
        .shift_down = SDL_JoystickGetButton(wheel, shift_down_button) != 0 ? 1.0 : 0.0,
        .shift_up = SDL_JoystickGetButton(wheel, shift_up_button) != 0 ? 1.0 : 0.0,
    };
}

const wheel_controls& sample_wheel(const wheel_input& input, wheel_sample& sample, double now) {
    if (now - sample.taken_at >= wheel_refresh_period) {
        sample.controls = read_wheel(input);
        sample.taken_at = now;
    }
    return sample.controls;
}

void joystick_info(std::ostream& out, const joystick_handle& controller) {
    SDL_Joystick* device = controller.device.get();
    out << "Controller name:  " << device_name(controller.id) << '\n'
        << "Number of axes:  " << SDL_JoystickNumAxes(device) << '\n'
        << "Number of balls:  " << SDL_JoystickNumBalls(device) << '\n'
        << "Number of buttons:  " << SDL_JoystickNumButtons(device) << '\n'
        << "Number of hats:  " << SDL_JoystickNumHats(device) << '\n';
}

void print_emulator_values(std::ostream& out, std::span<const double> packet) {
    std::string line(53, '/');
    line += "\nWheel axis: ";
    append_fixed6(line, packet[telemetry::simulink_slot::steering]);
    line += ", Brake axis: ";
    append_fixed6(line, packet[telemetry::simulink_slot::brake]);
    line += ", Throttle axis: ";
    append_fixed6(line, packet[telemetry::simulink_slot::throttle]);
    line += ", Shift down: ";
    append_fixed6(line, packet[telemetry::simulink_slot::shift_down]);
    line += ", Shift up: ";
    append_fixed6(line, packet[telemetry::simulink_slot::shift_up]);
    line += '\n';
    out << line;
}

} // namespace controller_functions

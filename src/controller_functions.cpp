#include "controller_functions.hpp"

#include "number_format.hpp"
#include "telemetry.hpp"

#define SDL_MAIN_HANDLED
#include <SDL.h>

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

bool is_open(const std::vector<joystick_handle>& joysticks, int id) {
    if (id < 0 || static_cast<std::size_t>(id) >= joysticks.size()) {
        return false;
    }
    SDL_Joystick* device = joysticks[static_cast<std::size_t>(id)].device.get();
    return device != nullptr && SDL_JoystickGetAttached(device) == SDL_TRUE;
}

std::string missing_device(std::string_view role, std::string_view name, std::size_t count) {
    return "No " + std::string(role) + " named \"" + std::string(name) + "\" among the " +
           std::to_string(count) + " joystick devices";
}

void append_fixed6(std::string& line, double value) {
    number_format::number_buffer buffer;
    line += number_format::format_fixed(value, 6, buffer);
}

} // namespace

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

wheel_input start_wheel_input(std::ostream& out, subsystem_init init) {
    wheel_input input{.service = start_joystick_service(out, init), .joysticks = {}, .ids = {}};
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        input.joysticks.push_back(joystick_handle{.id = index, .device = nullptr});
    }
    input.ids = get_device_ids(out, input.joysticks);
    return input;
}

device_ids get_device_ids(std::ostream& out, std::vector<joystick_handle>& joysticks) {
    device_ids ids;
    for (joystick_handle& handle : joysticks) {
        const std::string_view name = device_name(handle.id);
        if (name == wheel_name) {
            ids.wheel_id = handle.id;
        } else if (name == emulator_name) {
            ids.emulator_id = handle.id;
        } else {
            continue;
        }
        if (!handle.device) {
            handle.device.reset(SDL_JoystickOpen(handle.id));
        }
    }
    if (ids.wheel_id < 0) {
        throw std::runtime_error(missing_device("wheel", wheel_name, joysticks.size()));
    }
    out << (is_open(joysticks, ids.wheel_id)
                ? "Wheel initialized on index:  " + std::to_string(ids.wheel_id) + "\n"
                : std::string("Wheel initialization failed\n"));
    if (ids.emulator_id < 0) {
        out << std::flush;
        throw std::runtime_error(missing_device("emulator", emulator_name, joysticks.size()));
    }
    out << (is_open(joysticks, ids.emulator_id)
                ? "Emulator initialized on index:  " + std::to_string(ids.emulator_id) + "\n"
                : std::string("Emulator initialization failed\n"))
        << std::flush;
    return ids;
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

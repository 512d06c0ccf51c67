#include "controller_functions.hpp"

#include "device_advice.hpp"
#include "number_format.hpp"
#include "timing.hpp"
#include "telemetry.hpp"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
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

// What opening device `id` for `role` came to.
device_change opened(const std::vector<joystick_handle>& joysticks, device_change::role role, int id) {
    return {.device = role,
            .what = is_open(joysticks, id) ? device_change::event::initialized
                                           : device_change::event::initialization_failed,
            .index = id};
}

SDL_JoystickID instance_at(int index) { return SDL_JoystickGetDeviceInstanceID(index); }

// An empty emulator name stands for no emulator, not for a nameless device.
bool is_emulator(std::string_view name, const device_names& names) {
    return !names.emulator.empty() && name == names.emulator;
}

constexpr std::string_view no_emulator = "No emulator: emulator-name is empty";

// "axes 0:+0.00 1:-1.00  buttons pressed: 0 4", or why the device shows none.
std::string controls_text(const joystick_handle& handle) {
    SDL_Joystick* device = handle.device.get();
    if (device == nullptr || SDL_JoystickGetAttached(device) != SDL_TRUE) {
        return "cannot be read";
    }
    number_format::number_buffer buffer;
    std::string text = "axes";
    for (int axis = 0, axes = SDL_JoystickNumAxes(device); axis < axes; ++axis) {
        // A reading that rounds to zero shows one way, whatever its sign.
        const double raw = axis_value(SDL_JoystickGetAxis(device, axis));
        const double value = std::abs(raw) < 0.005 ? 0.0 : raw;
        // Appended piece by piece: g++ 12 warns (-Wrestrict, falsely) on "literal" + std::string in release builds.
        text += ' ';
        text += std::to_string(axis);
        text += value >= 0.0 ? ":+" : ":";
        text += number_format::format_fixed(value, 2, buffer);
    }
    text += "  buttons pressed:";
    bool any = false;
    for (int button = 0, buttons = SDL_JoystickNumButtons(device); button < buttons; ++button) {
        if (SDL_JoystickGetButton(device, button) != 0) {
            text += ' ';
            text += std::to_string(button);
            any = true;
        }
    }
    return any ? text : text + " none";
}

// The handle of device `id` when it is open and attached, otherwise null.
SDL_Joystick* attached_device(const std::vector<joystick_handle>& joysticks, int id) {
    return is_open(joysticks, id) ? joysticks[static_cast<std::size_t>(id)].device.get() : nullptr;
}

// One of the two devices the refreshes look after.
struct watched_role {
    device_change::role role;
    std::string_view name; // the exact device name
    device_watch& watch;
    int& id;
};

// The last device of the role's name, when it is one not yet tried.
int new_candidate(const watched_role& watched) {
    int found = -1;
    for (int index = 0, count = SDL_NumJoysticks(); index < count; ++index) {
        if (device_name(index) == watched.name) {
            found = index;
        }
    }
    return found >= 0 && instance_at(found) != watched.watch.tried ? found : -1;
}

// One handle per device index as the devices stand now: the open handles of
// devices still attached move over, those of devices gone are closed.
void rebuild_handles(std::vector<joystick_handle>& joysticks) {
    std::vector<joystick_handle> current;
    const int count = SDL_NumJoysticks();
    current.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        joystick_handle handle{.id = index, .device = nullptr};
        const SDL_JoystickID instance = instance_at(index);
        for (joystick_handle& old : joysticks) {
            SDL_Joystick* device = old.device.get();
            if (device != nullptr && SDL_JoystickGetAttached(device) == SDL_TRUE &&
                SDL_JoystickInstanceID(device) == instance) {
                handle.device = std::move(old.device);
                break;
            }
        }
        current.push_back(std::move(handle));
    }
    joysticks = std::move(current);
}

// The index of an open handle's device after the handles were rebuilt.
int index_of(const std::vector<joystick_handle>& joysticks, SDL_JoystickID instance) {
    for (const joystick_handle& handle : joysticks) {
        if (handle.device && SDL_JoystickInstanceID(handle.device.get()) == instance) {
            return handle.id;
        }
    }
    return -1;
}

} // namespace

bool is_open(const std::vector<joystick_handle>& joysticks, int id) {
    if (id < 0 || static_cast<std::size_t>(id) >= joysticks.size()) {
        return false;
    }
    SDL_Joystick* device = joysticks[static_cast<std::size_t>(id)].device.get();
    return device != nullptr && SDL_JoystickGetAttached(device) == SDL_TRUE;
}

std::string missing_device(std::string_view role, std::string_view name,
                           const std::vector<joystick_handle>& joysticks) {
    std::string text = "No " + std::string(role) + " named \"" + std::string(name) + "\"";
    if (joysticks.empty()) {
        text += ": no joystick devices";
    } else {
        text += " among the " + std::to_string(joysticks.size()) + " joystick devices";
    }
    for (const joystick_handle& handle : joysticks) {
        text += (handle.id == joysticks.front().id ? ": \"" : ", \"") + std::string(device_name(handle.id)) + "\"";
    }
    return text + "; see telemetry-bridge --list-devices";
}

std::string layout_problem(SDL_Joystick* wheel, const wheel_layout& layout) {
    struct control {
        const char* key;
        int index;
        bool is_axis;
    };
    const control controls[] = {
        {"steering-axis", layout.steering_axis, true},      {"brake-axis", layout.brake_axis, true},
        {"throttle-axis", layout.throttle_axis, true},      {"shift-down-button", layout.shift_down_button, false},
        {"shift-up-button", layout.shift_up_button, false}, {"marker-button", layout.marker_button, false},
    };
    const int axes = SDL_JoystickNumAxes(wheel);
    const int buttons = SDL_JoystickNumButtons(wheel);
    std::string lacking;
    for (const control& each : controls) {
        if (each.index >= (each.is_axis ? axes : buttons)) {
            lacking += (lacking.empty() ? "" : ", ") + std::string(each.key) + " = " + std::to_string(each.index);
        }
    }
    if (lacking.empty()) {
        return {};
    }
    const auto numbered = [](int count, const char* one, const char* many) {
        return count == 0   ? std::string("no ") + many
               : count == 1 ? std::string("1 ") + one + " (0)"
                            : std::to_string(count) + " " + many + " (0-" + std::to_string(count - 1) + ")";
    };
    const char* name = SDL_JoystickName(wheel);
    return "The wheel \"" + std::string(name != nullptr ? name : "") + "\" has " + numbered(axes, "axis", "axes") +
           " and " + numbered(buttons, "button", "buttons") + ", not " + lacking +
           "; see telemetry-bridge --list-devices --watch";
}

std::vector<joystick_handle> device_handles() {
    std::vector<joystick_handle> joysticks;
    const int count = SDL_NumJoysticks();
    joysticks.reserve(static_cast<std::size_t>(std::max(count, 0)));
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
        throw std::runtime_error("SDL could not start its joystick subsystem: " + std::string(SDL_GetError()));
    }
    // States are polled once per cycle; queued events would only pile up.
    SDL_JoystickEventState(SDL_IGNORE);
    return joystick_service(true);
}

rig_devices start_rig_devices(std::ostream& out, const device_names& names, subsystem_init init,
                              const wheel_layout& layout) {
    rig_devices input;
    input.service = start_joystick_service(out, init);
    input.joysticks = device_handles();
    input.names = names;
    input.layout = layout;
    input.ids = get_device_ids(out, input.joysticks, names);
    if (SDL_Joystick* wheel = attached_device(input.joysticks, input.ids.wheel_id)) {
        if (std::string problem = layout_problem(wheel, layout); !problem.empty()) {
            throw std::runtime_error(problem);
        }
    }
    for (auto [watch, id] :
         {std::pair{&input.wheel_watch, input.ids.wheel_id}, std::pair{&input.emulator_watch, input.ids.emulator_id}}) {
        watch->present = is_open(input.joysticks, id);
        watch->tried = instance_at(id);
    }
    return input;
}

device_ids find_devices(const std::vector<joystick_handle>& joysticks, const device_names& names) {
    device_ids ids;
    for (const joystick_handle& handle : joysticks) {
        const std::string_view name = device_name(handle.id);
        if (name == names.wheel) {
            ids.wheel_id = handle.id;
        } else if (is_emulator(name, names)) {
            ids.emulator_id = handle.id;
        }
    }
    return ids;
}

device_ids get_device_ids(std::ostream& out, std::vector<joystick_handle>& joysticks, const device_names& names) {
    const device_ids ids = find_devices(joysticks, names);
    for (joystick_handle& handle : joysticks) {
        const std::string_view name = device_name(handle.id);
        if ((name == names.wheel || is_emulator(name, names)) && !handle.device) {
            handle.device.reset(SDL_JoystickOpen(handle.id));
        }
    }
    if (ids.wheel_id < 0) {
        throw std::runtime_error(missing_device("wheel", names.wheel, joysticks));
    }
    write_device_change(out, opened(joysticks, device_change::role::wheel, ids.wheel_id));
    if (names.emulator.empty()) {
        out << no_emulator << '\n' << std::flush;
        return ids;
    }
    if (ids.emulator_id < 0) {
        out << std::flush;
        throw std::runtime_error(missing_device("emulator", names.emulator, joysticks));
    }
    write_device_change(out, opened(joysticks, device_change::role::emulator, ids.emulator_id));
    out << std::flush;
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
        std::string line =
            std::to_string(handle.id) + "  \"" + std::string(device_name(handle.id)) + "\"  GUID " + guid.data() + "  ";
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
    if (ids.wheel_id < 0) {
        out << "No wheel named \"" << names.wheel << "\": the bridge would not start. Check:\n"
            << device_advice::missing_wheel()
            << "  - its name: one listed above under another name goes into wheel-name.\n";
    }
    if (names.emulator.empty()) {
        out << no_emulator << '\n';
    } else if (ids.emulator_id < 0) {
        out << "No emulator named \"" << names.emulator << "\": the bridge would not start. Check:\n"
            << device_advice::missing_emulator()
            << "  - its name: one listed above under another name goes into emulator-name;\n"
            << "  - or, for a rig without one, emulator-name = (empty) in the settings file.\n";
    }
    out << std::flush;
}

void watch_controls(std::ostream& out, double seconds, const std::atomic<int>& stops, const watch_clock& clock,
                    subsystem_init init) {
    const joystick_service service = start_joystick_service(out, init);
    std::vector<joystick_handle> joysticks = device_handles();
    for (joystick_handle& handle : joysticks) {
        handle.device.reset(SDL_JoystickOpen(handle.id));
    }
    number_format::number_buffer buffer;
    out << "The controls of each device for " << number_format::format_shortest(seconds, buffer)
        << " s, a line whenever they change: move one control at a time to see its axis or button"
           " (Ctrl+C ends it)\n"
        << std::flush;
    std::vector<std::string> shown(joysticks.size());
    const double start = clock.now();
    for (;;) {
        SDL_JoystickUpdate();
        const double elapsed = clock.now() - start;
        for (std::size_t i = 0; i < joysticks.size(); ++i) {
            const std::string readings = controls_text(joysticks[i]);
            if (readings != shown[i]) {
                shown[i] = readings;
                out << number_format::format_fixed(elapsed, 1, buffer) << " s  " << joysticks[i].id << ": " << readings
                    << '\n'
                    << std::flush;
            }
        }
        if (elapsed >= seconds || stops.load() > 0) {
            return;
        }
        clock.sleep(controls_watch_period);
    }
}

wheel_controls read_wheel(const rig_devices& input) {
    SDL_JoystickUpdate();
    // An unopened or unplugged wheel reads as centred axes and released buttons.
    SDL_Joystick* wheel = attached_device(input.joysticks, input.ids.wheel_id);
    if (wheel == nullptr) {
        return {};
    }
    const wheel_layout& layout = input.layout;
    return {
        .steering = axis_value(SDL_JoystickGetAxis(wheel, layout.steering_axis)),
        .brake = axis_value(SDL_JoystickGetAxis(wheel, layout.brake_axis)),
        .throttle = axis_value(SDL_JoystickGetAxis(wheel, layout.throttle_axis)),
        .shift_down = SDL_JoystickGetButton(wheel, layout.shift_down_button) != 0 ? 1.0 : 0.0,
        .shift_up = SDL_JoystickGetButton(wheel, layout.shift_up_button) != 0 ? 1.0 : 0.0,
        .marker = layout.marker_button != no_button && SDL_JoystickGetButton(wheel, layout.marker_button) != 0,
    };
}

void watch_devices(rig_devices& input, device_changes& changes, double now) {
    const std::array<watched_role, 2> roles = {
        watched_role{.role = device_change::role::wheel,
                     .name = input.names.wheel,
                     .watch = input.wheel_watch,
                     .id = input.ids.wheel_id},
        watched_role{.role = device_change::role::emulator,
                     .name = input.names.emulator,
                     .watch = input.emulator_watch,
                     .id = input.ids.emulator_id},
    };
    bool missing = false;
    for (const watched_role& watched : roles) {
        if (watched.name.empty()) {
            continue; // no emulator
        }
        if (watched.watch.present && !is_open(input.joysticks, watched.id)) {
            watched.watch.present = false;
            changes.add({.device = watched.role, .what = device_change::event::disconnected, .index = watched.id});
            input.next_scan = now;
        }
        missing = missing || !watched.watch.present;
    }
    if (!missing || now < input.next_scan) {
        return;
    }
    input.next_scan = now + device_scan_period;
    // Names and indices stay put while another thread could attach or detach.
    SDL_LockJoysticks();
    std::array<int, 2> candidates{-1, -1};
    bool any = false;
    for (std::size_t i = 0; i < roles.size(); ++i) {
        if (!roles[i].watch.present && !roles[i].name.empty()) {
            candidates[i] = new_candidate(roles[i]);
            any = any || candidates[i] >= 0;
        }
    }
    if (any) {
        // The devices still present keep their handles, wherever their indices moved.
        std::array<SDL_JoystickID, 2> kept{-1, -1};
        for (std::size_t i = 0; i < roles.size(); ++i) {
            if (roles[i].watch.present) {
                kept[i] = SDL_JoystickInstanceID(attached_device(input.joysticks, roles[i].id));
            }
        }
        rebuild_handles(input.joysticks);
        for (std::size_t i = 0; i < roles.size(); ++i) {
            const watched_role& watched = roles[i];
            if (watched.watch.present) {
                watched.id = index_of(input.joysticks, kept[i]);
            } else if (candidates[i] < 0) {
                watched.id = -1;
            } else {
                joystick_handle& handle = input.joysticks[static_cast<std::size_t>(candidates[i])];
                if (!handle.device) {
                    handle.device.reset(SDL_JoystickOpen(candidates[i]));
                }
                watched.id = candidates[i];
                watched.watch.tried = instance_at(candidates[i]);
                watched.watch.present = is_open(input.joysticks, watched.id);
                changes.add(opened(input.joysticks, watched.role, watched.id));
            }
        }
    }
    SDL_UnlockJoysticks();
}

const wheel_controls& sample_wheel(rig_devices& input, wheel_sample& sample, double now, device_changes& changes) {
    if (now - sample.taken_at >= wheel_refresh_period) {
        sample.controls = read_wheel(input);
        watch_devices(input, changes, now);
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

wheel_reader::wheel_reader(rig_devices& input) : input_(input) {
    refresh();
    thread_ = std::thread([this] {
        while (!stopping_.load(std::memory_order_relaxed)) {
            timing::sleep_seconds(wheel_refresh_period);
            refresh();
        }
    });
}

wheel_reader::~wheel_reader() {
    stopping_.store(true, std::memory_order_relaxed);
    thread_.join();
}

void wheel_reader::refresh() {
    device_changes seen;
    controls_.publish(sample_wheel(input_, sample_, timing::seconds(), seen));
    for (const device_change& change : seen.all()) {
        changes_.push(change);
    }
}

void wheel_reader::take_changes(device_changes& into) noexcept {
    device_change change;
    while (changes_.pop(change)) {
        into.add(change);
    }
}

} // namespace controller_functions

// Wheel input through SDL's joystick service: starting the service, finding
// the racing wheel and the vJoy emulator by their exact names, reporting
// them, reading steering, pedals and shift paddles once per cycle, and
// taking either device back when it is unplugged and plugged in again.
#pragma once

#include "handoff.hpp"
#include "rig_constants.hpp"
#include "wheel_input.hpp"
#include "wheel_layout.hpp"

#include <SDL_joystick.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace controller_functions {

using rig_constants::emulator_name;
using rig_constants::wheel_name;

struct joystick_closer {
    void operator()(SDL_Joystick* device) const;
};

// One device of the service. The device is null until opened.
struct joystick_handle {
    int id = 0; // the device index the handle was made for
    std::unique_ptr<SDL_Joystick, joystick_closer> device;
};

struct device_ids {
    int wheel_id = -1; // -1: no device of that name
    int emulator_id = -1;
};

// The exact names the two devices are found by; settable, as a wheel's SDL
// name differs between drivers. An empty emulator name means no emulator.
struct device_names {
    std::string wheel = std::string(wheel_name);
    std::string emulator = std::string(emulator_name);
};

// Holds one reference on SDL's joystick subsystem; released on destruction,
// after the handles that need it.
class joystick_service {
public:
    joystick_service() = default;
    explicit joystick_service(bool holds_reference) : holds_reference_(holds_reference) {}
    joystick_service(joystick_service&& other) noexcept;
    joystick_service& operator=(joystick_service&& other) noexcept;
    joystick_service(const joystick_service&) = delete;
    joystick_service& operator=(const joystick_service&) = delete;
    ~joystick_service();

private:
    bool holds_reference_ = false;
};

// What the refreshes know of one of the two devices.
struct device_watch {
    bool present = false;      // open and attached when last looked at
    SDL_JoystickID tried = -1; // the device last opened for the role, so that
                               // one that failed to open is tried again only once replugged
};

// The joystick service, its devices and the rig's two among them (the wheel
// and the emulator), found by name.
struct rig_devices {
    joystick_service service;
    std::vector<joystick_handle> joysticks; // by device index
    device_ids ids;                         // -1 for a device gone when the handles were last rebuilt
    device_names names;                     // what discovery and the watch look for
    wheel_layout layout;                    // what read_wheel reads
    device_watch wheel_watch;
    device_watch emulator_watch;
    double next_scan = -std::numeric_limits<double>::infinity(); // steady clock seconds
};

// SDL's subsystem start (SDL_InitSubSystem when null), replaceable so that a
// failing start can be exercised.
using subsystem_init = int (*)(Uint32 flags);

// Starts the service with SDL's own signal handlers and joystick event queue
// off (the bridge installs its own handlers and polls the states).
// Prints "Joystick init failed!" and throws std::runtime_error with SDL's
// error when the service does not come up.
joystick_service start_joystick_service(std::ostream& out, subsystem_init init = nullptr);

// The start-up of the wheel input: service, one handle per device, discovery.
// Throws std::runtime_error naming what is missing, and the names SDL found,
// when the wheel or the emulator is not among the devices, and naming the
// setting when the wheel lacks an axis or a button of `layout`.
rig_devices start_rig_devices(std::ostream& out, const device_names& names = {}, subsystem_init init = nullptr,
                              const wheel_layout& layout = {});

// Why the wheel cannot be read with `layout` ("the wheel has 3 axes (0-2):
// throttle-axis = 3 is none of them; ..."), or empty when it can.
std::string layout_problem(SDL_Joystick* wheel, const wheel_layout& layout);

// One handle, not yet open, per device of the running service, by index.
std::vector<joystick_handle> device_handles();

// "No ROLE named "NAME" among the N joystick devices: "A", "B"; see
// telemetry-bridge --list-devices" ("... "NAME": no joystick devices; ..."
// when there are none): what start-up says of a missing device.
std::string missing_device(std::string_view role, std::string_view name, const std::vector<joystick_handle>& joysticks);

// The indices discovery takes: the last device of each name.
device_ids find_devices(const std::vector<joystick_handle>& joysticks, const device_names& names = {});

// Opens every device named as the wheel or the emulator (the last match wins
// the index) and prints one report line for each of the two.
device_ids get_device_ids(std::ostream& out, std::vector<joystick_handle>& joysticks, const device_names& names = {});

// True once the device at `id` is open and attached.
bool is_open(const std::vector<joystick_handle>& joysticks, int id);

// Prints every joystick SDL sees, with its index, exact name, GUID and
// numbers of axes and buttons, and marks the two devices discovery takes;
// for a device that is missing, what to check. Throws as
// start_joystick_service() does.
void list_devices(std::ostream& out, const device_names& names = {}, subsystem_init init = nullptr);

// The clock and the pause of watch_controls(), replaceable so that a test
// runs it in simulated time.
struct watch_clock {
    std::function<double()> now;       // seconds
    std::function<void(double)> sleep; // seconds
};

using rig_constants::controls_watch_period;
using rig_constants::controls_watch_seconds;

// Shows every device's axes (-1..1, two decimals) and pressed buttons for
// `seconds`: one line per device at the start and whenever its readings
// change, so that a user who moves one control sees which axis or button it
// is. Ends early once `stops` is above zero. Throws as start_joystick_service().
void watch_controls(std::ostream& out, double seconds, const std::atomic<int>& stops, const watch_clock& clock,
                    subsystem_init init = nullptr);

// Brings the device states up to date once, then reads the wheel; a wheel
// that is not open and attached reads as all zeros.
wheel_controls read_wheel(const rig_devices& input);

using rig_constants::device_scan_period;

// After a refresh: notes when the wheel or the emulator has gone away, and
// while one is gone looks for a device of its exact name at most every
// `device_scan_period` (`now`, steady clock seconds). One that appears is
// opened and noted as at start-up, and the handles are laid out again by
// device index. Costs two flag reads and allocates nothing while both
// devices stay.
void watch_devices(rig_devices& input, device_changes& changes, double now);

// The wheel reports about once a millisecond: refreshing SDL's device states
// more often reads nothing new, and each refresh costs about half a
// microsecond, as SDL also looks for newly attached devices.
using rig_constants::wheel_refresh_period;

// The readings of the last refresh, shared by datagrams that arrive back to back.
struct wheel_sample {
    wheel_controls controls;
    double taken_at = -std::numeric_limits<double>::infinity(); // steady clock seconds
};

// The wheel as of `now`: refreshed, watched (see watch_devices, which notes
// its changes in `changes`) and read when the sample is a refresh period
// old, otherwise the sample as it stands.
const wheel_controls& sample_wheel(rig_devices& input, wheel_sample& sample, double now, device_changes& changes);

// The wheel read on a thread of its own about every wheel_refresh_period,
// so that the platform's command never waits for a system call made for
// the wheel: the loop takes the newest reading (at most about a refresh
// period old) and what happened to the devices, without a system call and
// without a lock it could wait on. From its construction to its
// destruction this thread alone calls SDL's joystick functions.
class wheel_reader {
public:
    // Reads once before it returns, so that the first datagram has a reading.
    explicit wheel_reader(rig_devices& input);
    wheel_reader(const wheel_reader&) = delete;
    wheel_reader& operator=(const wheel_reader&) = delete;
    ~wheel_reader();

    // The newest reading. The one reader's.
    const wheel_controls& latest() noexcept { return controls_.read(); }
    // What happened to the devices since the last call. The one reader's.
    void take_changes(device_changes& into) noexcept;

private:
    void refresh();

    rig_devices& input_;
    wheel_sample sample_;
    handoff::latest<wheel_controls> controls_;
    handoff::ring<device_change, 16> changes_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Diagnostics, not used by the bridge itself.
void joystick_info(std::ostream& out, const joystick_handle& controller);
// The wheel slots of a Simulink record, six decimals.
void print_emulator_values(std::ostream& out, std::span<const double> packet);

} // namespace controller_functions

#include "controller_functions.hpp"
#include "rig.hpp"
#include "virtual_devices.hpp"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace controller_functions;

const std::string wheel(wheel_name);
const std::string emulator(emulator_name);

// What --list-devices says to check when a device is missing, in the terms
// of the system it runs on.
#ifdef _WIN32
const std::string wheel_checks = "  - the wheel's cable and power, and that its maker's driver is installed;\n"
                                 "  - that Windows lists it in joy.cpl (Win+R, joy.cpl: Game Controllers);\n";
const std::string emulator_checks = "  - that vJoy is installed, with its device 1 enabled (Configure vJoy);\n";
#else
const std::string wheel_checks =
    "  - the wheel's cable and power (lsusb lists it when it is plugged in);\n"
    "  - that Linux takes it for a joystick: ls /dev/input/by-id/ lists an ...-event-joystick for it;\n"
    "  - that this user may read it: a member of the input group (id -nG), or the one logged in at this PC's screen;\n";
const std::string emulator_checks =
    "  - Linux has no vJoy: only a program that makes a virtual joystick (through uinput) gives one;\n";
#endif

std::string wheel_advice(const std::string& name) {
    return "No wheel named \"" + name + "\": the bridge would not start. Check:\n" + wheel_checks +
           "  - its name: one listed above under another name goes into wheel-name.\n";
}

std::string emulator_advice(const std::string& name) {
    return "No emulator named \"" + name + "\": the bridge would not start. Check:\n" + emulator_checks +
           "  - its name: one listed above under another name goes into emulator-name;\n"
           "  - or, for a rig without one, emulator-name = (empty) in the settings file.\n";
}

// Devices attached in index order for one test; no other joysticks exist here.
class Discovery : public ::testing::Test {
protected:
    void attach(const std::vector<std::string>& names) {
        for (const auto& name : names) {
            devices.push_back(std::make_unique<rig::virtual_joystick>(name));
        }
    }
    std::string lines() const { return out.str(); }
    // A sample as the loop takes it, with the changes it notes written as
    // the console shows them.
    const wheel_controls& sample_printing(rig_devices& input, wheel_sample& sample, double now) {
        controller_functions::device_changes changes;
        const wheel_controls& controls = sample_wheel(input, sample, now, changes);
        for (const controller_functions::device_change& change : changes.all()) {
            controller_functions::write_device_change(out, change);
        }
        return controls;
    }

    rig::sdl_joysticks joysticks;
    std::vector<std::unique_ptr<rig::virtual_joystick>> devices;
    std::ostringstream out;
};

TEST_F(Discovery, FindsBothByNameInIndexOrder) {
    ASSERT_EQ(SDL_NumJoysticks(), 0) << "real joysticks would shift the indices";
    attach({emulator, "Some Gamepad", wheel});
    const rig_devices input = start_rig_devices(out);
    EXPECT_EQ(input.ids.wheel_id, 2);
    EXPECT_EQ(input.ids.emulator_id, 0);
    EXPECT_EQ(input.joysticks.size(), 3u);
    EXPECT_EQ(lines(), "Wheel initialized on index:  2\nEmulator initialized on index:  0\n");
    // Only the two named devices are opened.
    EXPECT_NE(input.joysticks[0].device, nullptr);
    EXPECT_EQ(input.joysticks[1].device, nullptr);
    EXPECT_NE(input.joysticks[2].device, nullptr);
}

TEST_F(Discovery, LastOfSeveralSameNamedDevicesWinsAndAllAreOpened) {
    attach({emulator, wheel, "Pedals", wheel});
    const rig_devices input = start_rig_devices(out);
    EXPECT_EQ(input.ids.wheel_id, 3);
    EXPECT_NE(input.joysticks[1].device, nullptr);
    EXPECT_NE(input.joysticks[3].device, nullptr);
    EXPECT_EQ(lines(), "Wheel initialized on index:  3\nEmulator initialized on index:  0\n");
}

TEST_F(Discovery, NamesMatchExactly) {
    attach({"thrustmaster t300rs racing wheel", wheel + " ", " " + wheel, "vjoy device", emulator + " "});
    try {
        const rig_devices input = start_rig_devices(out);
        FAIL() << "a near name was taken for the wheel, index " << input.ids.wheel_id;
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "No wheel named \"Thrustmaster T300RS Racing Wheel\" among the 5 joystick devices: "
                  "\"thrustmaster t300rs racing wheel\", \"Thrustmaster T300RS Racing Wheel \", "
                  "\" Thrustmaster T300RS Racing Wheel\", \"vjoy device\", \"vJoy Device \"; "
                  "see telemetry-bridge --list-devices");
    }
    EXPECT_EQ(lines(), "") << "no report line without a wheel";
}

TEST_F(Discovery, MissingEmulatorStopsAfterTheWheelLine) {
    attach({wheel, "vJoy  Device"});
    try {
        const rig_devices input = start_rig_devices(out);
        FAIL() << "start-up went on without the emulator";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "No emulator named \"vJoy Device\" among the 2 joystick devices: "
                  "\"Thrustmaster T300RS Racing Wheel\", \"vJoy  Device\"; see telemetry-bridge --list-devices");
    }
    EXPECT_EQ(lines(), "Wheel initialized on index:  0\n");
}

TEST_F(Discovery, NamesCanBeChosen) {
    attach({wheel, "Fanatec CSL DD", "vJoy Device 2"});
    const rig_devices input = start_rig_devices(out, {.wheel = "Fanatec CSL DD", .emulator = "vJoy Device 2"});
    EXPECT_EQ(input.ids.wheel_id, 1);
    EXPECT_EQ(input.ids.emulator_id, 2);
    EXPECT_EQ(input.joysticks[0].device, nullptr) << "the default wheel name still matched";
}

// Every device with its index, exact name, GUID, axes and buttons; the two
// that discovery takes are marked, the last of two same-named ones included.
TEST_F(Discovery, ListingShowsEveryDeviceAndMarksTheTwoTaken) {
    devices.push_back(std::make_unique<rig::virtual_joystick>(emulator, 8, 32));
    devices.push_back(std::make_unique<rig::virtual_joystick>(wheel, 6, 13));
    devices.push_back(std::make_unique<rig::virtual_joystick>("Pedals", 3, 0));
    devices.push_back(std::make_unique<rig::virtual_joystick>(wheel, 6, 13));
    list_devices(out);
    // Each line: index, name, GUID (32 hex digits, SDL's own), axes, buttons, mark.
    const auto guid_at = [](const std::string& line, std::size_t at) {
        return line.size() >= at + 32 && line.substr(at, 32).find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"0  \"vJoy Device\"  GUID ", "  8 axes, 32 buttons  <- the emulator"},
        {"1  \"Thrustmaster T300RS Racing Wheel\"  GUID ", "  6 axes, 13 buttons"},
        {"2  \"Pedals\"  GUID ", "  3 axes, 0 buttons"},
        {"3  \"Thrustmaster T300RS Racing Wheel\"  GUID ", "  6 axes, 13 buttons  <- the wheel"},
    };
    std::istringstream listing(lines());
    std::string line;
    std::getline(listing, line);
    EXPECT_EQ(line, "4 joystick devices");
    for (const auto& [head, tail] : expected) {
        ASSERT_TRUE(std::getline(listing, line)) << lines();
        EXPECT_TRUE(line.starts_with(head) && guid_at(line, head.size()) && line.substr(head.size() + 32) == tail)
            << line;
    }
    EXPECT_FALSE(std::getline(listing, line)) << line;

    out.str("");
    list_devices(out, {.wheel = "Pedals", .emulator = "vJoy"});
    EXPECT_NE(lines().find("\"Pedals\"  "), std::string::npos);
    EXPECT_NE(lines().find("3 axes, 0 buttons  <- the wheel\n"), std::string::npos) << lines();
    EXPECT_EQ(lines().find("<- the emulator"), std::string::npos) << lines();
    EXPECT_TRUE(lines().ends_with(emulator_advice("vJoy"))) << lines();
    EXPECT_EQ(lines().find("No wheel"), std::string::npos) << lines();

    out.str("");
    list_devices(out, {.wheel = wheel, .emulator = ""});
    EXPECT_EQ(lines().find("<- the emulator"), std::string::npos) << lines();
    EXPECT_TRUE(lines().ends_with("  <- the wheel\nNo emulator: emulator-name is empty\n")) << lines();
}

TEST_F(Discovery, NoDevicesAtAll) {
    try {
        const rig_devices input = start_rig_devices(out);
        FAIL() << "start-up went on without devices";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "No wheel named \"Thrustmaster T300RS Racing Wheel\": no joystick devices; "
                  "see telemetry-bridge --list-devices");
    }
    EXPECT_EQ(lines(), "");
    list_devices(out);
    EXPECT_EQ(lines(), "0 joystick devices\n" + wheel_advice(wheel) + emulator_advice(emulator));
}

// A rig without vJoy: an empty emulator name finds no device, not a nameless one.
TEST_F(Discovery, WithoutAnEmulatorOnlyTheWheelIsFoundAndWatched) {
    attach({"", wheel});
    rig_devices input = start_rig_devices(out, {.wheel = wheel, .emulator = ""});
    EXPECT_EQ(input.ids.wheel_id, 1);
    EXPECT_EQ(input.ids.emulator_id, -1);
    EXPECT_EQ(input.joysticks[0].device, nullptr) << "the nameless device was opened";
    EXPECT_EQ(lines(), "Wheel initialized on index:  1\nNo emulator: emulator-name is empty\n");
    out.str("");
    wheel_sample readings;
    for (double now = 100.0; now < 101.0; now += device_scan_period) {
        sample_printing(input, readings, now);
    }
    EXPECT_EQ(lines(), "") << "the missing emulator was reported or looked for";
    EXPECT_EQ(input.ids.emulator_id, -1);
}

int failing_init(Uint32) {
    SDL_SetError("no joystick drivers here");
    return -1;
}

// The lines that say which devices are virtual, with an emulator and without one.
TEST(VirtualDevices, TheNoticeNamesEachStandIn) {
    const std::string zeros = "The virtual wheel reads zeros: steering, brake, throttle and both paddles\n";
    EXPECT_EQ(virtual_devices::stand_ins::notice({.wheel = "W", .emulator = "E"}),
              "Virtual devices (--virtual-devices): the wheel \"W\" and the emulator \"E\" are SDL virtual joysticks "
              "of this program, not hardware\n" +
                  zeros);
    EXPECT_EQ(virtual_devices::stand_ins::notice({.wheel = "W", .emulator = ""}),
              "Virtual devices (--virtual-devices): the wheel \"W\" is an SDL virtual joystick of this program, not "
              "hardware\n" +
                  zeros);
}

TEST(JoystickService, FailedStartPrintsItsLineAndSdlsReason) {
    std::ostringstream out;
    try {
        const rig_devices input = start_rig_devices(out, {}, failing_init);
        FAIL() << "start-up went on without the joystick service";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "SDL could not start its joystick subsystem: no joystick drivers here");
    }
    EXPECT_EQ(out.str(), "Joystick init failed!\n");
}

TEST(AxisValue, FullRangeMapsOntoMinusOneToOne) {
    EXPECT_EQ(axis_value(-32768), -1.0);
    EXPECT_EQ(axis_value(0), 0.0);
    EXPECT_EQ(axis_value(32767), 1.0);
    EXPECT_EQ(axis_value(-16384), -0.5);
    EXPECT_GT(axis_value(1), 0.0);
    EXPECT_LT(axis_value(-1), 0.0);
}

TEST_F(Discovery, ReadWheelTakesAxesZeroOneThreeAndButtonsZeroOne) {
    attach({wheel, emulator});
    const rig_devices input = start_rig_devices(out);
    rig::virtual_joystick& device = *devices[0];
    device.set_axis(0, -32768);
    device.set_axis(1, 16384);
    device.set_axis(2, 32767); // the clutch is not read
    device.set_axis(3, 32767);
    device.set_button(0, true);
    device.set_button(1, false);
    wheel_controls controls = read_wheel(input);
    EXPECT_EQ(controls.steering, -1.0);
    EXPECT_EQ(controls.brake, 16384.0 / 32767.0);
    EXPECT_EQ(controls.throttle, 1.0);
    EXPECT_EQ(controls.shift_down, 1.0);
    EXPECT_EQ(controls.shift_up, 0.0);

    device.set_axis(3, 0);
    device.set_button(0, false);
    device.set_button(1, true);
    controls = read_wheel(input);
    EXPECT_EQ(controls.throttle, 0.0);
    EXPECT_EQ(controls.shift_down, 0.0);
    EXPECT_EQ(controls.shift_up, 1.0);
}

// Another wheel: the layout chosen in the settings is what the loop reads.
TEST_F(Discovery, ReadWheelTakesTheChosenLayout) {
    devices.push_back(std::make_unique<rig::virtual_joystick>("Fanatec CSL DD", 6, 12));
    attach({emulator});
    const wheel_layout layout{
        .steering_axis = 5, .brake_axis = 0, .throttle_axis = 2, .shift_down_button = 10, .shift_up_button = 11};
    const rig_devices input =
        start_rig_devices(out, {.wheel = "Fanatec CSL DD", .emulator = emulator}, nullptr, layout);
    rig::virtual_joystick& device = *devices[0];
    for (int axis = 0; axis < 6; ++axis) {
        device.set_axis(axis, 32767); // all at full but the chosen ones
    }
    device.set_axis(5, -16384);
    device.set_axis(0, 0);
    device.set_axis(2, -32768);
    device.set_button(0, true); // the T300RS's paddles, not this wheel's
    device.set_button(1, true);
    device.set_button(11, true);
    const wheel_controls controls = read_wheel(input);
    EXPECT_EQ(controls.steering, -0.5);
    EXPECT_EQ(controls.brake, 0.0);
    EXPECT_EQ(controls.throttle, -1.0);
    EXPECT_EQ(controls.shift_down, 0.0);
    EXPECT_EQ(controls.shift_up, 1.0);
}

TEST_F(Discovery, ALayoutTheWheelLacksIsAStartUpErrorNamingTheSetting) {
    struct lacking_case {
        int axes;
        int buttons;
        wheel_layout layout;
        std::string message;
    };
    const lacking_case cases[] = {
        {3, 2, {}, "has 3 axes (0-2) and 2 buttons (0-1), not throttle-axis = 3"},
        {4, 1, {}, "has 4 axes (0-3) and 1 button (0), not shift-up-button = 1"},
        {0,
         0,
         {},
         "has no axes and no buttons, not steering-axis = 0, brake-axis = 1, throttle-axis = 3, "
         "shift-down-button = 0, shift-up-button = 1"},
        {8,
         16,
         {.steering_axis = 8, .shift_down_button = 16},
         "has 8 axes (0-7) and 16 buttons (0-15), not "
         "steering-axis = 8, shift-down-button = 16"},
    };
    for (const lacking_case& each : cases) {
        SCOPED_TRACE(each.message);
        const rig::virtual_joystick device{"Small Wheel", each.axes, each.buttons};
        const rig::virtual_joystick vjoy{emulator};
        try {
            const rig_devices input =
                start_rig_devices(out, {.wheel = "Small Wheel", .emulator = emulator}, nullptr, each.layout);
            FAIL() << "start-up went on with a layout the wheel lacks";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "The wheel \"Small Wheel\" " + each.message + "; see telemetry-bridge --list-devices --watch");
        }
    }
    // Exactly the controls there are: no complaint.
    const rig::virtual_joystick device{"Small Wheel", 4, 2};
    const rig::virtual_joystick vjoy{emulator};
    EXPECT_NO_THROW(start_rig_devices(out, {.wheel = "Small Wheel", .emulator = emulator}));
}

// --list-devices --watch in simulated time: the test moves the controls
// between two looks, as a user would.
TEST_F(Discovery, TheWatchShowsEachChangeOfAnAxisOrAButtonUntilItsTimeIsUp) {
    devices.push_back(std::make_unique<rig::virtual_joystick>(wheel, 3, 4));
    devices.push_back(std::make_unique<rig::virtual_joystick>("Pedals", 1, 0));
    rig::virtual_joystick& turned = *devices[0];
    double now = 50.0;
    int looks = 0;
    const watch_clock clock{.now = [&now] { return now; },
                            .sleep =
                                [&](double seconds) {
                                    now += seconds;
                                    ++looks;
                                    if (looks == 2) {
                                        turned.set_axis(1, -32768);
                                    } else if (looks == 5) {
                                        turned.set_axis(1, 100); // rounds to zero
                                    } else if (looks == 7) {
                                        turned.set_button(2, true);
                                        turned.set_button(3, true);
                                    }
                                }};
    const std::atomic<int> no_stop{0};
    watch_controls(out, 1.0, no_stop, clock);
    EXPECT_EQ(lines(), "The controls of each device for 1.0 s, a line whenever they change: move one control at a time "
                       "to see its axis or button (Ctrl+C ends it)\n"
                       "0.0 s  0: axes 0:+0.00 1:+0.00 2:+0.00  buttons pressed: none\n"
                       "0.0 s  1: axes 0:+0.00  buttons pressed: none\n"
                       "0.2 s  0: axes 0:+0.00 1:-1.00 2:+0.00  buttons pressed: none\n"
                       "0.5 s  0: axes 0:+0.00 1:+0.00 2:+0.00  buttons pressed: none\n"
                       "0.7 s  0: axes 0:+0.00 1:+0.00 2:+0.00  buttons pressed: 2 3\n");
    EXPECT_EQ(looks, 10) << "a look every tenth of a second, for a second";

    out.str("");
    const std::atomic<int> stopped{1};
    looks = 0;
    watch_controls(out, 15.0, stopped, clock);
    EXPECT_EQ(looks, 0) << "Ctrl+C ends the watch";
}

TEST_F(Discovery, SampleRefreshesOncePerPeriodOnly) {
    attach({wheel, emulator});
    rig_devices input = start_rig_devices(out);
    rig::virtual_joystick& device = *devices[0];
    wheel_sample sample;
    device.set_axis(0, 32767);
    EXPECT_EQ(sample_printing(input, sample, 100.0).steering, 1.0) << "the first sample refreshes";
    device.set_axis(0, -32768);
    EXPECT_EQ(sample_printing(input, sample, 100.0 + wheel_refresh_period / 2).steering, 1.0);
    EXPECT_EQ(sample_printing(input, sample, 100.0 + wheel_refresh_period).steering, -1.0);
    EXPECT_EQ(sample.taken_at, 100.0 + wheel_refresh_period);
}

// The wheel and the emulator unplugged and plugged in again while the loop
// samples them, on a clock the test moves on.
class Replug : public Discovery {
protected:
    // The wheel first, so that its going moves the emulator's index down.
    void SetUp() override {
        attach({wheel, emulator});
        input = start_rig_devices(out);
        out.str("");
    }
    rig::virtual_joystick& wheel_device() { return *devices[0]; }
    rig::virtual_joystick& emulator_device() { return *devices[1]; }

    // One refresh at a time: the clock moves on by a refresh period or by `step`.
    wheel_controls sample(double step = wheel_refresh_period) {
        now += step;
        return sample_printing(input, readings, now);
    }
    // Lines printed since the last call.
    std::string new_lines() {
        std::string printed = out.str();
        out.str("");
        return printed;
    }

    rig_devices input;
    wheel_sample readings;
    double now = 100.0;
};

TEST_F(Replug, WheelReadsZerosWhileGoneAndIsTakenBackAtItsNewIndex) {
    wheel_device().set_axis(steering_axis, 32767);
    wheel_device().set_button(shift_up_button, true);
    ASSERT_EQ(sample().steering, 1.0);
    ASSERT_EQ(new_lines(), "");

    wheel_device().detach();
    wheel_controls gone = sample();
    EXPECT_EQ(new_lines(), "Wheel disconnected: its readings are zeros until it is back\n");
    for (int refresh = 0; refresh < 300; ++refresh) {
        gone = sample();
        ASSERT_EQ(gone.steering, 0.0);
        ASSERT_EQ(gone.shift_up, 0.0);
    }
    EXPECT_EQ(new_lines(), "") << "one line for the loss, none while it lasts";

    wheel_device().reattach();
    ASSERT_EQ(wheel_device().index(), 1) << "a new device comes last";
    double waited = 0.0;
    std::string lines;
    while (lines.empty() && waited < 1.0) {
        sample();
        waited += wheel_refresh_period;
        lines = new_lines();
    }
    EXPECT_EQ(lines, "Wheel initialized on index:  1\n");
    EXPECT_LE(waited, device_scan_period + wheel_refresh_period) << "looked for a few times a second";
    EXPECT_EQ(input.ids.wheel_id, 1);
    EXPECT_EQ(input.ids.emulator_id, 0) << "the emulator moved down when the wheel went";
    ASSERT_EQ(input.joysticks.size(), 2u);
    EXPECT_EQ(input.joysticks[0].id, 0);
    EXPECT_EQ(input.joysticks[1].id, 1);

    wheel_device().set_axis(steering_axis, -16384);
    wheel_device().set_axis(throttle_axis, 32767);
    const wheel_controls back = sample();
    EXPECT_EQ(back.steering, -0.5);
    EXPECT_EQ(back.throttle, 1.0);
    sample(1.0);
    EXPECT_EQ(new_lines(), "");
}

TEST_F(Replug, EmulatorGoneAndBackIsReportedWhileTheWheelReadsOn) {
    wheel_device().set_axis(brake_axis, 32767);
    emulator_device().detach();
    EXPECT_EQ(sample().brake, 1.0);
    EXPECT_EQ(new_lines(), "Emulator disconnected: looking for it until it is back\n");
    emulator_device().reattach();
    sample(device_scan_period);
    EXPECT_EQ(new_lines(), "Emulator initialized on index:  1\n");
    EXPECT_EQ(input.ids.emulator_id, 1);
    EXPECT_EQ(input.ids.wheel_id, 0);
    wheel_device().set_axis(brake_axis, -32768);
    EXPECT_EQ(sample().brake, -1.0) << "the wheel's handle survives the new layout";
}

TEST_F(Discovery, AChosenWheelNameIsTheOneTakenBackWhenReplugged) {
    attach({"Fanatec CSL DD", "vJoy Device 2", wheel});
    rig_devices input = start_rig_devices(out, {.wheel = "Fanatec CSL DD", .emulator = "vJoy Device 2"});
    ASSERT_EQ(input.ids.wheel_id, 0);
    out.str("");
    wheel_sample readings;
    double now = 100.0;
    devices[0]->detach();
    sample_printing(input, readings, now);
    EXPECT_EQ(lines(), "Wheel disconnected: its readings are zeros until it is back\n");
    out.str("");
    sample_printing(input, readings, now += device_scan_period);
    EXPECT_EQ(lines(), "") << "a device of the default name was taken for the chosen wheel";
    devices[0]->reattach();
    sample_printing(input, readings, now += device_scan_period);
    EXPECT_EQ(lines(), "Wheel initialized on index:  2\n");
    EXPECT_EQ(input.ids.wheel_id, 2);
}

TEST_F(Replug, OnlyADeviceOfTheExactNameIsTakenBack) {
    wheel_device().detach();
    sample();
    new_lines();
    rig::virtual_joystick near_name("thrustmaster t300rs racing wheel");
    rig::virtual_joystick other("Some Gamepad");
    near_name.set_axis(steering_axis, 32767);
    for (int scan = 0; scan < 4; ++scan) {
        EXPECT_EQ(sample(device_scan_period).steering, 0.0);
    }
    EXPECT_EQ(new_lines(), "");
    wheel_device().reattach();
    sample(device_scan_period);
    EXPECT_EQ(new_lines(), "Wheel initialized on index:  3\n");
    EXPECT_EQ(input.joysticks.size(), 4u);
}

TEST_F(Replug, BothGoneAndBackInOneScan) {
    wheel_device().detach();
    emulator_device().detach();
    sample();
    EXPECT_EQ(new_lines(), "Wheel disconnected: its readings are zeros until it is back\n"
                           "Emulator disconnected: looking for it until it is back\n");
    emulator_device().reattach();
    wheel_device().reattach();
    sample(device_scan_period);
    EXPECT_EQ(new_lines(), "Wheel initialized on index:  1\nEmulator initialized on index:  0\n");
}

// The steering slot of the record of the next datagram sent, a few
// milliseconds apart so that each gets a refresh of its own.
double steering_forwarded(rig::running_bridge& bridge, rig::loopback_peer& simulink) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    bridge.send(telemetry::outsim_pack{});
    const auto record = simulink.receive();
    if (!record) {
        ADD_FAILURE() << "no Simulink record";
        return std::nan("");
    }
    return rig::simulink_of(*record)[telemetry::simulink_slot::steering];
}

TEST_F(Replug, ARunningBridgeForwardsZerosWhileTheWheelIsGoneAndItsReadingsOnceBack) {
    const udp::network_session network;
    rig::loopback_peer platform;
    rig::loopback_peer simulink;
    rig::running_bridge bridge(input, rig::loopback_settings(platform.where(), simulink.where()));
    bridge.send_stream(telemetry::outsim_pack{});
    for (int command = 0; command < 10; ++command) {
        ASSERT_TRUE(platform.receive()) << "ramp command " << command;
    }
    wheel_device().set_axis(steering_axis, 32767);
    EXPECT_EQ(steering_forwarded(bridge, simulink), 1.0);

    wheel_device().detach();
    for (int datagram = 0; datagram < 20; ++datagram) {
        ASSERT_EQ(steering_forwarded(bridge, simulink), 0.0) << "datagram " << datagram;
    }

    wheel_device().reattach();
    wheel_device().set_axis(steering_axis, -32768);
    const auto plugged_in = std::chrono::steady_clock::now();
    double steering = 0.0;
    while (steering != -1.0 && std::chrono::steady_clock::now() - plugged_in < std::chrono::seconds(2)) {
        steering = steering_forwarded(bridge, simulink);
    }
    EXPECT_EQ(steering, -1.0);
    EXPECT_LT(std::chrono::steady_clock::now() - plugged_in, std::chrono::seconds(1))
        << "readings resume within a second";

    bridge.interrupt();
    const std::string console = bridge.console();
    const std::string gone = "Wheel disconnected: its readings are zeros until it is back\n";
    const std::string back = "Wheel initialized on index:  1\n";
    const auto gone_at = console.find(gone);
    const auto back_at = console.find(back);
    ASSERT_NE(gone_at, std::string::npos) << console;
    ASSERT_NE(back_at, std::string::npos) << console;
    EXPECT_LT(gone_at, back_at);
    EXPECT_EQ(console.find(gone, gone_at + 1), std::string::npos) << "one line for the loss";
    EXPECT_EQ(console.find(back, back_at + 1), std::string::npos);
    EXPECT_EQ(console.find("Emulator"), std::string::npos) << console;
}

TEST_F(Discovery, JoystickInfoDescribesTheDevice) {
    attach({wheel, emulator});
    const rig_devices input = start_rig_devices(out);
    std::ostringstream info;
    joystick_info(info, input.joysticks[0]);
    EXPECT_EQ(info.str(), "Controller name:  Thrustmaster T300RS Racing Wheel\nNumber of axes:  4\n"
                          "Number of balls:  0\nNumber of buttons:  2\nNumber of hats:  0\n");
}

TEST(PrintEmulatorValues, SixDecimalsOfTheLastFiveSlots) {
    std::vector<double> record(20, 9.0);
    record[15] = -0.5;
    record[16] = 1.0;
    record[17] = 0.25;
    record[18] = 0.0;
    record[19] = 1.0;
    std::ostringstream out;
    print_emulator_values(out, record);
    EXPECT_EQ(out.str(), std::string(53, '/') +
                             "\nWheel axis: -0.500000, Brake axis: 1.000000, Throttle axis: 0.250000, "
                             "Shift down: 0.000000, Shift up: 1.000000\n");
}

} // namespace

namespace {

// The wheel on its own thread: what the loop reads follows the device within
// a few refresh periods, and a replug reaches the loop as its changes.
TEST_F(Discovery, TheReaderThreadFollowsTheWheelAndItsReplugs) {
    attach({wheel, emulator});
    rig_devices input = start_rig_devices(out);
    rig::virtual_joystick& device = *devices[0];
    device.set_axis(0, 32767);
    wheel_reader reader(input);
    EXPECT_EQ(reader.latest().steering, 1.0) << "read before the first datagram";
    device.set_axis(0, -32768);
    device.set_button(1, true);
    EXPECT_TRUE(rig::eventually(2.0, [&] { return reader.latest().steering == -1.0; }));
    EXPECT_EQ(reader.latest().shift_up, 1.0);

    device.detach();
    device_changes changes;
    EXPECT_TRUE(rig::eventually(2.0, [&] {
        reader.take_changes(changes);
        return !changes.all().empty();
    }));
    ASSERT_EQ(changes.all().size(), 1u);
    EXPECT_EQ(changes.all()[0].what, device_change::event::disconnected);
    EXPECT_TRUE(rig::eventually(2.0, [&] { return reader.latest().steering == 0.0; })) << "zeros while it is gone";

    device.reattach();
    changes.clear();
    EXPECT_TRUE(rig::eventually(2.0, [&] {
        reader.take_changes(changes);
        return !changes.all().empty();
    }));
    ASSERT_EQ(changes.all().size(), 1u);
    EXPECT_EQ(changes.all()[0].what, device_change::event::initialized);
    device.set_axis(0, 16384);
    EXPECT_TRUE(rig::eventually(2.0, [&] { return reader.latest().steering > 0.49; })) << "read again once back";
}

} // namespace

// The rig monitor: decoding both streams, the limit check, the CSV, the
// live view and the summary, the phases and what the platform is doing,
// watching real sockets (and an observer that throws), where it listens
// (the bridge's settings file), and the plot.
#include "monitor_csv.hpp"
#include "monitor_datagrams.hpp"
#include "monitor_phases.hpp"
#include "monitor_tally.hpp"
#include "monitor_text.hpp"
#include "monitor_tool.hpp"
#include "settings.hpp"
#include "monitor_watch.hpp"
#include "plot.hpp"
#include "process.hpp"
#include "rig.hpp"
#include "timing.hpp"
#include "tool_options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <stop_token>
#include <thread>

namespace {

using bytes = std::vector<std::uint8_t>;
using telemetry::transmit_vector_platform;
using telemetry::transmit_vector_simulink;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(RigMonitorDecode, ReadsKnownDatagramsOfBothStreams) {
    // Big-endian singles: 1.0, -2.0, 0.5, then zeros, and 180.0 in the heading.
    bytes platform(36, 0);
    const bytes known[] = {{0x3f, 0x80, 0, 0}, {0xc0, 0x00, 0, 0}, {0x3f, 0x00, 0, 0}};
    for (std::size_t slot = 0; slot < 3; ++slot) {
        std::copy(known[slot].begin(), known[slot].end(), platform.begin() + static_cast<long>(slot * 4));
    }
    const bytes heading = {0x43, 0x34, 0, 0};
    std::copy(heading.begin(), heading.end(), platform.begin() + 32);
    const auto command = rig_monitor::decode_platform(platform);
    ASSERT_TRUE(command);
    EXPECT_EQ(*command, (transmit_vector_platform{1.0, -2.0, 0.5, 0, 0, 0, 0, 0, 180.0}));

    // Little-endian: 1.0 in slot 0 and -0.25 in slot 19.
    bytes simulink(80, 0);
    simulink[2] = 0x80;
    simulink[3] = 0x3f;
    simulink[78] = 0x80;
    simulink[79] = 0xbe;
    const auto record = rig_monitor::decode_simulink(simulink);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)[0], 1.0);
    EXPECT_EQ((*record)[19], -0.25);

    EXPECT_FALSE(rig_monitor::decode_platform(bytes(35)));
    EXPECT_FALSE(rig_monitor::decode_platform(bytes(80)));
    EXPECT_FALSE(rig_monitor::decode_simulink(bytes(36)));
}

TEST(RigMonitorLimits, FlagsEverySlotBeyondItsClampAndEveryNonFiniteValue) {
    struct limit_case {
        const char* name;
        std::size_t slot;
        double value;
        bool violates;
    };
    const limit_case cases[] = {
        {"acceleration at its limit", 0, 1.0, false},
        {"acceleration just past it", 1, 1.0001, true},
        {"negative acceleration past it", 2, -1.5, true},
        {"angular rate at its limit", 3, -2.0, false},
        {"angular rate past it", 5, 2.01, true},
        {"roll at its limit", 6, 10.0, false},
        {"pitch past it", 7, -10.5, true},
        {"heading far out: not clamped", 8, 400.0, false},
        {"NaN heading", 8, nan, true},
        {"infinite acceleration", 0, -inf, true},
        {"NaN angular rate", 4, nan, true},
    };
    for (const limit_case& each : cases) {
        SCOPED_TRACE(each.name);
        transmit_vector_platform command{};
        command[each.slot] = each.value;
        const rig_monitor::slot_set violated = rig_monitor::violations(command);
        EXPECT_EQ(violated.any(), each.violates);
        EXPECT_EQ(violated[each.slot], each.violates);
        EXPECT_EQ(violated.count(), each.violates ? 1u : 0u);
    }
}

TEST(RigMonitorCsv, HeadersNameEveryColumn) {
    EXPECT_EQ(rig_monitor::platform_csv_header(),
              "time_s,accel_forward,accel_right,accel_up,rate_x,rate_y,rate_z,roll,pitch,heading,within_limits");
    EXPECT_EQ(rig_monitor::simulink_csv_header(),
              "time_s,accel_forward,accel_right,accel_up,rate_x,rate_y,rate_z,roll,pitch,heading,"
              "vel_forward,vel_right,vel_up,pos_x,pos_y,pos_z,steering,brake,throttle,shift_down,shift_up");
}

TEST(RigMonitorCsv, RowsCarryTheTimeAndTheSinglePrecisionValues) {
    // 0.1 is not a single: the row shows the single's shortest form, not 0.10000000149011612.
    const transmit_vector_platform within{rig::as_single(0.1), -1.0, 0.0, 2.0, 1e-7, -0.0, 10.0, -3.25, 123.5};
    EXPECT_EQ(rig_monitor::platform_csv_row(12.5, within), "12.500000,0.1,-1,0,2,1e-07,-0,10,-3.25,123.5,1");
    const transmit_vector_platform beyond{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, nan};
    EXPECT_EQ(rig_monitor::platform_csv_row(0.0000004, beyond), "0.000000,0,0,0,0,0,0,0,0,nan,0");

    transmit_vector_simulink record{};
    record[12] = 65536.0 * 1000.0; // positions are simulator units
    record[19] = 1.0;
    EXPECT_EQ(rig_monitor::simulink_csv_row(1.0, record), "1.000000,0,0,0,0,0,0,0,0,0,0,0,0,65536000,0,0,0,0,0,0,1");
}

TEST(RigMonitorView, ShowsEachChannelAgainstItsLimit) {
    rig_monitor::monitor_state state;
    state.platform = {.datagrams = 120, .malformed = 0, .rate = 60.0, .streaming_rate = std::nullopt};
    state.simulink = {.datagrams = 110, .malformed = 2, .rate = 59.0, .streaming_rate = std::nullopt};
    state.last_command = transmit_vector_platform{0.5, 0, 0, -3.0, 0, 0, 0, 0, 0};
    state.violating_commands = 4;
    state.violated_slots.set(3);
    const std::vector<std::string> lines = lines_of(rig_monitor::live_view(state, 120, 40));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_NE(lines[0].find("platform 60.0/s (120)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("simulink 59.0/s (110) 2 malformed"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("violations: 4"), std::string::npos) << lines[0];
    // Half the limit: half the bar to the right of the centre.
    EXPECT_NE(lines[1].find("0.500 [          |#####     ] ±1"), std::string::npos) << lines[1];
    // Past the limit: the bar is full and open at its end, and the channel is marked.
    EXPECT_NE(lines[4].find("-3.000 <##########|          ] ±2  VIOLATED"), std::string::npos) << lines[4];
    EXPECT_EQ(lines[2].find("VIOLATED"), std::string::npos);
}

// A pose of the bridge's ramps and parks, and a share of it, as their steps are.
constexpr transmit_vector_platform pose{0.4, -0.2, 0.1, 1.0, 0, -0.5, 3.0, -2.0, 7.0};

transmit_vector_platform scaled(double share) {
    transmit_vector_platform command = pose;
    for (double& value : command) {
        value *= share;
    }
    return command;
}

TEST(RigMonitorPhases, FindsTheBridgesRampsAndParksAndNothingElse) {
    struct step {
        double time;
        transmit_vector_platform command;
    };
    // Ten steps 0.1 s apart from `from` to `to` of the pose, after `start`.
    const auto steps = [&](double start, double from, double to, double pause = 0.1) {
        std::vector<step> out;
        for (int k = 0; k < 10; ++k) {
            // The last step exactly `to`, as the bridge's 0.0 is.
            out.push_back({start + k * pause, scaled(k == 9 ? to : from + (to - from) * k / 9.0)});
        }
        return out;
    };
    struct phase_case {
        const char* name;
        std::vector<step> stream;
        std::vector<rig_monitor::phase_kind> found;
    };
    std::vector<step> drive_then_park;
    for (int i = 0; i < 50; ++i) {
        drive_then_park.push_back({i * 0.01, scaled(1.0)});
    }
    for (const step& each : steps(0.6, 0.9, 0.0)) {
        drive_then_park.push_back(each);
    }
    std::vector<step> ramp_then_drive = steps(0.0, 0.1, 1.0);
    for (int i = 0; i < 300; ++i) {
        ramp_then_drive.push_back({1.0 + i * 0.01, scaled(1.0 + 0.001 * i)});
    }
    // A park scales the command before it: the pose, then its tenths.
    std::vector<step> park_to_rest = {{0.0, pose}};
    for (const step& each : steps(0.5, 0.9, 0.0)) {
        park_to_rest.push_back(each);
    }
    std::vector<step> park_then_ramp = park_to_rest;
    for (const step& each : steps(2.0, 0.1, 1.0)) {
        park_then_ramp.push_back(each);
    }
    // The tenths of a pose at a park's pace, but of none sent before them.
    const std::vector<step> shrinking_from_nothing = steps(0.0, 0.9, 0.0);
    // Ten steps to rest at a park's pace, each not the share of one command.
    std::vector<step> uneven_to_rest = {{0.0, pose}};
    for (const step& each : steps(0.5, 0.9, 0.0)) {
        uneven_to_rest.push_back(each);
    }
    uneven_to_rest[4].command[2] += 0.01;
    // The pose moves while the ramp scales it up: not every step grows.
    std::vector<step> ramp_into_moving_pose = steps(0.0, 0.1, 1.0);
    ramp_into_moving_pose[5].command = scaled(0.3);
    std::vector<step> driving_then_growing;
    for (int i = 0; i < 50; ++i) {
        driving_then_growing.push_back({i * 0.01, scaled(0.1)});
    }
    for (const step& each : steps(0.6, 0.1, 1.0)) {
        driving_then_growing.push_back(each);
    }
    std::vector<step> still_at_ten_hertz;
    for (int i = 0; i < 30; ++i) {
        still_at_ten_hertz.push_back({i * 0.1, scaled(1.0)});
    }
    const phase_case cases[] = {
        {"the start-up ramp", steps(0.0, 0.1, 1.0), {rig_monitor::phase_kind::ramp}},
        {"a park to rest", park_to_rest, {rig_monitor::phase_kind::park}},
        {"a park after driving", drive_then_park, {rig_monitor::phase_kind::park}},
        {"a ramp, then a drive that grows slowly", ramp_then_drive, {rig_monitor::phase_kind::ramp}},
        {"a park, then a ramp", park_then_ramp, {rig_monitor::phase_kind::park, rig_monitor::phase_kind::ramp}},
        {"a ramp into a pose that moves", ramp_into_moving_pose, {rig_monitor::phase_kind::ramp}},
        {"growing, but at 100 Hz", steps(0.0, 0.1, 1.0, 0.01), {}},
        {"growing at 10 Hz, but not from rest", driving_then_growing, {}},
        {"shrinking, but not to rest", steps(0.0, 0.9, 0.1), {}},
        {"shrinking to rest, but from nothing sent", shrinking_from_nothing, {}},
        {"shrinking to rest, but one step not a share of the command", uneven_to_rest, {}},
        {"a steady pose at 10 Hz", still_at_ten_hertz, {}},
    };
    for (const phase_case& each : cases) {
        SCOPED_TRACE(each.name);
        rig_monitor::phase_finder finder;
        std::vector<rig_monitor::phase_kind> found;
        for (const step& command : each.stream) {
            if (const auto phase = finder.add(command.time, command.command)) {
                found.push_back(phase->kind);
                EXPECT_NEAR(phase->end - phase->start, 0.9, 1e-9);
                EXPECT_DOUBLE_EQ(phase->end, command.time);
            }
        }
        EXPECT_EQ(found, each.found);
    }
}

TEST(RigMonitorPhases, TellWhatThePlatformIsDoingAndSinceWhen) {
    using status = rig_monitor::motion_status;
    rig_monitor::phase_finder finder;
    const auto look = [&](const char* when, double at, status now, double since) {
        const rig_monitor::motion_state state = finder.state_at(at);
        EXPECT_EQ(rig_monitor::name_of(state.status), rig_monitor::name_of(now)) << when;
        EXPECT_NEAR(state.since, since, 1e-9) << when;
    };
    look("before any command", 3.0, status::waiting, 0.0);
    double time = 5.0;
    for (int k = 1; k <= 10; ++k, time += 0.1) {
        finder.add(time, scaled(k / 10.0));
        if (k == 2) {
            look("in the ramp", time, status::ramping, 5.0);
        }
    }
    look("at the ramp's last step", time - 0.1, status::streaming, 5.9);
    for (int i = 0; i < 100; ++i, time += 0.01) {
        finder.add(time, scaled(1.0 + 0.001 * i));
    }
    const transmit_vector_platform last = scaled(1.0 + 0.001 * 99);
    look("in the stall before a park", time + 0.4, status::streaming, 5.9);
    time += 0.5;
    const double park_start = time;
    for (int k = 9; k >= 0; --k, time += 0.1) {
        transmit_vector_platform step = last;
        for (double& value : step) {
            value = k == 0 ? 0.0 : static_cast<double>(static_cast<float>(value * k / 10.0));
        }
        finder.add(time, step);
        if (k == 5) {
            look("in the park", time, status::parking, park_start);
        }
    }
    const double parked_at = time - 0.1;
    look("at rest, long after", time + 60.0, status::parked, parked_at);
    // A new stream: ramped into, then it stops without a park.
    time += 70.0;
    const double ramp_start = time;
    finder.add(time, scaled(0.1));
    look("at a new ramp's first step", time, status::ramping, ramp_start);
    time += 0.01;
    finder.add(time, scaled(0.2));
    look("a ramp that was not one: the stream came at its own pace", time, status::streaming, time);
    const double stopped = time;
    look("silent longer than a bridge that is alive can be", stopped + 1.5, status::waiting, stopped);
    finder.add(stopped + 3.0, scaled(0.2));
    look("commands again after the silence", stopped + 3.0, status::streaming, stopped + 3.0);
}

// Columns as a terminal counts them: "±" is two bytes and one column.
std::size_t columns_of(const std::string& line) {
    return static_cast<std::size_t>(
        std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

TEST(RigMonitorView, FitsTheWindowSoThatARedrawLeavesNoStaleLine) {
    rig_monitor::monitor_state state;
    state.elapsed = 35999.9;
    state.platform = {.datagrams = 123456789, .malformed = 98765, .rate = 100.0, .streaming_rate = std::nullopt};
    state.simulink = {.datagrams = 123456789, .malformed = 4321, .rate = 100.0, .streaming_rate = std::nullopt};
    state.last_command = transmit_vector_platform{-1.0, 0, 0, -3.0, 0, 0, -10.0, 0, -17.5};
    state.violating_commands = 123456;
    state.violated_slots.set();
    struct window {
        std::size_t columns, rows;
        std::size_t lines; // status and channels
    };
    const window windows[] = {{80, 24, 12}, {200, 60, 10}, {60, 24, 12}, {40, 6, 5}, {20, 2, 1}, {10, 1, 1}};
    for (const window& each : windows) {
        SCOPED_TRACE(std::to_string(each.columns) + "x" + std::to_string(each.rows));
        const std::vector<std::string> lines = lines_of(rig_monitor::live_view(state, each.columns, each.rows));
        // One line stays for the cursor, one column against wrapping.
        ASSERT_EQ(lines.size(), each.lines);
        for (const std::string& line : lines) {
            EXPECT_LT(columns_of(line), std::max<std::size_t>(each.columns, 20)) << line;
        }
        EXPECT_TRUE(lines[0].starts_with("rig-monitor")) << lines[0];
    }
    // At 80 columns nothing that matters is cut: the whole status, every bar.
    const std::vector<std::string> at_80 = lines_of(rig_monitor::live_view(state, 80, 24));
    EXPECT_TRUE(at_80[0].ends_with("violations: 123456")) << at_80[0];
    EXPECT_TRUE(at_80[1].ends_with("(123456789) 98765 malformed")) << at_80[1];
    EXPECT_TRUE(at_80[2].ends_with("(123456789) 4321 malformed")) << at_80[2];
    for (std::size_t slot = 0; slot < 9; ++slot) {
        EXPECT_TRUE(at_80[3 + slot].ends_with("VIOLATED")) << at_80[3 + slot];
    }
}

bytes command_bytes(const transmit_vector_platform& command) {
    const auto packed = telemetry::pack_platform(command);
    return {packed.begin(), packed.end()};
}

bytes record_bytes(const transmit_vector_simulink& record) {
    const auto packed = telemetry::pack_simulink(record);
    return {packed.begin(), packed.end()};
}

// A tally fed by hand, in simulated time, with what it told its observer.
struct fed_tally {
    std::ostringstream platform_csv, simulink_csv;
    std::vector<double> commands_told, records_told;
    std::vector<rig_monitor::phase_kind> phases_told;
    rig_monitor::watch_observer observer{
        .tick = nullptr,
        .command = [this](double time, const transmit_vector_platform&) { commands_told.push_back(time); },
        .record = [this](double time, const transmit_vector_simulink&) { records_told.push_back(time); },
        .phase = [this](const rig_monitor::motion_phase& phase) { phases_told.push_back(phase.kind); },
    };
    rig_monitor::tally run{platform_csv, simulink_csv, observer};
};

TEST(RigMonitorTally, CountsWritesAndTellsWhatEachStreamSent) {
    fed_tally fed;
    const transmit_vector_platform within{0.5, -1.0, 0.25, 2.0, 0, 0, -3.0, 0, 12.0};
    const transmit_vector_platform past_pitch{0, 0, 0, 0, 0, 0, 0, 11.0, -17.5};
    const transmit_vector_platform with_nan{1.0, 0, 0, 0, 0, nan, 0, 0, 0};
    fed.run.take(rig_monitor::stream::platform, command_bytes(within), 1.0);
    fed.run.take(rig_monitor::stream::platform, bytes(35), 1.01);
    fed.run.take(rig_monitor::stream::platform, command_bytes(past_pitch), 1.02);
    fed.run.take(rig_monitor::stream::platform, bytes(2048), 1.5); // one longer than the buffer
    fed.run.take(rig_monitor::stream::platform, command_bytes(with_nan), 1.6);
    transmit_vector_simulink record{};
    record[15] = -0.5;
    fed.run.take(rig_monitor::stream::simulink, record_bytes(record), 1.03);
    fed.run.take(rig_monitor::stream::simulink, command_bytes(within), 1.04); // a command on Simulink's port

    const rig_monitor::monitor_state state = fed.run.state();
    EXPECT_EQ(state.platform.datagrams, 3u);
    EXPECT_EQ(state.platform.malformed, 2u);
    EXPECT_EQ(state.simulink.datagrams, 1u);
    EXPECT_EQ(state.simulink.malformed, 1u);
    EXPECT_EQ(state.violating_commands, 2u);
    EXPECT_EQ(state.violated_slots, rig_monitor::slot_set().set(5).set(7));
    ASSERT_TRUE(state.last_command);
    EXPECT_EQ((*state.last_command)[0], 1.0);
    // Between well-formed commands only.
    EXPECT_NEAR(state.longest_gap, 0.58, 1e-9);
    EXPECT_EQ(state.periods.count(), 2u);

    // At its limit, counted by slot; past it too; the heading has no limit to be at.
    const std::array<std::uint64_t, 9> at_limit = {1, 1, 0, 1, 0, 0, 0, 1, 0};
    // The largest finite magnitude: a NaN leaves the peak as it was.
    const std::array<double, 9> peaks = {1.0, 1.0, 0.25, 2.0, 0, 0, 3.0, 11.0, 17.5};
    for (std::size_t slot = 0; slot < 9; ++slot) {
        EXPECT_EQ(state.slots[slot].at_limit, at_limit[slot]) << slot;
        EXPECT_EQ(state.slots[slot].peak, peaks[slot]) << slot;
    }

    const std::vector<std::string> platform_rows = lines_of(fed.platform_csv.str());
    ASSERT_EQ(platform_rows.size(), 4u);
    EXPECT_EQ(platform_rows[0], rig_monitor::platform_csv_header());
    EXPECT_EQ(platform_rows[1], "1.000000,0.5,-1,0.25,2,0,0,-3,0,12,1");
    EXPECT_EQ(platform_rows[2], "1.020000,0,0,0,0,0,0,0,11,-17.5,0");
    const std::vector<std::string> simulink_rows = lines_of(fed.simulink_csv.str());
    ASSERT_EQ(simulink_rows.size(), 2u);
    EXPECT_TRUE(simulink_rows[1].starts_with("1.030000,")) << simulink_rows[1];
    EXPECT_EQ(fed.commands_told, (std::vector<double>{1.0, 1.02, 1.6}));
    EXPECT_EQ(fed.records_told, (std::vector<double>{1.03}));
}

TEST(RigMonitorTally, RatesPeriodsPhasesAndIdlenessInSimulatedTime) {
    fed_tally fed;
    EXPECT_FALSE(fed.run.idle_for(0.5, 100.0)) << "idle only once something came";
    // Ten ramp commands 0.1 s apart, then 60 Hz for ten seconds with one
    // command in fifty 2 ms late, then a park.
    double time = 0.0;
    for (int k = 1; k <= 10; ++k, time += 0.1) {
        fed.run.take(rig_monitor::stream::platform, command_bytes(scaled(k / 10.0)), time);
    }
    const double drive_start = time;
    for (int i = 0; i < 600; ++i) {
        const double due = drive_start + i / 60.0;
        fed.run.take(rig_monitor::stream::platform, command_bytes(pose), i % 50 == 25 ? due + 0.002 : due);
    }
    time = drive_start + 600 / 60.0 + 0.5;
    for (int k = 9; k >= 0; --k, time += 0.1) {
        fed.run.take(rig_monitor::stream::platform, command_bytes(scaled(k / 10.0)), time);
    }
    const double last = time - 0.1;
    EXPECT_EQ(fed.phases_told, (std::vector{rig_monitor::phase_kind::ramp, rig_monitor::phase_kind::park}));

    const rig_monitor::monitor_state state = fed.run.state_at(last + 0.2);
    EXPECT_EQ(state.ramps, 1u);
    EXPECT_EQ(state.parks, 1u);
    EXPECT_DOUBLE_EQ(state.elapsed, last + 0.2);
    // The rates are taken over the whole run here: the first time they are.
    EXPECT_NEAR(state.platform.rate, 620.0 / (last + 0.2), 1e-9);
    EXPECT_EQ(state.simulink.rate, 0.0);
    // The stream's periods, without the ramp's and the park's steps and the
    // stall before the park: a sixtieth of a second, the late commands and
    // those after them 2 ms off, and the 0.1 s from the ramp's end into the stream.
    EXPECT_EQ(state.periods.count(), 600u);
    EXPECT_NEAR(*state.periods.quantile(0.5), 0.0167, 1e-9);
    EXPECT_NEAR(*state.periods.quantile(0.01), 0.0147, 1e-9);
    EXPECT_NEAR(*state.periods.quantile(0.99), 0.0187, 1e-9);
    EXPECT_NEAR(*state.periods.quantile(1.0), 0.1, 1e-9);
    EXPECT_NEAR(state.longest_gap, 0.5 + 1 / 60.0, 1e-9) << "the stall before the park";
    // While streaming: the seconds of the drive, not the ramp's and the park's few.
    ASSERT_TRUE(state.platform.streaming_rate);
    EXPECT_EQ(state.platform.streaming_rate->per_second, 60u);
    EXPECT_FALSE(state.simulink.streaming_rate);
    EXPECT_EQ(state.motion.status, rig_monitor::motion_status::parked);
    EXPECT_DOUBLE_EQ(state.motion.since, last);

    // Within a second of the last taking, the rates stand as they were.
    fed.run.take(rig_monitor::stream::simulink, bytes(80), last + 0.3);
    EXPECT_EQ(fed.run.state_at(last + 1.0).simulink.rate, 0.0);
    EXPECT_NEAR(fed.run.state_at(last + 1.2).simulink.rate, 1.0, 1e-9);
    EXPECT_FALSE(fed.run.idle_for(0.5, last + 0.7));
    EXPECT_TRUE(fed.run.idle_for(0.5, last + 0.8));
}

TEST(RigMonitorPeriods, AQuantileIsItsBinsUpperEdgeAndNeverBeyondTheLongest) {
    struct quantile_case {
        const char* name;
        std::vector<double> periods;
        double share;
        std::optional<double> expected;
    };
    const quantile_case cases[] = {
        {"none yet", {}, 0.5, std::nullopt},
        {"one: no more than it", {0.01662}, 0.5, 0.01662},
        {"the upper edge of its bin", {0.01662, 0.0199}, 0.5, 0.0167},
        {"the highest share reaches the last", {0.010, 0.010, 0.030}, 0.99, 0.030},
        {"beyond the bins: the longest", {0.010, 3.0, 2.0}, 0.99, 3.0},
        {"a step back of the clock counts as none", {-0.5}, 0.5, 0.0},
        {"the lowest share is the first", {0.020, 0.010}, 0.0, 0.0101},
    };
    for (const quantile_case& each : cases) {
        SCOPED_TRACE(each.name);
        rig_monitor::period_histogram periods;
        for (const double period : each.periods) {
            periods.note(period);
        }
        const std::optional<double> found = periods.quantile(each.share);
        ASSERT_EQ(found.has_value(), each.expected.has_value());
        if (found) {
            EXPECT_NEAR(*found, *each.expected, 1e-12);
        }
    }
}

TEST(RigMonitorSummary, TellsTheLongestGapOnlyWhenThereIsOne) {
    struct totals_case {
        const char* name;
        std::uint64_t commands, malformed;
        const char* ends;
    };
    const totals_case cases[] = {
        {"records but no commands", 0, 0, "(0 malformed); no commands arrived"},
        {"malformed commands only", 0, 3, "(0 malformed); no well-formed commands arrived"},
        {"a single command", 1, 0, "0 commands beyond the limits, no gap (a single command)"},
        {"two", 2, 0, "0 commands beyond the limits, longest gap 0.250 s"},
    };
    for (const totals_case& each : cases) {
        SCOPED_TRACE(each.name);
        rig_monitor::monitor_state state;
        state.platform.datagrams = each.commands;
        state.platform.malformed = each.malformed;
        state.simulink.datagrams = 120;
        state.longest_gap = each.commands > 1 ? 0.25 : 0.0;
        const std::string line = rig_monitor::totals_line(state);
        EXPECT_TRUE(line.starts_with("platform ")) << line;
        EXPECT_TRUE(line.ends_with(each.ends)) << line;
        EXPECT_EQ(line.find("0.000 s"), std::string::npos) << line;
    }
}

TEST(RigMonitorSummary, TellsTheRatesWhileStreaming) {
    rig_monitor::monitor_state state;
    EXPECT_EQ(rig_monitor::rate_line(state), std::nullopt) << "before a whole second";
    state.platform.streaming_rate = stream_rate::median{.per_second = 60, .capped = false};
    EXPECT_EQ(rig_monitor::rate_line(state),
              "while streaming 60 commands/s, no records (the median of the seconds with any)");
    state.simulink.streaming_rate = stream_rate::median{.per_second = 4095, .capped = true};
    EXPECT_EQ(rig_monitor::rate_line(state),
              "while streaming 60 commands/s, at least 4095 records/s (the median of the seconds with any)");
}

TEST(RigMonitorSummary, TellsEachSlotsUseAndTheCommandPeriod) {
    rig_monitor::monitor_state state;
    EXPECT_EQ(rig_monitor::period_line(state), std::nullopt);
    state.platform.datagrams = 2000;
    state.slots[0] = {.at_limit = 120, .peak = 1.0};
    state.slots[5] = {.at_limit = 0, .peak = 0.74};
    state.slots[7] = {.at_limit = 2000, .peak = 10.0};
    state.slots[8] = {.at_limit = 0, .peak = 17.99};
    for (int i = 0; i < 99; ++i) {
        state.periods.note(0.01665);
    }
    state.periods.note(0.1);
    EXPECT_EQ(rig_monitor::period_line(state), "command period p50 16.7 ms, p99 16.7 ms");
    state.periods.note(0.1);
    EXPECT_EQ(rig_monitor::period_line(state), "command period p50 16.7 ms, p99 100.0 ms");

    const std::vector<std::string> table = rig_monitor::slot_table(state);
    ASSERT_EQ(table.size(), 10u);
    EXPECT_EQ(table[0], "slot           at its limit        travel used");
    EXPECT_EQ(table[1], "accel_forward      120   6.0 %     1.000 of ±1  100.0 %");
    EXPECT_EQ(table[2], "accel_right          0   0.0 %     0.000 of ±1    0.0 %");
    EXPECT_EQ(table[6], "rate_z               0   0.0 %     0.740 of ±2   37.0 %");
    EXPECT_EQ(table[8], "pitch             2000 100.0 %    10.000 of ±10 100.0 %");
    EXPECT_EQ(table[9], "heading              -            17.990 of ±18  99.9 %");
}

TEST(RigMonitorWatch, RecordsBothStreamsAndCountsViolations) {
    const udp::network_session network;
    const rig_monitor::monitor_settings settings{.platform = rig::loopback(rig::free_port()),
                                                 .simulink = rig::loopback(rig::free_port()),
                                                 .duration = 10.0,
                                                 .idle = 0.5};
    std::ostringstream platform_csv, simulink_csv;
    std::atomic<int> no_stop{0};
    rig_monitor::monitor_state state;
    rig_monitor::monitor_sockets sockets = rig_monitor::open_sockets(settings);
    std::thread watcher(
        [&] { state = rig_monitor::watch(sockets, settings, platform_csv, simulink_csv, no_stop, {}); });

    rig::loopback_peer bridge_side;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const transmit_vector_platform fine{0.5, 0, 0, 0, 0, 0, 0, 0, 12.0};
    const transmit_vector_platform too_far{0, 0, 0, 0, 0, 0, 0, 11.0, 0};
    const auto as_bytes = [](const auto& packed) { return bytes(packed.begin(), packed.end()); };
    bridge_side.send_to(settings.platform, as_bytes(telemetry::pack_platform(fine)));
    bridge_side.send_to(settings.platform, as_bytes(telemetry::pack_platform(too_far)));
    bridge_side.send_to(settings.platform, bytes(35, 0));
    transmit_vector_simulink record{};
    record[15] = -0.5;
    bridge_side.send_to(settings.simulink, as_bytes(telemetry::pack_simulink(record)));
    watcher.join();

    EXPECT_EQ(state.platform.datagrams, 2u);
    EXPECT_EQ(state.platform.malformed, 1u);
    EXPECT_EQ(state.simulink.datagrams, 1u);
    EXPECT_EQ(state.violating_commands, 1u);
    EXPECT_EQ(state.violated_slots, rig_monitor::slot_set().set(7));
    ASSERT_TRUE(state.last_command);

    const std::vector<std::string> platform_rows = lines_of(platform_csv.str());
    ASSERT_EQ(platform_rows.size(), 3u);
    EXPECT_EQ(platform_rows[0], rig_monitor::platform_csv_header());
    EXPECT_TRUE(platform_rows[1].ends_with(",0.5,0,0,0,0,0,0,0,12,1")) << platform_rows[1];
    EXPECT_TRUE(platform_rows[2].ends_with(",0,0,0,0,0,0,0,11,0,0")) << platform_rows[2];
    // The time stamps: seconds since the start, in order.
    EXPECT_LE(std::stod(platform_rows[1]), std::stod(platform_rows[2]));
    EXPECT_GT(std::stod(platform_rows[1]), 0.1);
    const std::vector<std::string> simulink_rows = lines_of(simulink_csv.str());
    ASSERT_EQ(simulink_rows.size(), 2u);
    EXPECT_TRUE(simulink_rows[1].ends_with(",-0.5,0,0,0,0")) << simulink_rows[1];
}

TEST(RigMonitorWatch, ABusyPortIsAnErrorNamingIt) {
    const udp::network_session network;
    rig::loopback_peer occupant;
    const rig_monitor::monitor_settings settings{
        .platform = rig::loopback(rig::free_port()), .simulink = occupant.where(), .duration = 1.0, .idle = 0.0};
    try {
        rig_monitor::open_sockets(settings);
        ADD_FAILURE() << "bound a busy port";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(udp::to_string(occupant.where())), std::string::npos) << error.what();
    }
}

TEST(RigMonitorWatch, AnObserversExceptionEndsTheWatchAsOneLineAndStatusOne) {
    const udp::network_session network;
    for (const bool from_tick : {true, false}) {
        SCOPED_TRACE(from_tick ? "the tick, on the watch's own thread" : "a command, on a listening thread");
        const rig_monitor::monitor_settings settings{.platform = rig::loopback(rig::free_port()),
                                                     .simulink = rig::loopback(rig::free_port()),
                                                     .duration = 20.0,
                                                     .idle = 0.0,
                                                     .tick_period = 0.05};
        rig_monitor::monitor_sockets sockets = rig_monitor::open_sockets(settings);
        const auto fail = [](auto&&...) { throw std::runtime_error("the page could not be drawn"); };
        rig_monitor::watch_observer observer;
        if (from_tick) {
            observer.tick = fail;
        } else {
            observer.command = fail;
        }
        // A command every 50 ms for the listening thread's observer, until the watch has ended.
        const std::jthread bridge_side([&settings](const std::stop_token& stop) {
            rig::loopback_peer peer;
            const auto packed = telemetry::pack_platform({});
            while (!stop.stop_requested()) {
                peer.send_to(settings.platform, bytes(packed.begin(), packed.end()));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        std::ostringstream platform_csv, simulink_csv, out, err;
        const std::atomic<int> no_stop{0};
        const char* argv[] = {"rig-monitor"};
        const double started = timing::seconds();
        const int status = tool_options::run_tool(
            {.name = "rig-monitor", .description = "", .usage = "rig-monitor"}, 1, argv, out, err, [](CLI::App&) {},
            [&](const CLI::App&) {
                rig_monitor::watch(sockets, settings, platform_csv, simulink_csv, no_stop, observer);
                return 0;
            });
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err.str(), "rig-monitor: the page could not be drawn\n");
        EXPECT_LT(timing::seconds() - started, settings.duration) << "the watch ran on to its end";
    }
}

// Where the monitor listens: the bridge's settings file, then the command line.
TEST(RigMonitorOptions, ListenWhereTheBridgesSettingsFileSendsUnlessToldOtherwise) {
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("rig-monitor-options-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(directory);
    const auto write = [&](const char* name, const std::string& text) {
        const std::filesystem::path path = directory / name;
        std::ofstream(path) << text;
        return path.string();
    };
    const std::string rig_ini = write("rig.ini", "lfs-address = 127.0.0.2\n"
                                                 "platform-address = 127.0.0.3\n"
                                                 "platform-port = 6105\n"
                                                 "simulink-port = 6100\n");
    const std::string ports_ini = write("ports.ini", "keep-running = true\n");
    const std::string bad_ini = write("bad.ini", "platform-port = many\n");
    const auto endpoint = [](const char* text) {
        const std::string dotted(text);
        const std::size_t colon = dotted.find(':');
        return udp::endpoint{.address = *udp::parse_ipv4(dotted.substr(0, colon)),
                             .port = static_cast<std::uint16_t>(std::stoi(dotted.substr(colon + 1)))};
    };
    struct options_case {
        const char* name;
        std::vector<std::string> arguments;
        std::string platform;
        std::string simulink;
    };
    // Where the bridge sends when its file names no address: the build's.
    const std::string built_in_platform = udp::to_string(settings::built_in().platform.address);
    const std::string built_in_lfs = udp::to_string(settings::built_in().lfs_socket.address);
    const options_case cases[] = {
        {"no file: this PC, the rig's ports", {}, "127.0.0.1:5005", "127.0.0.1:5000"},
        {"no file, ports given",
         {"--platform-port", "7005", "--simulink-port", "7000"},
         "127.0.0.1:7005",
         "127.0.0.1:7000"},
        {"the file's endpoints, Simulink following the LFS address",
         {"--config", rig_ini},
         "127.0.0.3:6105",
         "127.0.0.2:6100"},
        {"a port given over the file's",
         {"--config", rig_ini, "--platform-port", "7005"},
         "127.0.0.3:7005",
         "127.0.0.2:6100"},
        {"an address given over both of the file's",
         {"--config", rig_ini, "--address", "127.0.0.9"},
         "127.0.0.9:6105",
         "127.0.0.9:6100"},
        {"a file that names no endpoint: the bridge's built-in ones",
         {"--config", ports_ini},
         built_in_platform + ":5005",
         built_in_lfs + ":5000"},
    };
    for (const options_case& each : cases) {
        SCOPED_TRACE(each.name);
        CLI::App app;
        rig_monitor::monitor_options options;
        rig_monitor::add_options(app, options);
        std::vector<const char*> argv = {"rig-monitor"};
        for (const std::string& argument : each.arguments) {
            argv.push_back(argument.c_str());
        }
        app.parse(static_cast<int>(argv.size()), argv.data());
        const rig_monitor::monitor_settings settings = rig_monitor::settings_of(app, options);
        EXPECT_EQ(udp::to_string(settings.platform), udp::to_string(endpoint(each.platform.c_str())));
        EXPECT_EQ(udp::to_string(settings.simulink), udp::to_string(endpoint(each.simulink.c_str())));
    }

    // A file the bridge would refuse: its one line, as a mistake in the options.
    CLI::App app;
    rig_monitor::monitor_options options;
    rig_monitor::add_options(app, options);
    const char* argv[] = {"rig-monitor", "--config", bad_ini.c_str()};
    app.parse(3, argv);
    try {
        rig_monitor::settings_of(app, options);
        ADD_FAILURE() << "took a file the bridge refuses";
    } catch (const tool_options::settings_error& error) {
        EXPECT_EQ(std::string(error.what()).find(bad_ini + " line 1, key \"platform-port\": "), 0u) << error.what();
    }
    std::filesystem::remove_all(directory);
}

class RigMonitorPlot : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(directory); }

    // As the monitor finds it, so that the same reason skips on every run and system.
    static bool gnuplot_missing() { return !process::find_program("gnuplot"); }
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::string write_csv(std::size_t rows) {
        const std::string path = (directory / "platform.csv").string();
        std::ofstream csv(path);
        csv << rig_monitor::platform_csv_header() << '\n';
        for (std::size_t i = 0; i < rows; ++i) {
            const double t = static_cast<double>(i) * 0.02;
            csv << rig_monitor::platform_csv_row(t, {std::sin(t), 0.5, -0.5, 2.0 * std::cos(t), 0, 0, 1, -1, 10 * t})
                << '\n';
        }
        return path;
    }

    // Unique per run: suites of two build trees may run at once.
    std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("rig-monitor-plot-" + std::to_string(std::random_device{}()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(RigMonitorPlot, DrawsAPngFromTheCsv) {
    if (gnuplot_missing()) {
        GTEST_SKIP() << "no gnuplot on the PATH (Debian: gnuplot-nox)";
    }
    const std::string png = (directory / "it's a plot.png").string(); // a quote in the path
    plot::render_png(write_csv(200), png);
    std::ifstream image(png, std::ios::binary);
    std::array<char, 8> signature{};
    image.read(signature.data(), signature.size());
    EXPECT_EQ(std::string(signature.data(), 8), "\x89PNG\r\n\x1a\n");
    EXPECT_GT(std::filesystem::file_size(png), 10000u);
}

TEST_F(RigMonitorPlot, BreaksTheLinesAtGapsAndMarksNonFiniteValues) {
    const std::string path = (directory / "gaps.csv").string();
    {
        std::ofstream csv(path);
        csv << rig_monitor::platform_csv_header() << '\n';
        const transmit_vector_platform fine{0.1, 0, 0, 0, 0, 0, 1, -1, 2};
        transmit_vector_platform broken = fine;
        broken[8] = nan;
        csv << rig_monitor::platform_csv_row(0.00, fine) << '\n'
            << rig_monitor::platform_csv_row(0.01, fine)
            << '\n'
            // 2 s without a command: a stall.
            << rig_monitor::platform_csv_row(2.01, fine) << '\n'
            << rig_monitor::platform_csv_row(2.02, broken) << '\n';
    }
    const plot::prepared_data data = plot::prepare(path);
    EXPECT_EQ(data.kind, plot::csv_kind::platform);
    EXPECT_EQ(data.rows, 4u);
    EXPECT_EQ(data.text, "0.000000 0.1 0 0 0 0 0 1 -1 2 1\n"
                         "0.010000 0.1 0 0 0 0 0 1 -1 2 1\n"
                         "\n"
                         "2.010000 0.1 0 0 0 0 0 1 -1 2 1\n"
                         "2.020000 0.1 0 0 0 0 0 1 -1 NaN 0\n");
    EXPECT_EQ(data.non_finite_times, std::vector<double>{2.02});
    const std::string script = plot::script(data, "gaps.dat", "gaps.png");
    EXPECT_NE(script.find("set arrow from 2.020000, graph 0 to 2.020000, graph 1"), std::string::npos) << script;
    // Roll and pitch are drawn against their limits of ±10.
    const std::size_t roll_panel = script.find("set ylabel 'roll and pitch'");
    ASSERT_NE(roll_panel, std::string::npos) << script;
    EXPECT_NE(script.find("10.000000 with lines dt 2 lc rgb 'red' title 'limit'", roll_panel), std::string::npos);
    if (gnuplot_missing()) {
        GTEST_SKIP() << "the data and script are right; no gnuplot on the PATH to draw them (Debian: gnuplot-nox)";
    }
    const std::string png = (directory / "gaps.png").string();
    plot::render_png(path, png);
    EXPECT_TRUE(std::filesystem::exists(png));
}

TEST_F(RigMonitorPlot, TellsTheTwoCsvKindsApartAndRefusesAnyOther) {
    const std::string simulink = (directory / "simulink.csv").string();
    // Line ends as a Windows program writes them, byte for byte.
    std::ofstream(simulink, std::ios::binary)
        << rig_monitor::simulink_csv_header() << "\r\n"
        << rig_monitor::simulink_csv_row(0.5, transmit_vector_simulink{}) << "\r\n";
    const plot::prepared_data data = plot::prepare(simulink);
    EXPECT_EQ(data.kind, plot::csv_kind::simulink);
    const std::string script = plot::script(data, "s.dat", "s.png");
    EXPECT_NE(script.find("Simulink record"), std::string::npos);
    EXPECT_NE(script.find("title 'steering'"), std::string::npos);
    EXPECT_EQ(script.find("'limit'"), std::string::npos) << "the record is not clamped";

    struct refused {
        const char* name;
        std::string text;
        std::string message;
    };
    const refused cases[] = {
        {"another program's CSV", "a,b,c\n1,2,3\n", "is not a CSV of rig-monitor"},
        {"an empty file", "", "is not a CSV of rig-monitor"},
        {"a row too short", rig_monitor::platform_csv_header() + "\n1,2,3\n", "line 2: not a row of 11 numbers"},
        {"a word in a row", rig_monitor::platform_csv_header() + "\n0,1,1,1,1,1,1,1,1,x,1\n", "line 2"},
    };
    for (const refused& each : cases) {
        SCOPED_TRACE(each.name);
        const std::string path = (directory / "other.csv").string();
        std::ofstream(path) << each.text;
        try {
            plot::prepare(path);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(each.message), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
        }
    }
}

TEST_F(RigMonitorPlot, RefusesAnEmptyCsvAndAMissingGnuplot) {
    const std::string png = (directory / "plot.png").string();
    EXPECT_THROW(plot::render_png(write_csv(0), png), std::runtime_error);
    try {
        plot::render_png(write_csv(10), png, "no-such-gnuplot");
        ADD_FAILURE() << "plotted without gnuplot";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("no program \"no-such-gnuplot\" on the PATH"), std::string::npos) << text;
        EXPECT_NE(text.find("Windows: the installer from gnuplot.info"), std::string::npos) << text;
        EXPECT_NE(text.find("--report"), std::string::npos) << text;
    }
    EXPECT_FALSE(std::filesystem::exists(png));
}

TEST_F(RigMonitorPlot, KeepsGnuplotsWarningsOutOfTheOutput) {
    if (gnuplot_missing()) {
        GTEST_SKIP() << "no gnuplot on the PATH (Debian: gnuplot-nox)";
    }
    // An idle wheel: every panel of the record is flat, and gnuplot warns of empty y ranges.
    const std::string simulink = (directory / "idle.csv").string();
    {
        std::ofstream csv(simulink);
        csv << rig_monitor::simulink_csv_header() << '\n';
        for (int i = 0; i < 20; ++i) {
            csv << rig_monitor::simulink_csv_row(i * 0.02, transmit_vector_simulink{}) << '\n';
        }
    }
    const std::string png = (directory / "idle.png").string();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    plot::render_png(simulink, png);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out + err, "");
    EXPECT_TRUE(std::filesystem::exists(png));
    EXPECT_FALSE(std::filesystem::exists(png + ".log")) << "the log of a plot that worked is not kept";
}

} // namespace

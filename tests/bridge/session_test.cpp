// The session's decisions in simulated time: every phase meets every event,
// then the rules one by one (the stream of three, stale datagrams, stalls in
// every phase, the bounded ramp, suspensions, reports and the summary).
#include "platform_functions.hpp"
#include "session_driver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

using bridge::bridge_outcome;
using bridge::session_phase;
using simulated::session_driver;
using telemetry::outsim_pack;
using telemetry::transmit_vector_platform;

outsim_pack pose() {
    outsim_pack pack;
    pack.roll = 0.05;
    pack.pitch = -0.02;
    pack.header = 1.0;
    pack.angvel = {0.1, -0.05, 0.2};
    pack.accel = {0.5, -0.25, 9.81};
    pack.vel = {20.0, 1.0, 0.0};
    return pack;
}

void fresh(session_driver& rig, double at, const outsim_pack& pack = pose(),
           const udp::endpoint& from = simulated::simulator) {
    rig.datagram(at, simulated::telemetry_datagram(pack, at, from));
}

// Three datagrams 10 ms apart, the last at `at`.
void stream(session_driver& rig, double at, const outsim_pack& pack = pose(),
            const udp::endpoint& from = simulated::simulator) {
    for (int i = rig_constants::stream_length - 1; i >= 0; --i) {
        rig.idle_until(at - 0.01 * i);
        fresh(rig, at - 0.01 * i, pack, from);
    }
}

// Telemetry every 50 ms from `from` to `to`, the session's deadlines in between.
void feed(session_driver& rig, double from, double to) {
    for (int i = 0; from + 0.05 * i <= to + 1e-9; ++i) {
        const double at = from + 0.05 * i;
        rig.idle_until(at);
        fresh(rig, at);
    }
}

// The setups bring a session at 100 s into a phase and give the time of the event.
double in_waiting(session_driver&) { return 100.5; }
double in_ramping(session_driver& rig) {
    stream(rig, 100.02);
    return 100.05;
}
double in_running(session_driver& rig) {
    stream(rig, 100.02);
    feed(rig, 100.05, 101.05); // the ramp ends at 101.02
    return 101.06;
}
double in_parking(session_driver& rig) {
    in_running(rig);
    rig.idle_until(101.56); // the stall at 101.55
    return 101.60;
}
double in_parked(session_driver& rig) {
    in_parking(rig);
    rig.idle_until(102.56); // the park's ten commands, then a pause
    return 102.60;
}
double in_suspending(session_driver& rig) {
    rig.suspend(in_running(rig));
    return 101.08;
}
double in_suspended(session_driver& rig) {
    rig.suspend(in_waiting(rig));
    return 100.6;
}
double in_stopping(session_driver& rig) {
    rig.stop(in_running(rig));
    return 101.08;
}
double in_stopping_after_a_failure(session_driver& rig) {
    rig.receive_failure(in_running(rig), 111);
    return 101.08;
}
double in_ended(session_driver& rig) {
    rig.stop(in_waiting(rig));
    return 100.6;
}

enum class event {
    fresh,
    stale,
    stranger,
    malformed,
    deadline,
    stop,
    suspend,
    continued,
    receive_failure,
    fault,
    device
};

void apply(session_driver& rig, event what, double at) {
    switch (what) {
    case event::fresh:
        fresh(rig, at);
        break;
    case event::stale:
        rig.datagram(at, simulated::telemetry_datagram(pose(), at - 0.2));
        break;
    case event::stranger:
        fresh(rig, at, pose(), simulated::stranger);
        break;
    case event::malformed:
        rig.datagram(at, simulated::bytes_datagram(std::vector<std::uint8_t>(12, 0), at));
        break;
    case event::deadline: {
        const double deadline = rig.core().next_deadline();
        rig.time(std::isfinite(deadline) ? deadline : at);
        break;
    }
    case event::stop:
        rig.stop(at);
        break;
    case event::suspend:
        rig.suspend(at);
        break;
    case event::continued:
        rig.continued(at);
        break;
    case event::receive_failure:
        rig.receive_failure(at, 111);
        break;
    case event::fault:
        rig.fault(at);
        break;
    case event::device:
        rig.device_change(at, {.device = controller_functions::device_change::role::wheel,
                               .what = controller_functions::device_change::event::disconnected,
                               .index = 0});
        break;
    }
}

// What the platform got from the event.
enum class sent { nothing, command, ramp_step, park_start, park_step };

struct phase_event_case {
    const char* setup_name;
    double (*setup)(session_driver&);
    event what;
    session_phase after;
    sent platform;
    int records;
    std::vector<std::string> lines; // each line begins so; "=summary" stands for the two summary lines
    std::optional<bridge_outcome> outcome;
    int suspensions = 0;
};

const std::string stale_line = "1 datagram(s) waited over 1 ms before they were handled, longest 200.0 ms; "
                               "1 of them more than 50 ms, which moved no platform command";
const std::string wrong_length_line =
    "Skipped 1 datagram(s): 1 of a wrong length (last 12 bytes; telemetry is 64, or 68 with an OutSim ID)";
const std::string stranger_line = "Skipped 1 datagram(s): 1 from another sender (last 127.0.0.2:40001)";
const std::string device_line = "Wheel disconnected: its readings are zeros until it is back";
// The loop's own line of a fault, which the tests cause through the wheel.
const std::string fault_line = "The loop failed: the wheel's reading failed";
const std::string summary_lines = "=summary";

std::vector<phase_event_case> phase_event_cases() {
    using enum event;
    using enum session_phase;
    using enum sent;
    using enum bridge_outcome;
    const auto at_rest = [](const char* name, double (*setup)(session_driver&), session_phase phase,
                            bridge_outcome time_out, std::vector<std::string> time_out_lines, bridge_outcome stopped,
                            bridge_outcome failed_receive, std::string failed_receive_line) {
        return std::vector<phase_event_case>{
            {name, setup, fresh, phase, nothing, 0, {}, {}},
            {name, setup, stale, phase, nothing, 0, {stale_line}, {}},
            {name, setup, stranger, phase, nothing, 0, {}, {}},
            {name, setup, malformed, phase, nothing, 0, {wrong_length_line}, {}},
            {name, setup, deadline, ended, nothing, 0, time_out_lines, time_out},
            {name, setup, stop, ended, nothing, 0, {"Interrupted, shutting down", summary_lines}, stopped},
            {name, setup, suspend, suspended, nothing, 0, {"Suspended with the platform at rest"}, {}, 1},
            {name, setup, continued, phase, nothing, 0, {}, {}},
            {name, setup, receive_failure, ended, nothing, 0, {failed_receive_line, summary_lines}, failed_receive},
            {name, setup, fault, ended, nothing, 0, {fault_line, summary_lines}, failed},
            {name, setup, device, phase, nothing, 0, {device_line}, {}},
        };
    };
    const auto parking_like = [](const char* name, double (*setup)(session_driver&), session_phase phase,
                                 bool suspend_changes) {
        return std::vector<phase_event_case>{
            {name, setup, fresh, phase, nothing, 1, {}, {}},
            {name, setup, stale, phase, nothing, 1, {stale_line}, {}},
            {name, setup, stranger, phase, nothing, 0, {stranger_line}, {}},
            {name, setup, malformed, phase, nothing, 0, {wrong_length_line}, {}},
            {name, setup, deadline, phase, park_step, 0, {}, {}},
            {name, setup, stop, stopping, nothing, 0, {"Interrupted, shutting down"}, {}},
            {name,
             setup,
             suspend,
             suspend_changes ? suspending : phase,
             nothing,
             0,
             suspend_changes ? std::vector<std::string>{"Suspending: parking the platform first"}
                             : std::vector<std::string>{},
             {}},
            {name, setup, continued, phase, nothing, 0, {}, {}},
            {name, setup, receive_failure, stopping, nothing, 0, {"Connection lost, shutting down"}, {}},
            {name, setup, fault, stopping, nothing, 0, {fault_line}, {}},
            {name, setup, device, phase, nothing, 0, {device_line}, {}},
        };
    };
    const auto moving = [](const char* name, double (*setup)(session_driver&), session_phase phase, sent on_fresh,
                           session_phase on_deadline, sent deadline_sends, std::vector<std::string> deadline_lines) {
        return std::vector<phase_event_case>{
            {name, setup, fresh, phase, on_fresh, 1, {}, {}},
            {name, setup, stale, phase, nothing, 1, {stale_line}, {}},
            {name, setup, stranger, phase, nothing, 0, {stranger_line}, {}},
            {name, setup, malformed, phase, nothing, 0, {wrong_length_line}, {}},
            {name, setup, deadline, on_deadline, deadline_sends, 0, deadline_lines, {}},
            {name, setup, stop, stopping, park_start, 0, {"Interrupted, shutting down", "Parking the platform"}, {}},
            {name, setup, suspend, suspending, park_start, 0, {"Suspending: parking the platform first"}, {}},
            {name, setup, continued, phase, nothing, 0, {}, {}},
            {name,
             setup,
             receive_failure,
             stopping,
             park_start,
             0,
             {"Connection lost, shutting down", "Parking the platform"},
             {}},
            {name, setup, fault, stopping, park_start, 0, {fault_line, "Parking the platform"}, {}},
            {name, setup, device, phase, nothing, 0, {device_line}, {}},
        };
    };

    std::vector<phase_event_case> cases;
    const auto add = [&cases](std::vector<phase_event_case> more) {
        cases.insert(cases.end(), more.begin(), more.end());
    };
    add(at_rest("waiting", in_waiting, waiting, no_telemetry,
                {"No telemetry arrived on 127.0.0.1:30000 within 20.0 s",
                 "Check the cockpit view, the only one OutSim sends from; OutSim Mode 1, OutSim IP 127.0.0.1 and "
                 "OutSim Port 30000 in the simulator's cfg.txt (edited with the simulator closed); and the firewall "
                 "(telemetry-bridge --check), or wait for the simulator as long as it takes with --keep-running",
                 summary_lines},
                interrupted_at_startup, first_receive_failed, "Receiving telemetry failed: "));
    add(moving("ramping", in_ramping, ramping, nothing, ramping, ramp_step, {}));
    add(moving("running", in_running, running, command, parking, park_start,
               {"Telemetry stalled, parking the platform",
                "If the simulator is not paused or in a menu, check the cockpit view, the only one OutSim sends from; "
                "OutSim Mode 1, OutSim IP 127.0.0.1 and OutSim Port 30000"}));
    add(parking_like("parking", in_parking, parking, true));
    add(at_rest("parked", in_parked, parked, connection_lost, {"Connection lost, shutting down", summary_lines},
                interrupted, connection_lost, "Connection lost, shutting down"));
    add(parking_like("suspending", in_suspending, suspending, false));
    {
        // The process is stopped: nothing reaches the loop until it is continued.
        const auto setup = in_suspended;
        const char* name = "suspended";
        for (const event what :
             {fresh, stale, stranger, malformed, deadline, stop, suspend, receive_failure, fault, device}) {
            add({{name, setup, what, suspended, nothing, 0, {}, {}}});
        }
        add({{name,
              setup,
              continued,
              waiting,
              nothing,
              0,
              {"Continued: the platform ramps into the live pose once telemetry flows"},
              {}}});
    }
    {
        const auto setup = in_stopping;
        const char* name = "stopping";
        add({
            {name, setup, fresh, stopping, nothing, 1, {}, {}},
            {name, setup, stale, stopping, nothing, 1, {stale_line}, {}},
            {name, setup, stranger, stopping, nothing, 0, {stranger_line}, {}},
            {name, setup, malformed, stopping, nothing, 0, {wrong_length_line}, {}},
            {name, setup, deadline, stopping, park_step, 0, {}, {}},
            // A second Ctrl+C so soon after the first is the same request.
            {name, setup, stop, stopping, nothing, 0, {}, {}},
            {name, setup, suspend, stopping, nothing, 0, {}, {}},
            {name, setup, continued, stopping, nothing, 0, {}, {}},
            {name, setup, receive_failure, stopping, nothing, 0, {}, {}},
            {name, setup, fault, stopping, nothing, 0, {fault_line}, {}},
            {name, setup, device, stopping, nothing, 0, {device_line}, {}},
        });
    }
    // The operator's first Ctrl+C does not cut short the park of a failure.
    add({{"stopping after a receive failure",
          in_stopping_after_a_failure,
          stop,
          stopping,
          nothing,
          0,
          {"Interrupted, shutting down"},
          {}}});
    for (const event what :
         {fresh, stale, stranger, malformed, deadline, stop, suspend, continued, receive_failure, fault, device}) {
        add({{"ended", in_ended, what, ended, nothing, 0, {}, {}}});
    }
    return cases;
}

const char* event_name(event what) {
    static const char* const names[] = {
        "fresh datagram", "stale datagram", "stranger's datagram", "malformed datagram", "deadline",
        "stop",           "suspend",        "continued",           "receive failure",    "fault",
        "device change"};
    return names[static_cast<int>(what)];
}

TEST(SessionPhases, EveryPhaseMeetsEveryEvent) {
    for (const phase_event_case& c : phase_event_cases()) {
        SCOPED_TRACE(std::string(c.setup_name) + " + " + event_name(c.what));
        session_driver rig;
        const double at = c.setup(rig);
        const std::size_t commands_before = rig.commands.size();
        const std::size_t records_before = rig.records.size();
        const transmit_vector_platform last_before =
            rig.commands.empty() ? transmit_vector_platform{} : rig.commands.back().command;
        const int suspensions_before = rig.suspensions;
        const std::optional<bridge_outcome> outcome_before = rig.outcome;
        rig.new_lines();

        apply(rig, c.what, at);

        EXPECT_EQ(rig.core().phase(), c.after);
        EXPECT_EQ(rig.outcome, c.outcome ? c.outcome : outcome_before);
        EXPECT_EQ(rig.suspensions - suspensions_before, c.suspensions);
        EXPECT_EQ(rig.records.size() - records_before, static_cast<std::size_t>(c.records));
        const std::vector<simulated::sent_command> sent_now(
            rig.commands.begin() + static_cast<std::ptrdiff_t>(commands_before), rig.commands.end());
        ASSERT_EQ(sent_now.size(), c.platform == sent::nothing ? 0u : 1u);
        if (!sent_now.empty()) {
            const simulated::sent_command& command = sent_now.front();
            EXPECT_EQ(command.per_datagram, c.platform == sent::command);
            if (c.platform == sent::park_start) {
                EXPECT_EQ(command.command, platform_functions::park_position(last_before, 0));
            }
            for (std::size_t slot = 0; slot < 9 && c.platform != sent::command; ++slot) {
                EXPECT_LE(std::fabs(command.command[slot] - last_before[slot]),
                          platform_functions::ramp_step_limit(slot, rig_constants::user_factor))
                    << "slot " << slot;
            }
        }
        std::vector<std::string> expected;
        for (const std::string& line : c.lines) {
            if (line == summary_lines) {
                expected.insert(expected.end(), {"Datagrams handled: ", "Parks: ", "Added latency, "});
            } else {
                expected.push_back(line);
            }
        }
        const std::vector<std::string> said = rig.new_lines();
        ASSERT_EQ(said.size(), expected.size()) << (said.empty() ? std::string() : said.front());
        for (std::size_t i = 0; i < said.size(); ++i) {
            EXPECT_TRUE(said[i].starts_with(expected[i])) << said[i] << "\nshould begin\n" << expected[i];
        }
    }
}

// The main loop's command for `pack`, as the simulator's single precision gives it.
transmit_vector_platform live_command(const outsim_pack& pack) {
    const auto bytes = telemetry::encode_outsim(pack);
    return bridge::process_datagram(bytes, {}, {}, rig_constants::user_factor).command;
}

// The ramp command `step` from rest into `pack`'s pose, as the session sends it.
transmit_vector_platform ramp_command(const outsim_pack& pack, int step) {
    return platform_functions::slow_init_position(live_command(pack), step);
}

outsim_pack with(std::function<void(outsim_pack&)> change) {
    outsim_pack pack;
    change(pack);
    return pack;
}

TEST(SessionRamp, TenCommandsFromRestIntoTheStreamsPoseNoneMoreThanATenthOfALimit) {
    const double roll_cap = 10.0; // the clamped pose, so the steps are a tenth of it
    struct ramp_case {
        const char* name;
        outsim_pack pack;
        std::size_t slot;
        double expected[10];
    };
    const ramp_case cases[] = {
        {"heading pi/2, unclamped",
         with([](outsim_pack& p) { p.header = std::numbers::pi / 2; }),
         8,
         {0.9, 1.8, 2.7, 3.6, 4.5, 5.4, 6.3, 7.2, 8.1, 9.0}},
        {"heading pi, half a turn",
         with([](outsim_pack& p) { p.header = std::numbers::pi; }),
         8,
         {1.8, 3.6, 5.4, 7.2, 9.0, 10.8, 12.6, 14.4, 16.2, 18.0}},
        {"roll 2 rad: clamped first, so a tenth of the limit a command",
         with([](outsim_pack& p) { p.roll = 2.0; }),
         6,
         {0.1 * roll_cap, 0.2 * roll_cap, 0.3 * roll_cap, 0.4 * roll_cap, 0.5 * roll_cap, 0.6 * roll_cap,
          0.7 * roll_cap, 0.8 * roll_cap, 0.9 * roll_cap, roll_cap}},
        {"yaw rate 4 rad/s: the first command is a tenth of the limit",
         with([](outsim_pack& p) {
             p.angvel = {0.0, 0.0, 4.0};
         }),
         5,
         {0.2, 0.4, 0.6, 0.8, 1.0, 1.2, 1.4, 1.6, 1.8, 2.0}},
        {"acceleration as received, whatever the heading",
         with([](outsim_pack& p) {
             p.accel = {0, 0, 5};
             p.header = 1.0;
         }),
         2,
         {0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5}},
        {"forward acceleration unprojected",
         with([](outsim_pack& p) {
             p.accel = {0, 0, 5};
             p.header = 1.0;
         }),
         0,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"all zero", outsim_pack{}, 5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const ramp_case& c : cases) {
        SCOPED_TRACE(c.name);
        session_driver rig;
        stream(rig, 100.02, c.pack);
        // The pose is single precision on the wire. The stream goes on: every
        // record of it reaches Simulink, the first three none.
        for (int i = 1; i <= 20; ++i) {
            rig.idle_until(100.02 + 0.05 * i);
            fresh(rig, 100.02 + 0.05 * i, c.pack);
        }
        ASSERT_GE(rig.commands.size(), 10u);
        for (std::size_t step = 0; step < 10; ++step) {
            EXPECT_NEAR(rig.commands[step].command[c.slot], c.expected[step], 1e-6) << "command " << step;
            EXPECT_EQ(rig.commands[step].command, ramp_command(c.pack, static_cast<int>(step))) << "command " << step;
            EXPECT_NEAR(rig.commands[step].at, 100.02 + 0.1 * static_cast<double>(step), 1e-9);
        }
        EXPECT_EQ(rig.records.size(), 20u) << "the stream's first three reach neither peer";
        const std::vector<std::string> said = rig.new_lines();
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.front(), "Inicializace ukoncena") << "once the ramp's last pause is over";
    }
}

TEST(SessionRamp, FollowsTheLivePoseAndLeavesNoBacklog) {
    session_driver rig;
    stream(rig, 100.02, with([](outsim_pack& p) { p.header = 0.1; }));
    rig.idle_until(100.07);
    // Mid-ramp the pose changes; the next commands ease into the newest.
    const outsim_pack moved = with([](outsim_pack& p) { p.header = 0.5; });
    fresh(rig, 100.07, moved);
    rig.idle_until(100.33);
    ASSERT_EQ(rig.commands.size(), 4u);
    for (int step = 1; step < 4; ++step) {
        EXPECT_EQ(rig.commands[static_cast<std::size_t>(step)].command, ramp_command(moved, step));
    }
    EXPECT_EQ(rig.records.size(), 1u) << "the record went out at once";
}

TEST(SessionStream, AStrayCannotStartARampNorLockTheSimulatorOut) {
    session_driver rig;
    // A stray first, then the simulator from another address.
    fresh(rig, 100.0, with([](outsim_pack& p) { p.roll = -3.0; }), simulated::stranger);
    stream(rig, 100.2);
    ASSERT_EQ(rig.core().phase(), session_phase::ramping);
    EXPECT_EQ(rig.core().sender()->address, simulated::simulator.address);
    EXPECT_EQ(rig.commands.front().command, ramp_command(pose(), 0)) << "the simulator's pose, not the stray's";
    // Strays mid-stream are skipped and move nothing.
    fresh(rig, 100.25, pose(), simulated::stranger);
    EXPECT_EQ(rig.core().summary().skipped, 1u);
    EXPECT_EQ(rig.commands.size(), 1u);
}

TEST(SessionStream, ThreeFromOneAddressWithinTheStallThreshold) {
    struct stream_case {
        const char* name;
        std::vector<std::pair<double, udp::endpoint>> arrivals;
        bool ramps;
    };
    const auto sim = simulated::simulator;
    const auto other = simulated::stranger;
    const udp::endpoint same_address_new_port{.address = sim.address, .port = 50000};
    const stream_case cases[] = {
        {"three within 0.2 s", {{100.0, sim}, {100.1, sim}, {100.2, sim}}, true},
        {"three within exactly the threshold", {{100.0, sim}, {100.25, sim}, {100.5, sim}}, true},
        {"spread over 0.6 s", {{100.0, sim}, {100.3, sim}, {100.6, sim}}, false},
        {"two addresses interleaved, two each", {{100.0, sim}, {100.01, other}, {100.02, sim}, {100.03, other}}, false},
        {"interleaved strays do not hold a stream back",
         {{100.0, sim}, {100.01, other}, {100.02, sim}, {100.03, other}, {100.04, sim}},
         true},
        {"another port is another sender", {{100.0, sim}, {100.1, same_address_new_port}, {100.2, sim}}, false},
        {"two programs on one address, interleaved",
         {{100.0, sim}, {100.01, same_address_new_port}, {100.02, sim}, {100.03, same_address_new_port}},
         false},
    };
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.name);
        session_driver rig;
        for (const auto& [at, from] : c.arrivals) {
            rig.idle_until(at);
            fresh(rig, at, pose(), from);
        }
        EXPECT_EQ(rig.core().phase(), c.ramps ? session_phase::ramping : session_phase::waiting);
        EXPECT_EQ(rig.commands.size(), c.ramps ? 1u : 0u);
        EXPECT_TRUE(rig.records.empty());
    }
}

TEST(SessionStream, StaleDatagramsMakeNoStream) {
    session_driver rig;
    for (int i = 0; i < 5; ++i) {
        rig.datagram(100.3 + 0.001 * i, simulated::telemetry_datagram(pose(), 100.0 + 0.01 * i));
    }
    EXPECT_EQ(rig.core().phase(), session_phase::waiting);
    EXPECT_EQ(rig.core().summary().stale, 5u);
    stream(rig, 100.5);
    EXPECT_EQ(rig.core().phase(), session_phase::ramping);
}

TEST(SessionStale, AHeldLoopGetsAParkFirstAndNoCommandFromTheBacklog) {
    session_driver rig;
    in_running(rig); // the last datagram at 101.05
    const std::size_t before = rig.commands.size();
    const std::size_t records_before = rig.records.size();
    const transmit_vector_platform last = rig.commands.back().command;
    // The loop is held for 3 s while telemetry goes on arriving at 100 Hz;
    // then it takes the backlog, 10 us a datagram.
    double now = 104.05;
    for (int i = 1; i <= 300; ++i) {
        rig.datagram(now, simulated::telemetry_datagram(pose(), 101.05 + 0.01 * i));
        now += 1e-5;
    }
    ASSERT_GT(rig.commands.size(), before);
    EXPECT_EQ(rig.commands[before].command, platform_functions::park_position(last, 0))
        << "the first thing the platform gets is a park from the last command";
    EXPECT_EQ(rig.core().phase(), session_phase::parking);
    for (std::size_t i = before; i < rig.commands.size(); ++i) {
        EXPECT_FALSE(rig.commands[i].per_datagram) << "no command from a stale datagram";
    }
    EXPECT_EQ(rig.records.size() - records_before, 300u) << "every record goes to Simulink";
    EXPECT_EQ(rig.core().summary().stale, 295u);
    // Telemetry flows on: after the park (until 105.05), a ramp into the live pose.
    feed(rig, 104.06, 106.2);
    EXPECT_EQ(rig.core().phase(), session_phase::running);
    EXPECT_EQ(rig.core().summary().parks, 1u);
}

TEST(SessionStall, AStallInEveryPhaseEndsAtRestWithinTheThresholdAndASecond) {
    struct stall_case {
        const char* name;
        double (*setup)(session_driver&);
        double last_telemetry;
    };
    const stall_case cases[] = {
        {"one stream, then silence: during the ramp", in_ramping, 100.02},
        {"in the main loop", in_running, 101.05},
    };
    for (const stall_case& c : cases) {
        SCOPED_TRACE(c.name);
        session_driver rig;
        c.setup(rig);
        rig.idle_until(c.last_telemetry + rig_constants::stall_threshold + 1.0);
        ASSERT_FALSE(rig.commands.empty());
        EXPECT_EQ(rig.commands.back().command, transmit_vector_platform{}) << "at rest";
        EXPECT_LE(rig.commands.back().at, c.last_telemetry + rig_constants::stall_threshold + 0.9 + 1e-9);
        EXPECT_EQ(rig.core().phase(), session_phase::parked);
        EXPECT_FALSE(rig.core().sender()) << "the stream is let go at rest";
    }
}

TEST(SessionStall, AParkRampsOnOnlyIfTheStreamFlowsAgain) {
    struct park_case {
        const char* name;
        std::vector<double> during_park;
        session_phase after;
    };
    const park_case cases[] = {
        {"nothing during the park", {}, session_phase::parked},
        {"a datagram just after the stall, long before the end", {101.6}, session_phase::parked},
        {"one datagram near the end: no stream", {102.4}, session_phase::parked},
        {"a stream near the park's end", {102.3, 102.35, 102.4}, session_phase::ramping},
        {"a stream that ended more than the threshold before the end", {101.7, 101.75, 101.8}, session_phase::parked},
    };
    for (const park_case& c : cases) {
        SCOPED_TRACE(c.name);
        session_driver rig;
        in_parking(rig);
        for (const double at : c.during_park) {
            rig.idle_until(at);
            fresh(rig, at);
        }
        rig.idle_until(102.56);
        EXPECT_EQ(rig.core().phase(), c.after);
    }
}

TEST(SessionStall, AHeldParkGoesOnAtItsPaceWithoutABurst) {
    session_driver rig;
    in_parking(rig);
    // Held for 0.7 s mid-park: one overdue command, then the park's pace again.
    rig.time(102.3);
    rig.idle_until(103.5);
    for (std::size_t i = 1; i < rig.commands.size(); ++i) {
        if (!rig.commands[i].per_datagram && !rig.commands[i - 1].per_datagram) {
            EXPECT_GE(rig.commands[i].at - rig.commands[i - 1].at, 0.1 - 1e-9) << "command " << i;
        }
    }
    EXPECT_EQ(rig.commands.back().command, transmit_vector_platform{});
}

TEST(SessionTimeOut, TwentySecondsWithoutTelemetryUnlessKeptRunning) {
    for (const bool keep_running : {false, true}) {
        SCOPED_TRACE(keep_running ? "kept running" : "the rig's rule");
        bridge::session_timing timing = simulated::rig_timing();
        timing.keep_running = keep_running;
        {
            session_driver rig(timing);
            rig.idle_until(100.0 + 3600.0);
            EXPECT_EQ(rig.ended(), !keep_running) << "waiting for the first stream";
        }
        {
            session_driver rig(timing);
            in_running(rig);
            rig.idle_until(101.05 + 19.9);
            EXPECT_FALSE(rig.ended());
            rig.idle_until(101.05 + 3600.0);
            EXPECT_EQ(rig.ended(), !keep_running) << "parked after a stall";
            if (keep_running) {
                stream(rig, 101.05 + 3600.0);
                EXPECT_EQ(rig.core().phase(), session_phase::ramping) << "telemetry resumes after an hour";
            } else {
                EXPECT_EQ(rig.outcome, bridge_outcome::connection_lost);
            }
        }
    }
}

TEST(SessionSuspend, ParksThenSuspendsAndAfterwardsNeedsAStreamAgain) {
    session_driver rig;
    in_running(rig);
    rig.suspend(101.06);
    EXPECT_EQ(rig.suspensions, 0) << "not before the park";
    rig.idle_until(102.5);
    EXPECT_EQ(rig.suspensions, 1);
    EXPECT_EQ(rig.commands.back().command, transmit_vector_platform{});
    EXPECT_EQ(rig.core().phase(), session_phase::suspended);
    // Continued a minute later: no time-out counted meanwhile, a stream needed again.
    rig.continued(162.5);
    EXPECT_EQ(rig.core().phase(), session_phase::parked);
    rig.idle_until(170.0);
    EXPECT_FALSE(rig.ended());
    fresh(rig, 170.0);
    EXPECT_EQ(rig.core().phase(), session_phase::parked);
    stream(rig, 170.1);
    EXPECT_EQ(rig.core().phase(), session_phase::ramping);
    EXPECT_EQ(rig.new_lines().back(), "Telemetry resumed, ramping the platform into the live pose");
}

TEST(SessionStop, OnlyTheOperatorsSecondInterruptCutsTheParkShort) {
    using bridge::stop_request;
    using enum bridge::stop_request;
    struct request {
        double after; // the first request, at 101.06
        stop_request from;
    };
    struct stop_case {
        const char* name;
        bool failure_first; // the receive failed at 101.06: its park runs
        std::vector<request> requests;
        bool cut_short;
    };
    std::vector<request> closed_terminal; // SIGHUPs from the shell, then the kernel
    for (int i = 0; i < 10; ++i) {
        closed_terminal.push_back({0.01 * i, host});
    }
    const stop_case cases[] = {
        {"two SIGHUPs 10 ms apart", false, {{0.0, host}, {0.01, host}}, false},
        {"ten SIGHUPs and SIGTERMs", false, closed_terminal, false},
        {"Ctrl+C twice in quick succession", false, {{0.0, interrupt}, {0.1, interrupt}}, false},
        {"Ctrl+C, and again 0.6 s later", false, {{0.0, interrupt}, {0.6, interrupt}}, true},
        {"SIGTERM, then the first Ctrl+C", false, {{0.0, host}, {0.6, interrupt}}, false},
        {"SIGTERM, then Ctrl+C twice", false, {{0.0, host}, {0.3, interrupt}, {0.85, interrupt}}, true},
        {"Ctrl+C, then SIGHUP", false, {{0.0, interrupt}, {0.6, host}}, false},
        {"a failure's park, then Ctrl+C", true, {{0.04, interrupt}}, false},
        {"a failure's park, then Ctrl+C twice", true, {{0.04, interrupt}, {0.6, interrupt}}, true},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.name);
        session_driver rig;
        in_running(rig);
        if (c.failure_first) {
            rig.receive_failure(101.06, 111);
        }
        for (const request& each : c.requests) {
            rig.stop(101.06 + each.after, each.from);
        }
        rig.idle_until(101.06 + 1.5);
        ASSERT_TRUE(rig.ended());
        EXPECT_EQ(rig.outcome, c.failure_first ? bridge_outcome::connection_lost : bridge_outcome::interrupted);
        EXPECT_EQ(rig.commands.back().command != transmit_vector_platform{}, c.cut_short)
            << "the park runs to rest unless the operator's second interrupt cut it short";
        const std::vector<std::string> said = rig.new_lines();
        const bool told = std::find(said.begin(), said.end(),
                                    "Stopped during the park: the platform holds its last command") != said.end();
        EXPECT_EQ(told, c.cut_short);
    }
}

TEST(SessionStop, AStopEndsAtRestWithinTheBound) {
    session_driver rig;
    in_running(rig);
    rig.stop(101.06);
    rig.idle_until(101.06 + 1.5);
    EXPECT_EQ(rig.outcome, bridge_outcome::interrupted);
    EXPECT_EQ(rig.commands.back().command, transmit_vector_platform{});
    EXPECT_LE(rig.commands.back().at, 101.06 + 0.9 + 1e-9);
}

TEST(SessionReports, CommandReportEveryHalfSecondProblemsOnceASecond) {
    session_driver rig;
    in_running(rig);
    rig.new_lines();
    for (int i = 1; i <= 150; ++i) {
        const double at = 101.05 + 0.01 * i;
        fresh(rig, at);
        rig.datagram(at, simulated::bytes_datagram(std::vector<std::uint8_t>(5, 0), at));
    }
    std::vector<std::string> said = rig.new_lines();
    std::size_t reports = 0;
    std::size_t skipped = 0;
    for (const std::string& line : said) {
        reports += line == std::string(84, '/') ? 1 : 0;
        skipped += line.starts_with("Skipped ") ? 1 : 0;
    }
    EXPECT_EQ(reports, 2u) << "at 101.56 and 102.07, each more than 0.5 s after the last";
    EXPECT_EQ(skipped, 2u) << "at the first malformed datagram and a second later";
    rig.stop(102.6);
    rig.idle_until(104.0);
    said = rig.new_lines();
    const auto skipped_line =
        std::find_if(said.begin(), said.end(), [](const std::string& line) { return line.starts_with("Skipped "); });
    ASSERT_NE(skipped_line, said.end()) << "what is left is told before the summary";
}

TEST(SessionSummary, CountsTheRun) {
    session_driver rig;
    // The loop's own time for a datagram: its decision, then a send a peer.
    rig.port.processing = 10e-6;
    rig.port.send_time = 2e-6;
    in_running(rig);
    rig.datagram(101.1, simulated::telemetry_datagram(pose(), 100.9));
    rig.datagram(101.1, simulated::bytes_datagram(std::vector<std::uint8_t>(5, 0), 101.1));
    rig.idle_until(103.0);
    rig.stop(103.0);
    const bridge::run_summary& summary = rig.core().summary();
    EXPECT_EQ(summary.handled, 3u + 21u + 1u);
    EXPECT_EQ(summary.stale, 1u);
    EXPECT_EQ(summary.skipped, 1u);
    EXPECT_EQ(summary.parks, 1u);
    ASSERT_TRUE(summary.longest_gap);
    EXPECT_NEAR(*summary.longest_gap, 0.05, 1e-9) << "the feed's period";
    const std::vector<std::string> said = rig.new_lines();
    ASSERT_GE(said.size(), 3u);
    EXPECT_EQ(said[said.size() - 3], "Datagrams handled: 25, stale: 1, skipped: 1, sends failed: 0");
    EXPECT_TRUE(said[said.size() - 2].starts_with("Parks: 1, median telemetry rate: ")) << said[said.size() - 2];
    EXPECT_EQ(said.back(),
              "Added latency, from a datagram's arrival until both its sends had returned: p50 14 us, p99 14 us, "
              "max 14 us");
}

} // namespace

namespace hold {

using simulated::hold_order;

// Telemetry every 10 ms over [from, to), but for the pause.
void telemetry_every_10_ms(session_driver& rig, double from, double to, double pause_from = 0.0,
                           double pause_to = 0.0) {
    for (int i = 0; from + 0.01 * i < to; ++i) {
        const double at = from + 0.01 * i;
        if (at < pause_from || at >= pause_to) {
            rig.port.arrive(simulated::telemetry_datagram(pose(), at));
        }
    }
}

bool moves_toward_rest(const transmit_vector_platform& command, const transmit_vector_platform& last) {
    for (std::size_t slot = 0; slot < command.size(); ++slot) {
        if (std::fabs(command[slot]) > std::fabs(last[slot]) || command[slot] * last[slot] < 0.0) {
            return false;
        }
    }
    return true;
}

} // namespace hold

// However the host hands the loop the time and the datagrams after a hold
// longer than the stall threshold, the platform's next command is a park
// from its last one, and no ramp comes from a pose of before the hold.
TEST(SessionHold, AfterAHoldTheParkComesFirstInEitherOrder) {
    struct hold_case {
        const char* name;
        double (*setup)(session_driver&);
        double deadline; // of what falls due during the hold
    };
    const hold_case cases[] = {
        {"across a ramp step's deadline", in_ramping, 100.32},
        {"across the end of a park", in_parking, 102.56},
    };
    for (const hold_case& c : cases) {
        for (const hold::hold_order order : {hold::hold_order::datagrams_first, hold::hold_order::interrupted_first}) {
            SCOPED_TRACE(std::string(c.name) +
                         (order == hold::hold_order::datagrams_first ? ", the backlog first" : ", interrupted first"));
            session_driver rig;
            const double now = c.setup(rig);
            // The simulator goes quiet from 20 ms before the deadline until
            // 25 ms after it; the bridge gets no time for 0.8 s meanwhile.
            const double hold_from = c.deadline - 0.015;
            const double held_until = hold_from + 0.8;
            hold::telemetry_every_10_ms(rig, now, held_until + 2.0, c.deadline - 0.02, c.deadline + 0.025);
            rig.port.hold(hold_from, held_until, order);
            const std::size_t before = rig.commands.size();
            rig.idle_until(hold_from - 0.001);
            const std::size_t before_hold = rig.commands.size();
            ASSERT_GE(before_hold, before);
            const transmit_vector_platform last = rig.commands.back().command;
            rig.idle_until(held_until + 2.0);
            ASSERT_GT(rig.commands.size(), before_hold);
            const simulated::sent_command& first = rig.commands[before_hold];
            EXPECT_GE(first.at, held_until);
            if (last != transmit_vector_platform{}) {
                EXPECT_TRUE(hold::moves_toward_rest(first.command, last)) << "the first command after the hold";
            }
            for (std::size_t i = before_hold; i < rig.commands.size(); ++i) {
                const simulated::sent_command& each = rig.commands[i];
                const bool moves_away = !hold::moves_toward_rest(each.command, rig.commands[i - 1].command);
                if (moves_away || each.per_datagram) {
                    EXPECT_GE(each.pose_arrival, held_until - rig_constants::stale_after)
                        << "command " << i - before_hold << " after the hold carries a pose from before it";
                }
            }
            EXPECT_EQ(rig.core().phase(), session_phase::running) << "and the platform follows the stream again";
        }
    }
}

// The ramp eases into the main loop's own command and hands over without
// a jump: across its end no command moves a slot by more than a tenth of
// its limit beyond what the live command itself moved.
TEST(SessionRamp, EndsWhereTheMainLoopBeginsWhateverThePoseDoes) {
    struct pose_case {
        const char* name;
        std::function<outsim_pack(double)> pose_at; // seconds since the stream
    };
    const auto car = [](double roll, double roll_rate, double heading) {
        return with([=](outsim_pack& p) {
            p.roll = roll;
            p.angvel = {roll_rate, 0.0, 0.0};
            p.header = heading;
            p.accel = {3.0, -2.0, 9.81}; // projected by the heading, unlike the old ramp's
        });
    };
    std::vector<pose_case> cases = {
        {"a roll flip +1 to -1 rad mid-ramp", [&](double t) { return car(t < 0.5 ? 1.0 : -1.0, 0.0, 1.0); }},
        {"drifting", [&](double t) { return car(0.02 * t, 0.01, 1.0 + 0.3 * t); }},
    };
    for (const double hertz : {1.0, 3.0, 5.0}) {
        cases.push_back({"oscillating", [&, hertz](double t) {
                             const double w = 2.0 * std::numbers::pi * hertz;
                             return car(0.3 * std::sin(w * t), 0.3 * w * std::cos(w * t), 1.0);
                         }});
    }
    for (const pose_case& c : cases) {
        SCOPED_TRACE(c.name);
        session_driver rig;
        std::vector<std::pair<double, transmit_vector_platform>> live; // by arrival
        for (int i = 0; i < 300; ++i) {
            const double at = 100.0 + i / 60.0;
            rig.idle_until(at);
            fresh(rig, at, c.pose_at(at - 100.0));
            live.emplace_back(at, live_command(c.pose_at(at - 100.0)));
        }
        const auto live_of = [&](double arrival) {
            return std::find_if(live.begin(), live.end(), [&](const auto& each) { return each.first == arrival; })
                ->second;
        };
        ASSERT_EQ(rig.core().phase(), session_phase::running);
        std::size_t loop_commands = 0;
        for (std::size_t i = 1; i < rig.commands.size(); ++i) {
            const simulated::sent_command& now = rig.commands[i];
            const simulated::sent_command& before = rig.commands[i - 1];
            if (!now.per_datagram) {
                continue;
            }
            ++loop_commands;
            const transmit_vector_platform moved_live = live_of(now.pose_arrival);
            const transmit_vector_platform before_live = live_of(before.pose_arrival);
            for (std::size_t slot = 0; slot < 9; ++slot) {
                const double bound = platform_functions::ramp_step_limit(slot, rig_constants::user_factor) +
                                     std::fabs(moved_live[slot] - before_live[slot]);
                EXPECT_LE(std::fabs(now.command[slot] - before.command[slot]), bound * (1 + 1e-9))
                    << "command " << i << " slot " << slot;
            }
        }
        EXPECT_GT(loop_commands, 100u);
        EXPECT_EQ(rig.commands.back().command, live.back().second) << "the ramp's remainder has faded out";
    }
}

// No crowd hides a stream: with sixteen other senders, whatever their
// rates, the platform follows a stream within a second.
TEST(SessionStream, NoCrowdHidesAStream) {
    struct crowd_case {
        const char* name;
        double stranger_rate; // datagrams a second from each of them
        int strangers;
        bool the_simulator_is_followed; // the strangers make no stream of their own
    };
    const crowd_case cases[] = {
        {"sixteen at the simulator's rate", 60.0, 16, false},
        {"sixteen that never make a stream", 5.0, 16, true},
        {"sixty-four that never make a stream", 5.0, 64, true},
    };
    for (const crowd_case& c : cases) {
        SCOPED_TRACE(c.name);
        session_driver rig;
        for (int each = 0; each < c.strangers; ++each) {
            const udp::endpoint from{.address = {127, 0, 0, static_cast<std::uint8_t>(2 + each % 200)},
                                     .port = static_cast<std::uint16_t>(41000 + each)};
            for (double at = 100.0 + 0.001 * each; at < 102.0; at += 1.0 / c.stranger_rate) {
                rig.port.arrive(simulated::telemetry_datagram(pose(), at, from));
            }
        }
        for (double at = 100.0005; at < 102.0; at += 1.0 / 60.0) {
            rig.port.arrive(simulated::telemetry_datagram(pose(), at));
        }
        rig.idle_until(101.0);
        EXPECT_NE(rig.core().phase(), session_phase::waiting) << "nothing followed within a second";
        if (c.the_simulator_is_followed) {
            ASSERT_TRUE(rig.core().sender());
            EXPECT_EQ(*rig.core().sender(), simulated::simulator);
        }
        rig.idle_until(102.0);
        // The report of the first whole second of the crowd.
        const std::vector<std::string> said = rig.new_lines();
        const auto report = std::find_if(said.rbegin(), said.rend(),
                                         [](const std::string& line) { return line.starts_with("Skipped "); });
        ASSERT_NE(report, said.rend());
        const std::string others = c.strangers > 16 ? "more than 16 other senders" : "16 other senders";
        EXPECT_NE(report->find(others), std::string::npos) << *report;
    }
}

// simulator-address: streams only from that address, or that address and port.
TEST(SessionStream, TheSimulatorsAddressLimitsStreams) {
    const udp::endpoint other_port{.address = simulated::simulator.address, .port = 50000};
    struct filter_case {
        const char* name;
        udp::endpoint simulator_setting;
        udp::endpoint streaming;
        bool followed;
    };
    const filter_case cases[] = {
        {"any sender", {}, simulated::stranger, true},
        {"another address", {.address = simulated::simulator.address, .port = 0}, simulated::stranger, false},
        {"the address, any port", {.address = simulated::simulator.address, .port = 0}, other_port, true},
        {"the address and port", simulated::simulator, other_port, false},
        {"the address and port, matched", simulated::simulator, simulated::simulator, true},
    };
    for (const filter_case& c : cases) {
        SCOPED_TRACE(c.name);
        bridge::session_timing timing = simulated::rig_timing();
        timing.simulator = c.simulator_setting;
        session_driver rig(timing);
        stream(rig, 100.02, pose(), c.streaming);
        EXPECT_EQ(rig.core().phase(), c.followed ? session_phase::ramping : session_phase::waiting);
        EXPECT_EQ(rig.core().summary().skipped, c.followed ? 0u : 3u);
    }
}

TEST(SessionStale, ADatagramThatCannotBeDatedMovesNoCommand) {
    session_driver rig;
    in_running(rig);
    const std::size_t commands = rig.commands.size();
    simulated::inbound_datagram undated = simulated::telemetry_datagram(pose(), 101.06);
    undated.undated = true;
    rig.new_lines();
    rig.datagram(101.06, undated);
    EXPECT_EQ(rig.commands.size(), commands);
    EXPECT_EQ(rig.records.back().at, 101.06) << "its record goes to Simulink";
    EXPECT_EQ(rig.core().summary().stale, 1u);
    const std::vector<std::string> said = rig.new_lines();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "1 datagram(s) could not be dated, as the system's clock was set back while they waited: "
                       "they moved no platform command");
}

// A real-time loop under a flood never holds its core: it pauses at least
// every rig_constants::yield_after, and not at all while it waits.
TEST(SessionFlood, ARealTimeLoopGivesItsCoreAwayUnderAFlood) {
    session_driver rig;
    rig.loop().yield_core(rig_constants::yield_after, rig_constants::yield_pause);
    rig.port.processing = 10e-6; // a datagram's decision
    rig.port.capacity = 100000;
    in_running(rig);
    ASSERT_TRUE(rig.port.pauses.empty()) << "at the rig's rate the loop waits between datagrams";
    // A flood from the stream's own sender: 100 000 datagrams a second for 0.2 s.
    for (int i = 0; i < 20000; ++i) {
        rig.port.arrive(simulated::telemetry_datagram(pose(), 101.06 + 1e-5 * i));
    }
    rig.idle_until(101.3);
    ASSERT_GE(rig.port.pauses.size(), 30u);
    for (std::size_t i = 1; i < rig.port.pauses.size(); ++i) {
        EXPECT_LE(rig.port.pauses[i] - rig.port.pauses[i - 1], rig_constants::yield_after + 0.001) << "pause " << i;
    }
    EXPECT_LE(rig.port.pauses.back(), 101.27) << "and none once the flood is over";
}

// What the simulator sends goes to the relay: the followed sender's
// datagrams, whatever the bridge makes of them; at rest, those of a sender
// making a stream and of the last stream's sender; a stranger's never
// while a stream is followed.
TEST(SessionRelay, WhatTheSimulatorSendsAndNothingElse) {
    const udp::endpoint other_program{.address = simulated::simulator.address, .port = 40010};
    const std::array<udp::endpoint, 2> destinations = {udp::endpoint{.address = {127, 0, 0, 1}, .port = 4123},
                                                       udp::endpoint{.address = {127, 0, 0, 1}, .port = 4124}};
    struct relay_case {
        const char* name;
        double (*setup)(session_driver&);
        simulated::inbound_datagram datagram;
        bool relayed;
    };
    const auto at = [](double when, const udp::endpoint& from, std::vector<std::uint8_t> bytes = {}) {
        if (bytes.empty()) {
            const auto legacy = telemetry::encode_outsim(pose());
            bytes.assign(legacy.begin(), legacy.end());
        }
        return simulated::bytes_datagram(bytes, when, from);
    };
    const std::vector<std::uint8_t> malformed(12, 0);
    const relay_case cases[] = {
        {"the followed sender's telemetry", in_running, at(101.06, simulated::simulator), true},
        {"the followed sender's datagram of a wrong length", in_running, at(101.06, simulated::simulator, malformed),
         true},
        {"a stranger's, while a stream is followed", in_running, at(101.06, simulated::stranger), false},
        {"another program on the simulator's address", in_running, at(101.06, other_program), false},
        {"at rest, a sender's first datagram of telemetry", in_waiting, at(100.5, simulated::stranger), true},
        {"at rest, a malformed datagram of a sender not streaming", in_waiting,
         at(100.5, simulated::stranger, malformed), false},
        {"parked, the last stream's sender, malformed", in_parked, at(102.6, simulated::simulator, malformed), true},
        {"parked, a stranger's malformed one", in_parked, at(102.6, simulated::stranger, malformed), false},
    };
    for (const relay_case& c : cases) {
        SCOPED_TRACE(c.name);
        session_driver rig;
        rig.loop().relay_to(destinations);
        const double when = c.setup(rig);
        const std::size_t before = rig.port.sent.size();
        rig.datagram(when, c.datagram);
        std::vector<std::vector<std::uint8_t>> relayed[2];
        for (std::size_t i = before; i < rig.port.sent.size(); ++i) {
            const simulated::sent_datagram& each = rig.port.sent[i];
            if (each.to >= bridge::peer::relay_first) {
                relayed[each.to - bridge::peer::relay_first].push_back(each.bytes);
            }
        }
        for (const auto& destination : relayed) {
            ASSERT_EQ(destination.size(), c.relayed ? 1u : 0u);
            if (c.relayed) {
                EXPECT_EQ(destination.front(), c.datagram.bytes) << "as it came";
            }
        }
        // After the peers' own datagrams of the event.
        if (c.relayed && rig.port.sent.size() > before + 2) {
            EXPECT_LT(rig.port.sent[before].to, bridge::peer::relay_first);
        }
    }
}

TEST(SessionRelay, ADestinationThatFailsIsCountedAndHoldsNothingBack) {
    const std::array<udp::endpoint, 2> destinations = {udp::endpoint{.address = {127, 0, 0, 1}, .port = 4123},
                                                       udp::endpoint{.address = {127, 0, 0, 1}, .port = 4124}};
    session_driver rig;
    rig.loop().relay_to(destinations);
    rig.port.fail_sends(bridge::peer::relay_first + 1, std::error_code(111, std::generic_category()));
    in_running(rig);
    rig.new_lines();
    feed(rig, 101.1, 102.2);
    const bridge::run_summary& totals = rig.core().summary();
    EXPECT_GT(totals.relays[0].relayed, 20u);
    EXPECT_EQ(totals.relays[0].failed, 0u);
    EXPECT_EQ(totals.relays[1].failed, totals.relays[1].relayed);
    const std::vector<std::string> said = rig.new_lines();
    EXPECT_NE(std::find_if(said.begin(), said.end(),
                           [](const std::string& line) {
                               return line.starts_with("Relaying to 127.0.0.1:4124 failed for ") &&
                                      line.ends_with(std::error_code(111, std::generic_category()).message());
                           }),
              said.end());
    EXPECT_EQ(rig.core().phase(), session_phase::running) << "the platform's commands go on";
}

// The end of the Windows session as the bridge meets it: Windows sends
// WM_QUERYENDSESSION and WM_ENDSESSION to the process's windows (a program
// that uses user32, as SDL does, gets no console event for it) and ends the
// process once WM_ENDSESSION is answered. The hidden window of
// interrupt::install_handlers turns it into a stop, and holds its answer
// until the platform is parked.
#include "interrupt.hpp"
#include "rig.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

// The hidden window, once its thread has made it.
HWND session_window() {
    HWND window = nullptr;
    rig::eventually(
        5.0, [&window] { return (window = FindWindowW(interrupt::session_window_class, nullptr)) != nullptr; },
        std::chrono::milliseconds(10));
    return window;
}

TEST(SessionEnd, ShutdownParksThePlatformBeforeWindowsMayEndTheProcess) {
    rig::virtual_rig rig;
    rig::loopback_peer platform;
    rig::loopback_peer simulink;
    interrupt::install_handlers();
    const HWND window = session_window();
    ASSERT_NE(window, nullptr) << "no window for the session's end";

    rig::running_bridge bridge(rig.input, rig::loopback_settings(platform.where(), simulink.where()),
                               interrupt::current());
    bridge.send_stream(telemetry::outsim_pack{.angvel = {}, .header = 1.0, .pitch = 0.0, .roll = 0.2});
    for (int command = 0; command < rig_constants::ramp_length; ++command) {
        ASSERT_TRUE(platform.receive()) << "ramp command " << command;
    }
    ASSERT_TRUE(bridge.wait_for_console("Inicializace ukoncena\n"));

    // Windows asks whether the session may end, as at shutdown or logoff.
    DWORD_PTR answer = 0;
    ASSERT_NE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_BLOCK, 5000, &answer), 0);
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    // The session ends: the answer waits until the stop is complete.
    auto ended = std::async(std::launch::async, [window] {
        DWORD_PTR ignored = 0;
        return SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_BLOCK, 10000, &ignored) != 0;
    });
    std::vector<telemetry::transmit_vector_platform> park;
    for (int command = 0; command < rig_constants::park_length; ++command) {
        const auto datagram = platform.receive();
        ASSERT_TRUE(datagram) << "park command " << command;
        park.push_back(rig::platform_of(*datagram));
    }
    EXPECT_EQ(park.back(), telemetry::transmit_vector_platform{});
    const bridge::bridge_result result = bridge.join();
    EXPECT_EQ(result.outcome, bridge::bridge_outcome::interrupted);
    EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "WM_ENDSESSION was answered before the stop was complete";
    interrupt::shutdown_complete();
    EXPECT_TRUE(ended.get());
    // Asked again, as when a shutdown is retried: another of the host's
    // requests, which never cut a park short; none is the operator's.
    ASSERT_NE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_BLOCK, 5000, &answer), 0);
    EXPECT_EQ(interrupt::current().stops.load(), 2);
    EXPECT_EQ(interrupt::current().interrupts.load(), 0);
}

} // namespace

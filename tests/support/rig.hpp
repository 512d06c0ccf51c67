// Test helpers: SDL virtual joysticks standing in for the wheel and the
// emulator, loopback peers that stand where the platform and Simulink
// listen, a builder for telemetry datagrams, senders of telemetry, and the
// bridge run on a thread.
#pragma once

#include "bridge.hpp"
#include "console_writer.hpp"
#include "interrupt.hpp"
#include "controller_functions.hpp"
#include "telemetry.hpp"
#include "udp.hpp"

#include <SDL_joystick.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace rig {

// True once `holds()` does, false after `seconds` without; asks again every `pause`.
template <typename Condition>
bool eventually(double seconds, Condition holds, std::chrono::milliseconds pause = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(pause);
    }
    return true;
}

// The joystick subsystem for the lifetime of a test, with SDL's signal
// handlers off as in the bridge.
class sdl_joysticks {
public:
    sdl_joysticks();
    sdl_joysticks(const sdl_joysticks&) = delete;
    sdl_joysticks& operator=(const sdl_joysticks&) = delete;
    ~sdl_joysticks();
};

// A virtual joystick attached for the lifetime of the object, unless unplugged.
class virtual_joystick {
public:
    explicit virtual_joystick(const std::string& name, int axes = 4, int buttons = 2);
    virtual_joystick(const virtual_joystick&) = delete;
    virtual_joystick& operator=(const virtual_joystick&) = delete;
    ~virtual_joystick();

    // Unplugged and plugged in again, as a new device at the end of the
    // indices with its controls at rest.
    void detach();
    void reattach();

    // The device index, which moves down when an earlier device goes; -1 while detached.
    int index() const;
    // The values take effect with the next SDL_JoystickUpdate.
    void set_axis(int axis, Sint16 value);
    void set_button(int button, bool pressed);

private:
    void attach();

    std::string name_;
    int axes_ = 0;
    int buttons_ = 0;
    SDL_JoystickID instance_ = -1;
    SDL_Joystick* device_ = nullptr; // virtual devices take values only while open
};

// A UDP socket bound to 127.0.0.1 on a free port.
struct loopback_peer {
    loopback_peer();
    // On 127.0.0.1:`port`; throws std::runtime_error when it is taken.
    explicit loopback_peer(std::uint16_t port);
    udp::endpoint where() const { return endpoint; }
    // The next datagram, or nothing within `timeout` seconds.
    std::optional<std::vector<std::uint8_t>> receive(double timeout = 2.0);
    // Datagrams that arrive within `quiet` seconds, until the line is quiet.
    std::vector<std::vector<std::uint8_t>> drain(double quiet = 0.2);
    void send_to(const udp::endpoint& destination, const std::vector<std::uint8_t>& datagram);

    udp::socket socket;
    udp::endpoint endpoint;
};

udp::endpoint loopback(std::uint16_t port);

// True when each of `parts` shows in `text` after the one before: a console's
// lines in their order, whatever a report of problems put between them.
bool in_order(const std::string& text, std::initializer_list<std::string_view> parts);

// A UDP port on 127.0.0.1 the system just handed out, free again.
std::uint16_t free_port();

// Telemetry on a thread of its own until stopped, as simulators send it:
// from one sender, or from several in turn, a datagram every period.
class feeder {
public:
    struct source {
        loopback_peer* from;
        telemetry::outsim_pack pose;
    };
    // The simulator at 100 Hz, its roll moving a little about the pose's.
    feeder(loopback_peer& from, const udp::endpoint& to, const telemetry::outsim_pack& pose = cruising());
    // Each source sends its pose as it is, one after the other; a period of
    // zero sends as fast as the socket takes them.
    feeder(std::vector<source> sources, const udp::endpoint& to, std::chrono::nanoseconds period);
    feeder(const feeder&) = delete;
    feeder& operator=(const feeder&) = delete;
    ~feeder() { stop(); }

    void stop();
    // Nothing is sent while paused; the rhythm goes on.
    void pause(bool paused) { paused_ = paused; }
    // From the next datagram on, source `index` sends `pose`.
    void set_pose(const telemetry::outsim_pack& pose, std::size_t index = 0);
    int sent() const { return sent_.load(); }

    // A car on a straight: a little roll, heading north-east.
    static telemetry::outsim_pack cruising();

private:
    void run();

    mutable std::mutex mutex_; // over the sources' poses
    std::vector<source> sources_;
    udp::endpoint to_;
    std::chrono::nanoseconds period_;
    bool moving_;
    std::atomic<bool> done_{false};
    std::atomic<bool> paused_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

// True when the test runs under Wine, whose system answers some calls as no
// Windows does.
bool under_wine();

// The system's code for a bind to a port that is taken.
extern const int address_in_use;
// The system's code for a network it has no route to.
extern const int network_unreachable;

std::vector<std::uint8_t> datagram(const telemetry::outsim_pack& pack);
// 64 bytes whose single-precision field `field` (1-12) carries the raw bits.
std::vector<std::uint8_t> datagram_with_bits(const telemetry::outsim_pack& pack, std::size_t field, std::uint32_t bits);

telemetry::transmit_vector_platform platform_of(const std::vector<std::uint8_t>& datagram);
telemetry::transmit_vector_simulink simulink_of(const std::vector<std::uint8_t>& datagram);

// The double nearest the single-precision rounding, as the peers read it back.
double as_single(double value);

// The devices and the network of an in-process rig: a virtual wheel and
// emulator, found as the bridge finds them at start-up.
struct virtual_rig {
    sdl_joysticks joysticks;
    virtual_joystick wheel{std::string(controller_functions::wheel_name)};
    virtual_joystick emulator{std::string(controller_functions::emulator_name)};
    std::ostringstream discovery;
    controller_functions::rig_devices input = controller_functions::start_rig_devices(discovery);
    udp::network_session network;
};

// A bridge on 127.0.0.1 with a free inbound port, sending to the two peers,
// with a short ramp and a short park.
bridge::bridge_settings loopback_settings(const udp::endpoint& platform, const udp::endpoint& simulink);

// A console that one thread writes and another reads while it is written.
// Held, it blocks every write, as a console window does while text is selected.
class shared_console : public std::streambuf {
public:
    std::string text() const;
    // True once `line` shows, false after `seconds` without it.
    bool wait_for(const std::string& line, double seconds = 5.0) const;
    void hold(bool held);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

private:
    void wait_while_held(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::string text_;
};

// Stands in for suspending the process: counts, and returns as if
// continued after the length set (none unless set).
void count_suspension();
int suspensions();
void set_suspension_length(double seconds);

// One run of the bridge on its own thread, as the program runs it after
// start-up: its console lines through a console writer into a console that
// the test reads (and may hold).
class running_bridge {
public:
    running_bridge(controller_functions::rig_devices& devices, bridge::bridge_settings settings)
        : running_bridge(devices, std::move(settings), nullptr) {}
    // With the requests of the process's own handlers, which the test raises from outside.
    running_bridge(controller_functions::rig_devices& devices, bridge::bridge_settings settings,
                   const interrupt::requests& handlers)
        : running_bridge(devices, std::move(settings), &handlers) {}
    running_bridge(const running_bridge&) = delete;
    running_bridge& operator=(const running_bridge&) = delete;
    ~running_bridge() {
        if (thread_.joinable()) {
            console_.hold(false);
            if (external_ == nullptr) {
                request_stop();
            }
            thread_.join();
        }
        writer_.close(std::numeric_limits<double>::infinity());
    }

    void send(const std::vector<std::uint8_t>& datagram) { simulator_.send_to(inbound_, datagram); }
    void send(const telemetry::outsim_pack& pack) { send(datagram(pack)); }
    // The datagrams that start a ramp from rest: a stream of the pose, back to back.
    void send_stream(const telemetry::outsim_pack& pack) {
        for (int i = 0; i < rig_constants::stream_length; ++i) {
            send(pack);
        }
    }

    // Asks for a stop, as Ctrl+C does, and waits for the shutdown.
    bridge::bridge_result interrupt() {
        request_stop();
        return join();
    }
    // Asks for a stop, as the operator's Ctrl+C or the host does, and goes on.
    void request_stop(bridge::stop_request from = bridge::stop_request::interrupt) {
        if (from == bridge::stop_request::interrupt) {
            ++own_.interrupts;
        }
        ++own_.stops;
    }
    // Asks for a suspension, as Ctrl+Z does, and goes on.
    void request_suspend() { ++own_.suspends; }
    // True once the run has ended, false after `seconds` without.
    bool ended_within(double seconds) const {
        return eventually(seconds, [this] { return ended_.load(); });
    }
    // Waits for the bridge to end by itself, and for its console to show everything.
    bridge::bridge_result join() {
        thread_.join();
        writer_.close(std::numeric_limits<double>::infinity());
        return result_;
    }
    std::string console() const { return console_.text(); }
    // True once the console shows `text`, false after `seconds` without it.
    bool wait_for_console(const std::string& text, double seconds = 5.0) const {
        return console_.wait_for(text, seconds);
    }
    void hold_console(bool held) { console_.hold(held); }
    const bridge::bridge_sockets& sockets() const { return sockets_; }
    udp::endpoint inbound() const { return inbound_; }
    // Where the simulator stand-in sends from.
    udp::endpoint simulator() const { return simulator_.where(); }

private:
    running_bridge(controller_functions::rig_devices& devices, bridge::bridge_settings settings,
                   const interrupt::requests* external)
        : settings_(std::move(settings)), sockets_(bridge::open_sockets(settings_)),
          inbound_(sockets_.sock_in.local_endpoint()), external_(external), thread_([this, &devices] {
              result_ = bridge::run(sockets_, devices, settings_, writer_.stream(),
                                    external_ != nullptr ? *external_ : own_, count_suspension);
              ended_ = true;
          }) {}

    bridge::bridge_settings settings_;
    bridge::bridge_sockets sockets_;
    udp::endpoint inbound_;
    loopback_peer simulator_;
    shared_console console_;
    std::ostream console_stream_{&console_};
    console::writer writer_{console_stream_};
    interrupt::requests own_;
    const interrupt::requests* external_;
    bridge::bridge_result result_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

} // namespace rig

#include "rig.hpp"

#include "virtual_devices.hpp"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#ifdef _WIN32
#include <windows.h>
#endif
#include <stdexcept>
#include <thread>

namespace rig {

sdl_joysticks::sdl_joysticks() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        throw std::runtime_error(std::string("SDL joystick subsystem: ") + SDL_GetError());
    }
}

sdl_joysticks::~sdl_joysticks() { SDL_QuitSubSystem(SDL_INIT_JOYSTICK); }

virtual_joystick::virtual_joystick(const std::string& name, int axes, int buttons)
    : name_(name), axes_(axes), buttons_(buttons) {
    attach();
}

void virtual_joystick::attach() { instance_ = virtual_devices::attach(name_, axes_, buttons_); }

void virtual_joystick::detach() {
    if (device_ != nullptr) {
        SDL_JoystickClose(device_);
        device_ = nullptr;
    }
    if (instance_ >= 0) {
        SDL_JoystickDetachVirtual(index());
        instance_ = -1;
    }
}

void virtual_joystick::reattach() {
    detach();
    attach();
}

int virtual_joystick::index() const { return instance_ < 0 ? -1 : virtual_devices::index_of(instance_); }

virtual_joystick::~virtual_joystick() { detach(); }

void virtual_joystick::set_axis(int axis, Sint16 value) {
    if (device_ == nullptr) {
        device_ = SDL_JoystickOpen(index());
    }
    SDL_JoystickSetVirtualAxis(device_, axis, value);
}

void virtual_joystick::set_button(int button, bool pressed) {
    if (device_ == nullptr) {
        device_ = SDL_JoystickOpen(index());
    }
    SDL_JoystickSetVirtualButton(device_, button, pressed ? 1 : 0);
}

#ifdef _WIN32
const int address_in_use = 10048;      // WSAEADDRINUSE
const int network_unreachable = 10051; // WSAENETUNREACH

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#else
const int address_in_use = EADDRINUSE;
const int network_unreachable = ENETUNREACH;

bool under_wine() { return false; }
#endif

udp::endpoint loopback(std::uint16_t port) { return {.address = {127, 0, 0, 1}, .port = port}; }

bool in_order(const std::string& text, std::initializer_list<std::string_view> parts) {
    std::size_t from = 0;
    for (const std::string_view part : parts) {
        const std::size_t at = text.find(part, from);
        if (at == std::string::npos) {
            return false;
        }
        from = at + part.size();
    }
    return true;
}

std::uint16_t free_port() {
    udp::socket probe = udp::socket::open();
    probe.bind(loopback(0));
    return probe.local_endpoint().port;
}

loopback_peer::loopback_peer() : loopback_peer(0) {}

loopback_peer::loopback_peer(std::uint16_t port) : socket(udp::socket::open()) {
    socket.bind(loopback(port));
    endpoint = socket.local_endpoint();
}

std::optional<std::vector<std::uint8_t>> loopback_peer::receive(double timeout) {
    socket.set_receive_timeout(timeout);
    std::vector<std::uint8_t> buffer(2048);
    while (true) {
        const udp::receive_result received = socket.receive(buffer);
        if (received.status == udp::receive_status::datagram) {
            buffer.resize(received.length);
            return buffer;
        }
        if (received.status != udp::receive_status::interrupted) {
            return std::nullopt;
        }
    }
}

std::vector<std::vector<std::uint8_t>> loopback_peer::drain(double quiet) {
    std::vector<std::vector<std::uint8_t>> datagrams;
    while (auto next = receive(quiet)) {
        datagrams.push_back(std::move(*next));
    }
    return datagrams;
}

void loopback_peer::send_to(const udp::endpoint& destination, const std::vector<std::uint8_t>& datagram) {
    ASSERT_NO_THROW(socket.send_to(destination, datagram));
}

telemetry::outsim_pack feeder::cruising() {
    telemetry::outsim_pack pack;
    pack.header = 1.0;
    pack.roll = 0.1;
    return pack;
}

feeder::feeder(loopback_peer& from, const udp::endpoint& to, const telemetry::outsim_pack& pose)
    : sources_{{&from, pose}}, to_(to), period_(std::chrono::milliseconds(10)), moving_(true),
      thread_([this] { run(); }) {}

feeder::feeder(std::vector<source> sources, const udp::endpoint& to, std::chrono::nanoseconds period)
    : sources_(std::move(sources)), to_(to), period_(period), moving_(false), thread_([this] { run(); }) {}

void feeder::stop() {
    done_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

void feeder::set_pose(const telemetry::outsim_pack& pose, std::size_t index) {
    const std::lock_guard lock(mutex_);
    sources_.at(index).pose = pose;
}

void feeder::run() {
    auto next = std::chrono::steady_clock::now();
    for (std::size_t turn = 0; !done_; ++turn) {
        if (!paused_) {
            loopback_peer* from = nullptr;
            telemetry::outsim_pack pack;
            {
                const std::lock_guard lock(mutex_);
                from = sources_[turn % sources_.size()].from;
                pack = sources_[turn % sources_.size()].pose;
            }
            if (moving_) {
                pack.roll += 0.001 * (sent_ % 100);
            }
            from->send_to(to_, datagram(pack));
            ++sent_;
        }
        if (period_.count() > 0) {
            // A late turn is not made up for with a burst.
            next = std::max(next + period_, std::chrono::steady_clock::now());
            std::this_thread::sleep_until(next);
        }
    }
}

bridge::bridge_settings loopback_settings(const udp::endpoint& platform, const udp::endpoint& simulink) {
    // The rig's defaults, but for the loopback endpoints, a shorter time-out and a quicker ramp and park.
    bridge::bridge_settings settings;
    settings.lfs_socket = loopback(0);
    settings.platform = platform;
    settings.simulink = simulink;
    settings.receive_timeout = 5.0;
    settings.ramp_pause = 0.01;
    settings.park_pause = 0.01;
    return settings;
}

std::vector<std::uint8_t> datagram(const telemetry::outsim_pack& pack) {
    const auto bytes = telemetry::encode_outsim(pack);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> datagram_with_bits(const telemetry::outsim_pack& pack, std::size_t field,
                                             std::uint32_t bits) {
    std::vector<std::uint8_t> bytes = datagram(pack);
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[field * 4 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    return bytes;
}

telemetry::transmit_vector_platform platform_of(const std::vector<std::uint8_t>& datagram) {
    if (datagram.size() != telemetry::platform_datagram_size) {
        throw std::runtime_error("a platform datagram of " + std::to_string(datagram.size()) + " bytes");
    }
    return telemetry::unpack_platform(std::span<const std::uint8_t, telemetry::platform_datagram_size>(
        datagram.data(), telemetry::platform_datagram_size));
}

telemetry::transmit_vector_simulink simulink_of(const std::vector<std::uint8_t>& datagram) {
    if (datagram.size() != telemetry::simulink_datagram_size) {
        throw std::runtime_error("a Simulink datagram of " + std::to_string(datagram.size()) + " bytes");
    }
    return telemetry::unpack_simulink(std::span<const std::uint8_t, telemetry::simulink_datagram_size>(
        datagram.data(), telemetry::simulink_datagram_size));
}

namespace {
std::atomic<int> suspended{0};
std::atomic<double> suspension_length{0.0};
} // namespace

void count_suspension() {
    ++suspended;
    std::this_thread::sleep_for(std::chrono::duration<double>(suspension_length.load()));
}
int suspensions() { return suspended.load(); }
void set_suspension_length(double seconds) { suspension_length = seconds; }

double as_single(double value) { return static_cast<double>(telemetry::to_single(value)); }

std::string shared_console::text() const {
    const std::lock_guard lock(mutex_);
    return text_;
}

bool shared_console::wait_for(const std::string& line, double seconds) const {
    return eventually(seconds, [&] { return text().find(line) != std::string::npos; });
}

void shared_console::hold(bool held) {
    {
        const std::lock_guard lock(mutex_);
        held_ = held;
    }
    released_.notify_all();
}

void shared_console::wait_while_held(std::unique_lock<std::mutex>& lock) {
    released_.wait(lock, [this] { return !held_; });
}

shared_console::int_type shared_console::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        std::unique_lock lock(mutex_);
        wait_while_held(lock);
        text_.push_back(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
}

std::streamsize shared_console::xsputn(const char* text, std::streamsize count) {
    std::unique_lock lock(mutex_);
    wait_while_held(lock);
    text_.append(text, static_cast<std::size_t>(count));
    return count;
}

} // namespace rig

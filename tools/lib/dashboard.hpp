// The monitor's live page: an HTTP server (cpp-httplib) on its own threads
// that serves the embedded page and streams what the monitor sees as
// server-sent events, twenty times a second. The monitor hands it every
// decoded datagram and its figures; the page keeps a scrolling window.
#pragma once

#include "rig_monitor.hpp"
#include "telemetry.hpp"
#include "udp.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace dashboard {

// How often the stream sends what is new, in seconds.
inline constexpr double update_period = 0.05;

class server {
public:
    // Listens at once; throws std::runtime_error naming the address, the
    // port and the system's reason when it cannot. Port 0 takes a free one.
    server(const udp::endpoint& where, double window_seconds);
    server(const server&) = delete;
    server& operator=(const server&) = delete;
    // Ends the streams and stops listening.
    ~server();

    // Where it listens, with the port it got.
    udp::endpoint where() const;
    std::string url() const;

    // Thread-safe; each takes the monitor's time in seconds.
    void add_command(double time, const telemetry::transmit_vector_platform& command);
    void add_record(double time, const telemetry::transmit_vector_simulink& record);
    void add_phase(const rig_monitor::motion_phase& phase);
    void set_figures(const rig_monitor::monitor_state& state);

private:
    struct shared;
    std::unique_ptr<shared> shared_;
};

} // namespace dashboard

// The monitor's page: live, an HTTP server (cpp-httplib) on its own threads
// that serves the embedded page and streams what the monitor sees as
// server-sent events, twenty times a second, the page keeping a scrolling
// window; or, at the end, a report of the whole run in one HTML file. The
// monitor hands either every decoded datagram and its figures.
#pragma once

#include "monitor_phases.hpp"
#include "monitor_tally.hpp"
#include "telemetry.hpp"
#include "udp.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dashboard {

// How often the stream sends what is new, in seconds.
inline constexpr double update_period = 0.05;

// What the page draws: the platform commands and the wheel's slots of the
// Simulink records of the last `window` seconds (all of them when the window
// is infinite), the ramps and parks, and the monitor's figures, what the
// platform is doing, each stream's rate, each slot's use and the command
// period's histogram among them. Thread-safe; each addition takes the
// monitor's time in seconds.
class history {
public:
    explicit history(double window_seconds);
    history(const history&) = delete;
    history& operator=(const history&) = delete;
    ~history();

    void add_command(double time, const telemetry::transmit_vector_platform& command);
    void add_record(double time, const telemetry::transmit_vector_simulink& record);
    void add_phase(const rig_monitor::motion_phase& phase);
    void set_figures(const rig_monitor::monitor_state& state);
    // An incident file's (monitor_incident.hpp): the telemetry the bridge
    // received (roll, pitch, heading in degrees), and the moments marked
    // in it, each a kind ("incident", "noted", "phase") and its text.
    void add_telemetry(double time, const telemetry::outsim_pack& pack);
    void add_mark(double time, std::string_view kind, std::string_view text);

    // How far a reader has got, so that each update carries only what is new.
    struct cursor {
        std::uint64_t commands = 0;
        std::uint64_t records = 0;
        std::size_t phases = 0;
        std::size_t telemetry = 0;
        std::size_t marks = 0;
    };
    // One update as a JSON object: the window (null when infinite), the
    // figures, and the points and phases the cursor has not had yet, which
    // it moves past.
    std::string update_since(cursor& at) const;

private:
    struct points;
    std::unique_ptr<points> points_;
};

// The page as one self-contained HTML file: its style sheets and scripts
// inlined and `run` (a history of the whole run) embedded, so that a
// browser draws it from a file with no server and no network.
std::string report_page(const history& run);

class server {
public:
    // Listens at once on a TCP port of an IPv4 address; throws
    // std::runtime_error naming the address, the port and the system's
    // reason when it cannot. Port 0 takes a free one.
    server(const udp::endpoint& where, double window_seconds);
    server(const server&) = delete;
    server& operator=(const server&) = delete;
    // Ends the streams and stops listening.
    ~server();

    // Where it listens, with the port it got.
    udp::endpoint where() const;
    std::string url() const;

    // What the page shows, to be added to as the monitor sees it.
    dashboard::history& history();

private:
    struct shared;
    std::unique_ptr<shared> shared_;
};

} // namespace dashboard

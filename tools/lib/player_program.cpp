#include "player_program.hpp"

#include "command_line.hpp"
#include "files.hpp"
#include "interrupt.hpp"
#include "pcap.hpp"
#include "replay.hpp"
#include "synthetic_drive.hpp"
#include "terminal.hpp"
#include "tool_options.hpp"
#include "wording.hpp"

#include <fstream>
#include <iostream>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace player_program {
namespace {

constexpr double default_rate = 60.0;
constexpr double degrees = std::numbers::pi / 180.0;

// The UDP datagrams to `port`, or, when none is given, to the one port the
// capture's UDP datagrams go to.
std::vector<replay::timed_datagram> load_recording(std::string_view name, const std::string& path,
                                                   std::optional<std::uint16_t> port) {
    std::ifstream file;
    std::istream& in = path == "-" ? files::standard_input() : (file = files::open_for_reading(path));
    pcap::capture_contents contents;
    try {
        contents = pcap::read_udp_payloads(in, port);
    } catch (const pcap::format_error& error) {
        throw std::runtime_error(path + ": " + error.what());
    }
    if (!contents.cut_short.empty()) {
        std::cerr << name << ": warning: " << path << " is cut short (" << contents.cut_short << "); playing the "
                  << wording::count(contents.datagrams.size(), "datagram") << " before the cut\n";
    }
    if (!port && contents.ports.size() > 1) {
        std::string ports;
        for (const auto& [each, count] : contents.ports) {
            ports +=
                (ports.empty() ? "" : ", ") + std::to_string(each) + " (" + wording::count(count, "datagram") + ")";
        }
        throw tool_options::usage_error(path + " holds UDP datagrams to several ports: " + ports +
                                        "; choose one with --port");
    }
    if (contents.datagrams.empty()) {
        throw std::runtime_error(path + ": no UDP datagrams" + (port ? " to port " + std::to_string(*port) : "") +
                                 " (" + wording::count(contents.skipped, "other packet") + ")");
    }
    return replay::from_capture(std::move(contents.datagrams));
}

// What is played: the schedule, the recording it plays from (if any), and
// its name for the first line.
struct source {
    std::vector<replay::timed_datagram> recorded;
    std::unique_ptr<replay::schedule> datagrams;
    std::optional<replay::paused_schedule> paused;
    std::string name;

    replay::schedule& schedule() { return paused ? static_cast<replay::schedule&>(*paused) : *datagrams; }
};

void make_source(std::string_view name, const request& asked, source& played) {
    const double generated_rate = asked.rate > 0.0 ? asked.rate : default_rate;
    const telemetry::outsim_layout layout = telemetry::outsim_layout_of(asked.outsim_opts).value();
    switch (asked.source) {
    case source_kind::synthetic: {
        auto drive = std::make_shared<const synthetic_drive::circuit_drive>();
        played.name = "a synthetic drive (lap of " + wording::fixed(drive->lap_length(), 0) + " m in " +
                      wording::fixed(drive->lap_time(), 1) + " s)";
        played.datagrams = std::make_unique<replay::generated_schedule>(
            asked.seconds, generated_rate, [drive](double time) { return drive->at(time); }, asked.loop, layout);
        break;
    }
    case source_kind::still: {
        const telemetry::outsim_pack pose =
            synthetic_drive::still_pose(asked.roll * degrees, asked.pitch * degrees, asked.heading * degrees);
        played.datagrams = std::make_unique<replay::generated_schedule>(
            asked.seconds, generated_rate, [pose](double) { return pose; }, asked.loop, layout);
        played.name = "a still pose";
        break;
    }
    case source_kind::recording:
        played.recorded = load_recording(name, asked.file, asked.port);
        if (asked.rate > 0.0) {
            played.recorded = replay::at_rate(std::move(played.recorded), asked.rate);
        }
        played.datagrams = std::make_unique<replay::recorded_schedule>(played.recorded, asked.loop);
        played.name = asked.file == "-" ? "standard input" : asked.file;
        break;
    }
    if (!layout.is_legacy()) {
        played.name += " as OutSim Opts " + command_line::outsim_opts_text(layout.opts) + " packets (" +
                       std::to_string(layout.size) + " bytes)";
    }
    if (asked.pause > 0.0) {
        // The drive stands still meanwhile: it goes on where it stopped.
        played.paused.emplace(*played.datagrams, played.datagrams->duration() / 2.0, asked.pause);
        played.name += ", paused for " + wording::duration(asked.pause) + " halfway,";
    }
}

// The long waits and the report that nothing listens, each in a line of its own.
replay::play_settings play_settings_of(std::string_view name, const request& asked, terminal::status_line& progress) {
    return {
        .speed = asked.speed,
        .max_gap = asked.max_gap,
        .on_long_wait =
            [name, &progress](double wait) {
                progress.finish();
                std::cerr << name << ": waiting " << wording::duration(wait)
                          << " for the next datagram, as recorded (--max-gap S shortens such waits)\n"
                          << std::flush;
            },
        .on_nothing_listens =
            [name, &asked, &progress] {
                progress.finish();
                std::cerr << name << ": nothing listens on " << udp::to_string(asked.destination)
                          << " (port unreachable); sending on all the same\n"
                          << std::flush;
            },
    };
}

} // namespace

udp::endpoint bridge_inbound(const bridge::bridge_settings& bridge) {
    const udp::endpoint loopback{.address = {127, 0, 0, 1}, .port = bridge.lfs_socket.port};
    return udp::arrives_at(loopback, bridge.lfs_socket) ? loopback : bridge.lfs_socket;
}

int play(std::string_view name, const request& asked) {
    source played;
    make_source(name, asked, played);
    const auto total = played.datagrams->total();
    std::cout << name << ": " << (total ? wording::count(*total, "datagram") : "datagrams") << " from " << played.name
              << " to " << udp::to_string(asked.destination) << " over "
              << wording::duration(played.schedule().duration() / asked.speed)
              << (asked.loop ? ", again and again until Ctrl+C" : "") << '\n'
              << std::flush;
    interrupt::install_handlers();
    const udp::network_session network;
    terminal::status_line progress(std::cerr, !asked.quiet && terminal::is_terminal(terminal::stream::err));
    const replay::play_result result = replay::play(
        played.schedule(), asked.destination, interrupt::current().stops,
        [&progress](const replay::progress& now) {
            progress.show("sent " + std::to_string(now.sent) + (now.total ? "/" + std::to_string(*now.total) : "") +
                          "  " + wording::duration(now.elapsed));
        },
        play_settings_of(name, asked, progress));
    progress.finish();
    std::cout << name << ": sent " << wording::count(result.sent, "datagram")
              << (result.interrupted ? ", interrupted" : "") << '\n'
              << std::flush;
    interrupt::shutdown_complete();
    if (result.send_failed) {
        std::cerr << name << ": cannot send to " << udp::to_string(asked.destination) << ": " << result.error.message()
                  << '\n';
        return tool_options::exit_failure;
    }
    return result.interrupted ? interrupt::stop_signal_status() : command_line::exit_ok;
}

} // namespace player_program

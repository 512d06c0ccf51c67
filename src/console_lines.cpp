#include "console_lines.hpp"

#include "number_format.hpp"
#include "platform_functions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string_view>

namespace bridge {
namespace {

std::string_view notice_text(line::notice notice) {
    switch (notice) {
    case line::notice::ramp_done:
        return "Inicializace ukoncena";
    case line::notice::stalled:
    case line::notice::stalled_again:
        return "Telemetry stalled, parking the platform";
    case line::notice::resumed:
        return "Telemetry resumed, ramping the platform into the live pose";
    case line::notice::parking:
        return "Parking the platform";
    case line::notice::interrupted:
        return "Interrupted, shutting down";
    case line::notice::stopped_during_park:
        return "Stopped during the park: the platform holds its last command";
    case line::notice::connection_lost:
        return "Connection lost, shutting down";
    case line::notice::suspending:
        return "Suspending: parking the platform first";
    case line::notice::suspended:
        return "Suspended with the platform at rest (fg or kill -CONT continues)";
    case line::notice::continued:
        return "Continued: the platform ramps into the live pose once telemetry flows";
    case line::notice::held:
        return "The bridge was held up (the system gave it no time): parking the platform";
    }
    return "";
}

// What to look at when nothing arrives, on a rig whose telemetry never came.
void write_what_to_check(std::ostream& out, const udp::endpoint& inbound) {
    out << "the cockpit view, the only one OutSim sends from; OutSim Mode 1, OutSim IP ";
    udp::write_address(out, inbound.address)
        << " and OutSim Port " << inbound.port
        << " in the simulator's cfg.txt (edited with the simulator closed); and the firewall"
           " (telemetry-bridge --check)";
}

// Opts as the simulator's cfg.txt writes them: "1ff".
std::ostream& write_opts(std::ostream& out, std::uint32_t opts) { return out << std::hex << opts << std::dec; }

// What a packet of another layout than the legacy one needs: which Opts
// give its length (a few of them), and the two ways to agree.
void write_extended(std::ostream& out, std::size_t length) {
    std::array<std::uint32_t, 3> named{};
    const std::size_t count = telemetry::extended_opts_of_length(length, named);
    // A datagram that filled the buffer may have been longer.
    out << " (last " << length << (length >= rig_constants::receive_buffer_size ? " bytes or more" : " bytes");
    if (count == 0) {
        out << ", which no OutSim Opts with MAIN (bit 0x08) gives: set OutSim Opts 0 in the simulator's cfg.txt)";
        return;
    }
    out << ", as OutSim Opts ";
    const std::size_t shown = std::min(count, named.size());
    for (std::size_t i = 0; i < shown; ++i) {
        write_opts(out << (i == 0 ? "" : i + 1 < shown || count > shown ? ", " : " or "), named[i]);
    }
    if (count > shown) {
        out << " or " << count - shown << " more";
    }
    out << (count == 1 ? " gives" : " give")
        << ": set outsim-opts to the simulator's value, or OutSim Opts 0 in its cfg.txt)";
}

void write_problems(std::ostream& out, const problem_counts& counts, const line_context& context) {
    if (counts.skipped() > 0) {
        out << "Skipped " << counts.skipped() << " datagram(s):";
        const char* separator = " ";
        const auto reason = [&](std::uint64_t count) -> std::ostream& {
            out << separator << count;
            separator = ", ";
            return out;
        };
        const telemetry::outsim_layout& layout = context.layout;
        if (counts.wrong_length > 0 && layout.is_legacy()) {
            reason(counts.wrong_length) << " of a wrong length (last " << counts.last_length << " bytes; telemetry is "
                                        << telemetry::outsim_size << ", or " << telemetry::outsim_with_id_size
                                        << " with an OutSim ID)";
        } else if (counts.wrong_length > 0) {
            write_opts(reason(counts.wrong_length) << " not of the layout outsim-opts ", layout.opts)
                << " gives (last " << counts.last_length << " bytes; telemetry is " << layout.size
                << (layout.has_header ? " beginning \"LFST\")" : ")");
        }
        if (counts.extended > 0) {
            reason(counts.extended) << " extended OutSim packet(s)";
            write_extended(out, counts.last_extended_length);
        }
        if (counts.oversized > 0) {
            reason(counts.oversized) << " longer than " << rig_constants::receive_buffer_size << " bytes";
        }
        if (counts.non_finite > 0) {
            reason(counts.non_finite) << " with a non-finite value";
        }
        if (counts.implausible > 0) {
            reason(counts.implausible) << " with an angle beyond half a turn";
        }
        if (counts.other_sender > 0) {
            reason(counts.other_sender);
            if (counts.other_sender_count > 1) {
                out << " from " << (counts.more_other_senders ? "more than " : "") << counts.other_sender_count
                    << " other senders";
            } else {
                out << " from another sender";
            }
            out << " (last " << counts.last_other_sender << ')';
        }
        out << '\n';
    }
    if (counts.waited > 0) {
        number_format::number_buffer longest;
        out << counts.waited << " datagram(s) waited over " << std::lround(rig_constants::wait_reported_after * 1e3)
            << " ms before they were handled, longest "
            << number_format::format_fixed(counts.longest_wait * 1e3, 1, longest) << " ms";
        if (counts.stale > 0) {
            out << "; " << counts.stale << " of them more than " << std::lround(context.stale_after * 1e3)
                << " ms, which moved no platform command (Simulink got those of the stream)";
        }
        out << '\n';
    }
    if (counts.undated > 0) {
        out << counts.undated
            << " datagram(s) could not be dated, as the system's clock was set back while they"
               " waited: they moved no platform command\n";
    }
    if (counts.failed_sends > 0) {
        out << "Failed to send " << counts.failed_sends << " datagram(s): " << counts.last_send_error.message() << '\n';
    }
    for (std::size_t i = 0; i < context.relay_count; ++i) {
        const relay_tally& failures = counts.relay_failures[i];
        if (failures.failed > 0) {
            out << "Relaying to " << context.relays[i] << " failed for " << failures.failed
                << " datagram(s): " << failures.last_error.message() << '\n';
        }
    }
}

// "Relayed to A:P: N datagrams; to B:Q: M (K failed: TEXT)", when the relay has destinations.
void write_relay_summary(std::ostream& out, const run_summary& summary, const line_context& context) {
    for (std::size_t i = 0; i < context.relay_count; ++i) {
        const relay_tally& total = summary.relays[i];
        out << (i == 0 ? "Relayed to " : "; to ") << context.relays[i] << ": " << total.relayed
            << (i == 0 ? " datagrams" : "");
        if (total.failed > 0) {
            out << " (" << total.failed << " failed: " << total.last_error.message() << ')';
        }
    }
    if (context.relay_count > 0) {
        out << '\n';
    }
}

void write_summary(std::ostream& out, const run_summary& summary, const line_context& context) {
    number_format::number_buffer buffer;
    out << "Datagrams handled: " << summary.handled << ", stale: " << summary.stale << ", skipped: " << summary.skipped
        << ", sends failed: " << summary.send_failures << '\n'
        << "Parks: " << summary.parks << ", median telemetry rate: ";
    if (summary.median_rate) {
        out << (summary.median_rate_capped ? "at least " : "") << *summary.median_rate << " datagrams/s";
    } else {
        out << "n/a";
    }
    out << ", longest gap between telemetry datagrams: ";
    if (summary.longest_gap) {
        out << number_format::format_fixed(*summary.longest_gap, 3, buffer) << " s";
    } else {
        out << "n/a";
    }
    out << "\nAdded latency, from a datagram's arrival until both its sends had returned: ";
    if (const auto& added = summary.added_latency) {
        const auto micros = [](double seconds) { return std::llround(seconds * 1e6); };
        out << "p50 " << micros(added->p50) << " us, p99 " << micros(added->p99) << " us, max " << micros(added->max)
            << " us";
    } else {
        out << "n/a";
    }
    out << '\n';
    write_relay_summary(out, summary, context);
}

} // namespace

void write_line(std::ostream& out, const console_line& line, const line_context& context) {
    struct writer {
        std::ostream& out;
        const line_context& context;

        void operator()(line::notice notice) const {
            out << notice_text(notice) << '\n';
            if (notice == line::notice::stalled) {
                out << "If the simulator is not paused or in a menu, check ";
                write_what_to_check(out, context.inbound);
                out << '\n';
            }
        }
        void operator()(const line::no_telemetry& missing) const {
            number_format::number_buffer seconds;
            out << "No telemetry arrived on " << context.inbound << " within "
                << number_format::format_shortest(missing.timeout, seconds) << " s\n"
                << "Check ";
            write_what_to_check(out, context.inbound);
            out << ", or wait for the simulator as long as it takes with --keep-running\n";
        }
        void operator()(const line::receive_failed& failed) const {
            out << "Receiving telemetry failed: " << failed.error.message() << '\n';
        }
        void operator()(const line::command_report& report) const {
            platform_functions::print_packet(out, report.command);
        }
        void operator()(const line::problems& problems) const { write_problems(out, problems.counts, context); }
        void operator()(const line::device& device) const {
            controller_functions::write_device_change(out, device.change);
        }
        void operator()(const line::summary& summary) const { write_summary(out, summary.totals, context); }
    };
    std::visit(writer{out, context}, line);
    out.flush();
}

} // namespace bridge

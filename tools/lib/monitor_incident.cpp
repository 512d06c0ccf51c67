#include "monitor_incident.hpp"

#include "files.hpp"
#include "pcap.hpp"

#include <optional>
#include <stdexcept>

namespace rig_monitor {
namespace {

// What a note says, by how it begins; the console's own lines are not marked.
std::optional<std::string> kind_of(std::string_view note) {
    if (note.starts_with("incident noted")) {
        return "noted";
    }
    if (note.starts_with("incident:")) {
        return "incident";
    }
    if (note.starts_with("phase:")) {
        return "phase";
    }
    if (note.starts_with("console:")) {
        return std::nullopt;
    }
    return "line";
}

} // namespace

incident_contents read_incident(const std::string& path) {
    std::ifstream file = files::open_for_reading(path);
    incident_contents contents;
    try {
        pcap::reader capture(file);
        if (capture.application() != pcap::incident_application) {
            throw std::runtime_error(path + ": not an incident recorder's file (it names no \"" +
                                     std::string(pcap::incident_application) + "\")");
        }
        contents.comment = capture.section_comment();
        std::optional<std::int64_t> first;
        while (const std::optional<pcap::packet> packet = capture.next()) {
            first = first.value_or(packet->header.time_ns);
            const double time = static_cast<double>(packet->header.time_ns - *first) * 1e-9;
            const std::string interface = capture.interface_name(packet->interface_id);
            if (interface == pcap::notes_interface) {
                const std::string text(packet->frame.begin(), packet->frame.end());
                if (const std::optional<std::string> kind = kind_of(text)) {
                    contents.marks.push_back({.time = time, .kind = *kind, .text = text});
                }
                continue;
            }
            const std::optional<pcap::udp_datagram> datagram = pcap::parse_udp(packet->linktype, packet->frame);
            if (!datagram) {
                continue;
            }
            if (interface == pcap::sent_interface) {
                contents.sent.push_back({.time = time,
                                         .platform = packet->comment == "platform command",
                                         .bytes = {datagram->payload.begin(), datagram->payload.end()}});
            } else if (interface == pcap::received_interface &&
                       (datagram->payload.size() == telemetry::outsim_size ||
                        datagram->payload.size() == telemetry::outsim_with_id_size)) {
                contents.telemetry.emplace_back(
                    time, telemetry::decode_outsim(datagram->payload.first<telemetry::outsim_size>()));
            }
        }
    } catch (const pcap::format_error& error) {
        throw std::runtime_error(path + ": " + error.what());
    }
    return contents;
}

} // namespace rig_monitor

// Capture files: the classic pcap format (what tcpdump writes and the
// recorder writes), with file and record headers in either byte order and
// in micro- or nanosecond resolution; pcapng (what Wireshark saves by
// default, and the bridge's incident recorder writes), read with its
// interfaces' names and the comments of its section and packets; IPv4/UDP
// framing; and the UDP datagrams of a capture. A file format the bridge and
// the tools share. Written here rather than taken from libpcap, whose
// static Windows builds are not readily had; the formats are small and
// documented. The header and framing functions do no I/O; readers and
// writers work on standard streams.
#pragma once

#include "udp_types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pcap {

// Link types: how each packet of a capture begins.
inline constexpr std::uint32_t linktype_null = 0;        // BSD loopback: 4-byte family, host order
inline constexpr std::uint32_t linktype_ethernet = 1;    // tcpdump on Linux "lo" and Ethernet
inline constexpr std::uint32_t linktype_raw = 101;       // bare IPv4 or IPv6: what the recorder writes
inline constexpr std::uint32_t linktype_linux_sll = 113; // tcpdump -i any
inline constexpr std::uint32_t linktype_ipv4 = 228;
// For a site's own use: the incident recorder's notes, each a UTF-8 text.
inline constexpr std::uint32_t linktype_user0 = 147;

inline constexpr std::size_t file_header_size = 24;
inline constexpr std::size_t record_header_size = 16;
inline constexpr std::uint32_t default_snaplen = 65535;

// A capture that cannot be read, with what is wrong with it.
struct format_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A capture that ends in the middle of a record or block: cut short by a
// capture that was stopped hard or a copy that did not finish.
struct truncated_error : format_error {
    using format_error::format_error;
};

struct file_header {
    bool swapped = false;    // written on a host of the other byte order
    bool nanosecond = false; // record times in nanoseconds rather than microseconds
    std::uint32_t snaplen = default_snaplen;
    std::uint32_t linktype = linktype_raw;
};

struct record_header {
    std::int64_t time_ns = 0; // since the Unix epoch
    std::uint32_t captured_length = 0;
    std::uint32_t original_length = 0;
};

// The recorder writes little-endian files with microsecond times.
std::array<std::uint8_t, file_header_size> encode_file_header(std::uint32_t linktype,
                                                              std::uint32_t snaplen = default_snaplen);
// Throws format_error, naming pcapng when the bytes begin one.
file_header decode_file_header(std::span<const std::uint8_t, file_header_size> bytes);

std::array<std::uint8_t, record_header_size> encode_record_header(const record_header& record);
record_header decode_record_header(std::span<const std::uint8_t, record_header_size> bytes, const file_header& file);

// An IPv4 packet holding one UDP datagram, checksums filled in.
std::vector<std::uint8_t> frame_udp(const udp::endpoint& source, const udp::endpoint& destination,
                                    std::span<const std::uint8_t> payload);

struct udp_datagram {
    udp::endpoint source;
    udp::endpoint destination;
    std::span<const std::uint8_t> payload; // into the frame
};

// The UDP datagram in a captured frame of the given link type, or nothing
// when the frame holds something else (IPv6, TCP, ARP, an IP fragment, a
// truncated packet).
std::optional<udp_datagram> parse_udp(std::uint32_t linktype, std::span<const std::uint8_t> frame);

class writer {
public:
    // Writes the file header at once.
    writer(std::ostream& out, std::uint32_t linktype);
    void write(std::int64_t time_ns, std::span<const std::uint8_t> frame);

private:
    std::ostream& out_;
};

// A pcapng file as it is written: one section, its interfaces, then its
// packets in order, little-endian with nanosecond times. Each block is
// written whole as it is given.
class pcapng_writer {
public:
    // Writes the section header at once, with the application that wrote
    // it and a comment (none when empty).
    pcapng_writer(std::ostream& out, std::string_view application, std::string_view comment);
    // Goes on with a section already written, of `interfaces` interfaces, at the end of `out`.
    pcapng_writer(std::ostream& out, std::uint32_t interfaces) : out_(out), interfaces_(interfaces) {}
    // An interface of `linktype` named `name`; its number, from 0 on.
    std::uint32_t add_interface(std::uint32_t linktype, std::string_view name, std::string_view description = {});
    // A packet of interface `interface` at `time_ns` since the epoch, with a comment (none when empty).
    void write(std::uint32_t interface, std::int64_t time_ns, std::span<const std::uint8_t> frame,
               std::string_view comment = {});

private:
    std::ostream& out_;
    std::uint32_t interfaces_ = 0;
};

struct packet {
    record_header header;
    std::uint32_t linktype = linktype_raw; // a pcapng file's interfaces may differ
    std::vector<std::uint8_t> frame;
    std::uint32_t interface_id = 0; // pcapng: its interface's number in the section
    std::string comment;            // pcapng: its comments, one a line
};

// Reads classic pcap and pcapng files alike.
class reader {
public:
    // Reads the file header (pcapng: the first section header) at once;
    // throws format_error.
    explicit reader(std::istream& in);
    // The next packet, nothing at the end; throws truncated_error for a cut
    // file, format_error for a damaged one or a link type the framing does
    // not know.
    std::optional<packet> next();

    // pcapng: what the current section says of itself, and the name of one of its interfaces (empty when none).
    const std::string& application() const { return application_; }
    const std::string& section_comment() const { return section_comment_; }
    std::string interface_name(std::uint32_t interface_id) const;

private:
    struct interface {
        std::uint32_t linktype;
        std::int64_t units_per_second; // of the interface's time stamps
        std::string name;
    };
    class block; // a pcapng block, read in its section's byte order
    std::optional<packet> next_classic();
    std::optional<packet> next_pcapng();
    // The next block that is not a section header, whose header it reads on
    // the way; nothing at the end.
    std::optional<block> next_block();
    // Reads a pcapng section header's body after its block type.
    void read_section_header();
    void add_interface(const block& description);
    packet packet_in(const block& data);

    std::istream& in_;
    bool pcapng_ = false;
    file_header header_;           // classic pcap
    bool section_swapped_ = false; // pcapng: the section's byte order is not little-endian
    std::vector<interface> interfaces_;
    std::int64_t last_time_ns_ = 0; // for pcapng's simple packets, which carry no time
    std::string application_;
    std::string section_comment_;
};

struct timed_payload {
    std::int64_t time_ns = 0;
    std::vector<std::uint8_t> payload;
};

// The incident recorder's files: the application its sections name, and
// the interfaces of what the bridge received, what it sent and its notes.
inline constexpr std::string_view incident_application = "telemetry-bridge incident recorder";
inline constexpr std::string_view received_interface = "received";
inline constexpr std::string_view sent_interface = "sent";
inline constexpr std::string_view notes_interface = "notes";

struct capture_contents {
    std::vector<timed_payload> datagrams;       // to the port asked for, in file order
    std::size_t skipped = 0;                    // every other packet
    std::map<std::uint16_t, std::size_t> ports; // UDP datagrams per destination port, all of them
    std::string cut_short;                      // what the cut was, when the file ends inside a packet
    bool incident = false;                      // an incident recorder's file: only what the bridge received counts
};

// The payloads of the UDP datagrams sent to `destination_port`, or of all of
// them when none is given; of an incident recorder's file, only those the
// bridge received. A file cut short gives what came before the cut, and
// says so in `cut_short`; any other damage throws format_error.
capture_contents read_udp_payloads(std::istream& in, std::optional<std::uint16_t> destination_port);

} // namespace pcap

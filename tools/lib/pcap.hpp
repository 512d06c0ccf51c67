// Capture files: the classic pcap format (what tcpdump writes and the
// recorder writes), with file and record headers in either byte order and
// in micro- or nanosecond resolution; reading pcapng (what Wireshark saves
// by default); IPv4/UDP framing; and the UDP datagrams of a capture.
// Written here rather than taken from libpcap, whose static Windows builds
// are not readily had; the formats are small and documented. The header and
// framing functions do no I/O; reader and writer work on standard streams.
#pragma once

#include "udp.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace pcap {

// Link types: how each packet of a capture begins.
inline constexpr std::uint32_t linktype_null = 0;        // BSD loopback: 4-byte family, host order
inline constexpr std::uint32_t linktype_ethernet = 1;    // tcpdump on Linux "lo" and Ethernet
inline constexpr std::uint32_t linktype_raw = 101;       // bare IPv4 or IPv6: what the recorder writes
inline constexpr std::uint32_t linktype_linux_sll = 113; // tcpdump -i any
inline constexpr std::uint32_t linktype_ipv4 = 228;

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

struct packet {
    record_header header;
    std::uint32_t linktype = linktype_raw; // a pcapng file's interfaces may differ
    std::vector<std::uint8_t> frame;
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

private:
    struct interface {
        std::uint32_t linktype;
        std::int64_t units_per_second; // of the interface's time stamps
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
};

struct timed_payload {
    std::int64_t time_ns = 0;
    std::vector<std::uint8_t> payload;
};

struct capture_contents {
    std::vector<timed_payload> datagrams;       // to the port asked for, in file order
    std::size_t skipped = 0;                    // every other packet
    std::map<std::uint16_t, std::size_t> ports; // UDP datagrams per destination port, all of them
    std::string cut_short;                      // what the cut was, when the file ends inside a packet
};

// The payloads of the UDP datagrams sent to `destination_port`, or of all of
// them when none is given. A file cut short gives what came before the cut,
// and says so in `cut_short`; any other damage throws format_error.
capture_contents read_udp_payloads(std::istream& in, std::optional<std::uint16_t> destination_port);

} // namespace pcap

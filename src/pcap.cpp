#include "pcap.hpp"

#include <istream>
#include <ostream>
#include <string>

namespace pcap {
namespace {

constexpr std::uint32_t magic_microsecond = 0xa1b2c3d4;
constexpr std::uint32_t magic_nanosecond = 0xa1b23c4d;
constexpr std::uint32_t pcapng_block_type = 0x0a0d0d0a;
constexpr std::uint16_t ethertype_ipv4 = 0x0800;
constexpr std::uint16_t ethertype_vlan = 0x8100;
constexpr std::uint8_t protocol_udp = 17;
constexpr std::size_t ipv4_header_size = 20;
constexpr std::size_t udp_header_size = 8;

std::uint32_t read_le32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

std::uint32_t read_be32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) << 24 |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 3]);
}

std::uint16_t read_be16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

void write_le32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void write_le16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void write_be16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<std::uint8_t>(value);
}

// A file's own byte order, found from its magic number.
std::uint32_t read_file32(std::span<const std::uint8_t> bytes, std::size_t offset, bool swapped) {
    return swapped ? read_be32(bytes, offset) : read_le32(bytes, offset);
}

// The Internet checksum (RFC 1071) over big-endian 16-bit words, starting
// from a partial sum.
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        sum += read_be16(bytes, i);
    }
    if (bytes.size() % 2 != 0) {
        sum += static_cast<std::uint32_t>(bytes.back()) << 8;
    }
    while (sum > 0xffff) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum & 0xffff);
}

std::uint32_t address_sum(const udp::endpoint& where) {
    return static_cast<std::uint32_t>(where.address[0] << 8 | where.address[1]) +
           static_cast<std::uint32_t>(where.address[2] << 8 | where.address[3]);
}

udp::endpoint endpoint_at(std::span<const std::uint8_t> ip, std::size_t address_offset,
                          std::span<const std::uint8_t> udp_header, std::size_t port_offset) {
    return {.address = {ip[address_offset], ip[address_offset + 1], ip[address_offset + 2],
                        ip[address_offset + 3]},
            .port = read_be16(udp_header, port_offset)};
}

std::optional<udp_datagram> parse_ipv4_udp(std::span<const std::uint8_t> ip) {
    if (ip.size() < ipv4_header_size || ip[0] >> 4 != 4) {
        return std::nullopt;
    }
    const std::size_t header_length = static_cast<std::size_t>(ip[0] & 0x0f) * 4;
    const std::size_t total_length = read_be16(ip, 2);
    const bool more_fragments = (ip[6] & 0x20) != 0;
    const bool later_fragment = (read_be16(ip, 6) & 0x1fff) != 0;
    if (header_length < ipv4_header_size || total_length < header_length + udp_header_size ||
        total_length > ip.size() || ip[9] != protocol_udp || more_fragments || later_fragment) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> segment = ip.subspan(header_length, total_length - header_length);
    const std::size_t udp_length = read_be16(segment, 4);
    if (udp_length < udp_header_size || udp_length > segment.size()) {
        return std::nullopt;
    }
    return udp_datagram{.source = endpoint_at(ip, 12, segment, 0),
                        .destination = endpoint_at(ip, 16, segment, 2),
                        .payload = segment.subspan(udp_header_size, udp_length - udp_header_size)};
}

// The IPv4 packet inside a frame of the link type, or an empty span.
std::span<const std::uint8_t> network_layer(std::uint32_t linktype, std::span<const std::uint8_t> frame) {
    switch (linktype) {
    case linktype_raw:
    case linktype_ipv4:
        return frame;
    case linktype_null:
        return frame.size() < 4 ? std::span<const std::uint8_t>{} : frame.subspan(4);
    case linktype_ethernet: {
        std::size_t type_offset = 12;
        while (frame.size() >= type_offset + 2 && read_be16(frame, type_offset) == ethertype_vlan) {
            type_offset += 4;
        }
        if (frame.size() < type_offset + 2 || read_be16(frame, type_offset) != ethertype_ipv4) {
            return {};
        }
        return frame.subspan(type_offset + 2);
    }
    case linktype_linux_sll:
        if (frame.size() < 16 || read_be16(frame, 14) != ethertype_ipv4) {
            return {};
        }
        return frame.subspan(16);
    default:
        return {};
    }
}

bool is_known_linktype(std::uint32_t linktype) {
    return linktype == linktype_null || linktype == linktype_ethernet || linktype == linktype_raw ||
           linktype == linktype_linux_sll || linktype == linktype_ipv4;
}

bool read_exactly(std::istream& in, std::span<std::uint8_t> bytes, std::size_t& got) {
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    got = static_cast<std::size_t>(in.gcount());
    return got == bytes.size();
}

} // namespace

std::array<std::uint8_t, file_header_size> encode_file_header(std::uint32_t linktype,
                                                              std::uint32_t snaplen) {
    std::array<std::uint8_t, file_header_size> bytes{};
    write_le32(bytes, 0, magic_microsecond);
    write_le16(bytes, 4, 2); // format version 2.4
    write_le16(bytes, 6, 4);
    // Bytes 8-15: time zone offset and accuracy, always zero.
    write_le32(bytes, 16, snaplen);
    write_le32(bytes, 20, linktype);
    return bytes;
}

file_header decode_file_header(std::span<const std::uint8_t, file_header_size> bytes) {
    file_header header;
    const std::uint32_t magic = read_le32(bytes, 0);
    if (magic == magic_microsecond || magic == magic_nanosecond) {
        header.swapped = false;
    } else if (read_be32(bytes, 0) == magic_microsecond || read_be32(bytes, 0) == magic_nanosecond) {
        header.swapped = true;
    } else if (magic == pcapng_block_type) {
        throw format_error("a pcapng file, not pcap: save it as \"Wireshark/tcpdump - pcap\" "
                           "or convert it with editcap -F pcap");
    } else {
        throw format_error("not a pcap file (unknown magic number)");
    }
    header.nanosecond = read_file32(bytes, 0, header.swapped) == magic_nanosecond;
    header.snaplen = read_file32(bytes, 16, header.swapped);
    // The upper bits carry an FCS length and flags that do not change the framing.
    header.linktype = read_file32(bytes, 20, header.swapped) & 0x0fffffff;
    if (!is_known_linktype(header.linktype)) {
        throw format_error("unsupported link type " + std::to_string(header.linktype) +
                           " (known: Ethernet, raw IP, BSD loopback, Linux cooked)");
    }
    return header;
}

std::array<std::uint8_t, record_header_size> encode_record_header(const record_header& record) {
    std::array<std::uint8_t, record_header_size> bytes{};
    const std::int64_t seconds = record.time_ns / 1'000'000'000;
    const std::int64_t microseconds = (record.time_ns % 1'000'000'000) / 1000;
    write_le32(bytes, 0, static_cast<std::uint32_t>(seconds));
    write_le32(bytes, 4, static_cast<std::uint32_t>(microseconds));
    write_le32(bytes, 8, record.captured_length);
    write_le32(bytes, 12, record.original_length);
    return bytes;
}

record_header decode_record_header(std::span<const std::uint8_t, record_header_size> bytes,
                                   const file_header& file) {
    const std::int64_t seconds = read_file32(bytes, 0, file.swapped);
    const std::int64_t fraction = read_file32(bytes, 4, file.swapped);
    return {.time_ns = seconds * 1'000'000'000 + (file.nanosecond ? fraction : fraction * 1000),
            .captured_length = read_file32(bytes, 8, file.swapped),
            .original_length = read_file32(bytes, 12, file.swapped)};
}

std::vector<std::uint8_t> frame_udp(const udp::endpoint& source, const udp::endpoint& destination,
                                    std::span<const std::uint8_t> payload) {
    const std::size_t udp_length = udp_header_size + payload.size();
    const std::size_t total_length = ipv4_header_size + udp_length;
    if (total_length > 0xffff) {
        throw std::length_error("a UDP payload of " + std::to_string(payload.size()) +
                                " bytes does not fit an IPv4 packet");
    }
    std::vector<std::uint8_t> frame(total_length);
    const std::span<std::uint8_t> ip(frame);
    ip[0] = 0x45; // version 4, five-word header
    write_be16(ip, 2, static_cast<std::uint16_t>(total_length));
    ip[6] = 0x40; // don't fragment
    ip[8] = 64;   // time to live
    ip[9] = protocol_udp;
    for (std::size_t i = 0; i < 4; ++i) {
        ip[12 + i] = source.address[i];
        ip[16 + i] = destination.address[i];
    }
    write_be16(ip, 10, internet_checksum(ip.first(ipv4_header_size)));

    const std::span<std::uint8_t> segment = ip.subspan(ipv4_header_size);
    write_be16(segment, 0, source.port);
    write_be16(segment, 2, destination.port);
    write_be16(segment, 4, static_cast<std::uint16_t>(udp_length));
    std::copy(payload.begin(), payload.end(), segment.begin() + udp_header_size);
    const std::uint32_t pseudo_header = address_sum(source) + address_sum(destination) +
                                        protocol_udp + static_cast<std::uint32_t>(udp_length);
    const std::uint16_t checksum = internet_checksum(segment, pseudo_header);
    // Zero means "no checksum" in UDP, so a computed zero is sent as all ones.
    write_be16(segment, 6, checksum == 0 ? 0xffff : checksum);
    return frame;
}

std::optional<udp_datagram> parse_udp(std::uint32_t linktype, std::span<const std::uint8_t> frame) {
    const std::span<const std::uint8_t> ip = network_layer(linktype, frame);
    if (ip.empty()) {
        return std::nullopt;
    }
    return parse_ipv4_udp(ip);
}

writer::writer(std::ostream& out, std::uint32_t linktype) : out_(out) {
    const auto header = encode_file_header(linktype);
    out_.write(reinterpret_cast<const char*>(header.data()), header.size());
}

void writer::write(std::int64_t time_ns, std::span<const std::uint8_t> frame) {
    const auto length = static_cast<std::uint32_t>(frame.size());
    const auto header = encode_record_header(
        {.time_ns = time_ns, .captured_length = length, .original_length = length});
    out_.write(reinterpret_cast<const char*>(header.data()), header.size());
    out_.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
}

reader::reader(std::istream& in) : in_(in) {
    std::array<std::uint8_t, file_header_size> bytes{};
    std::size_t got = 0;
    if (!read_exactly(in_, bytes, got)) {
        // Four bytes are enough to tell a pcapng file from a short one.
        if (got >= 4 && read_le32(bytes, 0) == pcapng_block_type) {
            header_ = decode_file_header(bytes);
        }
        throw format_error("not a pcap file (shorter than its " + std::to_string(file_header_size) +
                           "-byte header)");
    }
    header_ = decode_file_header(bytes);
}

std::optional<packet> reader::next() {
    std::array<std::uint8_t, record_header_size> bytes{};
    std::size_t got = 0;
    if (!read_exactly(in_, bytes, got)) {
        if (got == 0) {
            return std::nullopt;
        }
        throw format_error("the capture ends inside a record header");
    }
    packet read{.header = decode_record_header(bytes, header_), .frame = {}};
    // A sane bound before allocating: no link type here carries more than 256 KiB.
    if (read.header.captured_length > 262144) {
        throw format_error("a record of " + std::to_string(read.header.captured_length) +
                           " bytes: the file is damaged");
    }
    read.frame.resize(read.header.captured_length);
    if (!read_exactly(in_, read.frame, got)) {
        throw format_error("the capture ends inside a packet");
    }
    return read;
}

capture_contents read_udp_payloads(std::istream& in, std::uint16_t destination_port) {
    reader capture(in);
    capture_contents contents;
    while (auto next = capture.next()) {
        const auto datagram = parse_udp(capture.header().linktype, next->frame);
        if (datagram && datagram->destination.port == destination_port) {
            contents.datagrams.push_back(
                {.time_ns = next->header.time_ns,
                 .payload = {datagram->payload.begin(), datagram->payload.end()}});
        } else {
            ++contents.skipped;
        }
    }
    return contents;
}

} // namespace pcap

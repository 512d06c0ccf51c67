#include "pcap.hpp"

#include "byte_order.hpp"

#include <istream>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace pcap {
namespace {

using namespace byte_order;

constexpr std::uint32_t magic_microsecond = 0xa1b2c3d4;
constexpr std::uint32_t magic_nanosecond = 0xa1b23c4d;
constexpr std::uint32_t pcapng_block_type = 0x0a0d0d0a;
constexpr std::uint32_t pcapng_byte_order = 0x1a2b3c4d;
// A sane bound before allocating: no link type here carries more than 256 KiB.
constexpr std::uint32_t largest_block = 262144 + 64;
constexpr std::uint16_t ethertype_ipv4 = 0x0800;
constexpr std::uint16_t ethertype_vlan = 0x8100;
constexpr std::uint8_t protocol_udp = 17;
constexpr std::size_t ipv4_header_size = 20;
constexpr std::size_t udp_header_size = 8;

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
    return {.address = {ip[address_offset], ip[address_offset + 1], ip[address_offset + 2], ip[address_offset + 3]},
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

// A pcapng option: its code and length (16 bits each), the value padded to 32 bits.
void append_option(std::vector<std::uint8_t>& block, std::uint16_t code, std::span<const std::uint8_t> value) {
    const std::size_t at = block.size();
    block.resize(at + 4 + (value.size() + 3) / 4 * 4);
    write_le16(block, at, code);
    write_le16(block, at + 2, static_cast<std::uint16_t>(value.size()));
    std::copy(value.begin(), value.end(), block.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

void append_text_option(std::vector<std::uint8_t>& block, std::uint16_t code, std::string_view text) {
    if (!text.empty()) {
        // An option's length is 16 bits.
        const std::string_view kept = text.substr(0, 0xfff0);
        append_option(block, code, {reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size()});
    }
}

void append_le32(std::vector<std::uint8_t>& block, std::uint32_t value) {
    const std::size_t at = block.size();
    block.resize(at + 4);
    write_le32(block, at, value);
}

// Type, total length, body (padded), options ended, total length again.
void write_block(std::ostream& out, std::uint32_t type, std::vector<std::uint8_t>& body, bool has_options) {
    if (has_options) {
        append_le32(body, 0); // opt_endofopt
    }
    body.resize((body.size() + 3) / 4 * 4);
    std::vector<std::uint8_t> head(8);
    const auto total = static_cast<std::uint32_t>(body.size() + 12);
    write_le32(head, 0, type);
    write_le32(head, 4, total);
    std::vector<std::uint8_t> tail(4);
    write_le32(tail, 0, total);
    for (const std::vector<std::uint8_t>* part : {&head, &body, &tail}) {
        out.write(reinterpret_cast<const char*>(part->data()), static_cast<std::streamsize>(part->size()));
    }
}

constexpr std::uint16_t option_comment = 1;
constexpr std::uint16_t option_interface_name = 2;
constexpr std::uint16_t option_interface_description = 3;
constexpr std::uint16_t option_application = 4; // shb_userappl
constexpr std::uint16_t option_time_resolution = 9;

bool read_exactly(std::istream& in, std::span<std::uint8_t> bytes, std::size_t& got) {
    if (bytes.empty()) {
        got = 0;
        return true;
    }
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    got = static_cast<std::size_t>(in.gcount());
    return got == bytes.size();
}

} // namespace

std::array<std::uint8_t, file_header_size> encode_file_header(std::uint32_t linktype, std::uint32_t snaplen) {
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
        throw format_error("a pcapng section, not a pcap file header");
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

record_header decode_record_header(std::span<const std::uint8_t, record_header_size> bytes, const file_header& file) {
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
    const std::uint32_t pseudo_header =
        address_sum(source) + address_sum(destination) + protocol_udp + static_cast<std::uint32_t>(udp_length);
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
    const auto header =
        encode_record_header({.time_ns = time_ns, .captured_length = length, .original_length = length});
    out_.write(reinterpret_cast<const char*>(header.data()), header.size());
    out_.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
}

pcapng_writer::pcapng_writer(std::ostream& out, std::string_view application, std::string_view comment) : out_(out) {
    std::vector<std::uint8_t> body;
    append_le32(body, pcapng_byte_order);
    append_le32(body, 1);          // version 1.0
    append_le32(body, 0xffffffff); // section length: not given
    append_le32(body, 0xffffffff);
    append_text_option(body, option_comment, comment);
    append_text_option(body, option_application, application);
    write_block(out_, pcapng_block_type, body, true);
}

std::uint32_t pcapng_writer::add_interface(std::uint32_t linktype, std::string_view name,
                                           std::string_view description) {
    std::vector<std::uint8_t> body(8);
    write_le16(body, 0, static_cast<std::uint16_t>(linktype));
    write_le32(body, 4, 0); // no snap length
    append_text_option(body, option_interface_name, name);
    append_text_option(body, option_interface_description, description);
    const std::array<std::uint8_t, 1> nanoseconds = {9};
    append_option(body, option_time_resolution, nanoseconds);
    write_block(out_, 1, body, true);
    return interfaces_++;
}

void pcapng_writer::write(std::uint32_t interface, std::int64_t time_ns, std::span<const std::uint8_t> frame,
                          std::string_view comment) {
    constexpr std::size_t fields = 20;
    std::vector<std::uint8_t> body(fields + (frame.size() + 3) / 4 * 4);
    const auto stamp = static_cast<std::uint64_t>(time_ns);
    write_le32(body, 0, interface);
    write_le32(body, 4, static_cast<std::uint32_t>(stamp >> 32));
    write_le32(body, 8, static_cast<std::uint32_t>(stamp));
    write_le32(body, 12, static_cast<std::uint32_t>(frame.size()));
    write_le32(body, 16, static_cast<std::uint32_t>(frame.size()));
    std::copy(frame.begin(), frame.end(), body.begin() + fields);
    append_text_option(body, option_comment, comment);
    write_block(out_, 6, body, !comment.empty());
}

reader::reader(std::istream& in) : in_(in) {
    std::array<std::uint8_t, file_header_size> bytes{};
    std::size_t got = 0;
    if (!read_exactly(in_, std::span(bytes).first(4), got)) {
        throw format_error("not a pcap file (shorter than its header)");
    }
    if (read_le32(bytes, 0) == pcapng_block_type) {
        pcapng_ = true;
        read_section_header();
        return;
    }
    if (!read_exactly(in_, std::span(bytes).subspan(4), got)) {
        throw format_error("not a pcap file (shorter than its " + std::to_string(file_header_size) + "-byte header)");
    }
    header_ = decode_file_header(bytes);
}

std::optional<packet> reader::next() { return pcapng_ ? next_pcapng() : next_classic(); }

std::optional<packet> reader::next_classic() {
    std::array<std::uint8_t, record_header_size> bytes{};
    std::size_t got = 0;
    if (!read_exactly(in_, bytes, got)) {
        if (got == 0) {
            return std::nullopt;
        }
        throw truncated_error("the capture ends inside a record header");
    }
    packet read{.header = decode_record_header(bytes, header_),
                .linktype = header_.linktype,
                .frame = {},
                .interface_id = 0,
                .comment = {}};
    if (read.header.captured_length > largest_block) {
        throw format_error("a record of " + std::to_string(read.header.captured_length) +
                           " bytes: the file is damaged");
    }
    read.frame.resize(read.header.captured_length);
    if (!read_exactly(in_, read.frame, got)) {
        throw truncated_error("the capture ends inside a packet");
    }
    return read;
}

// A pcapng block's type and body, the body without the trailing copy of
// its length; every field is read in the section's byte order, and one that
// lies beyond the body is damage.
class reader::block {
public:
    block(std::uint32_t type, std::vector<std::uint8_t> body, bool swapped)
        : type_(type), body_(std::move(body)), swapped_(swapped) {}

    std::uint32_t type() const { return type_; }
    std::size_t size() const { return body_.size(); }
    std::uint8_t u8(std::size_t offset) const { return fields(offset, 1)[0]; }
    std::uint16_t u16(std::size_t offset) const {
        const auto bytes = fields(offset, 2);
        return swapped_ ? read_be16(bytes, 0) : static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    }
    std::uint32_t u32(std::size_t offset) const { return read_file32(fields(offset, 4), 0, swapped_); }
    std::span<const std::uint8_t> fields(std::size_t offset, std::size_t length) const {
        if (offset + length > body_.size()) {
            throw format_error("a pcapng block too short for its fields");
        }
        return std::span(body_).subspan(offset, length);
    }
    // Calls `take(code, value)` for each option from `offset` to the end or opt_endofopt.
    template <typename Take>
    void each_option(std::size_t offset, const Take& take) const {
        while (offset + 4 <= body_.size()) {
            const std::uint16_t code = u16(offset);
            const std::uint16_t length = u16(offset + 2);
            if (code == 0) {
                return;
            }
            const std::span<const std::uint8_t> value = fields(offset + 4, length);
            take(code, std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
            offset += 4 + (length + 3u) / 4 * 4;
        }
    }

private:
    std::uint32_t type_;
    std::vector<std::uint8_t> body_;
    bool swapped_;
};

void reader::read_section_header() {
    // The byte-order magic tells how to read the length before it.
    std::array<std::uint8_t, 8> head{};
    std::size_t got = 0;
    if (!read_exactly(in_, head, got)) {
        throw truncated_error("the capture ends inside a pcapng section header");
    }
    if (read_le32(head, 4) == pcapng_byte_order) {
        section_swapped_ = false;
    } else if (read_be32(head, 4) == pcapng_byte_order) {
        section_swapped_ = true;
    } else {
        throw format_error("a pcapng section header without its byte-order magic");
    }
    const std::uint32_t total = read_file32(head, 0, section_swapped_);
    if (total < 28 || total % 4 != 0 || total > largest_block) {
        throw format_error("a pcapng section header of " + std::to_string(total) + " bytes");
    }
    std::vector<std::uint8_t> rest(total - 12);
    if (!read_exactly(in_, rest, got)) {
        throw truncated_error("the capture ends inside a pcapng section header");
    }
    interfaces_.clear();
    application_.clear();
    section_comment_.clear();
    // After the version and the section's length (12 bytes), the options; the trailing length is not theirs.
    const block section(pcapng_block_type, std::vector<std::uint8_t>(rest.begin(), rest.end() - 4), section_swapped_);
    section.each_option(12, [&](std::uint16_t code, std::string_view value) {
        if (code == option_comment) {
            section_comment_ += (section_comment_.empty() ? "" : "\n") + std::string(value);
        } else if (code == option_application) {
            application_ = value;
        }
    });
}

std::string reader::interface_name(std::uint32_t interface_id) const {
    return interface_id < interfaces_.size() ? interfaces_[interface_id].name : std::string();
}

namespace {

constexpr std::uint32_t interface_description = 1;
constexpr std::uint32_t simple_packet = 3;
constexpr std::uint32_t enhanced_packet = 6;

// An interface's time stamps per second from its if_tsresol option: a power
// of ten, or of two when the top bit is set.
std::int64_t units_per_second(std::uint8_t resolution) {
    const bool binary = (resolution & 0x80) != 0;
    const int exponent = resolution & 0x7f;
    if (!binary && exponent > 18) {
        throw format_error("a pcapng time resolution finer than 10^-18 s");
    }
    if (binary && exponent > 62) {
        throw format_error("a pcapng time resolution finer than 2^-62 s");
    }
    std::int64_t units = 1;
    for (int i = 0; i < exponent; ++i) {
        units *= binary ? 2 : 10;
    }
    return units;
}

// A time stamp of `units` a second since 1970 in nanoseconds, which must fit
// the signed 64 bits that time differences are taken in: up to the year 2262.
std::int64_t nanoseconds_of(std::uint64_t stamp, std::int64_t units_per_second) {
    const auto units = static_cast<std::uint64_t>(units_per_second);
    constexpr std::uint64_t latest_second = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    if (stamp / units > latest_second) {
        throw format_error("a pcapng time stamp after the year 2262: the file is damaged");
    }
    const std::uint64_t remainder = stamp % units;
    return static_cast<std::int64_t>(
        stamp / units * 1'000'000'000 +
        static_cast<std::uint64_t>(static_cast<long double>(remainder) * 1e9L / static_cast<long double>(units)));
}

} // namespace

std::optional<reader::block> reader::next_block() {
    while (true) {
        std::array<std::uint8_t, 4> type_bytes{};
        std::size_t got = 0;
        if (!read_exactly(in_, type_bytes, got)) {
            if (got == 0) {
                return std::nullopt;
            }
            throw truncated_error("the capture ends inside a pcapng block");
        }
        // The section header's type reads the same in both byte orders.
        if (read_le32(type_bytes, 0) == pcapng_block_type) {
            read_section_header();
            continue;
        }
        std::array<std::uint8_t, 4> length_bytes{};
        if (!read_exactly(in_, length_bytes, got)) {
            throw truncated_error("the capture ends inside a pcapng block");
        }
        const std::uint32_t total = read_file32(length_bytes, 0, section_swapped_);
        if (total < 12 || total % 4 != 0 || total > largest_block) {
            throw format_error("a pcapng block of " + std::to_string(total) + " bytes: the file is damaged");
        }
        // The body and the trailing copy of the length.
        std::vector<std::uint8_t> body(total - 8);
        if (!read_exactly(in_, body, got)) {
            throw truncated_error("the capture ends inside a pcapng block");
        }
        body.resize(body.size() - 4);
        return block(read_file32(type_bytes, 0, section_swapped_), std::move(body), section_swapped_);
    }
}

void reader::add_interface(const block& description) {
    interface added {
        .linktype = description.u16(0), .units_per_second = 1'000'000, .name = {}
    };
    description.each_option(8, [&](std::uint16_t code, std::string_view value) {
        if (code == option_time_resolution && !value.empty()) {
            added.units_per_second = units_per_second(static_cast<std::uint8_t>(value[0]));
        } else if (code == option_interface_name) {
            added.name = value;
        }
    });
    // The incident recorder's notes carry no packets of the network: they are read, and framed as nothing.
    if (!is_known_linktype(added.linktype) && added.linktype != linktype_user0) {
        throw format_error("unsupported link type " + std::to_string(added.linktype) +
                           " (known: Ethernet, raw IP, BSD loopback, Linux cooked)");
    }
    interfaces_.push_back(added);
}

packet reader::packet_in(const block& data) {
    const bool enhanced = data.type() == enhanced_packet;
    const std::uint32_t interface_id = enhanced ? data.u32(0) : 0;
    if (interface_id >= interfaces_.size()) {
        throw format_error("a pcapng packet of interface " + std::to_string(interface_id) +
                           ", which the section does not describe");
    }
    const interface& from = interfaces_[interface_id];
    const std::size_t data_offset = enhanced ? 20 : 4;
    const std::uint32_t original = enhanced ? data.u32(16) : data.u32(0);
    // A simple packet's captured length is what its block holds.
    const std::size_t captured = enhanced ? data.u32(12) : std::min<std::size_t>(original, data.size() - data_offset);
    if (data_offset + captured > data.size()) {
        throw format_error("a pcapng packet longer than its block");
    }
    const std::span<const std::uint8_t> frame = data.fields(data_offset, captured);
    if (enhanced) {
        // A simple packet carries no time: it has the last one read.
        last_time_ns_ =
            nanoseconds_of(static_cast<std::uint64_t>(data.u32(4)) << 32 | data.u32(8), from.units_per_second);
    }
    packet read{.header = {.time_ns = last_time_ns_,
                           .captured_length = static_cast<std::uint32_t>(captured),
                           .original_length = original},
                .linktype = from.linktype,
                .frame = {frame.begin(), frame.end()},
                .interface_id = interface_id,
                .comment = {}};
    if (enhanced) {
        data.each_option(data_offset + (captured + 3) / 4 * 4, [&](std::uint16_t code, std::string_view value) {
            if (code == option_comment) {
                read.comment += (read.comment.empty() ? "" : "\n") + std::string(value);
            }
        });
    }
    return read;
}

std::optional<packet> reader::next_pcapng() {
    while (const std::optional<block> next = next_block()) {
        if (next->type() == interface_description) {
            add_interface(*next);
        } else if (next->type() == enhanced_packet || next->type() == simple_packet) {
            return packet_in(*next);
        }
        // Name resolution, statistics, custom and other blocks carry no packets.
    }
    return std::nullopt;
}

capture_contents read_udp_payloads(std::istream& in, std::optional<std::uint16_t> destination_port) {
    reader capture(in);
    capture_contents contents;
    contents.incident = capture.application() == incident_application;
    while (true) {
        std::optional<packet> next;
        try {
            next = capture.next();
        } catch (const truncated_error& error) {
            // As tcpdump does: what came before the cut is good.
            contents.cut_short = error.what();
            break;
        }
        if (!next) {
            break;
        }
        if (contents.incident && capture.interface_name(next->interface_id) != received_interface) {
            continue; // what the bridge sent, and its notes
        }
        const auto datagram = parse_udp(next->linktype, next->frame);
        if (datagram) {
            ++contents.ports[datagram->destination.port];
        }
        if (datagram && (!destination_port || datagram->destination.port == *destination_port)) {
            contents.datagrams.push_back(
                {.time_ns = next->header.time_ns, .payload = {datagram->payload.begin(), datagram->payload.end()}});
        } else {
            ++contents.skipped;
        }
    }
    return contents;
}

} // namespace pcap

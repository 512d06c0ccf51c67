// The capture format: headers in both byte orders and resolutions, the
// IPv4/UDP framing under each link type, and a capture made by tcpdump.
#include "pcap.hpp"
#include "synthetic_drive.hpp"
#include "telemetry.hpp"

#include <gtest/gtest.h>

#include <map>

#include <fstream>
#include <numbers>
#include <sstream>

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr udp::endpoint sender{.address = {127, 0, 0, 1}, .port = 43000};
constexpr udp::endpoint simulator_port{.address = {127, 0, 0, 1}, .port = 30000};

std::uint16_t be16(const bytes& data, std::size_t offset) {
    return static_cast<std::uint16_t>(data[offset] << 8 | data[offset + 1]);
}

// The one's complement sum over the words, folded: all ones when a checksum inside is right.
std::uint16_t folded_sum(const bytes& data, std::size_t from, std::size_t to, std::uint32_t sum = 0) {
    for (std::size_t i = from; i + 1 < to; i += 2) {
        sum += be16(data, i);
    }
    if ((to - from) % 2 != 0) {
        sum += static_cast<std::uint32_t>(data[to - 1]) << 8;
    }
    while (sum > 0xffff) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(sum);
}

bytes header_bytes(std::initializer_list<std::uint32_t> words, bool big_endian) {
    bytes data;
    for (const std::uint32_t word : words) {
        for (int i = 0; i < 4; ++i) {
            const int shift = big_endian ? 8 * (3 - i) : 8 * i;
            data.push_back(static_cast<std::uint8_t>(word >> shift));
        }
    }
    return data;
}

pcap::file_header decode_file(const bytes& data) {
    return pcap::decode_file_header(std::span<const std::uint8_t, pcap::file_header_size>(data.data(), 24));
}

TEST(PcapHeader, DecodesBothByteOrdersAndResolutions) {
    struct header_case {
        const char* name;
        std::uint32_t magic;
        bool big_endian;
        bool nanosecond;
    };
    const header_case cases[] = {
        {"little-endian microseconds", 0xa1b2c3d4, false, false},
        {"big-endian microseconds", 0xa1b2c3d4, true, false},
        {"little-endian nanoseconds", 0xa1b23c4d, false, true},
        {"big-endian nanoseconds", 0xa1b23c4d, true, true},
    };
    for (const header_case& each : cases) {
        SCOPED_TRACE(each.name);
        // Version 2.4 in two 16-bit halves of the second word, then zone, accuracy, snaplen, link type.
        bytes file = header_bytes({each.magic, 0, 0, 0, 262144, pcap::linktype_ethernet}, each.big_endian);
        const bytes version = each.big_endian ? bytes{0, 2, 0, 4} : bytes{2, 0, 4, 0};
        std::copy(version.begin(), version.end(), file.begin() + 4);
        const pcap::file_header header = decode_file(file);
        EXPECT_EQ(header.swapped, each.big_endian);
        EXPECT_EQ(header.nanosecond, each.nanosecond);
        EXPECT_EQ(header.snaplen, 262144u);
        EXPECT_EQ(header.linktype, pcap::linktype_ethernet);

        // 1.5 s after the epoch plus the fraction in the file's unit; 100 of 200 bytes captured.
        const bytes record = header_bytes({1, each.nanosecond ? 500'000'123u : 500'000u, 100, 200}, each.big_endian);
        const pcap::record_header decoded = pcap::decode_record_header(
            std::span<const std::uint8_t, pcap::record_header_size>(record.data(), 16), header);
        EXPECT_EQ(decoded.time_ns, each.nanosecond ? 1'500'000'123 : 1'500'000'000);
        EXPECT_EQ(decoded.captured_length, 100u);
        EXPECT_EQ(decoded.original_length, 200u);
    }
}

TEST(PcapHeader, WritesWhatItReads) {
    const auto file = pcap::encode_file_header(pcap::linktype_raw);
    // Little-endian magic, version 2.4, as every pcap reader expects.
    EXPECT_EQ((bytes{file.begin(), file.begin() + 8}), (bytes{0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0}));
    const pcap::file_header header = pcap::decode_file_header(file);
    EXPECT_FALSE(header.swapped);
    EXPECT_FALSE(header.nanosecond);
    EXPECT_EQ(header.linktype, pcap::linktype_raw);

    const pcap::record_header record{
        .time_ns = 1'766'000'000'123'456'789, .captured_length = 92, .original_length = 92};
    const pcap::record_header back = pcap::decode_record_header(pcap::encode_record_header(record), header);
    // Microseconds on file: the nanoseconds below them are dropped.
    EXPECT_EQ(back.time_ns, 1'766'000'000'123'456'000);
    EXPECT_EQ(back.captured_length, 92u);
}

TEST(PcapHeader, RefusesWhatItCannotRead) {
    struct refusal {
        const char* name;
        bytes file;
        const char* message;
    };
    const refusal cases[] = {
        {"pcapng", header_bytes({0x0a0d0d0a, 28, 0x1a2b3c4d, 1, 0, 0}, false), "pcapng"},
        {"unknown magic", header_bytes({0x12345678, 0, 0, 0, 65535, 1}, false), "not a pcap file"},
        {"802.11 link type", header_bytes({0xa1b2c3d4, 0x00040002, 0, 0, 65535, 105}, false), "link type 105"},
    };
    for (const refusal& each : cases) {
        SCOPED_TRACE(each.name);
        try {
            decode_file(each.file);
            ADD_FAILURE() << "accepted";
        } catch (const pcap::format_error& error) {
            EXPECT_NE(std::string(error.what()).find(each.message), std::string::npos) << error.what();
        }
    }
}

TEST(PcapFraming, FramesAValidIpv4UdpPacket) {
    const bytes payload = {1, 2, 3, 4, 5}; // odd length: the checksum pads it
    const bytes frame = pcap::frame_udp(sender, simulator_port, payload);
    ASSERT_EQ(frame.size(), 20u + 8u + payload.size());
    EXPECT_EQ(frame[0], 0x45);
    EXPECT_EQ(be16(frame, 2), frame.size());
    EXPECT_EQ(frame[9], 17);
    EXPECT_EQ(folded_sum(frame, 0, 20), 0xffff) << "IPv4 header checksum";
    // The UDP checksum covers a pseudo header of addresses, protocol and length.
    const auto pseudo = static_cast<std::uint32_t>(0x7f00 + 0x0001 + 0x7f00 + 0x0001 + 17 + 8 + payload.size());
    EXPECT_EQ(folded_sum(frame, 20, frame.size(), pseudo), 0xffff) << "UDP checksum";

    const auto parsed = pcap::parse_udp(pcap::linktype_raw, frame);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->source.port, sender.port);
    EXPECT_EQ(parsed->destination.address, simulator_port.address);
    EXPECT_EQ(parsed->destination.port, 30000);
    EXPECT_EQ((bytes{parsed->payload.begin(), parsed->payload.end()}), payload);
}

TEST(PcapFraming, FindsUdpUnderEveryLinkTypeAndSkipsTheRest) {
    const bytes payload(64, 0xab);
    const bytes ip = pcap::frame_udp(sender, simulator_port, payload);
    const auto with_prefix = [](bytes prefix, const bytes& packet) {
        prefix.insert(prefix.end(), packet.begin(), packet.end());
        return prefix;
    };
    const bytes macs(12, 0);
    const auto ethernet = [&](const bytes& packet, bytes type) {
        bytes header = macs;
        header.insert(header.end(), type.begin(), type.end());
        return with_prefix(header, packet);
    };
    bytes tcp = ip;
    tcp[9] = 6;
    bytes fragment = ip;
    fragment[6] = 0x20; // more fragments follow
    bytes later_fragment = ip;
    later_fragment[7] = 0x08;
    bytes ipv6 = ip;
    ipv6[0] = 0x60;
    const bytes cut(ip.begin(), ip.end() - 10); // captured shorter than the packet says
    bytes sll(16, 0);
    sll[14] = 0x08;

    struct framing_case {
        const char* name;
        std::uint32_t linktype;
        bytes frame;
        bool is_udp;
    };
    const framing_case cases[] = {
        {"raw IPv4", pcap::linktype_raw, ip, true},
        {"IPv4 link type", pcap::linktype_ipv4, ip, true},
        {"Ethernet", pcap::linktype_ethernet, ethernet(ip, {0x08, 0x00}), true},
        {"Ethernet with a VLAN tag", pcap::linktype_ethernet, ethernet(ip, {0x81, 0x00, 0x00, 0x05, 0x08, 0x00}), true},
        {"BSD loopback", pcap::linktype_null, with_prefix({2, 0, 0, 0}, ip), true},
        {"Linux cooked", pcap::linktype_linux_sll, with_prefix(sll, ip), true},
        {"ARP over Ethernet", pcap::linktype_ethernet, ethernet(ip, {0x08, 0x06}), false},
        {"TCP", pcap::linktype_raw, tcp, false},
        {"first fragment", pcap::linktype_raw, fragment, false},
        {"later fragment", pcap::linktype_raw, later_fragment, false},
        {"IPv6", pcap::linktype_raw, ipv6, false},
        {"truncated capture", pcap::linktype_raw, cut, false},
        {"runt Ethernet frame", pcap::linktype_ethernet, bytes(10, 0), false},
    };
    for (const framing_case& each : cases) {
        SCOPED_TRACE(each.name);
        const auto parsed = pcap::parse_udp(each.linktype, each.frame);
        ASSERT_EQ(parsed.has_value(), each.is_udp);
        if (parsed) {
            EXPECT_EQ(parsed->destination.port, 30000);
            EXPECT_EQ((bytes{parsed->payload.begin(), parsed->payload.end()}), payload);
        }
    }
}

TEST(PcapFile, ReadsBackTheDatagramsToItsPortInOrder) {
    std::stringstream file;
    {
        pcap::writer writer(file, pcap::linktype_raw);
        writer.write(1'000'000'000, pcap::frame_udp(sender, simulator_port, bytes{1}));
        writer.write(1'010'000'000, pcap::frame_udp(sender, {.address = {127, 0, 0, 1}, .port = 5005}, bytes{2}));
        writer.write(1'020'000'000, pcap::frame_udp(sender, simulator_port, bytes{}));
        writer.write(1'030'000'000, pcap::frame_udp(sender, simulator_port, bytes(1500, 3)));
    }
    const pcap::capture_contents contents = pcap::read_udp_payloads(file, 30000);
    ASSERT_EQ(contents.datagrams.size(), 3u);
    EXPECT_EQ(contents.skipped, 1u);
    EXPECT_EQ(contents.datagrams[0].payload, bytes{1});
    EXPECT_EQ(contents.datagrams[0].time_ns, 1'000'000'000);
    EXPECT_TRUE(contents.datagrams[1].payload.empty());
    EXPECT_EQ(contents.datagrams[2].payload, bytes(1500, 3));
    EXPECT_EQ(contents.datagrams[2].time_ns, 1'030'000'000);
}

TEST(PcapFile, ACutFileGivesWhatCameBeforeTheCut) {
    std::stringstream whole;
    {
        pcap::writer writer(whole, pcap::linktype_raw);
        for (std::uint8_t i = 1; i <= 3; ++i) {
            writer.write(i * 1'000'000, pcap::frame_udp(sender, simulator_port, bytes(64, i)));
        }
    }
    const std::string data = whole.str();
    const std::size_t record = 16 + 20 + 8 + 64;
    struct cut {
        const char* name;
        std::size_t keep;
        std::size_t datagrams;
        const char* says;
    };
    const cut cuts[] = {
        {"inside the last packet", data.size() - 5, 2, "the capture ends inside a packet"},
        {"inside the second record header", 24 + record + 7, 1, "the capture ends inside a record header"},
        {"inside the first packet", 24 + 16 + 3, 0, "the capture ends inside a packet"},
        {"whole", data.size(), 3, ""},
    };
    for (const cut& each : cuts) {
        SCOPED_TRACE(each.name);
        std::stringstream in(data.substr(0, each.keep));
        const pcap::capture_contents contents = pcap::read_udp_payloads(in, 30000);
        ASSERT_EQ(contents.datagrams.size(), each.datagrams);
        for (std::size_t i = 0; i < each.datagrams; ++i) {
            EXPECT_EQ(contents.datagrams[i].payload, bytes(64, static_cast<std::uint8_t>(i + 1)));
        }
        EXPECT_EQ(contents.cut_short, each.says);
    }
    // Without its header it is no capture at all.
    std::stringstream header_cut(data.substr(0, 10));
    EXPECT_THROW(pcap::read_udp_payloads(header_cut, 30000), pcap::format_error);
}

TEST(PcapFile, CountsTheDestinationPortsAndKeepsAllWhenNoneIsAsked) {
    std::stringstream file;
    {
        pcap::writer writer(file, pcap::linktype_raw);
        writer.write(0, pcap::frame_udp(sender, simulator_port, bytes{1}));
        writer.write(1, pcap::frame_udp(sender, {.address = {127, 0, 0, 1}, .port = 30001}, bytes{2}));
        writer.write(2, pcap::frame_udp(sender, simulator_port, bytes{3}));
        writer.write(3, bytes{0x60, 0, 0, 0}); // IPv6: no UDP datagram here
    }
    const std::string data = file.str();
    std::stringstream all_in(data), one_in(data);
    const pcap::capture_contents all = pcap::read_udp_payloads(all_in, std::nullopt);
    EXPECT_EQ(all.datagrams.size(), 3u);
    EXPECT_EQ(all.skipped, 1u);
    EXPECT_EQ(all.ports, (std::map<std::uint16_t, std::size_t>{{30000, 2}, {30001, 1}}));
    const pcap::capture_contents one = pcap::read_udp_payloads(one_in, 30001);
    ASSERT_EQ(one.datagrams.size(), 1u);
    EXPECT_EQ(one.datagrams[0].payload, bytes{2});
    EXPECT_EQ(one.ports, all.ports);
}

// pcapng blocks as Wireshark writes them, in either byte order.
class pcapng_builder {
public:
    explicit pcapng_builder(bool big_endian) : big_endian_(big_endian) {}

    pcapng_builder& section() {
        bytes body;
        put32(body, 0x1a2b3c4d);
        put16(body, 1);
        put16(body, 0);
        put32(body, 0xffffffff); // section length unknown
        put32(body, 0xffffffff);
        return block(0x0a0d0d0a, body);
    }
    // `resolution` is the if_tsresol option's byte, or none for microseconds.
    pcapng_builder& interface(std::uint16_t linktype, std::optional<std::uint8_t> resolution) {
        bytes body;
        put16(body, linktype);
        put16(body, 0);
        put32(body, 262144);
        if (resolution) {
            put16(body, 9);
            put16(body, 1);
            body.insert(body.end(), {*resolution, 0, 0, 0});
        }
        put32(body, 0); // end of options
        return block(1, body);
    }
    pcapng_builder& packet(std::uint32_t interface_id, std::uint64_t stamp, const bytes& frame) {
        bytes body;
        put32(body, interface_id);
        put32(body, static_cast<std::uint32_t>(stamp >> 32));
        put32(body, static_cast<std::uint32_t>(stamp));
        put32(body, static_cast<std::uint32_t>(frame.size()));
        put32(body, static_cast<std::uint32_t>(frame.size()));
        body.insert(body.end(), frame.begin(), frame.end());
        return block(6, body);
    }
    pcapng_builder& simple_packet(const bytes& frame) {
        bytes body;
        put32(body, static_cast<std::uint32_t>(frame.size()));
        body.insert(body.end(), frame.begin(), frame.end());
        return block(3, body);
    }
    pcapng_builder& block(std::uint32_t type, bytes body) {
        body.resize((body.size() + 3) / 4 * 4, 0);
        const auto total = static_cast<std::uint32_t>(body.size() + 12);
        put32(out, type);
        put32(out, total);
        out.insert(out.end(), body.begin(), body.end());
        put32(out, total);
        return *this;
    }

    bytes out;

private:
    void put16(bytes& to, std::uint16_t value) const {
        for (int i = 0; i < 2; ++i) {
            to.push_back(static_cast<std::uint8_t>(value >> (big_endian_ ? 8 * (1 - i) : 8 * i)));
        }
    }
    void put32(bytes& to, std::uint32_t value) const {
        for (int i = 0; i < 4; ++i) {
            to.push_back(static_cast<std::uint8_t>(value >> (big_endian_ ? 8 * (3 - i) : 8 * i)));
        }
    }
    bool big_endian_;
};

bytes on_ethernet(const bytes& ip) {
    bytes frame(12, 0);
    frame.insert(frame.end(), {0x08, 0x00});
    frame.insert(frame.end(), ip.begin(), ip.end());
    return frame;
}

bytes on_linux_cooked(const bytes& ip) {
    bytes frame(14, 0);
    frame.insert(frame.end(), {0x08, 0x00});
    frame.insert(frame.end(), ip.begin(), ip.end());
    return frame;
}

pcap::capture_contents read_bytes(const bytes& file) {
    std::stringstream in(std::string(file.begin(), file.end()));
    return pcap::read_udp_payloads(in, 30000);
}

TEST(PcapngFile, ReadsSectionsOfBothByteOrdersWithTheirInterfacesAndResolutions) {
    const udp::endpoint platform_port{.address = {127, 0, 0, 1}, .port = 5005};
    bytes file = pcapng_builder(false)
                     .section()
                     .interface(pcap::linktype_ethernet, 9) // nanoseconds
                     .interface(pcap::linktype_raw, std::nullopt)
                     .packet(0, 1'500'000'123, on_ethernet(pcap::frame_udp(sender, simulator_port, bytes{1, 2, 3})))
                     .block(0xbad, bytes(8, 0)) // a custom block: skipped
                     .packet(1, 2'000'000, pcap::frame_udp(sender, platform_port, bytes{9}))
                     .packet(1, 2'250'000, pcap::frame_udp(sender, simulator_port, bytes{4}))
                     .out;
    const bytes second = pcapng_builder(true)
                             .section()
                             .interface(pcap::linktype_linux_sll, 0x83) // eighths of a second
                             .packet(0, 17, on_linux_cooked(pcap::frame_udp(sender, simulator_port, bytes{5})))
                             .simple_packet(on_linux_cooked(pcap::frame_udp(sender, simulator_port, bytes{6})))
                             .out;
    file.insert(file.end(), second.begin(), second.end());

    const pcap::capture_contents contents = read_bytes(file);
    ASSERT_EQ(contents.datagrams.size(), 4u);
    EXPECT_EQ(contents.skipped, 1u);
    const std::pair<bytes, std::int64_t> expected[] = {
        {{1, 2, 3}, 1'500'000'123},
        {{4}, 2'250'000'000},
        {{5}, 2'125'000'000},
        {{6}, 2'125'000'000}, // a simple packet has no time of its own
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(contents.datagrams[i].payload, expected[i].first);
        EXPECT_EQ(contents.datagrams[i].time_ns, expected[i].second);
    }
}

TEST(PcapngFile, RefusesDamageAndUndescribedInterfaces) {
    const bytes frame = pcap::frame_udp(sender, simulator_port, bytes(64, 7));
    const bytes whole =
        pcapng_builder(false).section().interface(pcap::linktype_raw, std::nullopt).packet(0, 0, frame).out;
    // The packet block: type, length, five fields, the frame, the length again.
    const std::size_t packet_block = whole.size() - (12 + 20 + frame.size());
    bytes odd_length = whole;
    odd_length[packet_block + 4] |= 0x01;
    struct damage {
        const char* name;
        bytes file;
    };
    const damage cases[] = {
        {"packet of an interface never described", pcapng_builder(false).section().packet(0, 0, frame).out},
        // 2^64 - 1 seconds, and 2^64 - 1 nanoseconds (the year 2554): beyond
        // the signed nanoseconds that playing subtracts.
        {"time stamp beyond 2262 in seconds",
         pcapng_builder(false).section().interface(pcap::linktype_raw, 0).packet(0, ~0ull, frame).out},
        {"time stamp beyond 2262 in nanoseconds",
         pcapng_builder(false).section().interface(pcap::linktype_raw, 9).packet(0, ~0ull, frame).out},
        {"unsupported link type", pcapng_builder(false).section().interface(105, std::nullopt).out},
        {"block length not a multiple of four", odd_length},
    };
    for (const damage& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_THROW(read_bytes(each.file), pcap::format_error);
    }
    EXPECT_EQ(read_bytes(whole).datagrams.size(), 1u);
    // The year 2200 in whole seconds is a time like any other.
    const std::uint64_t in_2200 = 7'258'118'400;
    const bytes late = pcapng_builder(false).section().interface(pcap::linktype_raw, 0).packet(0, in_2200, frame).out;
    const pcap::capture_contents read_late = read_bytes(late);
    ASSERT_EQ(read_late.datagrams.size(), 1u);
    EXPECT_EQ(read_late.datagrams[0].time_ns, static_cast<std::int64_t>(in_2200) * 1'000'000'000);

    // A cut is no damage: what came before it plays.
    const bytes two = pcapng_builder(false)
                          .section()
                          .interface(pcap::linktype_raw, std::nullopt)
                          .packet(0, 0, frame)
                          .packet(0, 1, frame)
                          .out;
    const std::size_t second_block = two.size() - (12 + 20 + frame.size());
    for (const std::size_t keep : {two.size() - 5, second_block + 2, second_block + 4}) {
        SCOPED_TRACE(keep);
        const pcap::capture_contents cut = read_bytes(bytes(two.begin(), two.begin() + static_cast<long>(keep)));
        EXPECT_EQ(cut.datagrams.size(), 1u);
        EXPECT_NE(cut.cut_short.find("the capture ends inside a pcapng block"), std::string::npos) << cut.cut_short;
    }
}

// tests/data/make-lo-capture made these with tcpdump (pcap) and dumpcap
// (pcapng) on "lo": a still pose to port 30000 and another to 30001, 20
// each, and the ICMP replies to both.
// What the incident recorder writes: a section with its application and
// comment, interfaces with names, packets with nanosecond times and
// comments, and notes of a link type of their own; read back the same, and
// a reader of UDP payloads takes only what the bridge received.
TEST(PcapngFile, WritesSectionsInterfacesCommentsAndNotesThatItReadsBack) {
    std::stringstream file;
    pcap::pcapng_writer writer(file, pcap::incident_application, "Incident: a stall");
    const std::uint32_t received = writer.add_interface(pcap::linktype_raw, pcap::received_interface, "in");
    const std::uint32_t sent = writer.add_interface(pcap::linktype_raw, pcap::sent_interface);
    const std::uint32_t notes = writer.add_interface(pcap::linktype_user0, pcap::notes_interface);
    EXPECT_EQ(std::vector({received, sent, notes}), std::vector<std::uint32_t>({0, 1, 2}));
    const bytes telemetry(64, 7), command(36, 9);
    const std::string note = "phase: parking";
    constexpr std::int64_t at = 1'777'000'000'123'456'789; // in 2026, to the nanosecond
    writer.write(received, at, pcap::frame_udp(sender, simulator_port, telemetry), "telemetry");
    writer.write(sent, at + 1, pcap::frame_udp(simulator_port, {.address = {127, 0, 0, 1}, .port = 5005}, command));
    writer.write(notes, at + 2, {reinterpret_cast<const std::uint8_t*>(note.data()), note.size()}, note);
    // A note appended later, as to a file already written.
    pcap::pcapng_writer more(file, 3);
    more.write(notes, at + 3, bytes{'x'}, "later");

    file.seekg(0);
    pcap::reader capture(file);
    EXPECT_EQ(capture.application(), pcap::incident_application);
    EXPECT_EQ(capture.section_comment(), "Incident: a stall");
    std::vector<pcap::packet> packets;
    while (auto next = capture.next()) {
        packets.push_back(*next);
    }
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(capture.interface_name(0), "received");
    EXPECT_EQ(capture.interface_name(2), "notes");
    EXPECT_EQ(capture.interface_name(3), "");
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].header.time_ns, at + static_cast<std::int64_t>(i));
    }
    EXPECT_EQ(packets[0].comment, "telemetry");
    EXPECT_EQ(packets[1].comment, "");
    EXPECT_EQ(packets[2].linktype, pcap::linktype_user0);
    EXPECT_EQ(std::string(packets[2].frame.begin(), packets[2].frame.end()), note);
    EXPECT_EQ(packets[3].comment, "later");
    const auto datagram = pcap::parse_udp(packets[0].linktype, packets[0].frame);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(bytes(datagram->payload.begin(), datagram->payload.end()), telemetry);
    EXPECT_FALSE(pcap::parse_udp(packets[2].linktype, packets[2].frame));

    file.clear();
    file.seekg(0);
    const pcap::capture_contents contents = pcap::read_udp_payloads(file, std::nullopt);
    EXPECT_TRUE(contents.incident);
    ASSERT_EQ(contents.datagrams.size(), 1u);
    EXPECT_EQ(contents.datagrams[0].payload, telemetry);
    EXPECT_EQ(contents.ports, (std::map<std::uint16_t, std::size_t>{{30000, 1}}));
}

TEST(PcapFile, ReadsTheTelemetryOfCapturesByTcpdumpAndWireshark) {
    constexpr double degrees = std::numbers::pi / 180.0;
    const auto pose = telemetry::encode_outsim(synthetic_drive::still_pose(5 * degrees, -3 * degrees, 90 * degrees));
    const bytes expected(pose.begin(), pose.end());
    for (const char* name : {"lo-udp-30000.pcap", "lo-udp-30000.pcapng"}) {
        SCOPED_TRACE(name);
        std::ifstream file(std::string(TOOLS_TEST_DATA "/") + name, std::ios::binary);
        ASSERT_TRUE(file) << "missing fixture";
        const pcap::capture_contents contents = pcap::read_udp_payloads(file, 30000);
        ASSERT_EQ(contents.datagrams.size(), 20u);
        EXPECT_EQ(contents.skipped, 60u);
        for (std::size_t i = 0; i < contents.datagrams.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(contents.datagrams[i].payload, expected);
            if (i > 0) {
                // Sent 20 ms apart; the capture stamps them within a few milliseconds of that.
                const double gap =
                    static_cast<double>(contents.datagrams[i].time_ns - contents.datagrams[i - 1].time_ns) * 1e-9;
                EXPECT_NEAR(gap, 0.020, 0.010);
            }
        }
    }
}

} // namespace

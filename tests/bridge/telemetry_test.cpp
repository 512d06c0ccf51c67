#include "datagram.hpp"
#include "telemetry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <numbers>
#include <vector>

namespace {

using telemetry::outsim_size;

// Little-endian bytes of a float, written out by hand so that the test does
// not share the code under test.
void put_le(std::array<std::uint8_t, outsim_size>& bytes, std::size_t field, std::uint32_t bits) {
    bytes[field * 4] = static_cast<std::uint8_t>(bits & 0xff);
    bytes[field * 4 + 1] = static_cast<std::uint8_t>((bits >> 8) & 0xff);
    bytes[field * 4 + 2] = static_cast<std::uint8_t>((bits >> 16) & 0xff);
    bytes[field * 4 + 3] = static_cast<std::uint8_t>((bits >> 24) & 0xff);
}

TEST(DecodeOutsim, KnownDatagramGivesEveryField) {
    std::array<std::uint8_t, outsim_size> bytes{};
    put_le(bytes, 0, 0xdeadbeef);
    // 1.0, -2.0, 0.5, 3.140625, 0.25, -0.125, 9.75, 8.0, -1.5, 20.0, 0.0, -4.0
    const std::uint32_t reals[12] = {0x3f800000, 0xc0000000, 0x3f000000, 0x40490000, 0x3e800000, 0xbe000000,
                                     0x411c0000, 0x41000000, 0xbfc00000, 0x41a00000, 0x00000000, 0xc0800000};
    for (std::size_t i = 0; i < 12; ++i) {
        put_le(bytes, 1 + i, reals[i]);
    }
    put_le(bytes, 13, 0x7fffffff);
    put_le(bytes, 14, 0x80000000);
    put_le(bytes, 15, 0xfffffffe);

    const telemetry::outsim_pack pack = telemetry::decode_outsim(bytes);
    EXPECT_EQ(pack.time, 0xdeadbeefu);
    EXPECT_EQ(pack.angvel, (telemetry::vec3{1.0, -2.0, 0.5}));
    EXPECT_EQ(pack.header, 3.140625);
    EXPECT_EQ(pack.pitch, 0.25);
    EXPECT_EQ(pack.roll, -0.125);
    EXPECT_EQ(pack.accel, (telemetry::vec3{9.75, 8.0, -1.5}));
    EXPECT_EQ(pack.vel, (telemetry::vec3{20.0, 0.0, -4.0}));
    EXPECT_EQ(pack.pos, (std::array<std::int32_t, 3>{2147483647, -2147483647 - 1, -2}));
}

TEST(DecodeOutsim, WidensSinglePrecisionExactly) {
    std::array<std::uint8_t, outsim_size> bytes{};
    put_le(bytes, 4, 0x3dcccccd); // the float nearest 0.1
    EXPECT_EQ(telemetry::decode_outsim(bytes).header, static_cast<double>(0.1f));
    EXPECT_NE(telemetry::decode_outsim(bytes).header, 0.1);
}

TEST(DecodeOutsim, SpecialValuesKeepTheirKind) {
    std::array<std::uint8_t, outsim_size> bytes{};
    put_le(bytes, 1, 0x80000000); // -0
    put_le(bytes, 2, 0x7f800000); // inf
    put_le(bytes, 3, 0xff800000); // -inf
    put_le(bytes, 4, 0x7fc00000); // nan
    put_le(bytes, 5, 0x00000001); // smallest subnormal
    const telemetry::outsim_pack pack = telemetry::decode_outsim(bytes);
    EXPECT_EQ(pack.angvel[0], 0.0);
    EXPECT_TRUE(std::signbit(pack.angvel[0]));
    EXPECT_EQ(pack.angvel[1], std::numeric_limits<double>::infinity());
    EXPECT_EQ(pack.angvel[2], -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(pack.header));
    EXPECT_EQ(pack.pitch, static_cast<double>(std::numeric_limits<float>::denorm_min()));
    EXPECT_FALSE(telemetry::has_finite_reals(pack));
}

TEST(DecodeOutsim, FiniteCheckCoversFieldsOneToTwelveOnly) {
    for (std::size_t field = 1; field <= 12; ++field) {
        std::array<std::uint8_t, outsim_size> bytes{};
        put_le(bytes, field, 0x7fc00000);
        EXPECT_FALSE(telemetry::has_finite_reals(telemetry::decode_outsim(bytes))) << "field " << field;
    }
    std::array<std::uint8_t, outsim_size> bytes{};
    // NaN bit patterns in field 0 and the integers are just numbers.
    put_le(bytes, 0, 0x7fc00000);
    put_le(bytes, 13, 0x7fc00000);
    EXPECT_TRUE(telemetry::has_finite_reals(telemetry::decode_outsim(bytes)));
}

TEST(OutsimLength, SixtyFourAndSixtyEightOnly) {
    for (std::size_t length = 0; length <= 300; ++length) {
        EXPECT_EQ(telemetry::is_outsim_length(length), length == 64 || length == 68) << length;
    }
}

TEST(PackPlatform, BigEndianSinglePrecision) {
    telemetry::transmit_vector_platform packet{};
    packet[0] = 1.0;
    std::array<std::uint8_t, 36> expected{};
    expected[0] = 0x3f;
    expected[1] = 0x80;
    EXPECT_EQ(telemetry::pack_platform(packet), expected);

    packet = {};
    packet[3] = 2.8647889756541165;
    const auto bytes = telemetry::pack_platform(packet);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 12, bytes.begin() + 16),
              (std::vector<std::uint8_t>{0x40, 0x37, 0x58, 0xb4}));
}

TEST(PackSimulink, LittleEndianSinglePrecision) {
    telemetry::transmit_vector_simulink packet{};
    packet[0] = 1.0;
    std::array<std::uint8_t, 80> expected{};
    expected[2] = 0x80;
    expected[3] = 0x3f;
    EXPECT_EQ(telemetry::pack_simulink(packet), expected);

    packet = {};
    packet[19] = -2.0;
    const auto bytes = telemetry::pack_simulink(packet);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 76, bytes.end()),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0xc0}));
}

TEST(PackSimulink, LargePositionsLoseTheirLowBits) {
    telemetry::transmit_vector_simulink packet{};
    packet[12] = static_cast<double>((1 << 24) + 1);
    const auto back = telemetry::unpack_simulink(telemetry::pack_simulink(packet));
    EXPECT_EQ(back[12], static_cast<double>(1 << 24));
}

TEST(Packing, SpecialValuesKeepTheirKind) {
    const double inf = std::numeric_limits<double>::infinity();
    telemetry::transmit_vector_platform packet{-0.0, inf, -inf, std::nan(""), 1e-40, 0, 0, 0, 0};
    const auto platform = telemetry::unpack_platform(telemetry::pack_platform(packet));
    EXPECT_TRUE(std::signbit(platform[0]) && platform[0] == 0.0);
    EXPECT_EQ(platform[1], inf);
    EXPECT_EQ(platform[2], -inf);
    EXPECT_TRUE(std::isnan(platform[3]));
    EXPECT_EQ(platform[4], static_cast<double>(static_cast<float>(1e-40))); // subnormal survives
}

struct single_case {
    double value;
    std::uint32_t bits;
};

TEST(ToSingle, RoundsToNearestEvenAndOverflowsLikeIeee) {
    const double largest = std::numeric_limits<float>::max();
    const single_case cases[] = {
        {0.1, 0x3dcccccd},
        {2.8647889756541165, 0x403758b4},
        {1.0 + 0x1p-24, 0x3f800000},   // tie: to the even mantissa
        {1.0 + 0x1.8p-23, 0x3f800002}, // tie: to the even mantissa, upwards
        {largest, 0x7f7fffff},
        {0x1.fffffefffffffp+127, 0x7f7fffff}, // just below halfway to 2^128
        {0x1.ffffffp+127, 0x7f800000},        // halfway: rounds to infinity
        {-0x1.ffffffp+127, 0xff800000},
        {1e39, 0x7f800000},
        {-1e300, 0xff800000},
        {-0x1.fffffe8p+127, 0xff7fffff},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(telemetry::to_single(c.value)), c.bits) << std::hexfloat << c.value;
    }
}

TEST(IsFiniteAsSingle, AgreesWithTheRoundingAtEveryEdge) {
    const double largest = std::numeric_limits<float>::max();
    const double infinity = std::numeric_limits<double>::infinity();
    for (const double value :
         {0.0, -0.0, 0x1p-1074, 1.0, largest, -largest, 0x1.fffffefffffffp+127, -0x1.fffffefffffffp+127,
          0x1.ffffffp+127, -0x1.ffffffp+127, 1e39, -1e300, std::numeric_limits<double>::max(), infinity, -infinity,
          std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(telemetry::is_finite_as_single(value), std::isfinite(telemetry::to_single(value)))
            << std::hexfloat << value;
    }
}

TEST(RoundTrip, EncodeThenDecodeGivesTheSinglePrecisionValues) {
    telemetry::outsim_pack pack;
    pack.time = 12345;
    pack.angvel = {0.1, -0.2, 0.3};
    pack.header = -3.0;
    pack.pitch = 0.05;
    pack.roll = -0.07;
    pack.accel = {1.5, -9.81, 0.25};
    pack.vel = {30.0, -1.0, 0.0};
    pack.pos = {65536 * 100, -42, 7};
    const telemetry::outsim_pack back = telemetry::decode_outsim(telemetry::encode_outsim(pack));
    EXPECT_EQ(back.time, pack.time);
    EXPECT_EQ(back.angvel[1], static_cast<double>(-0.2f));
    EXPECT_EQ(back.header, -3.0);
    EXPECT_EQ(back.accel[1], static_cast<double>(-9.81f));
    EXPECT_EQ(back.pos, pack.pos);
}

// Where each block stands, for the Opts that matter: the legacy packet, MAIN
// alone, the legacy fields as an extended packet, the ID in front where the
// legacy packet has it at the end, the header, every block, and none
// without MAIN.
TEST(OutsimLayout, EachOptsGivesItsBlocksInTheOrderOfTheBits) {
    struct layout_case {
        std::uint32_t opts;
        std::optional<telemetry::outsim_layout> layout;
    };
    using telemetry::outsim_layout;
    const layout_case cases[] = {
        {0x000, outsim_layout{}},
        {0x000,
         outsim_layout{
             .opts = 0, .size = 64, .has_header = false, .id_offset = 64, .time_offset = 0, .main_offset = 4}},
        {0x008, outsim_layout{.opts = 0x08,
                              .size = 60,
                              .has_header = false,
                              .id_offset = std::nullopt,
                              .time_offset = std::nullopt,
                              .main_offset = 0}},
        {0x00C, outsim_layout{.opts = 0x0C,
                              .size = 64,
                              .has_header = false,
                              .id_offset = std::nullopt,
                              .time_offset = 0,
                              .main_offset = 4}},
        {0x00E,
         outsim_layout{
             .opts = 0x0E, .size = 68, .has_header = false, .id_offset = 0, .time_offset = 4, .main_offset = 8}},
        {0x00F,
         outsim_layout{
             .opts = 0x0F, .size = 72, .has_header = true, .id_offset = 4, .time_offset = 8, .main_offset = 12}},
        {0x009, outsim_layout{.opts = 0x09,
                              .size = 64,
                              .has_header = true,
                              .id_offset = std::nullopt,
                              .time_offset = std::nullopt,
                              .main_offset = 4}},
        {0x1F8, outsim_layout{.opts = 0x1F8,
                              .size = 268,
                              .has_header = false,
                              .id_offset = std::nullopt,
                              .time_offset = std::nullopt,
                              .main_offset = 0}},
        {0x1FF,
         outsim_layout{
             .opts = 0x1FF, .size = 280, .has_header = true, .id_offset = 4, .time_offset = 8, .main_offset = 12}},
        {0x007, std::nullopt}, // header, ID and time: no motion
        {0x1F7, std::nullopt}, // every block but MAIN
        {0x200, std::nullopt}, // no block has that bit
        {0x208, std::nullopt},
    };
    for (const layout_case& each : cases) {
        EXPECT_EQ(telemetry::outsim_layout_of(each.opts), each.layout) << std::hex << each.opts;
    }
    EXPECT_EQ(telemetry::outsim_length(0x1F7), 220u) << "the length of Opts without MAIN, for the cfg.txt check";
    EXPECT_EQ(telemetry::outsim_length(0x10), 20u);
}

TEST(OutsimLayout, TheLegacyPacketTakesSixtyFourOrSixtyEightBytesAnExtendedOneOnlyItsOwn) {
    const telemetry::outsim_layout legacy{};
    const telemetry::outsim_layout every = telemetry::outsim_layout_of(0x1ff).value();
    for (std::size_t length = 0; length <= 300; ++length) {
        EXPECT_EQ(legacy.takes_length(length), length == 64 || length == 68) << length;
        EXPECT_EQ(every.takes_length(length), length == 280) << length;
    }
}

TEST(OutsimLayout, TheOptsOfALengthAreNamedSmallestFirst) {
    struct length_case {
        std::size_t length;
        std::vector<std::uint32_t> opts; // all of them
    };
    const length_case cases[] = {
        {64, {0x09}}, {68, {0x0B, 0x0D}}, {72, {0x0F, 0x49, 0x109}}, {280, {0x1FF}}, {276, {0x1FB, 0x1FD}},
        {60, {}}, // MAIN alone has no header
        {66, {}},     {300, {}},
    };
    for (const length_case& each : cases) {
        std::array<std::uint32_t, 8> found{};
        const std::size_t count = telemetry::extended_opts_of_length(each.length, found);
        ASSERT_EQ(count, each.opts.size()) << each.length;
        EXPECT_EQ(std::vector<std::uint32_t>(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count)),
                  each.opts)
            << each.length;
    }
    // More than there is room for: the count says so, the first are written.
    std::array<std::uint32_t, 2> room{};
    EXPECT_EQ(telemetry::extended_opts_of_length(72, room), 3u);
    EXPECT_EQ(room, (std::array<std::uint32_t, 2>{0x0F, 0x49}));
}

telemetry::outsim_pack moving_pack() {
    telemetry::outsim_pack pack;
    pack.time = 0x01020304;
    pack.angvel = {0.1, -0.2, 0.3};
    pack.header = -3.0;
    pack.pitch = 0.05;
    pack.roll = -0.07;
    pack.accel = {1.5, -9.81, 0.25};
    pack.vel = {30.0, -1.0, 0.5};
    pack.pos = {65536 * 100, -42, 7};
    return pack;
}

// The bytes of an extended packet as the simulator lays them out, written
// here by hand: the header, the ID, the time, then the legacy fields 1-15.
TEST(EncodeOutsim, AnExtendedPacketHasItsBlocksWhereTheLayoutSays) {
    const telemetry::outsim_pack pack = moving_pack();
    const auto legacy = telemetry::encode_outsim(pack);
    const auto every = telemetry::encode_outsim(pack, telemetry::outsim_layout_of(0x1ff).value(), 0x0a0b0c0d);
    ASSERT_EQ(every.size, 280u);
    const std::vector<std::uint8_t> front(every.bytes.begin(), every.bytes.begin() + 12);
    EXPECT_EQ(front, (std::vector<std::uint8_t>{'L', 'F', 'S', 'T', 0x0d, 0x0c, 0x0b, 0x0a, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_TRUE(std::equal(legacy.begin() + 4, legacy.end(), every.bytes.begin() + 12)) << "MAIN is fields 1-15";
    EXPECT_TRUE(std::all_of(every.bytes.begin() + 72, every.bytes.end(), [](std::uint8_t b) { return b == 0; }))
        << "the blocks the bridge does not read are zeros";

    const auto id_first = telemetry::encode_outsim(pack, telemetry::outsim_layout_of(0x0e).value(), 7);
    ASSERT_EQ(id_first.size, 68u);
    EXPECT_EQ(id_first.bytes[0], 7);
    EXPECT_TRUE(std::equal(legacy.begin(), legacy.end(), id_first.bytes.begin() + 4));

    // The legacy packet: the ID at the end, only when there is one.
    EXPECT_EQ(telemetry::encode_outsim(pack, {}, 0).size, 64u);
    const auto with_id = telemetry::encode_outsim(pack, {}, 9);
    ASSERT_EQ(with_id.size, 68u);
    EXPECT_TRUE(std::equal(legacy.begin(), legacy.end(), with_id.bytes.begin()));
    EXPECT_EQ(with_id.bytes[64], 9);
}

template <std::size_t N>
std::array<std::uint64_t, N> bits_of(const std::array<double, N>& values) {
    std::array<std::uint64_t, N> bits{};
    std::transform(values.begin(), values.end(), bits.begin(),
                   [](double v) { return std::bit_cast<std::uint64_t>(v); });
    return bits;
}

// MAIN is decoded by the legacy packet's code: the record, the command and
// the ramp's pose come out the same, bit for bit, whatever the layout.
TEST(ExtendedPacket, GivesTheRecordAndTheCommandOfTheLegacyPacketBitForBit) {
    const controller_functions::wheel_controls wheel{
        .steering = 0.25, .brake = -1.0, .throttle = 0.5, .shift_down = 0.0, .shift_up = 1.0};
    std::vector<telemetry::outsim_pack> packs = {moving_pack(), {}};
    packs[1].header = std::numbers::pi;
    packs[1].roll = -0.0;
    packs[1].vel = {-0.0, 1e-40, 3e38};
    packs[1].pos = {std::numeric_limits<std::int32_t>::min(), -1, std::numeric_limits<std::int32_t>::max()};
    for (const telemetry::outsim_pack& pack : packs) {
        const auto legacy_bytes = telemetry::encode_outsim(pack);
        const bridge::datagram_step legacy = bridge::process_datagram(legacy_bytes, {}, wheel, 0.1);
        ASSERT_EQ(legacy.check, bridge::datagram_check::telemetry);
        for (const std::uint32_t opts : {0x08U, 0x0CU, 0x0EU, 0x0FU, 0x49U, 0x1F8U, 0x1FFU}) {
            SCOPED_TRACE(opts);
            const telemetry::outsim_layout layout = telemetry::outsim_layout_of(opts).value();
            const auto packet = telemetry::encode_outsim(pack, layout, 12345);
            const bridge::datagram_step extended = bridge::process_datagram(packet.view(), layout, wheel, 0.1);
            ASSERT_EQ(extended.check, bridge::datagram_check::telemetry);
            EXPECT_EQ(bits_of(extended.record), bits_of(legacy.record));
            EXPECT_EQ(bits_of(extended.command), bits_of(legacy.command));
            const telemetry::outsim_pack decoded = telemetry::decode_outsim(packet.view(), layout);
            EXPECT_EQ(decoded.time, layout.time_offset ? pack.time : 0u);
        }
    }
}

// With OutSim Opts set, only packets of that layout; with 0, the extended
// packet is told apart by its header, as before.
TEST(ExtendedPacket, OnlyPacketsOfTheLayoutSetAreTelemetry) {
    const telemetry::outsim_pack pack = moving_pack();
    const auto layout = [](std::uint32_t opts) { return telemetry::outsim_layout_of(opts).value(); };
    const auto bytes_of = [&](std::uint32_t opts) {
        const auto packet = telemetry::encode_outsim(pack, layout(opts));
        return std::vector<std::uint8_t>(packet.view().begin(), packet.view().end());
    };
    std::vector<std::uint8_t> headerless = bytes_of(0x1ff);
    headerless[3] = 'X';
    std::vector<std::uint8_t> nan_roll = bytes_of(0x1ff);
    std::fill_n(nan_roll.begin() + 12 + 20, 4, 0xff); // MAIN's roll
    std::vector<std::uint8_t> longer = bytes_of(0x1ff);
    longer.push_back(0);

    struct check_case {
        const char* name;
        std::uint32_t bridge_opts;
        std::vector<std::uint8_t> datagram;
        bridge::datagram_check check;
    };
    using enum bridge::datagram_check;
    const std::array<std::uint8_t, 64> legacy = telemetry::encode_outsim(pack);
    const auto with_id = telemetry::encode_outsim(pack, {}, 5);
    const std::vector<std::uint8_t> legacy_with_id(with_id.view().begin(), with_id.view().end());
    const check_case cases[] = {
        {"the layout set", 0x1ff, bytes_of(0x1ff), telemetry},
        {"a byte longer", 0x1ff, longer, wrong_length},
        {"the legacy packet", 0x1ff, {legacy.begin(), legacy.end()}, wrong_length},
        {"another layout of another length", 0x1ff, bytes_of(0x0f), wrong_length},
        {"its length without the header", 0x1ff, headerless, wrong_length},
        {"a NaN in MAIN", 0x1ff, nan_roll, non_finite},
        {"ID in front: 68 bytes", 0x0e, bytes_of(0x0e), telemetry},
        // The packet does not say its layout: the bridge reads what it was told to.
        {"the legacy packet with an ID, read with the ID in front", 0x0e, legacy_with_id, telemetry},
        {"no header expected: one that begins LFST is read as the layout says", 0x0c, bytes_of(0x09), telemetry},
        {"the legacy fields as an extended packet", 0x0c, {legacy.begin(), legacy.end()}, telemetry},
        {"the extended packet while the bridge takes the legacy one", 0, bytes_of(0x1ff), extended_outsim},
        {"68 bytes with the header while the bridge takes the legacy one", 0, bytes_of(0x0d), extended_outsim},
        {"68 bytes without a header while the bridge takes the legacy one", 0, bytes_of(0x0e), telemetry},
    };
    for (const check_case& each : cases) {
        SCOPED_TRACE(each.name);
        telemetry::outsim_pack decoded;
        EXPECT_EQ(bridge::decode_telemetry(each.datagram, layout(each.bridge_opts), decoded), each.check);
    }
}

} // namespace

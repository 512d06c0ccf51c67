#include "telemetry.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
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

} // namespace

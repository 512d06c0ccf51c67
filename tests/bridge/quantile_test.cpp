// The one quantile walk over a histogram's bins, and a stream's rate as
// the median of its seconds with datagrams.
#include "quantile.hpp"
#include "stream_rate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

TEST(Quantile, TheBinWhereTheShareIsReached) {
    struct quantile_case {
        const char* name;
        std::vector<std::uint64_t> counts;
        double share;
        std::optional<std::size_t> bin;
    };
    const quantile_case cases[] = {
        {"no bins", {}, 0.5, std::nullopt},
        {"every bin empty", {0, 0, 0}, 0.5, std::nullopt},
        {"one bin", {7}, 0.5, 0},
        {"one bin, the lowest share", {7}, 0.0, 0},
        {"the median of an even count is the lower middle", {1, 1, 1, 1}, 0.5, 1},
        {"the median of an odd count is the middle", {1, 1, 1}, 0.5, 1},
        {"ties: the bin that holds them all", {0, 5, 0}, 0.99, 1},
        {"a share just past a bin's sum is the next", {50, 50}, 0.51, 1},
        {"empty bins are passed over", {1, 0, 0, 1}, 1.0, 3},
        {"the last bin, for everything beyond", {99, 0, 1}, 0.995, 2},
        {"the lowest share is the first bin that holds any", {0, 0, 3, 4}, 0.0, 2},
        {"a share beyond one is the last that holds any", {2, 2, 0}, 1.5, 1},
    };
    for (const quantile_case& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(quantile::bin_at(std::span(each.counts), each.share), each.bin);
    }
    // The counts' own width: the latency's bins are 32 bits.
    const std::uint32_t narrow[] = {3, 1};
    EXPECT_EQ(quantile::bin_at(std::span(narrow), 0.9), 1u);
}

TEST(StreamRate, TheMedianOfTheSecondsThatHadDatagrams) {
    stream_rate::histogram rate;
    EXPECT_FALSE(rate.read()) << "nothing before the first";
    // 60 a second for five seconds, then ten seconds of nothing, then 10 a
    // second (a ramp's pace) for two: the pause does not count, the median
    // is the stream's.
    for (int i = 0; i < 300; ++i) {
        rate.note(100.0 + i / 60.0);
    }
    EXPECT_EQ(rate.read()->per_second, 60u) << "the seconds closed so far";
    for (int i = 0; i < 20; ++i) {
        rate.note(115.0 + i / 10.0);
    }
    ASSERT_TRUE(rate.read());
    EXPECT_EQ(rate.read()->per_second, 60u);
    EXPECT_FALSE(rate.read()->capped);

    stream_rate::histogram open_second;
    open_second.note(1.0);
    open_second.note(1.5);
    EXPECT_FALSE(open_second.read()) << "the second still open is left out";
    open_second.note(2.0);
    EXPECT_EQ(open_second.read()->per_second, 2u);

    stream_rate::histogram flood;
    for (int i = 0; i < 10000; ++i) {
        flood.note(i / 10000.0);
    }
    flood.note(1.0);
    EXPECT_TRUE(flood.read()->capped) << "beyond the last bin: at least that";
    EXPECT_EQ(flood.read()->per_second, 4095u);
}

} // namespace

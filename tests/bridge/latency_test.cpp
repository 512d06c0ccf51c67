// The added-latency histogram: its quantiles are the upper edges of their
// bins, never beyond what was seen, and the maximum is exact.
#include "latency.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(LatencyHistogram, QuantilesAndTheMaximum) {
    struct histogram_case {
        const char* name;
        std::vector<double> seconds;
        double p50;
        double p99;
        double max;
    };
    std::vector<double> hundred;
    for (int i = 1; i <= 100; ++i) {
        hundred.push_back(i * 1e-6 - 0.5e-6); // 0.5, 1.5 ... 99.5 µs
    }
    std::vector<double> one_slow = std::vector<double>(999, 20e-6);
    one_slow.push_back(0.25);
    const histogram_case cases[] = {
        {"one datagram", {37.2e-6}, 37.2e-6, 37.2e-6, 37.2e-6},
        {"a hundred a microsecond apart", hundred, 50e-6, 99e-6, hundred.back()},
        {"one slow among a thousand: the maximum shows it, p99 not", one_slow, 21e-6, 21e-6, 0.25},
        {"between a millisecond and 0.1 s, 100 µs bins", {1.05e-3, 2.345e-3, 2.399e-3, 5e-3}, 2.4e-3, 5e-3, 5e-3},
        {"beyond ten seconds, the last bin", {30.0}, 30.0, 30.0, 30.0},
        {"a negative wait (a clock stepped) counts as none", {-1e-3}, 0.0, 0.0, 0.0},
    };
    for (const histogram_case& c : cases) {
        SCOPED_TRACE(c.name);
        latency::histogram histogram;
        for (const double each : c.seconds) {
            histogram.note(each);
        }
        const auto figures = histogram.read();
        ASSERT_TRUE(figures);
        EXPECT_NEAR(figures->p50, c.p50, 1e-12);
        EXPECT_NEAR(figures->p99, c.p99, 1e-12);
        EXPECT_EQ(figures->max, c.max);
        EXPECT_EQ(figures->count, c.seconds.size());
    }
    EXPECT_FALSE(latency::histogram{}.read()) << "nothing to tell before the first";
}

} // namespace

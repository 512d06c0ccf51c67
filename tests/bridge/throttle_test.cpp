#include "throttle.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Throttle, LetsAReportThroughOnlyAfterMoreThanThePeriod) {
    struct call {
        double now;
        bool due;
    };
    throttle::gate gate(0.5, 10.0);
    // Exactly one period after the last report is not yet "more than" it.
    const std::vector<call> calls = {
        {10.2, false}, {10.5, false}, {10.6, true}, {10.9, false}, {11.1, false}, {11.2, true},
    };
    for (const call& each : calls) {
        EXPECT_EQ(gate.due(each.now), each.due) << "at " << each.now;
    }
    EXPECT_EQ(gate.last(), 11.2);
}

TEST(Throttle, FirstReportPassesUnlessTheStartIsGiven) {
    throttle::gate fresh(1.0);
    EXPECT_TRUE(fresh.due(0.0));
    EXPECT_FALSE(fresh.due(0.5));

    throttle::gate started(1.0, 0.0);
    EXPECT_FALSE(started.due(0.5));
    EXPECT_EQ(started.last(), 0.0);
}

} // namespace

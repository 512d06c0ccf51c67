// Counts and durations as the tools write them.
#include "wording.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(Wording, CountsTakeTheNounInTheRightNumber) {
    EXPECT_EQ(wording::count(0, "datagram"), "0 datagrams");
    EXPECT_EQ(wording::count(1, "datagram"), "1 datagram");
    EXPECT_EQ(wording::count(2, "command"), "2 commands");
    EXPECT_EQ(wording::count(18446744073709551615u, "record"), "18446744073709551615 records");
}

TEST(Wording, DurationsReadAsPeopleWriteThem) {
    struct case_ {
        double seconds;
        const char* text;
    };
    const case_ cases[] = {
        {0.0, "0.000 s"},      {0.0163, "0.016 s"},   {0.9996, "1.00 s"}, {2.5, "2.50 s"},   {9.996, "10.0 s"},
        {12.34, "12.3 s"},     {59.96, "1:00"},       {65.0, "1:05"},     {3599.4, "59:59"}, {3600.0, "1:00:00"},
        {36000.0, "10:00:00"}, {90061.0, "25:01:01"}, {-75.0, "-1:15"},
    };
    for (const case_& each : cases) {
        EXPECT_EQ(wording::duration(each.seconds), each.text) << each.seconds;
    }
    EXPECT_EQ(wording::duration(std::numeric_limits<double>::infinity()), "inf s");
}

} // namespace

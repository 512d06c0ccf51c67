#include "number_format.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace {

struct format_case {
    double value;
    const char* text;
};

TEST(FormatShortest, PlainAndExponentForms) {
    const double inf = std::numeric_limits<double>::infinity();
    const format_case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {0.05, "0.05"},
        {-0.2, "-0.2"},
        {18.0, "18.0"},
        {2.8647889756541165, "2.8647889756541165"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0001, "0.0001"},
        {0.00009999, "9.999e-05"},
        {1e-05, "1e-05"},
        {-1.25e-07, "-1.25e-07"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::nan(""), "nan"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& c : cases) {
        number_format::number_buffer buffer;
        EXPECT_EQ(number_format::format_shortest(c.value, buffer), c.text);
    }
}

TEST(FormatShortest, ReadsBackAsTheSameDouble) {
    std::mt19937_64 generator(42);
    for (int i = 0; i < 20000; ++i) {
        const double value = std::bit_cast<double>(generator());
        if (!std::isfinite(value)) {
            continue;
        }
        number_format::number_buffer buffer;
        const std::string text(number_format::format_shortest(value, buffer));
        double back = 0.0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
    }
}

TEST(FormatFixed, AsPrintf) {
    const format_case cases[] = {
        {-0.5, "-0.500000"},
        {1.0, "1.000000"},
        {0.25, "0.250000"},
        {0.0, "0.000000"},
        {1e20, "100000000000000000000.000000"},
        {-1e-9, "-0.000000"},
    };
    for (const auto& c : cases) {
        number_format::number_buffer buffer;
        EXPECT_EQ(number_format::format_fixed(c.value, 6, buffer), c.text);
    }
    number_format::number_buffer buffer;
    EXPECT_EQ(number_format::format_fixed(std::numeric_limits<double>::max(), 6, buffer).size(), 316u);
}

} // namespace

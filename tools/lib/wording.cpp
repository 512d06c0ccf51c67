#include "wording.hpp"

#include "number_format.hpp"

#include <cmath>

namespace wording {

std::string count(std::uint64_t number, std::string_view noun) {
    std::string text = std::to_string(number) + " " + std::string(noun);
    if (number != 1) {
        text += 's';
    }
    return text;
}

std::string fixed(double value, int decimals) {
    number_format::number_buffer buffer;
    return std::string(number_format::format_fixed(value, decimals, buffer));
}

std::string duration(double seconds) {
    if (!std::isfinite(seconds)) {
        number_format::number_buffer buffer;
        return std::string(number_format::format_shortest(seconds, buffer)) + " s";
    }
    // Rounded first, so that 59.96 s reads 1:00 and not 60.0 s.
    if (std::abs(seconds) < 0.9995) {
        return fixed(seconds, 3) + " s";
    }
    if (std::abs(seconds) < 9.995) {
        return fixed(seconds, 2) + " s";
    }
    if (std::abs(seconds) < 59.95) {
        return fixed(seconds, 1) + " s";
    }
    const auto whole = static_cast<std::int64_t>(std::llround(std::abs(seconds)));
    // Appended rather than "0" + ...: GCC 12 warns of a false overlap (-Wrestrict) at -O2.
    const auto two = [](std::int64_t value) {
        std::string text = value < 10 ? "0" : "";
        return text += std::to_string(value);
    };
    const std::string sign = seconds < 0 ? "-" : "";
    if (whole < 3600) {
        return sign + std::to_string(whole / 60) + ":" + two(whole % 60);
    }
    return sign + std::to_string(whole / 3600) + ":" + two(whole / 60 % 60) + ":" + two(whole % 60);
}

} // namespace wording

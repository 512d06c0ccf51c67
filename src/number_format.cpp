#include "number_format.hpp"

#include <charconv>
#include <cmath>

namespace number_format {

std::string_view format_shortest(double value, number_buffer& buffer) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    if (value == 0.0) {
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    char* const first = buffer.data();
    char* const last = first + buffer.size();
    // The exponent of the shortest scientific form decides the notation.
    const char* const end = std::to_chars(first, last, value, std::chars_format::scientific).ptr;
    const std::string_view scientific(first, static_cast<std::size_t>(end - first));
    const std::size_t e = scientific.find('e');
    const char* exponent_first = scientific.data() + e + 1;
    if (*exponent_first == '+') {
        ++exponent_first; // from_chars takes no plus sign
    }
    int exponent = 0;
    std::from_chars(exponent_first, scientific.data() + scientific.size(), exponent);
    if (exponent < -4 || exponent >= 16) {
        return scientific;
    }
    char* const plain_end = std::to_chars(first, last - 2, value, std::chars_format::fixed).ptr;
    std::size_t length = static_cast<std::size_t>(plain_end - first);
    if (std::string_view(first, length).find('.') == std::string_view::npos) {
        plain_end[0] = '.';
        plain_end[1] = '0';
        length += 2;
    }
    return {first, length};
}

std::string_view format_fixed(double value, int decimals, number_buffer& buffer) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char* const first = buffer.data();
    const auto [end, ec] = std::to_chars(first, first + buffer.size(), value, std::chars_format::fixed, decimals);
    return {first, ec == std::errc{} ? static_cast<std::size_t>(end - first) : 0};
}

} // namespace number_format

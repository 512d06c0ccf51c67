#include "udp_types.hpp"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <sstream>

namespace udp {

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> octets{};
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    for (std::size_t i = 0; i < octets.size(); ++i) {
        if (i > 0) {
            if (position == end || *position != '.') {
                return std::nullopt;
            }
            ++position;
        }
        const char* digits = position;
        unsigned value = 0;
        const auto [next, ec] = std::from_chars(position, end, value);
        // One to three decimal digits, no sign, no leading zeros that could read as octal.
        const auto length = next - digits;
        if (ec != std::errc{} || value > 255 || length > 3 || (length > 1 && *digits == '0')) {
            return std::nullopt;
        }
        octets[i] = static_cast<std::uint8_t>(value);
        position = next;
    }
    if (position != end) {
        return std::nullopt;
    }
    return octets;
}

std::ostream& write_address(std::ostream& out, const std::array<std::uint8_t, 4>& address) {
    return out << unsigned{address[0]} << '.' << unsigned{address[1]} << '.' << unsigned{address[2]} << '.'
               << unsigned{address[3]};
}

std::ostream& operator<<(std::ostream& out, const endpoint& where) {
    return write_address(out, where.address) << ':' << where.port;
}

std::string to_string(const endpoint& where) {
    std::ostringstream text;
    text << where;
    return text.str();
}

std::string to_string(const std::array<std::uint8_t, 4>& address) {
    std::ostringstream text;
    write_address(text, address);
    return text.str();
}

void date_arrival(receive_result& received, double waited) noexcept {
    // The stamp and the clock read after it can disagree by a hair without a step.
    constexpr double tolerance = 1e-3;
    received.undated = waited < -tolerance;
    received.arrival = received.undated ? received.received_at : received.received_at - std::max(0.0, waited);
}

bool arrives_at(const endpoint& destination, const endpoint& bound) noexcept {
    if (destination.port != bound.port) {
        return false;
    }
    constexpr std::array<std::uint8_t, 4> any{0, 0, 0, 0};
    const bool local = destination.address[0] == 127 || destination.address == any;
    return destination.address == bound.address || (bound.address == any && local) ||
           (destination.address == any && bound.address[0] == 127);
}

} // namespace udp

// Numbers, counts and durations as people write them in the tools' messages:
// "12.50"; "1 datagram", "3 datagrams"; "0.250 s", "12.5 s", "1:05", "1:00:00".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wording {

// A number with `decimals` digits after the point, as the console writes them.
std::string fixed(double value, int decimals);

// The number and the noun, with an "s" unless there is exactly one.
std::string count(std::uint64_t number, std::string_view noun);

// Seconds below a minute with a unit (three decimals below a second, two
// below ten, one below a minute), longer ones as minutes:seconds or hours:minutes:seconds.
std::string duration(double seconds);

} // namespace wording

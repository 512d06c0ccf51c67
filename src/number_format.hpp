// Numbers as the console shows them, without allocating.
#pragma once

#include <array>
#include <string_view>

namespace number_format {

// Large enough for any double in either format below.
using number_buffer = std::array<char, 352>;

// The shortest decimal that reads back as the same double: plain notation
// with at least one digit after the point for zero and magnitudes in
// [1e-4, 1e16) (1.0, 0.05, -0.0), exponent notation with a sign and at least
// two exponent digits otherwise (1e-05, 1.5e+16); nan, inf and -inf.
std::string_view format_shortest(double value, number_buffer& buffer);

// Fixed-point notation with the given number of decimals (as printf's %.Nf).
std::string_view format_fixed(double value, int decimals, number_buffer& buffer);

} // namespace number_format

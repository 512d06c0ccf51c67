#include "files.hpp"

#include <iostream>

namespace files {

// Linux streams carry bytes as they are.
std::istream& standard_input() { return std::cin; }

std::ostream& standard_output() { return std::cout; }

} // namespace files

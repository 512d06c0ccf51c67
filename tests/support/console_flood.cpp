// Prints many numbered lines through std::cout with the bridge's signal
// handlers installed, then "end"; exits 1 if the stream failed. The test
// that runs it signals it meanwhile and checks that every line arrives.
//   console-flood LINES
#include "interrupt.hpp"

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: console-flood LINES\n";
        return 2;
    }
    interrupt::install_handlers();
    const long lines = std::strtol(argv[1], nullptr, 10);
    for (long line = 0; line < lines; ++line) {
        std::cout << "line " << line << " of the flood, long enough to fill a pipe quickly\n";
    }
    std::cout << "end" << std::endl;
    return std::cout.good() ? 0 : 1;
}

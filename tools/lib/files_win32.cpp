#include "files.hpp"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <iostream>

namespace files {

std::istream& standard_input() {
    _setmode(_fileno(stdin), _O_BINARY);
    return std::cin;
}

std::ostream& standard_output() {
    _setmode(_fileno(stdout), _O_BINARY);
    return std::cout;
}

} // namespace files

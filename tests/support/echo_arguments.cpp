// echo-arguments STATUS [ARGUMENT...]: writes each argument in brackets on a
// line of its own, a line to the error stream, and exits with STATUS; for
// the tests of running programs. The arguments in UTF-8, as the bridge reads
// its own.
#include "unicode.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const unicode::arguments words(argc, argv);
    for (int i = 2; i < words.count(); ++i) {
        std::printf("[%s]\n", words.values()[i]);
    }
    std::fflush(stdout);
    std::fputs("and a line to the error stream\n", stderr);
    return argc > 1 ? std::atoi(argv[1]) : 0;
}

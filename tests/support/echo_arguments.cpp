// echo-arguments STATUS [ARGUMENT...]: writes each argument in brackets on a
// line of its own, a line to the error stream, and exits with STATUS; for
// the tests of running programs.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        std::printf("[%s]\n", argv[i]);
    }
    std::fflush(stdout);
    std::fputs("and a line to the error stream\n", stderr);
    return argc > 1 ? std::atoi(argv[1]) : 0;
}

// Counts the heap allocations made by chosen threads: the C++ ones through a
// replaced global operator new, SDL's own through SDL_SetMemoryFunctions.
#pragma once

#include <cstdint>

namespace allocation_counter {

struct counts {
    std::uint64_t cxx = 0; // operator new and new[]
    std::uint64_t sdl = 0; // SDL_malloc, SDL_calloc, SDL_realloc

    std::uint64_t total() const { return cxx + sdl; }
    counts operator-(const counts& earlier) const { return {.cxx = cxx - earlier.cxx, .sdl = sdl - earlier.sdl}; }
};

// Routes SDL's allocations through the counter. Call before SDL starts.
// Throws std::runtime_error when SDL refuses.
void install_sdl_counter();

// From now on the calling thread's allocations are counted.
void count_this_thread();

// The allocations of all counted threads so far.
counts snapshot();

} // namespace allocation_counter

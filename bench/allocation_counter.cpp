#include "allocation_counter.hpp"

#include <SDL_stdinc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace allocation_counter {
namespace {

std::atomic<std::uint64_t> cxx_allocations{0};
std::atomic<std::uint64_t> sdl_allocations{0};
thread_local bool counted = false;

SDL_malloc_func sdl_malloc = nullptr;
SDL_calloc_func sdl_calloc = nullptr;
SDL_realloc_func sdl_realloc = nullptr;

void note(std::atomic<std::uint64_t>& counter) {
    if (counted) {
        counter.fetch_add(1, std::memory_order_relaxed);
    }
}

void* counting_malloc(size_t size) {
    note(sdl_allocations);
    return sdl_malloc(size);
}

void* counting_calloc(size_t count, size_t size) {
    note(sdl_allocations);
    return sdl_calloc(count, size);
}

void* counting_realloc(void* memory, size_t size) {
    note(sdl_allocations);
    return sdl_realloc(memory, size);
}

void* allocate(std::size_t size) {
    note(cxx_allocations);
    return std::malloc(size == 0 ? 1 : size);
}

} // namespace

void install_sdl_counter() {
    SDL_free_func sdl_free = nullptr;
    SDL_GetMemoryFunctions(&sdl_malloc, &sdl_calloc, &sdl_realloc, &sdl_free);
    if (SDL_SetMemoryFunctions(counting_malloc, counting_calloc, counting_realloc, sdl_free) != 0) {
        throw std::runtime_error("SDL refused the counting allocator");
    }
}

void count_this_thread() { counted = true; }

counts snapshot() {
    return {.cxx = cxx_allocations.load(std::memory_order_relaxed),
            .sdl = sdl_allocations.load(std::memory_order_relaxed)};
}

} // namespace allocation_counter

// The ordinary forms; the over-aligned ones keep the library's own pair,
// which nothing in the bridge uses.
void* operator new(std::size_t size) {
    if (void* memory = allocation_counter::allocate(size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return ::operator new(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocation_counter::allocate(size); }

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocation_counter::allocate(size); }

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

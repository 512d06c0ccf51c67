// What one thread hands another without either ever waiting for the other:
// the newest of a value (a triple buffer) and a short queue of events (a
// ring of one writer and one reader). Free of I/O and of any library.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace handoff {

// One thread publishes, another reads the newest: three slots, the one the
// writer fills, the one the reader holds and the one between them,
// exchanged atomically. Neither side spins or locks, so a reader of a
// higher priority cannot wait for a writer it keeps from running.
template <typename T>
requires std::is_trivially_copyable_v<T>
class latest {
public:
    // The writer's side.
    void publish(const T& value) noexcept {
        slots_[back_] = value;
        const std::uint8_t before =
            middle_.exchange(static_cast<std::uint8_t>(back_ | fresh), std::memory_order_acq_rel);
        back_ = static_cast<std::uint8_t>(before & index);
    }
    // The reader's side: the newest value published, the one read before
    // when nothing newer came, T{} before the first.
    const T& read() noexcept {
        if ((middle_.load(std::memory_order_acquire) & fresh) != 0) {
            const std::uint8_t before = middle_.exchange(front_, std::memory_order_acq_rel);
            front_ = static_cast<std::uint8_t>(before & index);
        }
        return slots_[front_];
    }

private:
    static constexpr std::uint8_t fresh = 4; // the middle slot holds what the reader has not seen
    static constexpr std::uint8_t index = 3;
    std::array<T, 3> slots_{};
    std::atomic<std::uint8_t> middle_{1};
    std::uint8_t back_ = 0;  // the writer's
    std::uint8_t front_ = 2; // the reader's
};

// Events from one thread to another, in order; a full ring drops the new
// one and counts it, as the writer must not wait either.
template <typename T, std::size_t Capacity>
requires std::is_trivially_copyable_v<T>
class ring {
public:
    // The writer's side; false when the ring is full.
    bool push(const T& item) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == Capacity) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        items_[tail % Capacity] = item;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    // The reader's side; false when nothing waits.
    bool pop(T& item) noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) {
            return false;
        }
        item = items_[head % Capacity];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }
    std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    std::array<T, Capacity> items_{};
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

static_assert(std::atomic<std::uint8_t>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free,
              "the handoffs never lock");

} // namespace handoff

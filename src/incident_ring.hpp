// The incident recorder's memory: bytes that the loop's thread writes and
// the recorder's own thread reads, with neither waiting on the other. It
// is made of blocks, allocated once; the loop fills one block at a time
// with records and, when it is full, takes the oldest block that nobody is
// reading, so that the ring holds the newest records. Each block's state
// is one atomic word: its sequence number (which block of the run it is),
// how many of its bytes are published, whether the loop fills it and
// whether the reader holds it. The reader holds one block at a time, for
// as long as a copy of it takes; a block held is skipped by the loop, which
// never waits, never allocates and makes no system call here.
//
// Also: a mailbox, a bounded queue of one producing and one consuming
// thread, for what the two tell each other (incidents one way, console
// lines the other).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace incident {

class ring {
public:
    static constexpr std::size_t block_bytes = std::size_t{64} * 1024;

    // At least `bytes` (and at least two blocks), in whole blocks, allocated
    // here and never again. The pages are the system's to provide as they
    // are first written.
    explicit ring(std::size_t bytes);
    ring(const ring&) = delete;
    ring& operator=(const ring&) = delete;

    std::size_t size() const noexcept { return count_ * block_bytes; }

    // The loop's side, one thread.
    // Room for `size` bytes (at most block_bytes), aligned to 8, in the block
    // being filled or the next; null when every other block is being read,
    // and the record is lost (counted). Valid until the next reserve.
    std::byte* reserve(std::size_t size) noexcept;
    // What was reserved so far is the reader's.
    void publish() noexcept;
    // Records that found no block.
    std::uint64_t lost() const noexcept { return lost_.load(std::memory_order_relaxed); }

    // The reader's side, one thread.
    // The blocks that hold records, as (sequence, index), oldest first.
    void blocks_in_order(std::vector<std::pair<std::uint64_t, std::size_t>>& into) const;
    // Copies the published bytes of block `index` (at most `into`'s size),
    // if it still holds block `sequence` of the run; their count, nothing
    // when the block was taken for newer records meanwhile.
    std::optional<std::size_t> copy(std::size_t index, std::uint64_t sequence, std::span<std::byte> into) noexcept;

private:
    // A block's word: the sequence number above the published byte count
    // above the two flags. Sequence 0: never filled.
    static constexpr std::uint64_t filling = 1;
    static constexpr std::uint64_t reading = 2;
    static constexpr unsigned used_shift = 2;
    static constexpr unsigned sequence_shift = 20;
    static_assert(block_bytes < (std::uint64_t{1} << (sequence_shift - used_shift)));
    static std::uint64_t sequence_of(std::uint64_t word) { return word >> sequence_shift; }
    static std::size_t used_of(std::uint64_t word) {
        return static_cast<std::size_t>((word >> used_shift) &
                                        ((std::uint64_t{1} << (sequence_shift - used_shift)) - 1));
    }

    bool next_block() noexcept;

    std::size_t count_;
    std::unique_ptr<std::byte[]> bytes_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> words_;
    // The loop's own.
    std::size_t current_ = 0;
    bool have_block_ = false;
    std::size_t reserved_ = 0;  // bytes of the current block reserved
    std::size_t published_ = 0; // and published
    std::uint64_t next_sequence_ = 1;
    std::atomic<std::uint64_t> lost_{0};
};

// A bounded queue of one producing and one consuming thread: neither waits,
// a push that finds it full fails.
template <typename Item, std::size_t Capacity>
class mailbox {
    static_assert(std::is_trivially_copyable_v<Item>);

public:
    bool push(const Item& item) noexcept {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) == Capacity) {
            return false;
        }
        items_[head % Capacity] = item;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }
    std::optional<Item> pop() noexcept {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) {
            return std::nullopt;
        }
        const Item item = items_[tail % Capacity];
        tail_.store(tail + 1, std::memory_order_release);
        return item;
    }
    // For the consumer: something waits (a single load).
    bool any() const noexcept { return tail_.load(std::memory_order_relaxed) != head_.load(std::memory_order_acquire); }

private:
    std::array<Item, Capacity> items_{};
    std::atomic<std::uint64_t> head_{0};
    std::atomic<std::uint64_t> tail_{0};
};

} // namespace incident

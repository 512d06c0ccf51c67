#include "incident_ring.hpp"

#include <algorithm>
#include <cstring>

namespace incident {

ring::ring(std::size_t bytes)
    : count_(std::max<std::size_t>(2, (bytes + block_bytes - 1) / block_bytes)),
      // Not value-initialised: the pages stay untouched until the loop writes them.
      bytes_(new std::byte[count_ * block_bytes]), words_(new std::atomic<std::uint64_t>[count_]) {
    for (std::size_t i = 0; i < count_; ++i) {
        words_[i].store(0, std::memory_order_relaxed);
    }
}

std::byte* ring::reserve(std::size_t size) noexcept {
    size = (size + 7) / 8 * 8;
    if (size > block_bytes) {
        lost_.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    if ((!have_block_ || reserved_ + size > block_bytes) && !next_block()) {
        lost_.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    std::byte* at = bytes_.get() + current_ * block_bytes + reserved_;
    reserved_ += size;
    return at;
}

void ring::publish() noexcept {
    if (!have_block_ || reserved_ == published_) {
        return;
    }
    // The flags beside the count may change meanwhile (the reader's), so the count is added to.
    words_[current_].fetch_add(static_cast<std::uint64_t>(reserved_ - published_) << used_shift,
                               std::memory_order_release);
    published_ = reserved_;
}

// The full block is left to the reader; the next one nobody reads is taken,
// the oldest first as the ring goes round.
bool ring::next_block() noexcept {
    if (have_block_) {
        publish();
        words_[current_].fetch_and(~filling, std::memory_order_release);
        have_block_ = false;
    }
    for (std::size_t step = 1; step <= count_; ++step) {
        const std::size_t index = (current_ + step) % count_;
        std::uint64_t word = words_[index].load(std::memory_order_relaxed);
        if ((word & reading) != 0) {
            continue;
        }
        const std::uint64_t claimed = next_sequence_ << sequence_shift | filling;
        if (words_[index].compare_exchange_strong(word, claimed, std::memory_order_acquire,
                                                  std::memory_order_relaxed)) {
            current_ = index;
            have_block_ = true;
            reserved_ = 0;
            published_ = 0;
            ++next_sequence_;
            return true;
        }
    }
    return false;
}

void ring::blocks_in_order(std::vector<std::pair<std::uint64_t, std::size_t>>& into) const {
    into.clear();
    for (std::size_t i = 0; i < count_; ++i) {
        const std::uint64_t sequence = sequence_of(words_[i].load(std::memory_order_relaxed));
        if (sequence != 0) {
            into.emplace_back(sequence, i);
        }
    }
    std::sort(into.begin(), into.end());
}

std::optional<std::size_t> ring::copy(std::size_t index, std::uint64_t sequence, std::span<std::byte> into) noexcept {
    std::atomic<std::uint64_t>& word = words_[index];
    std::uint64_t seen = word.load(std::memory_order_relaxed);
    do {
        if (sequence_of(seen) != sequence) {
            return std::nullopt;
        }
    } while (!word.compare_exchange_weak(seen, seen | reading, std::memory_order_acq_rel, std::memory_order_relaxed));
    // Held: the loop appends past the count at most, and takes the block for nothing else.
    const std::size_t used = std::min(used_of(seen), into.size());
    std::memcpy(into.data(), bytes_.get() + index * block_bytes, used);
    word.fetch_and(~reading, std::memory_order_release);
    return used;
}

} // namespace incident

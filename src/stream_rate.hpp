// A stream's rate as the bridge and the monitor tell it: datagrams per whole
// second, counted from the stream's first, and the median over the seconds
// that had any, so that pauses and stalls do not pull it down as an average
// over the run would. Fixed memory, one note per datagram. Free of I/O and
// of any library.
#pragma once

#include "quantile.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace stream_rate {

struct median {
    std::uint32_t per_second = 0;
    bool capped = false; // at least `per_second`: the seconds' counts reached the last bin
};

class histogram {
public:
    // A datagram that arrived at `arrival`, in seconds on any clock.
    void note(double arrival) noexcept {
        if (!first_) {
            first_ = arrival;
        }
        const auto second = static_cast<std::uint64_t>(std::max(0.0, arrival - *first_));
        if (second != second_) {
            ++seconds_with_count_[std::min<std::uint64_t>(in_second_, bins - 1)];
            in_second_ = 0;
            second_ = second;
        }
        ++in_second_;
    }

    // The median over the whole seconds that had datagrams; the second still
    // open is left out, as it is cut short. Nothing before one has ended.
    std::optional<median> read() const noexcept {
        const std::optional<std::size_t> bin = quantile::bin_at(std::span(seconds_with_count_), 0.5);
        if (!bin) {
            return std::nullopt;
        }
        return median{.per_second = static_cast<std::uint32_t>(*bin), .capped = *bin + 1 == bins};
    }

private:
    static constexpr std::size_t bins = 4096; // the last holds every higher rate
    std::array<std::uint32_t, bins> seconds_with_count_{};
    std::optional<double> first_;
    std::uint64_t second_ = 0;
    std::uint64_t in_second_ = 0;
};

} // namespace stream_rate

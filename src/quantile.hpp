// The one walk over a histogram's bins that finds where a quantile falls:
// the added latency, the monitor's command period and the median rate of a
// stream all read their figures with it. Free of I/O and of any library, so
// that every module may use it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quantile {

// The index of the bin that holds the `share` quantile (0 to 1) of what
// `counts` counted: the first bin at which the running sum reaches share
// times the total, rounded up, and at least one. Nothing when every bin is
// empty. What a bin's index means (its edges, a last bin for everything
// beyond) is the caller's.
template <typename Count, std::size_t Extent>
std::optional<std::size_t> bin_at(std::span<Count, Extent> counts, double share) noexcept {
    std::uint64_t total = 0;
    for (const Count count : counts) {
        total += count;
    }
    if (total == 0) {
        return std::nullopt;
    }
    const double wanted = std::ceil(std::clamp(share, 0.0, 1.0) * static_cast<double>(total));
    const std::uint64_t rank = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(wanted), 1, total);
    std::uint64_t reached = 0;
    for (std::size_t bin = 0; bin < counts.size(); ++bin) {
        reached += counts[bin];
        if (reached >= rank) {
            return bin;
        }
    }
    return counts.size() - 1; // not reached: the last bin brings the sum to the total
}

} // namespace quantile

#include "latency.hpp"

#include "quantile.hpp"

#include <algorithm>
#include <span>

namespace latency {

std::size_t histogram::bin_of(double seconds) noexcept {
    const double micros = std::max(0.0, seconds) * 1e6;
    if (micros < 1000.0) {
        return static_cast<std::size_t>(micros);
    }
    if (micros < 100000.0) {
        return fine_bins + static_cast<std::size_t>((micros - 1000.0) / 100.0);
    }
    const double coarse = (micros - 100000.0) / 10000.0;
    return fine_bins + middle_bins + static_cast<std::size_t>(std::min(coarse, static_cast<double>(coarse_bins - 1)));
}

double histogram::upper_edge(std::size_t bin) noexcept {
    if (bin < fine_bins) {
        return static_cast<double>(bin + 1) * 1e-6;
    }
    if (bin < fine_bins + middle_bins) {
        return 1e-3 + static_cast<double>(bin - fine_bins + 1) * 1e-4;
    }
    return 0.1 + static_cast<double>(bin - fine_bins - middle_bins + 1) * 1e-2;
}

void histogram::note(double seconds) noexcept {
    seconds = std::max(0.0, seconds); // a clock stepped back: no wait at all
    std::uint32_t& count = counts_[bin_of(seconds)];
    count += count < UINT32_MAX ? 1 : 0;
    ++total_;
    max_ = std::max(max_, seconds);
}

double histogram::quantile(double share) const noexcept {
    const std::optional<std::size_t> bin = quantile::bin_at(std::span(counts_), share);
    // The bin's edge, but never beyond what was seen; the last bin has no edge.
    return !bin || *bin + 1 == bins ? max_ : std::min(upper_edge(*bin), max_);
}

std::optional<figures> histogram::read() const noexcept {
    if (total_ == 0) {
        return std::nullopt;
    }
    return figures{.p50 = quantile(0.5), .p99 = quantile(0.99), .max = max_, .count = total_};
}

} // namespace latency

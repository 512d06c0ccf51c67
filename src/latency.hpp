// How long the bridge takes for a datagram, from its arrival in the socket
// to the moment both its sends have returned: a histogram in fixed memory,
// fine where the figures are small (1 µs up to a millisecond), coarser
// beyond (100 µs up to 0.1 s, 10 ms up to 10 s), so that p50, p99 and the
// maximum cost nothing to keep and little to read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace latency {

struct figures {
    double p50 = 0.0; // seconds, each the upper edge of its bin
    double p99 = 0.0;
    double max = 0.0; // exact
    std::uint64_t count = 0;
};

class histogram {
public:
    void note(double seconds) noexcept;
    // Nothing before the first note.
    std::optional<figures> read() const noexcept;

private:
    static constexpr std::size_t fine_bins = 1000;  // 1 µs each, up to 1 ms
    static constexpr std::size_t middle_bins = 990; // 100 µs each, up to 100 ms
    static constexpr std::size_t coarse_bins = 991; // 10 ms each, up to 10 s, the last for all beyond
    static constexpr std::size_t bins = fine_bins + middle_bins + coarse_bins;

    static std::size_t bin_of(double seconds) noexcept;
    static double upper_edge(std::size_t bin) noexcept;
    double quantile(double share) const noexcept;

    std::array<std::uint32_t, bins> counts_{};
    std::uint64_t total_ = 0;
    double max_ = 0.0;
};

} // namespace latency

// The real telemetry-bridge executable against the plain forwarder as a
// process of its own, both pinned to the forwarders' core and driven in
// alternating blocks (A B B A ...) under the same load: first on a core of
// their own, then with a CPU-bound process on that core (the simulator on a
// busy PC), where the bridge has the scheduling it raises itself.
#pragma once

#include "forwarders.hpp"

#include <optional>
#include <string>
#include <vector>

namespace bench {

struct block_figures {
    double p50 = 0.0;        // microseconds
    double throughput = 0.0; // datagrams per second
};

// One process's blocks of a comparison.
struct process_blocks {
    std::vector<block_figures> blocks; // one per round
    std::vector<double> latencies;     // nanoseconds, all rounds
};

struct process_comparison {
    std::string skipped; // why it did not run; empty when it ran
    process_blocks plain;
    process_blocks bridge;
    std::string contention_skipped; // why the run under contention did not run
    process_blocks plain_contended;
    process_blocks bridge_contended;
    std::string bridge_scheduling;            // the bridge's own line of what it got
    std::optional<long> bridge_peak_kib;      // VmHWM of the bridge process at the end
    std::optional<long> bridge_anonymous_kib; // of it, RssAnon: what is not pages of its files
};

struct block_sizes {
    std::size_t rounds = 0;
    std::size_t latency_count = 0;
    std::size_t throughput_count = 0;
    std::size_t window = 0;
};

// One block of a forwarder: `sizes.latency_count` datagrams one at a time,
// then `sizes.throughput_count` with a window in flight, added to `results`.
// A failure is thrown again with `what` before it.
void run_block(const route& to, udp::socket& sender, const pool& datagrams, const block_sizes& sizes,
               process_blocks& results, const std::string& what);

// Runs TELEMETRY_BRIDGE_LOOPBACK (the real executable built with 127.0.0.1
// for both addresses) with VIRTUAL_WHEEL_PRELOAD and the ports to use, and
// PLAIN_FORWARDER, each on free ports. Skips, saying why, when either does
// not answer; runs the contention only where the forwarders have a core of
// their own to share with the CPU-bound process.
process_comparison compare_processes(udp::socket& sender, const pool& datagrams, const block_sizes& sizes);

} // namespace bench

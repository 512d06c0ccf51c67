// The real telemetry-bridge executable against the plain forwarder as a
// process of its own, both pinned to the forwarders' core and driven in
// alternating blocks (A B B A ...) under the same load: first on a core of
// their own, then with a CPU-bound process on that core (the simulator on a
// busy PC), where the bridge has the scheduling it raises itself. Each
// setting has a flood's blocks and blocks at the rig's own rates, where
// both sleep between datagrams.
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

// Both processes' blocks of one kind in one setting.
struct pair_blocks {
    process_blocks plain;
    process_blocks bridge;
};

// Both processes' blocks at one rate, alone and beside a CPU-bound process.
struct paced_blocks {
    double rate = 0.0; // datagrams per second
    pair_blocks alone;
    pair_blocks contended;
};

struct process_comparison {
    std::string skipped;            // why it did not run; empty when it ran
    pair_blocks alone;              // the flood's blocks
    std::string contention_skipped; // why the run under contention did not run
    pair_blocks contended;
    std::vector<paced_blocks> paced;          // one per rate, in the order asked for
    std::string bridge_scheduling;            // the bridge's own line of what it got
    std::optional<long> bridge_peak_kib;      // VmHWM of the bridge process at the end
    std::optional<long> bridge_anonymous_kib; // of it, RssAnon: what is not pages of its files
};

struct block_sizes {
    std::size_t rounds = 0; // none: no such blocks
    std::size_t latency_count = 0;
    std::size_t throughput_count = 0; // none: latency only
    std::size_t window = 0;
    double period = 0.0; // seconds from one latency datagram to the next; 0: as soon as the last is back
};

// Blocks at the simulator's own rates: each round has a block of each
// process at each rate, `block_seconds` long.
struct paced_sizes {
    std::size_t rounds = 0; // none: no such blocks
    std::vector<double> rates;
    double block_seconds = 1.0;
};

// One block of a forwarder: `sizes.latency_count` datagrams one at a time
// (paced by `sizes.period`), then `sizes.throughput_count` with a window in
// flight, added to `results`. A failure is thrown again with `what` before it.
void run_block(const route& to, udp::socket& sender, const pool& datagrams, const block_sizes& sizes,
               process_blocks& results, const std::string& what);

// Runs `bridge_command` (TELEMETRY_BRIDGE_LOOPBACK unless told otherwise: the
// real executable built with 127.0.0.1 for both addresses) with
// VIRTUAL_WHEEL_PRELOAD and the ports to use, and PLAIN_FORWARDER, each on
// free ports; the flood's blocks, then the paced ones. Skips, saying why,
// when either does not answer; runs the contention only where the
// forwarders have a core of their own to share with the CPU-bound process.
process_comparison compare_processes(udp::socket& sender, const pool& datagrams, const block_sizes& flood,
                                     const paced_sizes& paced, const std::vector<std::string>& bridge_command);

} // namespace bench

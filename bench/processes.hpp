// The real telemetry-bridge executable against the yardstick forwarder as a
// process of its own, both pinned to the forwarders' core and driven in
// alternating blocks (A B B A ...) under the same load.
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

struct process_comparison {
    std::string skipped;                    // why it did not run; empty when it ran
    std::vector<block_figures> forwarder;   // one per round
    std::vector<block_figures> bridge;      // one per round
    std::vector<double> forwarder_latencies; // nanoseconds, all rounds
    std::vector<double> bridge_latencies;
    std::optional<long> bridge_peak_kib;    // VmHWM of the bridge process at the end
};

struct block_sizes {
    std::size_t rounds = 0;
    std::size_t latency_count = 0;
    std::size_t throughput_count = 0;
    std::size_t window = 0;
};

// Runs TELEMETRY_BRIDGE_LOOPBACK (the real executable built with 127.0.0.1
// for both addresses, so on the rig's ports) with VIRTUAL_WHEEL_PRELOAD, and
// BENCH_FORWARDER on a free port, both sending to peers on 127.0.0.1 at the
// platform's and Simulink's ports. Skips, saying why, when those ports are taken.
process_comparison compare_processes(udp::socket& sender, const pool& datagrams, const block_sizes& sizes);

} // namespace bench

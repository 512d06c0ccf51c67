// The yardstick forwarder's loop: per datagram one receive and two sends of
// the bridge's sizes, nothing else. Run on a thread by the benchmark and as a
// process of its own by bridge-bench-forwarder.
#pragma once

#include "bridge.hpp"

#include <atomic>

namespace bench {

// Forwards until a stop is counted in `stops`, seen within one receive slice.
void yardstick_loop(bridge::bridge_sockets& sockets, const std::atomic<int>& stops);

} // namespace bench

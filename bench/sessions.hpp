// The bridge through stalls, parks and resumes: heap allocations of its
// thread while datagrams arrive during ramps, in the loop and during parks.
#pragma once

#include "allocation_counter.hpp"
#include "forwarders.hpp"

#include <cstddef>
#include <cstdint>

namespace bench {

struct session_allocations {
    allocation_counter::counts counts; // over the measured cycles
    std::uint64_t datagrams = 0;       // telemetry sent meanwhile
    std::uint64_t parks = 0;           // parks ended meanwhile, each followed by a ramp
};

// Runs the bridge with short stall, ramp and park times and feeds it
// `cycles` bursts of telemetry parted by silences, so that it stalls, parks
// and ramps again and again; counts after two cycles of warm-up.
session_allocations count_session_allocations(controller_functions::rig_devices& devices, const pool& datagrams,
                                              std::size_t cycles);

} // namespace bench

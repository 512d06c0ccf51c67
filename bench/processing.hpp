// The bridge's work on one datagram without any I/O, stage by stage, timed
// with Google Benchmark.
#pragma once

#include "controller_functions.hpp"
#include "forwarders.hpp"

#include <map>
#include <string>

namespace bench {

// Nanoseconds per datagram by stage name; "cycle" is the whole of it.
using stage_times = std::map<std::string, double>;

// Runs the stages' benchmarks (Google Benchmark's own flags apply) and
// prints Google Benchmark's table on the way.
stage_times measure_processing(controller_functions::rig_devices& devices, const pool& datagrams);

} // namespace bench

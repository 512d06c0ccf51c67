// Sessions of the session core in simulated time, every choice of the
// scenario (rates, gaps, bursts, holds, strays, stops, suspensions, the
// datagrams' contents) taken from the fuzzer's bytes, checked against the
// safety invariants after every action (tests/support/session_simulation.hpp).
// A broken invariant aborts the run with its description.
#include "session_simulation.hpp"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    simulated::byte_choices choices({data, size});
    simulated::simulation_totals totals;
    // Half a simulated minute at most: past a stall, a park, a stream, a
    // ramp and the time-out, and short enough for many inputs a minute.
    simulated::simulate_session(choices, 30.0, totals);
    if (!totals.violations.empty()) {
        for (const std::string& violation : totals.violations) {
            std::fprintf(stderr, "%s\n", violation.c_str());
        }
        std::abort();
    }
    return 0;
}

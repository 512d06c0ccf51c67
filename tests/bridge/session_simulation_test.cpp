// Many long sessions of the session core in simulated time, from a seed,
// each checked against the safety invariants after every action (see
// tests/support/session_simulation.hpp).
#include "session_simulation.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Sanitized builds run a sixteenth of the sessions: the same code, about
// eight times slower, and within the suite's time-out on two busy cores.
#if defined(__SANITIZE_ADDRESS__)
constexpr int sessions = 25;
#else
constexpr int sessions = 400;
#endif

// The suite's seed, or another one to explore (SESSION_SIMULATION_SEED).
std::uint32_t chosen_seed() {
    const char* given = std::getenv("SESSION_SIMULATION_SEED");
    return given != nullptr ? static_cast<std::uint32_t>(std::stoul(given)) : 20261224U;
}

TEST(SessionSimulation, LongSessionsKeepEveryInvariant) {
    const std::uint32_t seed = chosen_seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    simulated::simulation_totals totals;
    simulated::seeded_choices random(seed);
    for (int session = 0; session < sessions && totals.violations.empty(); ++session) {
        // Most sessions last minutes; some an hour, so that the time-out and long gaps show.
        const double longest = random.chance(0.1) ? 3600.0 : random.uniform(1.0, 600.0);
        simulated::simulate_session(random, longest, totals);
        if (!totals.violations.empty()) {
            ADD_FAILURE() << "session " << session << " broke an invariant";
        }
    }
    for (const std::string& violation : totals.violations) {
        ADD_FAILURE() << violation;
    }
    std::printf("simulated %.1f hours in %llu sessions: %llu datagrams, %llu platform commands, %llu relayed, "
                "%llu parks, %llu holds of the loop, %llu suspensions, %llu stops, %llu incident windows\n",
                totals.seconds / 3600.0, static_cast<unsigned long long>(totals.sessions),
                static_cast<unsigned long long>(totals.datagrams), static_cast<unsigned long long>(totals.commands),
                static_cast<unsigned long long>(totals.relayed), static_cast<unsigned long long>(totals.parks),
                static_cast<unsigned long long>(totals.holds), static_cast<unsigned long long>(totals.suspensions),
                static_cast<unsigned long long>(totals.stops),
                static_cast<unsigned long long>(totals.incident_windows));
    EXPECT_GT(totals.parks, static_cast<std::uint64_t>(sessions)) << "the sessions reach the parks";
    EXPECT_GT(totals.holds, static_cast<std::uint64_t>(sessions) / 4);
    EXPECT_GT(totals.suspensions, 0u);
    EXPECT_GT(totals.relayed, totals.datagrams / 4) << "half the sessions relay";
    EXPECT_GT(totals.incident_windows, static_cast<std::uint64_t>(sessions) / 4) << "half the sessions record";
}

} // namespace

// Long sessions of the session core in simulated time, generated from a
// source of choices (a seeded generator in the test, a fuzzer's bytes): the
// simulator at 10 to 1000 datagrams a second with jitter, gaps of every
// length around the stall threshold and the time-out, bursts, malformed and
// implausible datagrams, stray senders, a simulator restarted elsewhere,
// holds of the loop, suspensions, stop requests at any moment, failures and
// wheel replugs; the loop around the core as the bridge runs it. After every
// action the safety invariants are checked. Half the sessions record
// incidents too, with the operator's markers now and then: each window
// holds every datagram the loop took within it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace simulated {

class choices {
public:
    virtual ~choices() = default;
    // 32 random bits.
    virtual std::uint32_t next() = 0;

    double uniform(double low, double high); // in [low, high)
    bool chance(double probability);
    std::uint32_t below(std::uint32_t count); // in [0, count)
    // Exponentially distributed, as the time to the next of events that come `mean` apart.
    double after(double mean);
};

class seeded_choices final : public choices {
public:
    explicit seeded_choices(std::uint32_t seed) : random_(seed) {}
    std::uint32_t next() override { return static_cast<std::uint32_t>(random_()); }

private:
    std::mt19937 random_;
};

// The bytes as choices, four at a time; once they run out, a generator
// seeded by all of them.
class byte_choices final : public choices {
public:
    explicit byte_choices(std::span<const std::uint8_t> bytes);
    std::uint32_t next() override;

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    std::mt19937 after_bytes_;
};

struct simulation_totals {
    double seconds = 0.0; // simulated time covered
    std::uint64_t sessions = 0;
    std::uint64_t datagrams = 0; // handed to the session
    std::uint64_t commands = 0;  // sent to the platform
    std::uint64_t relayed = 0;   // datagrams the relay sent on
    std::uint64_t parks = 0;
    std::uint64_t holds = 0; // of the loop, longer than the stale limit
    std::uint64_t suspensions = 0;
    std::uint64_t stops = 0;
    std::uint64_t incident_windows = 0;  // written by the recorder, in the half of the sessions that record
    std::vector<std::string> violations; // the first broken invariants, each with its time and cause
};

// One session of at most `longest` simulated seconds, added to `totals`.
void simulate_session(choices& random, double longest, simulation_totals& totals);

} // namespace simulated

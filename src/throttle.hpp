// Lets a periodic report through at most once a period. It is handed the
// time instead of reading a clock, so that every caller uses its own clock
// and tests need no sleep.
#pragma once

#include <limits>

namespace throttle {

class gate {
public:
    // The first call to `due` passes unless `last` is within a period of it.
    explicit constexpr gate(double period, double last = -std::numeric_limits<double>::infinity())
        : period_(period), last_(last) {}

    // True when more than the period has passed since the last report let
    // through, which then dates from `now`.
    constexpr bool due(double now) {
        if (now - last_ > period_) {
            last_ = now;
            return true;
        }
        return false;
    }

    // When the last report was let through.
    constexpr double last() const { return last_; }

private:
    double period_;
    double last_;
};

} // namespace throttle

// The bridge's notion of time: seconds on a steady clock, so that report
// periods and time-outs are immune to changes of the wall clock.
#pragma once

#include <chrono>
#include <thread>

namespace timing {

inline double seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline void sleep_seconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace timing

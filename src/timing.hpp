// The bridge's notion of time: seconds on a steady clock, so that report
// periods and time-outs are immune to changes of the wall clock, and pauses
// as precise as the system allows: on Windows, whose timers tick every
// 15.6 ms unless asked otherwise, on a high-resolution waitable timer
// (timing_win32.cpp); elsewhere the system's own sleep (timing_linux.cpp).
// And the wall clock's local time, for the log file's stamps.
#pragma once

#include <chrono>
#include <ctime>

namespace timing {

inline double seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleep_seconds(double seconds);

// `moment` in this PC's time zone, safe to call from any thread.
std::tm local_time(std::time_t moment);

} // namespace timing

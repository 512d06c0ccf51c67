#include "timing.hpp"

#include <windows.h>

#include <cmath>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002 // Windows 10 1803 and later
#endif

namespace timing {
namespace {

// One timer per thread, made on first use: a high-resolution one where
// Windows has it, a plain one (as precise as the system's timer) elsewhere.
class waitable_timer {
public:
    waitable_timer()
        : handle_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS)) {
        if (handle_ == nullptr) {
            handle_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        }
    }
    waitable_timer(const waitable_timer&) = delete;
    waitable_timer& operator=(const waitable_timer&) = delete;
    ~waitable_timer() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
    }

    bool wait(double seconds) const {
        if (handle_ == nullptr) {
            return false;
        }
        LARGE_INTEGER due{};
        due.QuadPart = -static_cast<LONGLONG>(std::llround(seconds * 1e7)); // relative, in 100 ns
        return SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE) != 0 &&
               WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0;
    }

private:
    HANDLE handle_;
};

} // namespace

void sleep_seconds(double seconds) {
    if (seconds <= 0.0) {
        return;
    }
    thread_local const waitable_timer timer;
    if (!timer.wait(seconds)) {
        Sleep(static_cast<DWORD>(std::ceil(seconds * 1000.0)));
    }
}

std::tm local_time(std::time_t moment) {
    std::tm local{};
    localtime_s(&local, &moment);
    return local;
}

} // namespace timing

#include "scheduling.hpp"

#include <windows.h>

#include <timeapi.h>

namespace scheduling {
namespace {

// As processthreadsapi.h of Windows 10 1709 and later defines them, for older headers.
#ifndef PROCESS_POWER_THROTTLING_CURRENT_VERSION
#define PROCESS_POWER_THROTTLING_CURRENT_VERSION 1
#define PROCESS_POWER_THROTTLING_EXECUTION_SPEED 0x1
#endif
#ifndef PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION
#define PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION 0x4
#endif

bool throttling_off() {
    PROCESS_POWER_THROTTLING_STATE state{};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    // In the mask and not in the state: the system may not throttle these.
    state.ControlMask = PROCESS_POWER_THROTTLING_EXECUTION_SPEED | PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    state.StateMask = 0;
    return SetProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state) != 0;
}

} // namespace

raised_loop::raised_loop(priority wanted) {
    if (wanted == priority::normal) {
        line_ = "Scheduling: the system's default (priority normal)";
        return;
    }
    saved_class_ = GetPriorityClass(GetCurrentProcess());
    const bool above_normal = SetPriorityClass(GetCurrentProcess(), ABOVE_NORMAL_PRIORITY_CLASS) != 0;
    const bool unthrottled = throttling_off();
    // The socket's time-outs and the pauses tick with the system's timer.
    timer_raised_ = timeBeginPeriod(1) == TIMERR_NOERROR;
    line_ = std::string("Scheduling: ") + (above_normal ? "above normal priority" : "normal priority (not permitted)") +
            (unthrottled ? ", power throttling off" : ", power throttling as the system has it") +
            (timer_raised_ ? ", timers to 1 ms" : ", timers as the system has them");
}

raised_loop::~raised_loop() {
    if (timer_raised_) {
        timeEndPeriod(1);
    }
    if (saved_class_ != 0) {
        SetPriorityClass(GetCurrentProcess(), static_cast<DWORD>(saved_class_));
    }
}

} // namespace scheduling

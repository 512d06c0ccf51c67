// The loop's place on a busy PC. The simulator, Simulink and the bridge
// share its cores; a loop that waits behind a CPU-bound process adds its
// wait to every command. So the loop's thread asks for more than the
// system's default where it is permitted, and says what it got.
//   Linux: SCHED_FIFO at a low real-time priority where permitted (root,
//   CAP_SYS_NICE or RLIMIT_RTPRIO), otherwise a negative nice value where
//   permitted (RLIMIT_NICE), otherwise unchanged (scheduling_linux.cpp).
//   Windows: ABOVE_NORMAL_PRIORITY_CLASS, power throttling off (a console
//   covered by the simulator's window would otherwise have its timers
//   slowed), and the system's timer at 1 ms for the run (scheduling_win32.cpp).
#pragma once

#include <string>

namespace scheduling {

enum class priority {
    raised, // as much as permitted, as above
    normal, // the system's default
};

inline constexpr int realtime_priority = 10; // SCHED_FIFO, low among real-time threads (1-99)
inline constexpr int raised_nice = -10;

// Holds what it asked for while alive, for the thread that made it (and
// threads it makes later), and gives it back afterwards.
class raised_loop {
public:
    explicit raised_loop(priority wanted);
    raised_loop(const raised_loop&) = delete;
    raised_loop& operator=(const raised_loop&) = delete;
    ~raised_loop();

    // "Scheduling: ...", what the loop got, for its first lines.
    const std::string& line() const { return line_; }
    // The loop runs at a real-time priority: nothing of normal priority
    // gets its core until it waits.
    bool real_time() const { return saved_policy_ >= 0; }

private:
    std::string line_;
    // What to give back: the thread's policy and priority (or nice value),
    // and on Windows the process's priority class and the timer's period.
    [[maybe_unused]] int saved_policy_ = -1; // Linux
    [[maybe_unused]] int saved_priority_ = 0;
    [[maybe_unused]] bool niced_ = false;
    [[maybe_unused]] unsigned long saved_class_ = 0; // Windows
    [[maybe_unused]] bool timer_raised_ = false;
};

} // namespace scheduling

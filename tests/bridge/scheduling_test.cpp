// The loop's scheduling: what the line says is what the thread got, and it
// is given back afterwards.
#include "scheduling.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
struct thread_state {
    DWORD priority_class;
    bool operator==(const thread_state&) const = default;
};
thread_state now_state() { return {GetPriorityClass(GetCurrentProcess())}; }
#else
struct thread_state {
    int policy;
    int nice;
    bool operator==(const thread_state&) const = default;
};
thread_state now_state() {
    int policy = 0;
    sched_param parameter{};
    pthread_getschedparam(pthread_self(), &policy, &parameter);
    return {policy, getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)))};
}
#endif

TEST(Scheduling, TheLineSaysWhatTheLoopGotAndItIsGivenBack) {
    const thread_state before = now_state();
    {
        const scheduling::raised_loop normal(scheduling::priority::normal);
        EXPECT_EQ(normal.line(), "Scheduling: the system's default (priority normal)");
        EXPECT_EQ(now_state(), before);
    }
    {
        const scheduling::raised_loop raised(scheduling::priority::raised);
        const std::string& line = raised.line();
        const thread_state during = now_state();
#ifdef _WIN32
        EXPECT_EQ(line.starts_with("Scheduling: above normal priority"),
                  during.priority_class == ABOVE_NORMAL_PRIORITY_CLASS)
            << line;
#else
        EXPECT_EQ(line.starts_with("Scheduling: real-time (SCHED_FIFO, priority 10)"), during.policy == SCHED_FIFO)
            << line;
        EXPECT_EQ(line.starts_with("Scheduling: nice -10"), during.policy != SCHED_FIFO && during.nice == -10) << line;
        if (line.starts_with("Scheduling: the system's default")) {
            EXPECT_EQ(during, before) << "a line of nothing changed, but something did";
        }
#endif
    }
    EXPECT_EQ(now_state(), before) << "not given back";
}

} // namespace

#include "scheduling.hpp"

#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace scheduling {
namespace {

id_t this_thread_id() { return static_cast<id_t>(syscall(SYS_gettid)); }

} // namespace

raised_loop::raised_loop(priority wanted) {
    if (wanted == priority::normal) {
        line_ = "Scheduling: the system's default (priority normal)";
        return;
    }
    sched_param saved{};
    int policy = 0;
    if (pthread_getschedparam(pthread_self(), &policy, &saved) == 0) {
        sched_param parameter{};
        parameter.sched_priority = realtime_priority;
        // EPERM without root, CAP_SYS_NICE or a high enough RLIMIT_RTPRIO.
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0) {
            saved_policy_ = policy;
            saved_priority_ = saved.sched_priority;
            line_ = "Scheduling: real-time (SCHED_FIFO, priority " + std::to_string(realtime_priority) + ")";
            return;
        }
    }
    // This thread only: on Linux a nice value belongs to a thread.
    errno = 0;
    const int nice_before = getpriority(PRIO_PROCESS, this_thread_id());
    if (errno == 0 && setpriority(PRIO_PROCESS, this_thread_id(), raised_nice) == 0) {
        niced_ = true;
        saved_priority_ = nice_before;
        line_ = "Scheduling: nice " + std::to_string(raised_nice) +
                " (real-time is not permitted: it takes root, CAP_SYS_NICE or RLIMIT_RTPRIO)";
        return;
    }
    line_ = "Scheduling: the system's default (neither real-time nor a negative nice value is permitted: "
            "it takes root, CAP_SYS_NICE, RLIMIT_RTPRIO or RLIMIT_NICE)";
}

raised_loop::~raised_loop() {
    if (saved_policy_ >= 0) {
        sched_param saved{};
        saved.sched_priority = saved_priority_;
        pthread_setschedparam(pthread_self(), saved_policy_, &saved);
    } else if (niced_) {
        setpriority(PRIO_PROCESS, this_thread_id(), saved_priority_);
    }
}

} // namespace scheduling

// The frame loop's thread on real-time priority, when asked for, for as long as it runs.
#include "app/frame_priority.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sched.h>
#endif

FramePriority::FramePriority() {
    const char* asked = std::getenv("TILVANE_REALTIME");
    if (!asked || std::strcmp(asked, "1") != 0) {
        refusal_ = "real-time priority is only taken with TILVANE_REALTIME=1";
        return;
    }
#ifdef __linux__
    // Linux applies the policy to the calling thread alone when given 0.
    const int policy = sched_getscheduler(0);
    sched_param previous{};
    if (policy < 0 || sched_getparam(0, &previous) != 0) {
        refusal_ = std::strerror(errno);
        return;
    }
    // Already real-time (started so on purpose): leave it as it was.
    if ((policy & ~SCHED_RESET_ON_FORK) != SCHED_OTHER) {
        refusal_ = "the thread already has a scheduling policy of its own";
        return;
    }
    previous_policy_ = policy;
    previous_priority_ = previous.sched_priority;
    sched_param lowest{};
    lowest.sched_priority = sched_get_priority_min(SCHED_RR);
    if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &lowest) != 0) {
        refusal_ = std::strerror(errno);
        return;
    }
    raised_ = true;
#else
    refusal_ = "not supported on this system";
#endif
}

FramePriority::~FramePriority() {
#ifdef __linux__
    if (!raised_) return;
    sched_param previous{};
    previous.sched_priority = previous_priority_;
    sched_setscheduler(0, previous_policy_, &previous);
#endif
}

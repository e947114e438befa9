#include "app/frame_priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "test_support.h"

namespace {

int policy_of_this_thread() {
    return sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
}

// While raised, the loop's thread is real-time but nothing it starts is: a worker thread and a
// child process get the normal policy; afterwards the thread is back to normal.
TEST(FramePriority, RaisesOnlyTheLoopsThreadAndGivesItBack) {
    ASSERT_EQ(policy_of_this_thread(), SCHED_OTHER);
    test_support::ScopedEnv keep{"TILVANE_REALTIME"};
    setenv("TILVANE_REALTIME", "1", 1);
    {
        const FramePriority priority;
        if (!priority.raised())
            GTEST_SKIP() << "no right to real-time priority: " << priority.refusal();
        EXPECT_TRUE(priority.refusal().empty());
        EXPECT_EQ(policy_of_this_thread(), SCHED_RR);

        int worker_policy = -1;
        std::thread([&] { worker_policy = policy_of_this_thread(); }).join();
        EXPECT_EQ(worker_policy, SCHED_OTHER);

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(policy_of_this_thread() == SCHED_OTHER ? 0 : 1);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child was real-time";

        // A second claim while raised leaves the first one's in place.
        {
            const FramePriority nested;
            EXPECT_FALSE(nested.raised());
        }
        EXPECT_EQ(policy_of_this_thread(), SCHED_RR);
    }
    EXPECT_EQ(policy_of_this_thread(), SCHED_OTHER);
    sched_param param{};
    ASSERT_EQ(sched_getparam(0, &param), 0);
    EXPECT_EQ(param.sched_priority, 0);
}

// Real-time only when asked for: a loop that failed to sleep would otherwise take a small
// handheld's cores from everything else.
TEST(FramePriority, StaysNormalUnlessAskedFor) {
    test_support::ScopedEnv keep{"TILVANE_REALTIME"};
    for (const char* value : {static_cast<const char*>(nullptr), "0", "yes", ""}) {
        SCOPED_TRACE(value ? value : "unset");
        if (value) {
            setenv("TILVANE_REALTIME", value, 1);
        } else {
            unsetenv("TILVANE_REALTIME");
        }
        const FramePriority priority;
        EXPECT_FALSE(priority.raised());
        EXPECT_EQ(priority.refusal(), "real-time priority is only taken with TILVANE_REALTIME=1");
        EXPECT_EQ(policy_of_this_thread(), SCHED_OTHER);
    }
}

}  // namespace

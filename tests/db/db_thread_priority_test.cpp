// Configured priority levels applied to a pooled thread and read back from the system.
#include <gtest/gtest.h>

#include <vector>

#include "db/db_internal.h"
#include "os/os_thread.h"

namespace db_thread_priority_test {

namespace {

// Carries one level into the pooled thread and its result back: the test fills in level, the
// thread overwrites priority, and the test compares once the thread is joined.
struct Reading {
    int32_t level;
    int priority;
};

void apply_levels(void *param)
{
    for (Reading &r : *static_cast<std::vector<Reading> *>(param)) {
        _db_set_thread_priority(r.level);
        // GetCurrentThread stands for whichever thread calls it, so the reading has to be taken
        // here and not in the test body.
        r.priority = GetThreadPriority(GetCurrentThread());
    }
    // A pooled thread can serve later work, so it is handed back at level 0, normal priority.
    _db_set_thread_priority(0);
}

TEST(ThreadPriority, LevelsMapToTheFiveSystemPriorities)
{
    struct Case {
        int32_t level;
        int expected;
    };
    const Case cases[] = {
        {-128, THREAD_PRIORITY_IDLE},        {-15, THREAD_PRIORITY_IDLE},
        {-14, THREAD_PRIORITY_BELOW_NORMAL}, {-1, THREAD_PRIORITY_BELOW_NORMAL},
        {0, THREAD_PRIORITY_NORMAL},         {1, THREAD_PRIORITY_ABOVE_NORMAL},
        {2, THREAD_PRIORITY_HIGHEST},        {127, THREAD_PRIORITY_HIGHEST},
    };
    std::vector<Reading> readings;
    // -99 equals none of the expected priorities, so an entry the thread never reached fails.
    for (const Case &c : cases) readings.push_back({c.level, -99});
    os_thread *thread = os_thread_create(apply_levels, &readings);
    ASSERT_NE(nullptr, thread);
    os_thread_join(thread, INFINITE);
    for (size_t i = 0; i < readings.size(); i++) {
        SCOPED_TRACE(cases[i].level);
        EXPECT_EQ(cases[i].expected, readings[i].priority);
    }
}

}  // namespace

}  // namespace db_thread_priority_test

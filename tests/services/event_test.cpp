/*
 * Exercises a queue of callback and data pairs that threads post to and a window's messages drain
 * on the UI thread. The tests check which callbacks ran and in what order, and several also count
 * messages, since a burst should cost one notification rather than one per entry. Callbacks are
 * plain functions, so they report through file-level pointers that a test aims at its own locals
 * before posting and resets at the end. The last test runs the queue in a child process and reads
 * the result from its log.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "services/event.h"
#include "base/debug.h"
#include "support/event_window.h"
#include "support/harness.h"

namespace event_test {

namespace {

class EventQueueTest : public testing::Test {
protected:
    int drain_without_waiting() { return events_.drain(); }
    // The predicate is usually a count that the callbacks raise, and the timeout keeps a lost
    // event from hanging the run.
    template <typename Done> bool pump_until(Done done, DWORD timeout_ms = 60000)
    {
        return events_.pump_until(done, timeout_ms);
    }

    EventWindow events_;
};

// Borrowed from the running test. The recorders dereference it unchecked, so it must be set before
// a drain can reach them.
std::vector<std::string> *g_ran = nullptr;

void record_a(void *)
{
    g_ran->push_back("a");
}
void record_b(void *)
{
    g_ran->push_back("b");
}
void record_c(void *)
{
    g_ran->push_back("c");
}
// The data must be a terminated string that outlives the queued event, hence the static arrays and
// literals passed in.
void record_data(void *data)
{
    g_ran->push_back((const char *)data);
}

void post_c(void *)
{
    g_ran->push_back("a posts c");
    event_post(record_c, nullptr);
}

// The counters need no lock: the posting threads read only the constants, and the callbacks are
// expected on the one UI thread.
struct Stress {
    static constexpr int threads = 8;
    static constexpr int posts = 10000;
    int next[threads] = {};
    int out_of_order = 0;
    int total = 0;
    DWORD ui_thread = 0;
    int wrong_thread = 0;
};
Stress *g_stress = nullptr;

void stress_proc(void *data)
{
    // The data carries a number, not an address: thread * posts + sequence. For example, 30007 is
    // thread 3, sequence 7.
    uintptr_t value = (uintptr_t)data;
    int thread = int(value / Stress::posts);
    int seq = int(value % Stress::posts);
    if (GetCurrentThreadId() != g_stress->ui_thread) g_stress->wrong_thread++;
    if (g_stress->next[thread] != seq) g_stress->out_of_order++;
    // Resuming from the number just seen counts a gap once: 0, 2, 3 adds one to out_of_order, at
    // 2.
    g_stress->next[thread] = seq + 1;
    g_stress->total++;
}

void must_not_run(void *)
{
    ADD_FAILURE() << "a cancelled or abandoned event ran";
}

}  // namespace

TEST_F(EventQueueTest, EventsRunInOrderAndACallbacksPostJoinsTheSameDrain)
{
    std::vector<std::string> ran;
    g_ran = &ran;
    event_post(post_c, nullptr);
    event_post(record_b, nullptr);
    ASSERT_TRUE(pump_until([&] { return ran.size() == 3; }));
    // The first callback queues "c" behind the waiting "b", so "c" comes last although it was
    // posted mid-drain.
    EXPECT_EQ((std::vector<std::string>{"a posts c", "b", "c"}), ran);
    // The post made inside the drain found the queue busy and sent no message of its own.
    EXPECT_EQ(1, events_.pumped() + drain_without_waiting());
    g_ran = nullptr;
}

TEST_F(EventQueueTest, TheDrainCheckFollowsEachEntryAndOnlyItsOwnPairClearsIt)
{
    static const char check[] = "check", other[] = "other";
    std::vector<std::string> ran;
    g_ran = &ran;
    event_set_drain_check(record_data, (void *)check);
    event_post(post_c, nullptr);
    event_post(record_b, nullptr);
    // Three entries, each followed by the check, make six records. The later waits add two with
    // the check and one without it.
    ASSERT_TRUE(pump_until([&] { return ran.size() == 6; }));
    event_clear_drain_check(record_data, (void *)other);
    event_post(record_a, nullptr);
    ASSERT_TRUE(pump_until([&] { return ran.size() == 8; }));
    event_clear_drain_check(record_data, (void *)check);
    event_post(record_b, nullptr);
    ASSERT_TRUE(pump_until([&] { return ran.size() == 9; }));
    EXPECT_EQ((std::vector<std::string>{"a posts c", "check", "b", "check", "c", "check", "a", "check", "b"}),
              ran);
    g_ran = nullptr;
}

TEST_F(EventQueueTest, ABurstFromOneThreadSendsOneMessage)
{
    std::vector<std::string> ran;
    g_ran = &ran;
    std::thread poster([] {
        for (int i = 0; i < 100; i++) event_post(record_a, nullptr);
    });
    // Joining first puts all 100 posts in the queue before any drain, so the message count doesn't
    // depend on timing.
    poster.join();
    EXPECT_EQ(1, drain_without_waiting());
    EXPECT_EQ(100u, ran.size());
    // Once drained, the next post notifies again.
    event_post(record_b, nullptr);
    EXPECT_EQ(1, drain_without_waiting());
    EXPECT_EQ("b", ran.back());
    g_ran = nullptr;
}

int g_requeues = 0;
void requeue_self(void *)
{
    // The first run raises the count to 1 and the thousandth stops posting. A later post makes it
    // 1001 and queues nothing more.
    if (++g_requeues < 1000) event_post(requeue_self, nullptr);
}

// A callback that queues the next finds the queue empty at each turn of its drain: one message
// waits for all those turns, not one a turn, which would hold the timers back long after.
TEST_F(EventQueueTest, ACallbackThatQueuesItselfLeavesOneMessageBehindItsDrain)
{
    g_requeues = 0;
    event_post(requeue_self, nullptr);
    // The post's message, and the one the drain's first turn sent, which finds nothing.
    EXPECT_EQ(2, drain_without_waiting());
    EXPECT_EQ(1000, g_requeues);
    EXPECT_EQ(0, drain_without_waiting());
    // Once drained, the next post notifies again.
    event_post(requeue_self, nullptr);
    EXPECT_EQ(1, drain_without_waiting());
    EXPECT_EQ(1001, g_requeues);
}

TEST_F(EventQueueTest, EventsPostedBeforeTheWindowExistsRunOnceItDoes)
{
    std::vector<std::string> ran;
    g_ran = &ran;
    event_set_window(nullptr);
    event_post(record_a, nullptr);
    EXPECT_EQ(0, drain_without_waiting());
    // No post follows, so attaching the window must itself send the notification for the entry
    // already waiting.
    event_set_window(events_.hwnd());
    EXPECT_EQ(1, drain_without_waiting());
    EXPECT_EQ((std::vector<std::string>{"a"}), ran);
    g_ran = nullptr;
}

TEST_F(EventQueueTest, CancelRemovesEveryEntryOfThePairAndKeepsTheOthersInOrder)
{
    std::vector<std::string> ran;
    g_ran = &ran;
    static const char one[] = "1", two[] = "2", three[] = "3";
    event_post(record_data, (void *)one);
    event_post(must_not_run, (void *)two);
    // Shares its data with the entries to be cancelled, so it survives only if the function is
    // compared too.
    event_post(record_data, (void *)two);
    event_post(must_not_run, (void *)two);
    event_post(record_data, (void *)three);
    event_cancel(must_not_run, (void *)two);
    // A pair that matches nothing changes nothing.
    event_cancel(record_data, (void *)"other");
    event_cancel(must_not_run, (void *)one);
    ASSERT_TRUE(pump_until([&] { return ran.size() == 3; }));
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), ran);
    g_ran = nullptr;
}

TEST_F(EventQueueTest, EventsFromManyThreadsRunOnceInPostingOrderOnTheUiThread)
{
    Stress stress;
    stress.ui_thread = GetCurrentThreadId();
    g_stress = &stress;
    std::vector<std::thread> posters;
    for (int t = 0; t < Stress::threads; t++)
        posters.emplace_back([t] {
            for (int i = 0; i < Stress::posts; i++)
                event_post(stress_proc, (void *)(uintptr_t)(t * Stress::posts + i));
        });
    bool done = pump_until([&] { return stress.total == Stress::threads * Stress::posts; });
    // Join before the assertion, which returns on failure: destroying a joinable thread would
    // terminate the program.
    for (std::thread &poster : posters) poster.join();
    ASSERT_TRUE(done) << stress.total << " of " << Stress::threads * Stress::posts;
    // An entry run twice could still be queued when the total is reached; this drain lets it push
    // the total past 80000.
    drain_without_waiting();
    EXPECT_EQ(Stress::threads * Stress::posts, stress.total);
    EXPECT_EQ(0, stress.out_of_order);
    EXPECT_EQ(0, stress.wrong_thread);
    for (int t = 0; t < Stress::threads; t++) EXPECT_EQ(Stress::posts, stress.next[t]);
    g_stress = nullptr;
}

// Runs in its own process, started by name from the test below.
TEST_CHILD(event_kill_leftovers)
{
    debug_open_log(0);
    event_init();
    // No window: the notification goes nowhere, and the entries stay queued.
    event_post(must_not_run, (void *)0x1234);
    event_post(must_not_run, (void *)0x5678);
    // Must come before the log closes, because the leftover entries are listed there.
    event_kill();
    debug_close_log();
    return 0;
}

TEST(EventQueue, KillListsWhatIsStillQueuedAndRunsNothing)
{
    TempDir temp;
    RunOptions opts = temp_run_options(temp.path());
    RunResult result = run_child("event_kill_leftovers", opts);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(0u, result.exit_code);
    std::vector<std::string> lines = read_debug_log(temp.path());
    std::vector<std::string> events;
    for (std::string line : lines) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // A match at position 0 makes this a prefix test, dropping log lines from elsewhere.
        if (line.rfind("event ", 0) == 0) events.push_back(line);
    }
    // One start line plus the two leftovers, expected in posting order.
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(0u, events[0].rfind("event start ", 0));
    EXPECT_NE("event start 0000000000000000", events[0]);
    EXPECT_EQ(0u, events[1].rfind("event ", 0));
    // The leading space and zero padding match the whole 16-digit pointer rather than the tail of
    // another number.
    EXPECT_NE(std::string::npos, events[1].find(" 0000000000001234"));
    EXPECT_NE(std::string::npos, events[2].find(" 0000000000005678"));
}

}  // namespace event_test

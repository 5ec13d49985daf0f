/*
 * Exercises the thread pool, the event and wait-set helpers, unpooled threads and the answer of
 * os_cancel_io when its system entry is absent. Each pool case is a pair: a TEST_CHILD body that
 * runs in a process of its own, so the pool starts empty, and a TEST that launches it by name and
 * demands exit code 0. The child hands record_job a JobRecord from its own stack, the job fills it
 * on the pool thread, and the child compares the records. Jobs that must overlap are held on a
 * release event until all of them exist.
 */
#include <gtest/gtest.h>

#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/debug.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_thread.h"
#include "os/os_thread_internal.h"
#include "support/harness.h"

namespace os_thread_test {

namespace {

// A child reports the first failed check on stdout and ends with that check's line as exit code.
#define CHILD_CHECK(cond)                                                                                    \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            printf("%s(%d): check failed: %s\n", __FILE__, __LINE__, #cond);                                 \
            fflush(stdout);                                                                                  \
            return __LINE__;                                                                                 \
        }                                                                                                    \
    } while (0)

// Milliseconds. Bounds waits that should end quickly, so a signal that never comes ends as a
// failed check and not as a hang in that wait.
constexpr DWORD generous = 60000;

void expect_child_passes(const char *name, RunOptions opts = {})
{
    // Replaces whatever mode the caller chose, because the failed check the child prints is what
    // r.out shows below.
    opts.stdout_mode = ChildStdout::file;
    RunResult r = run_child(name, opts);
    // ASSERT_TRUE returns from this helper only; the calling test goes on even when the child did
    // not start.
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0u, r.exit_code) << r.out;
}

// What a job saw of its thread.
struct JobRecord {
    HANDLE release = nullptr;  // when set, the job waits for it before returning
    DWORD thread_id = 0;
    int priority_at_start = 0;
    // THREAD_PRIORITY_NORMAL here means that the job leaves its priority alone.
    int lower_priority_to = THREAD_PRIORITY_NORMAL;
    // Result of asking for the multithreaded apartment from inside the job; RPC_E_CHANGED_MODE
    // tells that the thread already belongs to a single-threaded one.
    HRESULT multithreaded_init = S_OK;
};

// The record must outlive the job, which keeps using it until it returns. All results are written
// before the wait on release, so a held job has them ready once it blocks.
void record_job(void *param)
{
    JobRecord *r = (JobRecord *)param;
    r->thread_id = GetCurrentThreadId();
    // Read before the job lowers anything, so it shows the priority the pool handed over.
    r->priority_at_start = GetThreadPriority(GetCurrentThread());
    r->multithreaded_init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Only a successful CoInitializeEx needs its CoUninitialize; a refused one must not be
    // balanced, or the thread would lose the pool's own initialisation.
    if (SUCCEEDED(r->multithreaded_init)) CoUninitialize();
    if (r->lower_priority_to != THREAD_PRIORITY_NORMAL)
        SetThreadPriority(GetCurrentThread(), r->lower_priority_to);
    if (r->release) WaitForSingleObject(r->release, generous);
}

// Gives a second handle to the same object, which stays valid whatever happens to h. SYNCHRONIZE
// allows waiting and nothing more. The result is null if duplication fails, and the caller closes
// it.
HANDLE duplicate(HANDLE h)
{
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0);
    return copy;
}

// ---------------------------------------------------------------------------------------------
// Pool, each on a fresh pool in a child

TEST_CHILD(os_thread_logs_new_thread_only_once)
{
    debug_open_log(0);
    debug_verbose = 1;
    JobRecord a, b;
    os_thread *t = os_thread_create(record_job, &a);
    // Joining here makes the thread idle again, so the second create can take it.
    os_thread_join(t, INFINITE);
    t = os_thread_create(record_job, &b);
    os_thread_join(t, INFINITE);
    CHILD_CHECK(a.thread_id == b.thread_id);
    return 0;
}

TEST(ThreadPool, FirstJobLogsNewThreadZeroAndReusedThreadLogsOnlyCreate)
{
    TempDir dir;
    RunOptions opts = temp_run_options(dir.path());
    expect_child_passes("os_thread_logs_new_thread_only_once", opts);
    // Two jobs give three lines: both creates log "create thread", but only the first has to start
    // a thread.
    std::vector<std::string> expected = {"create thread\r\n", "new thread (0)\r\n", "create thread\r\n"};
    EXPECT_EQ(expected, read_debug_log(dir.path()));
}

TEST_CHILD(os_thread_fifo_reuse)
{
    HANDLE release = os_event_create();
    JobRecord a, b, c, d;
    // One manual-reset event holds both jobs. A's thread is still busy when B is created, so B
    // needs a second thread, and a single SetEvent frees both.
    a.release = b.release = release;
    os_thread *ta = os_thread_create(record_job, &a);
    os_thread *tb = os_thread_create(record_job, &b);
    SetEvent(release);
    os_thread_join(ta, INFINITE);
    os_thread_join(tb, INFINITE);
    CHILD_CHECK(a.thread_id != b.thread_id);
    CHILD_CHECK(_os_thread_idle_count() == 2);

    // C takes the thread idle longest (A's), D the next (B's).
    os_thread *tc = os_thread_create(record_job, &c);
    // C may have returned by now, but its thread is not idle until it is joined, so D cannot get
    // it.
    os_thread *td = os_thread_create(record_job, &d);
    os_thread_join(tc, INFINITE);
    os_thread_join(td, INFINITE);
    CHILD_CHECK(c.thread_id == a.thread_id);
    CHILD_CHECK(d.thread_id == b.thread_id);
    return 0;
}

TEST(ThreadPool, ReusesIdleThreadsInTheOrderTheyWereJoined)
{
    expect_child_passes("os_thread_fifo_reuse");
}

TEST_CHILD(os_thread_priority_reset)
{
    JobRecord lowering, next;
    lowering.lower_priority_to = THREAD_PRIORITY_LOWEST;
    os_thread *t = os_thread_create(record_job, &lowering);
    os_thread_join(t, INFINITE);
    t = os_thread_create(record_job, &next);
    os_thread_join(t, INFINITE);
    // A fresh thread starts at normal priority anyway, so the next check proves something only if
    // the thread is the same.
    CHILD_CHECK(next.thread_id == lowering.thread_id);
    CHILD_CHECK(next.priority_at_start == THREAD_PRIORITY_NORMAL);
    return 0;
}

TEST(ThreadPool, NextJobStartsAtNormalPriorityAfterAJobLoweredIt)
{
    expect_child_passes("os_thread_priority_reset");
}

TEST_CHILD(os_thread_no_reuse)
{
    reuse_threads = 0;
    JobRecord a;
    os_thread *t = os_thread_create(record_job, &a);
    // Copied before the join, which ends the thread, so there is still a handle to ask afterwards.
    HANDLE thread = duplicate(t->thread);
    os_thread_join(t, INFINITE);
    // The join waited for the thread to end.
    CHILD_CHECK(os_event_is_set(thread));
    CHILD_CHECK(_os_thread_idle_count() == 0);
    CloseHandle(thread);
    return 0;
}

TEST(ThreadPool, JoinEndsTheThreadWhenReuseIsOff)
{
    expect_child_passes("os_thread_no_reuse");
}

TEST_CHILD(os_thread_wait_polls)
{
    HANDLE release = os_event_create();
    JobRecord a;
    a.release = release;
    os_thread *t = os_thread_create(record_job, &a);
    // The job is still held on release, so a zero timeout has to report it as running.
    CHILD_CHECK(os_thread_wait(t, 0) == WAIT_TIMEOUT);
    SetEvent(release);
    CHILD_CHECK(os_thread_wait(t, generous) == WAIT_OBJECT_0);
    // Still signalled: the thread stays idle-but-held until it is joined or given a job.
    CHILD_CHECK(os_thread_wait(t, 0) == WAIT_OBJECT_0);
    os_thread_join(t, INFINITE);
    return 0;
}

TEST(ThreadPool, WaitWithZeroTimeoutPollsTheJob)
{
    expect_child_passes("os_thread_wait_polls");
}

TEST_CHILD(os_thread_join_times_out)
{
    HANDLE release = os_event_create();
    JobRecord slow, next;
    slow.release = release;
    os_thread *t = os_thread_create(record_job, &slow);
    // The job is held on release, so this join gives up at once and leaves it running.
    os_thread_join(t, 0);
    // The running thread did not go back to the pool: the next job needs a thread of its own.
    CHILD_CHECK(_os_thread_idle_count() == 0);
    os_thread *t2 = os_thread_create(record_job, &next);
    os_thread_join(t2, INFINITE);
    CHILD_CHECK(next.thread_id != slow.thread_id);
    // The one idle thread is that of t2; the slow job still occupies its own.
    CHILD_CHECK(_os_thread_idle_count() == 1);
    SetEvent(release);
    // The slow job works on this frame's record: the child ends only once it has returned.
    CHILD_CHECK(WaitForSingleObject(t->done_event, generous) == WAIT_OBJECT_0);
    return 0;
}

TEST(ThreadPool, JoinWhoseTimeoutExpiresKeepsTheRunningThreadOutOfThePool)
{
    expect_child_passes("os_thread_join_times_out");
}

TEST_CHILD(os_thread_is_sta)
{
    JobRecord first, second;
    os_thread *t = os_thread_create(record_job, &first);
    os_thread_join(t, INFINITE);
    t = os_thread_create(record_job, &second);
    os_thread_join(t, INFINITE);
    // A thread already in a single-threaded apartment refuses the other mode. The second record
    // repeats the question after a join has returned the thread to the pool.
    CHILD_CHECK(first.multithreaded_init == RPC_E_CHANGED_MODE);
    CHILD_CHECK(second.multithreaded_init == RPC_E_CHANGED_MODE);
    return 0;
}

TEST(ThreadPool, EveryPooledThreadIsASingleThreadedApartment)
{
    expect_child_passes("os_thread_is_sta");
}

TEST_CHILD(os_thread_shutdown_ends_idle)
{
    HANDLE release = os_event_create();
    JobRecord jobs[3];
    os_thread *threads[3];
    HANDLE handles[3];
    for (int i = 0; i < 3; i++) {
        // A held job keeps its thread busy while the next is created, so three threads come to
        // exist.
        jobs[i].release = release;
        threads[i] = os_thread_create(record_job, &jobs[i]);
        handles[i] = duplicate(threads[i]->thread);
    }
    SetEvent(release);
    for (os_thread *t : threads) os_thread_join(t, INFINITE);
    CHILD_CHECK(_os_thread_idle_count() == 3);
    os_shutdown();
    // A thread handle is signalled once its thread has ended. The state is asked without a long
    // wait, so the threads must be gone when os_shutdown returns.
    for (HANDLE h : handles) CHILD_CHECK(os_event_is_set(h));
    return 0;
}

TEST(ThreadPool, ShutdownEndsEveryIdleThread)
{
    expect_child_passes("os_thread_shutdown_ends_idle");
}

// ---------------------------------------------------------------------------------------------
// Events, wait sets and the rest, in process

TEST(ThreadEvents, EventIsManualResetAndStartsUnsignalled)
{
    HANDLE e = os_event_create();
    EXPECT_FALSE(os_event_is_set(e));
    SetEvent(e);
    EXPECT_TRUE(os_event_is_set(e));
    // Asked twice, since an auto-reset event would be consumed by the first question.
    EXPECT_TRUE(os_event_is_set(e));
    ResetEvent(e);
    EXPECT_FALSE(os_event_is_set(e));
    CloseHandle(e);
}

// Holds 65 events, one more than the 64 handles a single Windows wait accepts, so that a test can
// overfill the set.
struct WaitSet : testing::Test {
    HANDLE events[65];
    os_wait_set set;
    void SetUp() override
    {
        for (HANDLE &e : events) e = os_event_create();
        os_wait_set_clear(&set);
    }
    void TearDown() override
    {
        for (HANDLE e : events) CloseHandle(e);
    }
};

TEST_F(WaitSet, SixtyFifthHandleSetsOverflowAndIsDropped)
{
    for (HANDLE e : events) os_wait_set_add(&set, e);
    EXPECT_EQ(64u, set.count);
    EXPECT_EQ(1u, set.overflow);
    EXPECT_EQ(events[63], set.handles[63]);
    // The dropped handle does not wake the set.
    SetEvent(events[64]);
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, os_wait_set_wait(&set, 0));
    os_wait_set_clear(&set);
    EXPECT_EQ(0u, set.count);
    EXPECT_EQ(0u, set.overflow);
}

TEST_F(WaitSet, WaitAnswersTheLowestSignalledIndex)
{
    for (int i = 0; i < 8; i++) os_wait_set_add(&set, events[i]);
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, os_wait_set_wait(&set, 0));
    // Index 6 is signalled before index 2, so an answer of 2 comes from the position in the set
    // and not from the order of signalling.
    SetEvent(events[6]);
    SetEvent(events[2]);
    EXPECT_EQ((DWORD)WAIT_OBJECT_0 + 2, os_wait_set_wait(&set, generous));
}

DWORD WINAPI unpooled_proc(void *param)
{
    *(DWORD *)param = GetCurrentThreadId();
    // Differs from the 0 that the caller's variable starts with, so a failed GetExitCodeThread
    // cannot pass for it.
    return 7;
}

TEST(UnpooledThread, RunsAtOnceAndReportsItsId)
{
    DWORD seen = 0, id = 0;
    HANDLE h = os_thread_create_unpooled(unpooled_proc, &seen, &id);
    ASSERT_NE(nullptr, h);
    // Nothing resumes the thread, so one created suspended would time out here. The wait also
    // ensures that seen has been written before it is compared.
    ASSERT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(h, generous));
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(7u, code);
    EXPECT_EQ(id, seen);
    CloseHandle(h);
}

TEST(CancelIo, FailsWithNotImplementedWithoutTheEntry)
{
    EntryOverride missing(os_CancelIo, nullptr);
    // Cleared so that an error left by an earlier call cannot pass for the expected one.
    SetLastError(0);
    EXPECT_FALSE(os_cancel_io(GetStdHandle(STD_INPUT_HANDLE)));
    EXPECT_EQ((DWORD)ERROR_CALL_NOT_IMPLEMENTED, GetLastError());
}

}  // namespace

}  // namespace os_thread_test

// The query object's lifecycle through the event pump: creation's first events, cancelling the
// query's own search or sort (and not another query's), destruction with events queued, freeing
// the programs, and the query list against a load job that posts status texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "services/event.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_op.h"
#include "query/db_query_results.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/query_fixture.h"

namespace db_query_lifecycle_test {

namespace {

// The codes one query received.
struct Recorder {
    std::vector<int> codes;
    bool destroyed = false;
    // Counts the codes that come in after the test has set destroyed. The flag is set by the test
    // itself, right after it destroys the query, so a nonzero count means an event outlived its
    // query.
    int after_destruction = 0;
    // Static, so that it fits a plain function pointer; self is the recorder that was handed to
    // db_query_create and must outlive the query's events.
    static void callback(void *self, int32_t code)
    {
        Recorder *r = static_cast<Recorder *>(self);
        if (r->destroyed) r->after_destruction++;
        r->codes.push_back(code);
    }
    int count(int code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }
};

class DbQueryLifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        db_ = query_fixture_build();
        ASSERT_NE(nullptr, db_);
        take_interim_log();
    }
    void TearDown() override { db_fixture_free(db_); }

    // A query with programs, results and a selection, as a finished search leaves it.
    db_query *searched_query(Recorder *recorder)
    {
        db_query *q = db_query_create(db_, 1, Recorder::callback, recorder);
        // The two programs hold one constant op each. Their content does not matter: the tests
        // look at whether a cancel frees them or keeps them.
        _db_query_op_new_const(&q->folder_ops, &q->folder_ops_tail, 1, 0);
        _db_query_op_new_const(&q->file_ops, &q->file_ops_tail, 1, 0);
        // Set by hand so that a later reset to 0 can be seen.
        q->uses_property_values = 1;
        query_fill_results(q);
        void *element;
        _db_query_get_result_entry(q, &element, 0);
        // Entry 0 is selected as a folder, which relies on folders coming first in the filled
        // results. The selection then holds exactly one folder.
        _db_query_select_folder(q, element);
        // Events caused by the setup are delivered and then forgotten, so the recorder afterwards
        // holds only what the test itself brings about.
        pump_queued();
        recorder->codes.clear();
        return q;
    }

    struct db *db_ = nullptr;
};

TEST_F(DbQueryLifecycle, StatusEventArrivesFirst)
{
    // The status is set and its events are pumped before the query exists, so the event seen below
    // can only come from the creation of the query.
    _db_set_status(db_, "%s", "Loading");
    pump_queued();
    Recorder recorder;
    db_query *q = db_query_create(db_, 0, Recorder::callback, &recorder);
    pump_queued();
    ASSERT_FALSE(recorder.codes.empty());
    EXPECT_EQ(DB_QUERY_EVENT_STATUS_CHANGED, recorder.codes[0]);
    db_destroy_query(q);
    // With the status taken away, a newly created query has nothing to announce and must not
    // receive the event.
    _db_set_status(db_, nullptr);
    pump_queued();
    Recorder quiet;
    q = db_query_create(db_, 0, Recorder::callback, &quiet);
    pump_queued();
    EXPECT_EQ(0, quiet.count(DB_QUERY_EVENT_STATUS_CHANGED));
    db_destroy_query(q);
}

TEST_F(DbQueryLifecycle, AccessDeniedArrivesOnce)
{
    db_->access_denied = 1;
    Recorder recorder;
    db_query *q = db_query_create(db_, 0, Recorder::callback, &recorder);
    pump_queued();
    EXPECT_EQ(1, recorder.count(DB_QUERY_EVENT_ACCESS_DENIED));
    // The flag on the query records that the event was posted, which goes with the single arrival
    // counted above.
    EXPECT_EQ(1, q->access_denied_posted);
    db_destroy_query(q);
}

TEST_F(DbQueryLifecycle, CreatingAndDestroyingWhileNotLoadedDoNotWait)
{
    db_->loaded = 0;
    TestJob job;
    job.db = db_;
    // The job stays unfinished until release_now is called, so a create or destroy that waited for
    // it would hang here.
    job.start();
    Recorder recorder;
    db_query *q = db_query_create(db_, 1, Recorder::callback, &recorder);
    // Even while the database is not loaded, the new query is appended at the end of the
    // database's list.
    EXPECT_EQ(db_->query_last, q);
    db_destroy_query(q);
    // The job is still running after both calls, which shows that neither waited for it nor
    // stopped it.
    EXPECT_EQ(0, job.finished);
    EXPECT_NE(nullptr, db_->job_thread);
    job.release_now();
    // The end of the job is handled through the event pump, so the counter and the thread pointer
    // only settle while events are being pumped.
    ASSERT_TRUE(pump_until([&] { return db_->pending_jobs == 0 && !db_->job_thread; }));
    db_->loaded = 1;
}

TEST_F(DbQueryLifecycle, CancelWithoutJobChangesNothing)
{
    Recorder recorder;
    db_query *q = searched_query(&recorder);
    int32_t folders = q->folder_results.count;
    // A return of 0 says there was nothing to cancel. Programs, results and selection must then be
    // left alone and no event sent.
    EXPECT_EQ(0, db_cancel_query(q));
    EXPECT_NE(nullptr, q->folder_ops);
    EXPECT_EQ(folders, q->folder_results.count);
    EXPECT_EQ(1, q->folder_selection.count);
    EXPECT_EQ(0, q->cancel_search);
    pump_queued();
    EXPECT_TRUE(recorder.codes.empty());
    db_destroy_query(q);
}

TEST_F(DbQueryLifecycle, CancellingASlowSearchLeavesNothingAndAnnouncesOnce)
{
    Recorder recorder;
    db_query *q = searched_query(&recorder);
    TestJob job;
    job.db = db_;
    job.query = q;
    // Kind 0 plays the query's search here; the sort test below uses kind 1.
    job.kind = 0;
    job.start();
    // Nothing is pumped before stopped_early is read, so the cancel has to return only after the
    // job has seen the request and stopped.
    EXPECT_EQ(1, db_cancel_query(q));
    EXPECT_EQ(1, job.stopped_early);
    EXPECT_EQ(nullptr, q->folder_ops);
    EXPECT_EQ(nullptr, q->file_ops);
    EXPECT_EQ(0, q->uses_property_values);
    for (const block_array *set : {&q->special_results, &q->folder_results, &q->file_results,
                                   &q->special_selection, &q->folder_selection, &q->file_selection}) {
        EXPECT_EQ(0, set->count);
    }
    // Pumping until idle and then once more gives a second announcement the chance to arrive, so
    // the count of one really means once.
    ASSERT_TRUE(pump_until_idle(db_));
    pump_queued();
    EXPECT_EQ(1, recorder.count(DB_QUERY_EVENT_RESULTS_CHANGED));
    db_destroy_query(q);
}

TEST_F(DbQueryLifecycle, CancellingASlowSortFallsBackToSortZero)
{
    Recorder recorder;
    db_query *q = searched_query(&recorder);
    // Remembered before the arrays are reversed, to compare with the selection after the cancel.
    void *selected = items_of(&q->folder_selection)[0];
    // As a cancelled sort leaves them: another order and sort id, not valid.
    block_array_reverse(&q->folder_results);
    block_array_reverse(&q->file_results);
    // The comparators have to match the reversed arrays, since the query looks records up through
    // them.
    q->folder_compare = _db_folder_compare_name_descending;
    q->file_compare = _db_file_compare_name_descending;
    // A nonzero id, so that the return to 0 can be seen.
    q->sort = 13;
    q->sort_valid = 0;
    TestJob job;
    job.db = db_;
    job.query = q;
    job.kind = 1;
    job.start();
    EXPECT_EQ(1, db_cancel_query(q));
    EXPECT_EQ(1, job.stopped_early);
    // A sort keeps the results, now in name order, and the selection.
    EXPECT_EQ(0, q->sort);
    // Unlike a cancelled search, a cancelled sort keeps the programs.
    EXPECT_NE(nullptr, q->folder_ops);
    // The comparison with the database's own name arrays works because the setup put the full set
    // of folders and files into the results.
    EXPECT_EQ(items_of(&db_->folder_name_array), items_of(&q->folder_results));
    EXPECT_EQ(items_of(&db_->file_name_array), items_of(&q->file_results));
    EXPECT_EQ(std::vector<void *>{selected}, items_of(&q->folder_selection));
    ASSERT_TRUE(pump_until_idle(db_));
    pump_queued();
    EXPECT_EQ(1, recorder.count(DB_QUERY_EVENT_RESULTS_CHANGED));
    db_destroy_query(q);
}

TEST_F(DbQueryLifecycle, CancellingWhileAnotherQuerysJobRunsChangesNothing)
{
    Recorder ra, rb;
    db_query *a = searched_query(&ra);
    db_query *b = db_query_create(db_, 1, Recorder::callback, &rb);
    TestJob job;
    job.db = db_;
    // The running job belongs to b, so cancelling a has nothing to act on and must not disturb b's
    // job.
    job.query = b;
    job.kind = 0;
    job.start();
    EXPECT_EQ(0, db_cancel_query(a));
    EXPECT_EQ(0, a->cancel_search);
    EXPECT_NE(nullptr, a->folder_ops);
    EXPECT_LT(0, a->file_results.count);
    EXPECT_EQ(0, job.finished);
    job.release_now();
    ASSERT_TRUE(pump_until_idle(db_));
    // The job ran to its end after the release; the cancel aimed at a never reached it.
    EXPECT_EQ(0, job.stopped_early);
    EXPECT_EQ(1, job.finished);
    db_destroy_query(b);
    db_destroy_query(a);
}

TEST_F(DbQueryLifecycle, DestroyingRunsNoneOfItsQueuedEvents)
{
    event_callback procs[] = {
        _db_query_results_changed_proc,  _db_query_status_changed_proc, _db_query_fileinfo_cache_changed_proc,
        _db_query_access_denied_proc,    _db_query_ready_proc,          _db_query_filelist_not_found_proc,
        _db_query_filelist_invalid_proc, _db_query_db_create_proc};
    // One round per callback: it is queued with the query as its argument, and the query is
    // destroyed before the queue is pumped. A callback that still ran would work on a freed query.
    for (event_callback proc : procs) {
        Recorder recorder;
        db_query *q = db_query_create(db_, 0, Recorder::callback, &recorder);
        // The creation events are delivered first. The recorder is not cleared afterwards, so the
        // final check also relies on creation sending no codes on this fixture.
        pump_queued();
        event_post(proc, q);
        db_destroy_query(q);
        recorder.destroyed = true;
        pump_queued();
        EXPECT_TRUE(recorder.codes.empty());
    }
}

TEST_F(DbQueryLifecycle, FreeingTheProgramsClearsTheCompileFlags)
{
    Recorder recorder;
    db_query *q = searched_query(&recorder);
    // Together with uses_property_values, which the setup already set, all five flags start out as
    // 1.
    q->needs_fileinfo_values = q->uses_type_names = q->single_threaded = q->needs_result_order = 1;
    _db_query_free_ops(q);
    EXPECT_EQ(nullptr, q->folder_ops);
    // The tail has to be cleared with the head, or the next op would be linked behind a freed one.
    EXPECT_EQ(nullptr, q->folder_ops_tail);
    EXPECT_EQ(nullptr, q->file_ops);
    EXPECT_EQ(nullptr, q->file_ops_tail);
    for (int32_t flag : {q->uses_property_values, q->needs_fileinfo_values, q->uses_type_names,
                         q->single_threaded, q->needs_result_order}) {
        EXPECT_EQ(0, flag);
    }
    db_destroy_query(q);
}

// A load job posts status texts for every query while the UI thread creates and destroys
// queries: no event may reach a destroyed one.
TEST_F(DbQueryLifecycle, QueryListSurvivesALoadJobPostingStatusTexts)
{
    db_->loaded = 0;
    // Shared by the two threads. The UI thread sets stop, the load thread counts rounds, and
    // running is a manual-reset event that stays signalled once the first status has been posted.
    struct Load {
        struct db *db;
        volatile LONG stop;
        volatile LONG rounds;
        HANDLE running;
    } load{db_, 0, 0, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    os_thread *thread = os_thread_create(
        [](void *param) {
            Load *l = static_cast<Load *>(param);
            while (!l->stop) {
                // The round number makes the text differ each time, so each call brings a new
                // status to announce.
                _db_set_status(l->db, "%s %d", "Loading", static_cast<int>(l->rounds));
                InterlockedIncrement(&l->rounds);
                SetEvent(l->running);
                SwitchToThread();
            }
        },
        &load);
    // Waits for the first post, so that the loop below starts with the load thread already at
    // work.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(load.running, 60000));
    // Each query keeps a pointer to its recorder, and late events would use it. A deque leaves
    // existing elements where they are when it grows at the end, whereas a vector would move them.
    std::deque<Recorder> recorders;
    // At least 400 rounds, and on until the load job has posted for a while alongside.
    for (int i = 0; i < 400 || (load.rounds < 200 && i < 100000); i++) {
        recorders.emplace_back();
        db_query *q = db_query_create(db_, 0, Recorder::callback, &recorders.back());
        // Rounds divisible by 4 pump while the query is alive, those divisible by 8 also after its
        // destruction. In the other rounds, events are still queued when their query goes.
        if (i % 4 == 0) pump_queued();
        db_destroy_query(q);
        recorders.back().destroyed = true;
        if (i % 8 == 0) pump_queued();
    }
    // The order matters: the thread uses load and its event until it ends, so it is told to stop,
    // then joined, and only then is the handle closed.
    InterlockedExchange(&load.stop, 1);
    os_thread_join(thread, INFINITE);
    CloseHandle(load.running);
    // With the posting thread gone, this pump delivers what is left, and the count below is final.
    pump_queued();
    int late = 0;
    for (const Recorder &r : recorders) late += r.after_destruction;
    EXPECT_EQ(0, late);
    // Each query took itself off the list, although the load job was posting to the list's queries
    // at the same time.
    EXPECT_EQ(nullptr, db_->query_first);
    _db_set_status(db_, nullptr);
    db_->loaded = 1;
}

}  // namespace

}  // namespace db_query_lifecycle_test

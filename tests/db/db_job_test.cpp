// The database object: the DB wait and its cancel box, the ready and load-complete procedures,
// changed items, destruction and the corruption stop, driven by the test-only job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "query/db_query_op.h"
#include "query/db_query_results.h"
#include "support/db_test_support.h"
#include "index/db_folder_update.h"
#include "index/db_folder_update_internal.h"
#include "index/exclude_filter.h"
#include "os/os_file.h"
#include "os/os_thread.h"
#include "support/db_fixture.h"
#include "support/harness.h"
#include "support/query_fixture.h"
#include "support/scoped_value.h"
#include "support/db_test_util.h"

namespace db_job_test {

namespace {

// The cancel box of this process (tests of other processes may show theirs at the same time).
HWND own_box()
{
    // Carries the process id into the window callback and the found window back out. The lambda
    // captures nothing, so that it converts to the plain function pointer EnumWindows needs.
    struct Search {
        DWORD pid;
        HWND found;
    } search{GetCurrentProcessId(), nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto *s = reinterpret_cast<Search *>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            wchar_t cls[16], title[32];
            // "#32770" is the system's class for dialog boxes. Any program's dialog has it, so
            // owner process and title must match as well.
            if (owner == s->pid && GetClassNameW(hwnd, cls, 16) && wcscmp(cls, L"#32770") == 0 &&
                GetWindowTextW(hwnd, title, 32) && wcscmp(title, L"Corvenlake") == 0) {
                s->found = hwnd;
                // Returning FALSE ends the enumeration at the first match. EnumWindows then
                // reports failure, which is why its result is not used; found stays null if no
                // window matched.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

class DbJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        // The delay is a global of the process, so it is kept here and put back in TearDown for
        // the tests that follow.
        saved_cancel_delay_ = cancel_delay;
        db_ = _db_new(nullptr);
        // Matches the configuration (its layout, no sources, an empty filter), so that a posted
        // load-complete procedure does not rebuild.
        _db_layout_from_config(&db_->layout);
        db_->loaded = 1;
        take_interim_log();
    }
    void TearDown() override
    {
        db_destroy(db_);
        cancel_delay = saved_cancel_delay_;
    }
    struct db *db_ = nullptr;
    // Events of all queries land here in the order they are sent. The tag in each event tells
    // which query received it.
    std::vector<query_event> log_;
    uint32_t saved_cancel_delay_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The DB wait

TEST_F(DbJob, WaitWithoutJobSendsNothing)
{
    // An attached query would log event 8 if the wait had joined a job. An empty log shows that
    // the wait returned without telling anyone.
    StandInQuery q(db_, &log_, 1);
    _db_wait(db_, "test");
    EXPECT_TRUE(log_.empty());
}

// The log lines of the DB wait, in a child that opens the debug log in its own temp folder.
TEST_CHILD(db_wait_log)
{
    debug_open_log(0);
    ui_thread_init();
    struct db *db = _db_new(nullptr);
    db->loaded = 1;
    _db_wait(db, "wait_without_job");
    TestJob job;
    job.db = db;
    job.start();
    // The job is released before the wait, so the child cannot hang, yet the wait still has a job
    // to join because the pending count has not been lowered.
    job.release_now();
    _db_wait(db, "wait_with_job");
    pump_until_idle(db);
    db_destroy(db);
    return 0;
}

// Runs the child above and reads its log. A wait that finds no job must write nothing, and one
// that joins a job writes exactly one line before and one after.
TEST(DbWaitLog, LogsOnlyAWaitForAJob)
{
    TempDir dir;
    RunOptions options = temp_run_options(dir.path());
    RunResult result = run_child("db_wait_log", options);
    ASSERT_EQ(0u, result.exit_code);
    int waiting = 0;
    int waited = 0;
    for (const std::string &line : read_debug_log(dir.path())) {
        EXPECT_EQ(std::string::npos, line.find("wait_without_job")) << line;
        if (line == "DB_WAIT: wait_with_job waiting...\r\n") waiting++;
        // Only the start of this line is compared; what follows "waited" is left open.
        if (line.rfind("DB_WAIT: wait_with_job waited ", 0) == 0) waited++;
    }
    EXPECT_EQ(1, waiting);
    EXPECT_EQ(1, waited);
}

// Pairs a kind of job with the question its cancel box must ask.
struct BoxCase {
    int kind;
    const char *text;
};

const BoxCase box_cases[] = {
    {0, "Cancel current query?"},
    {1, "Cancel current sort?"},
    {2, "Cancel current read extended information?"},
};

// Stand-in records: the sets only compare their addresses here.
char fake_records[4][32];

// Gives the query programs, results in all three sets, a selection and cached cursors, as a
// finished search would.
void fill_like_a_search(db_query *q)
{
    // Ordering by address lets the sets work without reading the records, which hold no real data.
    // The file records are added in rising address order.
    q->folder_compare = q->file_compare = q->special_compare = _db_compare_pointer;
    q->special_order = 1;
    _db_query_op_new_const(&q->folder_ops, &q->folder_ops_tail, 1, 0);
    _db_query_op_new_const(&q->file_ops, &q->file_ops_tail, 0, 0);
    q->single_threaded = 1;
    _db_query_add_history_result(q, fake_records[0]);
    _db_query_add_folder_result(q, fake_records[1]);
    _db_query_add_file_result(q, fake_records[2]);
    _db_query_add_file_result(q, fake_records[3]);
    _db_query_select_history_result(q, fake_records[0]);
    _db_query_select_folder(q, fake_records[1]);
    _db_query_select_file(q, fake_records[3]);
    void *element;
    // Reading an entry and a selected item fills the two cached cursors. The test later expects
    // both to be cleared, since they would otherwise point into emptied sets.
    _db_query_get_result_entry(q, &element, 2);
    db_result_item selected;
    _db_query_get_selected_item(q, &selected, 1);
}

// Leaves the stand-in's results as a cancelled sort does: every record a result, in another
// order than the sort id's (here reversed names) with sort_valid 0, and a selection.
void fill_like_a_cancelled_sort(db_query *q, std::vector<void *> *selected_files)
{
    query_fill_results(q);
    // Reversing the filled sets makes their order agree with the descending comparators set below.
    // The selections made further down are placed by those comparators, so set order and
    // comparator must match.
    block_array_reverse(&q->folder_results);
    block_array_reverse(&q->file_results);
    q->folder_compare = _db_folder_compare_name_descending;
    q->folder_compare_reversed = _db_folder_compare_name;
    q->file_compare = _db_file_compare_name_descending;
    q->file_compare_reversed = _db_file_compare_name;
    q->sort = 5;
    // Marks the order as not belonging to sort 5, which is the state that the repair has to
    // recognise.
    q->sort_valid = 0;
    q->folders_first = 0;
    q->keep_totals = 1;
    std::vector<void *> files = items_of(&q->file_results);
    // Picks index 3, the middle and the last but one, so the repaired selection has to keep its
    // order over a spread of records. The picks are in rising order only with at least eight
    // files.
    for (size_t i : {size_t{3}, files.size() / 2, files.size() - 2}) {
        _db_query_select_file(q, files[i]);
        selected_files->push_back(files[i]);
    }
    _db_query_select_folder(q, items_of(&q->folder_results)[1]);
    // In result order after the repair: names ascending.
    std::reverse(selected_files->begin(), selected_files->end());
}

void kill_sets(db_query *q)
{
    for (block_array *set : {&q->special_results, &q->folder_results, &q->file_results, &q->special_selection,
                             &q->folder_selection, &q->file_selection}) {
        block_array_kill(set);
    }
}

// Event callback for a query made by db_query_create. It receives the log as its user pointer and
// writes the same tag as a StandInQuery created with 1, so both kinds of query are checked alike.
void log_tag_1(void *log, int32_t code)
{
    static_cast<std::vector<query_event> *>(log)->push_back({1, code});
}

// Holds a job of each kind until the box appears, confirms it, and checks what is left of the
// query. A cancelled search is emptied, a cancelled sort falls back to name order, and cancelled
// extended information leaves the results alone.
TEST_F(DbJob, ConfirmedBoxStopsTheJobAndUndoesItsWork)
{
    // Short enough for the box to appear soon, while the job would otherwise go on holding.
    cancel_delay = 50;
    for (const BoxCase &c : box_cases) {
        SCOPED_TRACE(c.kind);
        log_.clear();
        // The sort's repair walks real records: a fixture database, whose stand-in query holds
        // its results as a cancelled sort leaves them.
        struct db *db = c.kind == 1 ? query_fixture_build() : db_;
        ASSERT_NE(nullptr, db);
        std::unique_ptr<StandInQuery> owner;
        std::vector<void *> selected_files;
        db_query *q;
        if (c.kind == 1) {
            owner = std::make_unique<StandInQuery>(db, &log_, 1);
            q = owner->get();
            fill_like_a_cancelled_sort(q, &selected_files);
        } else {
            q = db_query_create(db, 1, log_tag_1, &log_);
            fill_like_a_search(q);
        }
        // A second query that has no part in the job and is not interactive. It shows that event 8
        // goes to every query of the database, not only to the one being cancelled.
        StandInQuery other(db, &log_, 2, 0);
        q->busy_x = 300;
        q->busy_y = 200;
        // The counter runs for the whole process, so the test compares against its value before
        // the wait.
        LONG boxes_before = _db_busy_box_start_count;
        TestJob job;
        job.db = db;
        job.query = q;
        job.kind = c.kind;
        job.start();
        {
            // Answers the box from outside, because this thread is blocked in _db_wait until the
            // box is closed and the job has stopped.
            ModalDismisser dismisser(GetCurrentProcessId(), IDOK);
            _db_wait(db, "test");
            ASSERT_EQ(1u, dismisser.boxes().size());
            EXPECT_EQ("Corvenlake", dismisser.boxes()[0].caption);
            EXPECT_EQ(c.text, dismisser.boxes()[0].text);
        }
        EXPECT_EQ(boxes_before + 1, _db_busy_box_start_count);
        EXPECT_EQ(1, job.stopped_early);
        // Confirming raises all three cancel flags whatever the kind of job, so the wait need not
        // single one out.
        EXPECT_EQ(1, q->cancel_search);
        EXPECT_EQ(1, q->cancel_sort);
        EXPECT_EQ(1, q->cancel_extended_info);
        // A stopped search leaves partial results, so the programs, all six sets and both cursors
        // are expected to be reset together.
        if (c.kind == 0) {
            EXPECT_EQ(nullptr, q->folder_ops);
            EXPECT_EQ(nullptr, q->file_ops);
            EXPECT_EQ(0, q->single_threaded);
            for (const block_array *set : {&q->special_results, &q->folder_results, &q->file_results,
                                           &q->special_selection, &q->folder_selection, &q->file_selection}) {
                EXPECT_EQ(0, set->count);
            }
            EXPECT_EQ(0, q->result_cursor.kind);
            EXPECT_EQ(0, q->selection_cursor.kind);
        } else if (c.kind == 1) {
            // Sort 0 in name order, the selection rebuilt in that order with its totals.
            EXPECT_EQ(0, q->sort);
            EXPECT_EQ(1, q->folders_first);
            EXPECT_EQ(items_of(&db->folder_name_array), items_of(&q->folder_results));
            EXPECT_EQ(items_of(&db->file_name_array), items_of(&q->file_results));
            EXPECT_EQ(selected_files, items_of(&q->file_selection));
            EXPECT_EQ(1, q->folder_selection.count);
            uint64_t size = 0;
            // Adds up the sizes from the records themselves, which hold the size at offset 0 of
            // their data.
            for (void *f : selected_files) size += _db_item_get_u64(f, 0);
            // One folder is selected too, but the count stays at 3, so it covers the selected
            // files only.
            EXPECT_EQ(3, q->selected_count);
            EXPECT_EQ(size, q->selected_size);
        } else {
            // The search had finished before this job began, so its program and both file results
            // must survive.
            EXPECT_NE(nullptr, q->folder_ops);
            EXPECT_EQ(2, q->file_results.count);
        }
        // Event 8 to every query, in list order.
        EXPECT_EQ((std::vector<query_event>{{1, 8}, {2, 8}}), log_);
        // The wait lets the job finish, but its ready procedure is still queued to this thread. It
        // must run before the query goes away.
        ASSERT_TRUE(pump_until_idle(db));
        if (c.kind == 1) {
            pump_queued();
            std::vector<int> codes = codes_of(log_, 1);
            // However the sort ended, the query must hear of changed results exactly once.
            EXPECT_EQ(1, std::count(codes.begin(), codes.end(), 0));
            owner.reset();
            kill_sets(q);
            db_fixture_free(db);
        } else {
            db_destroy_query(q);
        }
    }
}

// Declining the box must leave the job running to its own end, with no cancel flag raised.
TEST_F(DbJob, BoxClosedWithCancelLeavesTheJobRunning)
{
    cancel_delay = 50;
    StandInQuery q(db_, &log_, 1);
    TestJob job;
    job.db = db_;
    job.query = q.get();
    job.start();
    take_interim_log();
    ModalDismisser dismisser(GetCurrentProcessId(), IDCANCEL);
    // The job ends once the box was seen and answered.
    struct Release {
        ModalDismisser *dismisser;
        TestJob *job;
    } release{&dismisser, &job};
    // The job is released from another thread because this one sits in _db_wait. Releasing it only
    // after the box was seen rules out a job that ends before any box is offered.
    HANDLE thread = os_thread_create_unpooled(
        [](void *param) -> DWORD {
            Release *r = static_cast<Release *>(param);
            r->dismisser->wait_for_boxes(1);
            r->job->release_now();
            return 0;
        },
        &release, nullptr);
    _db_wait(db_, "test");
    // The thread uses job and dismisser, which live on this stack, so it must have ended before
    // they go out of scope.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(0, job.stopped_early);
    EXPECT_EQ(0, q.get()->cancel_search);
    EXPECT_EQ(0, q.get()->cancel_sort);
    EXPECT_EQ(0, q.get()->cancel_extended_info);
    ASSERT_TRUE(pump_until_idle(db_));
}

// Here nobody answers the box. The wait has to notice that the job is over and take the box down
// itself, without treating that as a cancellation.
TEST_F(DbJob, JobEndingFirstClosesTheBoxWithoutCancelling)
{
    cancel_delay = 50;
    StandInQuery q(db_, &log_, 1);
    TestJob job;
    job.db = db_;
    job.query = q.get();
    job.start();
    take_interim_log();
    LONG boxes_before = _db_busy_box_start_count;
    // The box is left open until the job has ended; the wait then closes it itself.
    HANDLE thread = os_thread_create_unpooled(
        [](void *param) -> DWORD {
            TestJob *j = static_cast<TestJob *>(param);
            // Polls for up to a minute, so that a box that never comes fails the test instead of
            // hanging it. The unsigned subtraction stays right when the tick count wraps around.
            for (DWORD start = GetTickCount(); GetTickCount() - start < 60000;) {
                if (own_box()) break;
                // Serves as a 20 ms pause between looks that ends at once if the job is released
                // in the meantime.
                WaitForSingleObject(j->release, 20);
            }
            j->release_now();
            return 0;
        },
        &job, nullptr);
    {
        SuspendDefaultWatcher quiet;
        _db_wait(db_, "test");
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(boxes_before + 1, _db_busy_box_start_count);
    // A box that outlived the wait would still be found here.
    EXPECT_EQ(nullptr, own_box());
    EXPECT_EQ(0, job.stopped_early);
    EXPECT_EQ(0, q.get()->cancel_search);
    ASSERT_TRUE(pump_until_idle(db_));
}

// The replacement dialog function has a fixed signature with no room for the job, so the test
// passes it through this global.
TestJob *failing_dialog_job = nullptr;

// The dialog cannot be made. The job ends only now, so the box was surely offered.
INT_PTR failing_dialog_box(HWND, int, DLGPROC, LPARAM)
{
    failing_dialog_job->release_now();
    // The value DialogBoxParam returns when it cannot create the dialog.
    return -1;
}

// Swaps in a dialog function that fails. The wait must then go on waiting for the job instead of
// for a box that does not exist, and must not read the failure as a confirmation.
TEST_F(DbJob, BoxThatCannotBeMadeDoesNotHangTheWait)
{
    cancel_delay = 1;
    StandInQuery q(db_, &log_, 1);
    auto saved = _db_busy_box_dialog_box;
    _db_busy_box_dialog_box = failing_dialog_box;
    TestJob job;
    job.db = db_;
    job.query = q.get();
    failing_dialog_job = &job;
    job.start();
    LONG boxes_before = _db_busy_box_start_count;
    _db_wait(db_, "test");
    // Put back before the first check, since a failed ASSERT would leave the test and keep the
    // failing function in place for later ones.
    _db_busy_box_dialog_box = saved;
    EXPECT_EQ(boxes_before + 1, _db_busy_box_start_count);
    EXPECT_EQ(0, q.get()->cancel_search);
    ASSERT_TRUE(pump_until_idle(db_));
}

// One reason why no box may appear. The delay goes into cancel_delay, and hold_ms into the job.
struct NoBoxCase {
    const char *name;
    int interactive;
    uint32_t delay;
    bool flag_set;
    DWORD hold_ms;
};

// In the cases with a delay of 1 ms the job is set to hold for 200 ms, so it would outlast the
// delay and only the named condition can keep the box away. The last case turns this round, with a
// job that ends at once against a delay of a minute.
const NoBoxCase no_box_cases[] = {
    {"not interactive", 0, 1, false, 200},
    {"cancel_delay 0", 1, 0, false, 200},
    {"cancel flag already set", 1, 1, true, 200},
    {"job ends in time", 1, 60000, false, 0},
};

TEST_F(DbJob, NoBoxIsOffered)
{
    for (const NoBoxCase &c : no_box_cases) {
        SCOPED_TRACE(c.name);
        cancel_delay = c.delay;
        StandInQuery q(db_, &log_, 1, c.interactive);
        q.get()->cancel_search = c.flag_set ? 1 : 0;
        TestJob job;
        job.db = db_;
        job.query = q.get();
        job.hold_ms = c.hold_ms;
        job.ignore_cancel = true;
        job.start();
        job.release_now();
        // Nothing before this point offers a box, as only the wait does, so reading the counter
        // after the release misses nothing.
        LONG boxes_before = _db_busy_box_start_count;
        _db_wait(db_, "test");
        EXPECT_EQ(boxes_before, _db_busy_box_start_count);
        ASSERT_TRUE(pump_until_idle(db_));
    }
}

// ---------------------------------------------------------------------------------------------
// Jobs ending

TEST_F(DbJob, TwoJobsInARowReplayOnlyAfterTheLast)
{
    // Starts a second job while the first still counts as pending, and checks that a held-back
    // result notice goes out only after the last one.
    StandInQuery q(db_, &log_, 1);
    // Both marks together stand for a change notice that came in during a job and was put off.
    q.get()->results_changed_posted = 1;
    q.get()->results_changed_deferred = 1;
    TestJob first, second;
    first.db = second.db = db_;
    first.start();
    first.release_now();
    second.start();  // its DB wait joins the first job: event 8
    // The first job's work is done, but its count is taken down by its ready procedure, which runs
    // only when this thread pumps its messages.
    ASSERT_EQ(2, db_->pending_jobs);
    ASSERT_TRUE(pump_queued());
    // The first ready procedure only lowered the count.
    EXPECT_EQ(1, db_->pending_jobs);
    EXPECT_EQ((std::vector<int>{8}), codes_of(log_, 1));
    // Still deferred, because one job remains. Sending it now would point the query at results the
    // second job may be changing.
    EXPECT_EQ(1, q.get()->results_changed_deferred);
    second.release_now();
    ASSERT_TRUE(pump_until_idle(db_));
    ASSERT_TRUE(pump_queued());
    // The last one's DB wait (8), the query's ready procedure (8, 6), the deferred results (0).
    // The ready procedure merges the query's file information, which reports code 5 at once.
    EXPECT_EQ((std::vector<int>{8, 8, 5, 8, 6, 0}), codes_of(log_, 1));
    EXPECT_EQ(0, q.get()->results_changed_deferred);
    EXPECT_EQ(0, q.get()->results_changed_posted);
}

// A search asked for before the database is loaded is stored in the pending fields. Load-complete
// must run it once, with its sort and position, and then clear what was stored.
TEST_F(DbJob, StoredSearchRunsOnceAfterTheLoad)
{
    db_->loaded = 0;
    db_query *query = db_query_create(db_, 1, nullptr, nullptr);
    query->pending_match_case = 1;
    query->pending_match_whole_word = 0;
    query->pending_match_path = 1;
    query->pending_match_diacritics = 0;
    query->pending_match_regex = 1;
    query->pending_hide_empty = 1;
    query->pending_clear_selection = 0;
    // The query takes over these heap copies; the test never frees them and later expects both
    // pointers to be null.
    query->pending_search = utf8_realloc_copy(nullptr, "find me");
    query->pending_filter = utf8_realloc_copy(nullptr, "flt");
    query->pending_filter_flags = 7;
    query->pending_sort = 12;
    query->pending_x = 100;
    query->pending_y = 200;
    query->pending_want_totals = 1;
    TestJob job;
    job.db = db_;
    // Makes the end of the job bring on the load-complete procedure, which is what replays the
    // stored search.
    job.post_load_complete = true;
    job.start();
    job.release_now();
    ASSERT_TRUE(pump_until_idle(db_));
    ASSERT_TRUE(pump_queued());
    EXPECT_EQ(12, query->requested_sort);
    EXPECT_EQ(100, query->busy_x);
    EXPECT_EQ(200, query->busy_y);
    // One replay: the search text's node, then the filter's, in each program.
    for (db_query_op *program : {query->folder_ops, query->file_ops}) {
        ASSERT_NE(nullptr, program);
        ASSERT_NE(nullptr, program->list_next);
        // A third node would mean that the search had been replayed twice or that the programs had
        // been appended to instead of rebuilt.
        EXPECT_EQ(nullptr, program->list_next->list_next);
        EXPECT_EQ("find me", std::string(_db_query_op_text(program), _db_query_op_text_length(program)));
        EXPECT_EQ("flt", std::string(_db_query_op_text(program->list_next),
                                     _db_query_op_text_length(program->list_next)));
        EXPECT_EQ(1u, program->list_next->filter_mark);
    }
    EXPECT_EQ(nullptr, query->pending_search);
    EXPECT_EQ(nullptr, query->pending_filter);
    // The search job's end clears the "Querying..." that the replay set.
    utf8_buf status;
    utf8_buf_init(&status);
    // 0 stands for no status to show. The search the replay started must therefore have ended as
    // well.
    EXPECT_EQ(0, db_get_status_text(query, &status));
    utf8_buf_kill(&status);
    db_destroy_query(query);
}

TEST_F(DbJob, ChangedItemsWaitForThePendingJob)
{
    StandInQuery q(db_, &log_, 1);
    TestJob job;
    job.db = db_;
    job.start();
    // The set holds only the address of this variable. Marking it twice leaves a count of 1, so
    // duplicates are merged.
    int record = 0;
    _db_mark_changed(db_, &record);
    _db_mark_changed(db_, &record);
    // The changed procedure gets its chance to run here while the job is still pending. It must
    // send nothing and keep the set for later.
    ASSERT_TRUE(pump_queued());
    EXPECT_TRUE(codes_of(log_, 1).empty());
    EXPECT_EQ(1, db_->changed_set.count);
    job.release_now();
    ASSERT_TRUE(pump_until_idle(db_));
    ASSERT_TRUE(pump_queued());
    // One code 5 from the query's file-information merge at the job's end, one for the changed
    // records, which were held back until then.
    std::vector<int> codes = codes_of(log_, 1);
    EXPECT_EQ(2, std::count(codes.begin(), codes.end(), 5));
    EXPECT_EQ(0, db_->changed_set.count);
    // With the set empty and the queued mark cleared, the procedure has really run, and a later
    // change can queue it again.
    EXPECT_EQ(0, db_->changed_proc_queued);
}

// Outcome 1 must reach the queries as code 3 and outcome 2 as code 4, once for each query on the
// database.
TEST_F(DbJob, FileListOutcomeReachesEveryQuery)
{
    struct Case {
        int32_t outcome;
        int code;
    };
    for (Case c : {Case{1, 3}, Case{2, 4}}) {
        struct db *db = _db_new("C:\\lists\\x.cfl");
        db->file_list_outcome = c.outcome;
        std::vector<query_event> log;
        {
            // The inner block makes the queries and the job go away before db_destroy takes the
            // database they refer to.
            StandInQuery a(db, &log, 1);
            StandInQuery b(db, &log, 2);
            TestJob job;
            job.db = db;
            job.post_load_complete = true;
            job.start();
            job.release_now();
            ASSERT_TRUE(pump_until_idle(db));
            ASSERT_TRUE(pump_queued());
            for (int tag : {1, 2}) {
                std::vector<int> codes = codes_of(log, tag);
                EXPECT_EQ(1, std::count(codes.begin(), codes.end(), c.code)) << tag;
            }
        }
        db_destroy(db);
    }
}

// Query a has not yet been told and must get code 7 once. Query b already carries the mark and
// must get none.
TEST_F(DbJob, AccessDeniedIsSentOncePerQuery)
{
    db_->loaded = 0;
    db_->access_denied = 1;
    StandInQuery a(db_, &log_, 1);
    StandInQuery b(db_, &log_, 2);
    b.get()->access_denied_posted = 1;  // told at creation
    // The second load shows that the first one left its mark on query a; without it, the code
    // would be sent again.
    for (int round = 0; round < 2; round++) {
        TestJob job;
        job.db = db_;
        job.post_load_complete = true;
        job.start();
        job.release_now();
        ASSERT_TRUE(pump_until_idle(db_));
        ASSERT_TRUE(pump_queued());
    }
    std::vector<int> first = codes_of(log_, 1);
    std::vector<int> second = codes_of(log_, 2);
    EXPECT_EQ(1, std::count(first.begin(), first.end(), 7));
    EXPECT_EQ(0, std::count(second.begin(), second.end(), 7));
}

// ---------------------------------------------------------------------------------------------
// Destruction

// A rescan of a real folder held at the completion gate while its db is destroyed, in a child
// that logs to its own temp folder.
TEST_CHILD(db_destroy_held_rescan)
{
    // Each step that can fail returns its own exit code, from 2 to 5, so the parent's failed check
    // tells which one it was.
    debug_open_log(0);
    ui_thread_init();
    TempDir dir;
    std::string top = dir.file("data");
    if (!CreateDirectoryA(top.c_str(), nullptr) || !write_file(top + "\\a.txt", "a")) return 2;
    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index folder;
    folder.type = 2;
    folder.tops = {top};
    spec.indexes = {folder};
    struct db *db = db_fixture_build(spec);
    if (!db) return 3;
    add_pattern(&db->exclude->exclude_files, EXCLUDE_PATTERN_NAME, "x.bak");
    // The event starts unset and keeps the rescan from completing. The scoped value puts the old
    // gate back at the end.
    HANDLE gate = os_event_create();
    ScopedValue<HANDLE> held(_db_folder_update_gate, gate);
    _db_folder_update_start(db, static_cast<db_index_folder *>(db->index_first));
    db_destroy(db);
    // Checked after the destruction to show that db_destroy did not get past the rescan by opening
    // the gate.
    int gate_closed = !os_event_is_set(gate);
    // Delivers whatever was still queued. A completion that ran now would work on a destroyed
    // database and write the log lines the parent looks for.
    if (!pump_queued()) return 4;
    CloseHandle(gate);
    return gate_closed ? 0 : 5;
}

// The start line proves that the rescan was really under way. Neither the merge nor the closing
// line may follow, since the database is gone by then.
TEST(DbDestroy, AbandonsAHeldRescanWhoseCompletionNeverRuns)
{
    TempDir logs;
    RunOptions options = temp_run_options(logs.path());
    ASSERT_EQ(0u, run_child("db_destroy_held_rescan", options).exit_code);
    int started = 0, merged = 0, left = 0;
    for (const std::string &line : read_debug_log(logs.path())) {
        // Each comparison gives 0 or 1, so the sums count the matching lines.
        started += line.rfind("update folder start ", 0) == 0;
        merged += line == "rescan update db\r\n";
        left += line == "leave folder update\r\n";
    }
    EXPECT_EQ(1, started);
    EXPECT_EQ(0, merged);
    EXPECT_EQ(0, left);
}

// ---------------------------------------------------------------------------------------------
// The corruption stop

// A folder and a database file named from the parent's process id, which the death test's
// child inherits through the environment.
struct CorruptPlace {
    std::string folder;
    std::string file;
    // The parent finds the variable unset, stores its own process id and so fixes the name. The
    // child finds the inherited value and arrives at the same folder, where its own process id
    // would have led to another.
    CorruptPlace()
    {
        char pid[32];
        if (!GetEnvironmentVariableA("DBFILE_TEST_PARENT", pid, sizeof(pid))) {
            snprintf(pid, sizeof(pid), "%lu", GetCurrentProcessId());
            SetEnvironmentVariableA("DBFILE_TEST_PARENT", pid);
        }
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        folder = std::string(temp) + "dbfile-corrupt-" + pid;
        file = folder + "\\db file.db";
    }
};

// Runs in the death test's child. It ends inside _db_corrupt, which does not return, so the option
// and the database are never cleaned up here.
[[noreturn]] void corrupt_in_child(const CorruptPlace &place, const char *file_list)
{
    debug_is_service = 1;
    // Must come before the log is opened, as the log goes to the temp folder and the parent reads
    // it from this place.
    set_temp_env(place.folder);
    debug_open_log(0);
    DbOption option(place.file);
    struct db *db = _db_new(file_list);
    _db_corrupt(db);
}

// The stop must delete the database file, exit with code 1 and leave both messages in the log. The
// file's content does not matter here, only whether the file is still there.
TEST(DbCorruptDeathTest, DeletesTheDatabaseFileAndExits)
{
    CorruptPlace place;
    delete_tree(place.folder);
    CreateDirectoryA(place.folder.c_str(), nullptr);
    ASSERT_TRUE(write_file(place.file, "CSDb"));
    // On Windows the child starts the program anew and runs the test body up to this statement, so
    // it clears and refills the folder once more before it exits here.
    EXPECT_EXIT(corrupt_in_child(place, nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_FALSE(file_exists(place.file));
    std::vector<std::string> lines = read_debug_log(place.folder);
    bool corrupt = false, fatal = false;
    for (const std::string &line : lines) {
        if (line == "CORRUPT\r\n") corrupt = true;
        // A result of 0 means the line begins with this text, so whatever follows it is not
        // compared.
        if (line.find(
                "src/db(11989): _db_corrupt(): Fatal error: Corvenlake database is corrupt. Please restart "
                "Corvenlake to rebuild the database.") == 0) {
            fatal = true;
        }
    }
    EXPECT_TRUE(corrupt);
    EXPECT_TRUE(fatal);
    delete_tree(place.folder);
}

// A database made from a file list does not own the global database file. The same stop must still
// exit with code 1 but leave that file in place.
TEST(DbCorruptDeathTest, FileListDatabaseLeavesTheGlobalFile)
{
    CorruptPlace place;
    delete_tree(place.folder);
    CreateDirectoryA(place.folder.c_str(), nullptr);
    ASSERT_TRUE(write_file(place.file, "CSDb"));
    EXPECT_EXIT(corrupt_in_child(place, "C:\\lists\\x.cfl"), ::testing::ExitedWithCode(1), "");
    EXPECT_TRUE(file_exists(place.file));
    delete_tree(place.folder);
}

}  // namespace

}  // namespace db_job_test

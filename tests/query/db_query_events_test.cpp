// Query events through the UI-thread queue with real jobs, and live updates of renamed, moved
// and removed records in the queries of the query fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/db_internal.h"
#include "db/db_results.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_itemref.h"
#include "query/db_query_op.h"
#include "query/db_query_results.h"
#include "query/db_query_sort.h"
#include "query_test_util.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/query_fixture.h"

namespace db_query_events_test {

namespace {

// The codes a query's callback received, in order.
struct Recorder {
    std::vector<int> codes;
    // The query hands the pointer given to db_query_create back as self, so a Recorder has to
    // outlive the query that reports to it.
    static void callback(void *self, int32_t code) { static_cast<Recorder *>(self)->codes.push_back(code); }
    int count(int code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }
};

// Gives each test its own fixture database and helpers that make queries reporting to a Recorder.
// A test destroys its queries itself before it ends, because TearDown frees the database they
// point to.
class QueryEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        db_ = query_fixture_build();
        ASSERT_NE(nullptr, db_);
    }
    void TearDown() override { db_fixture_free(db_); }

    // Runs a search to its end and returns the query with its results in place; the caller
    // destroys it. The 1 at the end of the db_query_search call asks for totals, which the rename
    // test compares before and after an update.
    db_query *searched(Recorder *recorder, const char *text, int32_t sort = 0)
    {
        db_query *q = db_query_create(db_, 1, Recorder::callback, recorder);
        db_query_search(q, 0, 0, 0, 0, 0, 0, 1, text, 0, "", sort, 0, 0, 1);
        EXPECT_TRUE(pump_until_idle(db_));
        // Events still queued once the job is done are delivered here, before the codes are
        // cleared; otherwise they would be counted among those the test causes.
        pump_queued();
        recorder->codes.clear();
        return q;
    }
    void *record(const char *path, bool folder) { return find_record(db_, path, folder); }
    // A renamed record as the database's record changes make it: a new record under the same
    // parent with the same properties, left out of the database's arrays.
    void *renamed(void *old, const char *name, bool folder)
    {
        const db_layout &layout = db_->layout;
        db_index *index = _db_item_get_index(old);
        // The record is allocated with room for the layout's data and, for a folder, a tail whose
        // size depends on the index type.
        const size_t data = static_cast<size_t>(folder ? layout.folder_data_size : layout.file_data_size);
        const size_t tail = folder ? _db_folder_tail_size(index->type) : 0;
        void *r = _db_record_alloc(db_, nullptr, _db_item_get_parent(old), name, strlen(name), data, tail);
        // A file's size sits at offset 0 of its data. For a folder only the date and the tail are
        // copied.
        if (!folder && (layout.flags & DB_LAYOUT_SIZE)) _db_item_set_u64(r, 0, _db_item_get_u64(old, 0));
        if (layout.flags & DB_LAYOUT_DATE_MODIFIED) {
            const int32_t at = folder ? layout.folder_date_modified_offset : layout.file_date_modified_offset;
            _db_item_set_u64(r, at, _db_item_get_u64(old, at));
        }
        // The tail begins right behind the data, at the same offset in both records. For a file
        // tail is 0 and nothing is copied.
        memcpy(_db_item_get_data(r) + data, _db_item_get_data(old) + data, tail);
        return r;
    }
    struct db *db_ = nullptr;
};

// Asks by position until _db_query_get_result returns 0, so the list holds folders and files alike
// and does not depend on which arrays the query keeps them in.
std::vector<void *> results(db_query *q)
{
    std::vector<void *> items;
    db_result_item r;
    for (int32_t i = 0; _db_query_get_result(q, &r, i); i++) items.push_back(r.item);
    return items;
}

// The same walk over the selection; here the index counts selected items, not rows of the result
// list.
std::vector<void *> selected(db_query *q)
{
    std::vector<void *> items;
    db_result_item r;
    for (int32_t i = 0; _db_query_get_selected_item(q, &r, i); i++) items.push_back(r.item);
    return items;
}

// Compares addresses, so a renamed record and the old one are different items although they share
// parent and properties.
bool contains(const std::vector<void *> &v, const void *p)
{
    return std::find(v.begin(), v.end(), p) != v.end();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Events

TEST_F(QueryEvents, ABurstOfChangesIsDeliveredOnceWhenTheDatabaseIsIdle)
{
    struct Case {
        int kind;     // the pending job's kind
        bool pump;    // the event runs while the job is pending (and defers)
        int changes;  // _db_query_results_changed calls
    };
    // The first row reports 100 changes during a job of kind 0 and pumps nothing until the
    // release. The other two pump while a job of kind 1 is held, so the event runs too early and
    // has to wait, once after a single change and once after 100.
    const Case cases[] = {{0, false, 100}, {1, true, 1}, {1, true, 100}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        Recorder recorder;
        db_query *q = searched(&recorder, "report");
        // The job stays pending until release_now, which keeps the database busy while the changes
        // are reported.
        TestJob job;
        job.db = db_;
        job.query = q;
        job.kind = c.kind;
        job.start();
        for (int i = 0; i < c.changes; i++) _db_query_results_changed(q);
        if (c.pump) {
            pump_queued();
            // The event has run without reaching the callback: the deferred flag records that, and
            // the posted flag stays set as long as the delivery is still owed.
            EXPECT_EQ(1, q->results_changed_deferred);
            EXPECT_EQ(1, q->results_changed_posted);
        }
        EXPECT_EQ(0, recorder.count(DB_QUERY_EVENT_RESULTS_CHANGED));
        job.release_now();
        ASSERT_TRUE(pump_until_idle(db_));
        pump_queued();
        EXPECT_EQ(1, recorder.count(DB_QUERY_EVENT_RESULTS_CHANGED));
        // The ready events come first: code 0 follows the job's ready procedure.
        auto ready = std::find(recorder.codes.begin(), recorder.codes.end(), DB_QUERY_EVENT_READY);
        auto changed =
            std::find(recorder.codes.begin(), recorder.codes.end(), DB_QUERY_EVENT_RESULTS_CHANGED);
        // std::find stops at the first match. If the ready code were missing, ready would be the
        // end of the list and the comparison would fail; a missing change code is caught by the
        // count above.
        EXPECT_LT(ready - recorder.codes.begin(), changed - recorder.codes.begin());
        db_destroy_query(q);
    }
}

TEST_F(QueryEvents, StatusReadyAndCancelEvents)
{
    Recorder recorder;
    db_query *q = searched(&recorder, "report");
    // No text to clear: nothing queued. Setting and clearing: one code 2 each.
    _db_query_set_status(q, nullptr);
    pump_queued();
    EXPECT_EQ(0, recorder.count(DB_QUERY_EVENT_STATUS_CHANGED));
    _db_query_set_status(q, "%s", "Querying...");
    pump_queued();
    EXPECT_EQ(1, recorder.count(DB_QUERY_EVENT_STATUS_CHANGED));
    // Clearing a text that is set counts as a change of its own, so the total rises to 2.
    _db_query_set_status(q, nullptr);
    pump_queued();
    EXPECT_EQ(2, recorder.count(DB_QUERY_EVENT_STATUS_CHANGED));
    EXPECT_EQ(nullptr, q->status_text);

    // Ready: 8 then 6 while idle, nothing once a new job started.
    recorder.codes.clear();
    // Called directly rather than through the queue, so the codes are there at once, without a
    // pump.
    _db_query_ready_proc(q);
    EXPECT_EQ((std::vector<int>{8, 6}), recorder.codes);
    recorder.codes.clear();
    TestJob job;
    job.db = db_;
    job.query = q;
    job.kind = 1;
    job.start();
    // The same direct call, but with a job pending the callback gets neither of the two codes.
    _db_query_ready_proc(q);
    EXPECT_TRUE(recorder.codes.empty());

    // The cancel flag of the running job's kind.
    struct Case {
        int32_t kind;
        int32_t *flag;
    };
    const Case cases[] = {{0, &q->cancel_search}, {1, &q->cancel_sort}, {2, &q->cancel_extended_info}};
    // The loop overwrites job_kind to play each kind while the job is held. The true kind is saved
    // here and put back before the release, so that the job finishes under its own kind.
    const int32_t running = db_->job_kind;
    for (const Case &c : cases) {
        db_->job_kind = c.kind;
        // Sets the two flags of the other kinds and clears the tested one. For kind 0 that leaves
        // cancel_search at 0 and the others at 1, so a check that looked at a wrong flag would
        // report a cancel.
        for (const Case &other : cases) {
            *other.flag = other.flag == c.flag ? 0 : 1;
        }
        EXPECT_EQ(0, _db_query_is_cancelled(q)) << c.kind;
        *c.flag = 1;
        EXPECT_EQ(1, _db_query_is_cancelled(q)) << c.kind;
    }
    for (const Case &c : cases) *c.flag = 0;
    db_->job_kind = running;
    job.release_now();
    ASSERT_TRUE(pump_until_idle(db_));
    db_destroy_query(q);
}

// ---------------------------------------------------------------------------------------------
// Live updates

TEST_F(QueryEvents, RenamesKeepResultsSelectionTotalsAndReferences)
{
    struct Case {
        const char *search;
        const char *path;
        bool folder;
        const char *new_name;
        bool still_result;
    };
    // The terms match inside a name: Report2.txt still holds report and xabcd still holds abc,
    // while other.txt and zzz drop out. Each outcome is tried on a file and on a folder.
    const Case cases[] = {
        {"report", "C:\\q\\Report.txt", false, "Report2.txt", true},
        {"report", "C:\\q\\Report.txt", false, "other.txt", false},
        {"abc", "C:\\q\\xabc", true, "zzz", false},
        {"abc", "C:\\q\\xabc", true, "xabcd", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " -> " + c.new_name);
        Recorder recorder;
        db_query *q = searched(&recorder, c.search);
        void *old = record(c.path, c.folder);
        ASSERT_NE(nullptr, old);
        const int32_t index = _db_query_get_result_index(q, old);
        // A negative index would mean that the record is not a result, and then neither the
        // selection nor the reference below would test anything.
        ASSERT_LE(0, index);
        db_select_result(q, index);
        db_itemref *ref = db_itemref_create();
        db_itemref_set(q, ref, index);
        const int32_t count = q->result_count, selected_count = q->selected_count;
        const uint64_t size = q->result_size, selected_size = q->selected_size;
        const size_t n = results(q).size();
        void *renamed_record = renamed(old, c.new_name, c.folder);
        if (c.folder) {
            // The third and sixth arguments take recent-change entries, as the next test passes
            // them; these records have none.
            _db_query_update_folder(q, old, nullptr, nullptr, renamed_record, nullptr, nullptr);
        } else {
            _db_query_update_file(q, old, nullptr, nullptr, renamed_record, nullptr, nullptr);
        }
        std::vector<void *> list = results(q);
        EXPECT_FALSE(contains(list, old));
        EXPECT_EQ(c.still_result, contains(list, renamed_record));
        EXPECT_EQ(c.still_result, contains(selected(q), renamed_record));
        // The list holds folders as well as files, so it shrinks by one whichever kind drops out.
        EXPECT_EQ(c.still_result ? n : n - 1, list.size());
        // The reference follows the record to its new version even when the new name no longer
        // matches and the row is gone.
        EXPECT_EQ(renamed_record, ref->item);
        // The counts and sizes cover files only. Report.txt renamed to other.txt takes one file
        // and its size away, so gone is 1; xabc renamed to zzz leaves the list but not the totals,
        // so gone is 0.
        const int32_t gone = c.still_result || c.folder ? 0 : 1;
        const uint64_t gone_size = gone ? _db_item_get_u64(old, 0) : 0;
        EXPECT_EQ(count - gone, q->result_count);
        EXPECT_EQ(size - gone_size, q->result_size);
        EXPECT_EQ(selected_count - gone, q->selected_count);
        EXPECT_EQ(selected_size - gone_size, q->selected_size);
        pump_queued();
        EXPECT_EQ(1, recorder.count(DB_QUERY_EVENT_RESULTS_CHANGED));
        db_itemref_destroy(q, ref);
        db_destroy_query(q);
    }
}

TEST_F(QueryEvents, RenamesInRecentChangeOrderAndTypeOrder)
{
    Recorder recorder;
    db_query *q = searched(&recorder, "report");
    void *old = record("C:\\q\\Report.txt", false);
    special_entry old_entry(5000, old, false);
    // The same entry goes into both arrays, by date and by item, because the two describe one set
    // of changes.
    block_array_insert(&db_->recent_change_by_date, _db_recent_change_compare_newest_first, old_entry.get(),
                       old_entry.get());
    block_array_insert(&db_->recent_change_by_item, _db_compare_entry_item, old_entry.get(), old_entry.get());
    // Sort 21 shows special_results, which hold recent-change entries instead of records. Only
    // Report.txt has an entry, so one result is left.
    db_sort(q, 21, 0, 0);
    ASSERT_TRUE(pump_until_idle(db_));
    ASSERT_EQ(1, q->special_results.count);
    db_select_result(q, 0);
    void *renamed_record = renamed(old, "Report3.txt", false);
    special_entry new_entry(6000, renamed_record, false);
    _db_query_update_file(q, old, old_entry.get(), nullptr, renamed_record, new_entry.get(), nullptr);
    // The update gets both entries and swaps the old one for the new in the results and in the
    // selection. The lists are compared with the entry's address, not the record's.
    EXPECT_EQ(std::vector<void *>{new_entry.get()}, items_of(&q->special_results));
    EXPECT_EQ(std::vector<void *>{new_entry.get()}, items_of(&q->special_selection));
    EXPECT_FALSE(contains(results(q), old));
    // Both arrays still point to old_entry, which belongs to this test, so they are emptied before
    // it goes out of scope.
    block_array_clear(&db_->recent_change_by_date);
    block_array_clear(&db_->recent_change_by_item);
    db_destroy_query(q);

    // After a type sort a file renamed to another extension lands among its new type's files.
    q = searched(&recorder, "", 8);
    // Makes sure that the type sort really took effect; the order check below would mean nothing
    // otherwise.
    EXPECT_EQ(8, q->sort);
    void *text = record("C:\\q\\readme.txt", false);
    void *moved = renamed(text, "readme.zzq", false);
    _db_query_update_file(q, text, nullptr, nullptr, moved, nullptr, nullptr);
    std::vector<void *> files = items_of(&q->file_results);
    EXPECT_TRUE(contains(files, moved));
    // The comparator receives just two records, so the query it works for is set in the database
    // before the order is checked.
    db_->current_query = q;
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                               [](void *a, void *b) { return _db_file_compare_type(a, b) < 0; }));
    db_destroy_query(q);
}

TEST_F(QueryEvents, ContentResultsStayWithoutAReadAndOthersAreEvaluated)
{
    Recorder recorder;
    // No search runs on this query: its programs, comparators and the one result are put in by
    // hand.
    db_query *q = db_query_create(db_, 1, Recorder::callback, &recorder);
    // content:abc over records whose files do not exist: a read would fail.
    const char pattern[] = "abc";
    db_query_op *op = _db_query_op_new(
        &q->file_ops, &q->file_ops_tail,
        static_cast<int32_t>(sizeof(db_query_op) + sizeof(db_query_matcher) + sizeof(pattern)),
        DB_QUERY_OP_CONTENT, 0);
    // The operands are the matcher followed by the pattern with its terminator: sizeof(pattern) is
    // 4, while pattern_length 3 leaves the terminator out.
    db_query_matcher matcher = {};
    matcher.pattern_length = 3;
    memcpy(_db_query_op_operands(op), &matcher, sizeof(matcher));
    memcpy(static_cast<char *>(_db_query_op_operands(op)) + sizeof(matcher), pattern, sizeof(pattern));
    _db_query_op_new_const(&q->folder_ops, &q->folder_ops_tail, 0, 0);
    q->file_compare = _db_file_compare_name;
    q->folder_compare = _db_folder_compare_name;
    void *result = record("C:\\q\\Report.txt", false);
    void *other = record("C:\\q\\resume.doc", false);
    // Only Report.txt becomes a result. resume.doc stays outside, so its rename has to be decided
    // by evaluating it.
    _db_query_add_file_result(q, result);
    void *result_renamed = renamed(result, "Report4.txt", false);
    void *other_renamed = renamed(other, "resume2.doc", false);
    _db_query_update_file(q, result, nullptr, nullptr, result_renamed, nullptr, nullptr);
    _db_query_update_file(q, other, nullptr, nullptr, other_renamed, nullptr, nullptr);
    // Report4.txt is still listed, though an evaluation would have dropped it for want of a
    // readable file. resume2.doc was evaluated, could not match and was not added.
    EXPECT_EQ(std::vector<void *>{result_renamed}, items_of(&q->file_results));
    pump_queued();
    db_destroy_query(q);
}

TEST_F(QueryEvents, FolderChangesReachEveryQuery)
{
    Recorder holding_recorder, other_recorder;
    db_query *holding = searched(&holding_recorder, "abc");
    db_query *other = searched(&other_recorder, "report");
    void *folder = record("C:\\q\\abc", true);
    ASSERT_TRUE(contains(results(holding), folder));
    void *renamed_folder = renamed(folder, "abcd", true);
    // Goes through the queries of the database instead of a single one. The query for report must
    // not pick up abcd, which it does not match.
    _db_queries_update_folder(db_, folder, nullptr, nullptr, renamed_folder, nullptr, nullptr);
    EXPECT_TRUE(contains(results(holding), renamed_folder));
    EXPECT_FALSE(contains(results(holding), folder));
    EXPECT_FALSE(contains(results(other), renamed_folder));

    // A removal drops the folder and its cache entries from both.
    void *gone = record("C:\\q\\xabc", true);
    // Asking for the info creates the cache entry, also in the query where the folder is no
    // result. Without this step the check after the removal would pass with nothing to remove.
    for (db_query *q : {holding, other}) ASSERT_NE(nullptr, _db_query_get_fileinfo(q, 1, gone));
    _db_queries_remove_folder(db_, gone, nullptr, nullptr);
    EXPECT_FALSE(contains(results(holding), gone));
    for (db_query *q : {holding, other}) {
        EXPECT_EQ(nullptr, block_array_find(&q->fileinfo_cache, _db_compare_entry_pointer, gone));
    }
    pump_queued();
    db_destroy_query(holding);
    db_destroy_query(other);
}

TEST_F(QueryEvents, DependsOnFileDataForValueSortsAndPropertyTerms)
{
    Recorder recorder;
    db_query *q = searched(&recorder, "report");
    struct Case {
        int32_t sort;
        int32_t uses_property_values;
        int expected;
    };
    const Case cases[] = {{12, 0, 1}, {13, 0, 1}, {0, 0, 0}, {8, 0, 0}, {0, 1, 1}};
    for (const Case &c : cases) {
        // The fields are set directly, with no new search. The last row keeps sort 0, which does
        // not depend on file data by itself, so the 1 comes from the property flag alone.
        q->sort = c.sort;
        q->uses_property_values = c.uses_property_values;
        EXPECT_EQ(c.expected, _db_query_depends_on_fd(q)) << c.sort;
    }
    db_destroy_query(q);
}

}  // namespace db_query_events_test

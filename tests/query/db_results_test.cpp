// The result, selection and sort interface of the database and its two path lookups over the
// query fixture; the fatal end of an unknown sort id.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/compare.h"
#include "base/debug.h"
#include "db/db_internal.h"
#include "db/db_results.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_results.h"
#include "query_test_util.h"
#include "support/db_check.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/harness.h"
#include "support/query_fixture.h"
#include "support/scoped_value.h"

namespace db_results_test {

namespace {

// Gives each test a freshly built database and a query over it whose results are already filled
// in, then checks the database for damage afterwards. Results and selection are each held as a
// folder list and a file list, and one index runs through the folders first and then the files.
// Tests call the public functions by such an index and compare the answers with the lists read
// directly. Operations that run as a job need pump_until_idle before their outcome can be read.
class DbResults : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        db_ = query_fixture_build();
        ASSERT_NE(nullptr, db_);
        q_ = db_query_create(db_, 0, nullptr, nullptr);
        query_fill_results(q_);
        take_interim_log();
    }
    void TearDown() override
    {
        // Checked after every test, so damage shows in the test that caused it. The query goes
        // before the database because it holds a pointer to it.
        std::string report;
        EXPECT_TRUE(db_check(db_, &report)) << report;
        db_destroy_query(q_);
        db_fixture_free(db_);
    }
    // Joins the lists in the order of the selection's own index space, so element 2 here is the
    // item that selection index 2 must name.
    std::vector<void *> selection() const
    {
        std::vector<void *> all = items_of(&q_->folder_selection);
        std::vector<void *> files = items_of(&q_->file_selection);
        all.insert(all.end(), files.begin(), files.end());
        return all;
    }
    // An index without a result is skipped, so the list can be shorter than count. A caller that
    // takes element 0 must pass an index below the result count.
    std::vector<void *> results(int32_t first, int32_t count)
    {
        std::vector<void *> items;
        for (int32_t i = first; i < first + count; i++) {
            db_result_item r;
            if (_db_query_get_result(q_, &r, i)) items.push_back(r.item);
        }
        return items;
    }
    struct db *db_ = nullptr;
    db_query *q_ = nullptr;
};

TEST_F(DbResults, SelectRangeMergesInResultOrder)
{
    // Also the index of the first file result, so ranges around it cross from one list into the
    // other.
    const int32_t folders = q_->folder_results.count;
    const int32_t n = db_get_result_count(q_);
    EXPECT_EQ(n, folders + q_->file_results.count);
    struct Case {
        int32_t first;
        int32_t count;
    };
    // Applied one after another: nothing, nothing, across folders and files, overlapping it.
    const Case cases[] = {{5, 0}, {n, 4}, {folders - 3, 6}, {folders - 1, 4}, {0, 2}};
    // A model of the selection with one flag per result index. Flags are only ever set, as the
    // ranges add up.
    std::vector<bool> expected(static_cast<size_t>(n), false);
    // The third range takes three folders and three files. The fourth, from folders - 1 to folders
    // + 2, lies wholly inside it and must add no duplicates. The last puts two folders in front,
    // for 8 selected in all.
    for (const Case &c : cases) {
        db_select_result_range(q_, c.first, c.count);
        // Clipped at n, as a range may reach past the end: {n, 4} sets no flag and must select
        // nothing.
        for (int32_t i = c.first; i < c.first + c.count && i < n; i++)
            expected[static_cast<size_t>(i)] = true;
        // Collected by rising result index, not in the order of the calls. A selection that merely
        // appended would fail at {0, 2}, whose items belong before those already selected.
        std::vector<void *> want;
        for (int32_t i = 0; i < n; i++) {
            if (expected[static_cast<size_t>(i)]) want.push_back(results(i, 1)[0]);
        }
        EXPECT_EQ(want, selection()) << c.first << " " << c.count;
        EXPECT_EQ(static_cast<int32_t>(want.size()), db_get_selection_count(q_));
    }
    // The selection reads back through its own index space, and maps to result indexes.
    utf8_buf path;
    utf8_buf_init(&path);
    db_get_selection_full_path_name(q_, 2, &path);
    EXPECT_EQ(full_path(selection()[2]), std::string(path.buf, path.len));
    utf8_buf_kill(&path);
    // Selection indexes 0 and 1 are results 0 and 1, so 2 is the first item of the third range.
    // The five selected folders fill indexes 0 to 4, which makes index 5 the first file.
    EXPECT_EQ(folders - 3, db_get_selection_result_index(q_, 2));
    EXPECT_EQ(1, db_is_folder_selection(q_, 0));
    EXPECT_EQ(0, db_is_folder_selection(q_, 5));
    EXPECT_EQ(1, db_is_result_selected(q_, folders));
    EXPECT_EQ(0, db_is_result_selected(q_, folders + 10));
    // The return value here is the new state: the row was not selected, so inverting it gives 1.
    EXPECT_EQ(1, db_invert_result_selection(q_, folders + 10));
    EXPECT_EQ(1, db_is_result_selected(q_, folders + 10));
    EXPECT_EQ(1, db_deselect_result(q_, folders + 10));
    db_deselect_all(q_);
    EXPECT_EQ(0, db_get_selection_count(q_));
}

TEST_F(DbResults, InvertingTwiceGivesTheSelectionBack)
{
    // Covers results 3 to 702 and then 900 alone, which leaves unselected gaps before, between and
    // after for the inversion to fill.
    db_select_result_range(q_, 3, 700);
    db_select_result(q_, 900);
    std::vector<void *> start = selection();
    db_invert_all_selection(q_);
    // The inverted selection must be exactly as large as what was left out, so no item may be lost
    // or counted twice.
    EXPECT_EQ(static_cast<size_t>(db_get_result_count(q_)) - start.size(), selection().size());
    db_invert_all_selection(q_);
    EXPECT_EQ(start, selection());
    db_select_all(q_);
    EXPECT_EQ(db_get_result_count(q_), db_get_selection_count(q_));
    // The edge case of a full selection, whose inverse has to be empty.
    db_invert_all_selection(q_);
    EXPECT_EQ(0, db_get_selection_count(q_));
}

TEST_F(DbResults, TotalSizeNeedsKeptTotalsAndAFile)
{
    // All bits set means that there is no total to give, which keeps it apart from a real total of
    // 0.
    const uint64_t none = 0xFFFFFFFFFFFFFFFFull;
    EXPECT_EQ(none, db_query_get_total_result_size(q_));  // totals not kept
    // Emptied before the totals are switched on, so that they start with no results and follow
    // each item added below.
    _db_query_clear_results(q_);
    q_->keep_totals = 1;
    EXPECT_EQ(none, db_query_get_total_result_size(q_));  // no file result
    void *unknown = find_record(db_, QUERY_FIXTURE_UNKNOWN_SIZE, false);
    // A file of unknown size adds nothing to the sum, yet its presence is enough to turn the
    // answer from none into 0.
    _db_query_add_file_result(q_, unknown);
    _db_query_add_folder_result(q_, find_record(db_, "C:\\q\\abc", true));
    EXPECT_EQ(0u, db_query_get_total_result_size(q_));  // sizes all unknown
    // The selection has its own total and is still empty at this point, so it answers none
    // although the results already give 0.
    EXPECT_EQ(none, db_query_get_total_selection_size(q_));
    db_select_all(q_);
    EXPECT_EQ(0u, db_query_get_total_selection_size(q_));
    // Both the file and the folder are selected here, yet this counter stands at 1.
    EXPECT_EQ(1, q_->selected_count);
}

// Each operation's failure value, returned without waiting for the job in the slot.
TEST_F(DbResults, FailuresReturnAtOnce)
{
    utf8_buf text, mask;
    utf8_buf_init(&text);
    utf8_buf_init(&mask);
    struct Case {
        const char *name;
        std::function<int64_t(int32_t)> call;  // with the index to use
        int64_t failure;
    };
    // The last member is what the call must return in a round where it fails. The lambdas share
    // text and mask, so each one that measures text fills it again first.
    const Case cases[] = {
        {"db_get_result_count", [&](int32_t) { return db_get_result_count(q_); }, 0},
        {"db_get_folder_result_count", [&](int32_t) { return db_get_folder_result_count(q_); }, 0},
        {"db_get_file_result_count", [&](int32_t) { return db_get_file_result_count(q_); }, 0},
        {"db_get_selection_count", [&](int32_t) { return db_get_selection_count(q_); }, 0},
        {"db_is_folder_result", [&](int32_t i) { return db_is_folder_result(q_, i); }, 1},
        {"db_is_root_result", [&](int32_t i) { return db_is_root_result(q_, i); }, 0},
        {"db_select_result", [&](int32_t i) { return db_select_result(q_, i); }, 0},
        {"db_deselect_result", [&](int32_t i) { return db_deselect_result(q_, i); }, 0},
        {"db_is_result_selected", [&](int32_t i) { return db_is_result_selected(q_, i); }, 0},
        {"db_invert_result_selection", [&](int32_t i) { return db_invert_result_selection(q_, i); }, 0},
        {"db_is_folder_selection", [&](int32_t i) { return db_is_folder_selection(q_, i); }, 1},
        {"db_is_root_selection", [&](int32_t i) { return db_is_root_selection(q_, i); }, 0},
        {"db_get_selection_result_index", [&](int32_t i) { return db_get_selection_result_index(q_, i); },
         -1},
        {"db_get_result_name",
         [&](int32_t i) {
             // Filled beforehand, so a length of 0 proves that the failing call emptied the
             // buffer. Without it, a call that never touched the buffer would pass too.
             utf8_buf_copy_utf8(&text, "x");
             db_get_result_name(q_, i, &text);
             return static_cast<int64_t>(text.len);
         },
         0},
        {"db_get_result_path",
         [&](int32_t i) {
             utf8_buf_copy_utf8(&text, "x");
             db_get_result_path(q_, i, &text);
             return static_cast<int64_t>(text.len);
         },
         0},
        {"db_get_result_full_path_name",
         [&](int32_t i) {
             utf8_buf_copy_utf8(&text, "x");
             db_get_result_full_path_name(q_, i, &text);
             return static_cast<int64_t>(text.len);
         },
         0},
        {"_db_get_highlighted_result_name",
         [&](int32_t i) {
             utf8_buf_copy_utf8(&text, "x");
             _db_get_highlighted_result_name(q_, i, &text, &mask);
             return static_cast<int64_t>(text.len);
         },
         0},
        {"db_get_result_index_from_filename",
         [&](int32_t) { return db_get_result_index_from_filename(q_, "C:\\q"); }, -1},
        {"db_get_result_file_attributes",
         [&](int32_t i) {
             file_info fd;
             return db_get_result_file_attributes(q_, i, 0x5, &text, &fd);
         },
         0},
    };
    // The first round clears the loaded flag and uses index 1; the second sets the flag and uses
    // index -1. Each round thus has a single cause of failure.
    for (int not_loaded = 1; not_loaded >= 0; not_loaded--) {
        TestJob job;
        job.db = db_;
        // Occupies the job slot for the whole round, so a call that waited for the slot would show
        // in the checks after the loop.
        job.start();
        db_->loaded = not_loaded ? 0 : 1;
        for (const Case &c : cases) {
            // Counts and the filename lookup ignore this index. With the database loaded they
            // would give real answers, so the second round leaves them out.
            int32_t index = not_loaded ? 1 : -1;
            // Counts take no index: only the not-loaded round applies to them.
            if (!not_loaded && c.name[3] == 'g' && std::string(c.name).find("count") != std::string::npos)
                continue;
            if (!not_loaded && std::string(c.name) == "db_get_result_index_from_filename") continue;
            EXPECT_EQ(c.failure, c.call(index)) << c.name << (not_loaded ? " not loaded" : " negative");
        }
        if (not_loaded) {
            EXPECT_EQ(0, db_find_nearest_string_match_result(q_, "ab", 2, 0));
            EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, db_query_get_total_result_size(q_));
        }
        // The job is still unfinished and still in its slot, so none of the calls above waited for
        // it or cleared it away.
        EXPECT_EQ(0, job.finished);
        EXPECT_NE(nullptr, db_->job_thread);
        db_->loaded = 1;
        // The slot has to be empty before the next round, which starts a job of its own on the
        // same database.
        job.release_now();
        ASSERT_TRUE(pump_until_idle(db_));
    }
    // Past the end.
    const int32_t n = db_get_result_count(q_);
    // An index equal to the count is the first one past the end, and it gets the same answers as a
    // negative index.
    EXPECT_EQ(1, db_is_folder_result(q_, n));
    EXPECT_EQ(0, db_is_root_result(q_, n));
    // The sum counts the roots among the first three results, and one of them is enough.
    EXPECT_EQ(1, db_is_root_result(q_, 0) + db_is_root_result(q_, 1) + db_is_root_result(q_, 2) > 0 ? 1 : 0);
    utf8_buf_kill(&text);
    utf8_buf_kill(&mask);
}

TEST_F(DbResults, TypeAheadInNameOrderFindsAndWraps)
{
    const int32_t n = db_get_result_count(q_);
    // A plain scan that serves as the expected answer. It starts at the given index and wraps by
    // modulo: with n at 10 and start at 8 it tries 8, 9, 0, 1 and so on, each index once, and
    // gives -1 when nothing matches.
    auto reference = [&](const char *prefix, int32_t start) {
        int32_t length = static_cast<int32_t>(strlen(prefix));
        for (int32_t k = 0; k < n; k++) {
            int32_t i = (start + k) % n;
            db_result_item r;
            _db_query_get_result(q_, &r, i);
            if (utf8_is_prefix_nocase(prefix, length, _db_item_get_name(r.item),
                                      static_cast<int32_t>(_db_item_get_name_length(r.item))))
                return i;
        }
        return -1;
    };
    int32_t from_10 = db_find_nearest_string_match_result(q_, "ab", 2, 10);
    EXPECT_EQ(reference("ab", 10), from_10);
    EXPECT_GE(from_10, 10);
    // Starts behind the first hit and is moved behind each further one, until the next match lies
    // before it. From there a search can only succeed by wrapping round to the front.
    int32_t wrap_start = from_10 + 1;
    while (reference("ab", wrap_start) >= wrap_start) wrap_start = reference("ab", wrap_start) + 1;
    int32_t wrapped = db_find_nearest_string_match_result(q_, "ab", 2, wrap_start);
    EXPECT_EQ(reference("ab", wrap_start), wrapped);
    EXPECT_LT(wrapped, wrap_start);
    // The first prefix is two characters but three bytes in UTF-8, and lengths are passed in
    // bytes. "RE" tests that case is ignored, and the last one has to give -1 from every start.
    for (const char *prefix : {"r\xC3\xA9", "RE", "x.t", "qz", "no such name"}) {
        for (int32_t start : {0, 10, n / 2, n - 1}) {
            EXPECT_EQ(reference(prefix, start), db_find_nearest_string_match_result(
                                                    q_, prefix, static_cast<int32_t>(strlen(prefix)), start))
                << prefix << " " << start;
        }
    }
    // Another sort takes the linear road.
    q_->sort = 2;
    // Only the sort id changes and the results keep their order, so the scan still gives the right
    // answer to compare with.
    EXPECT_EQ(reference("ab", 10), db_find_nearest_string_match_result(q_, "ab", 2, 10));
    q_->sort = 0;
}

TEST_F(DbResults, FastSortsFollowTheSettings)
{
    // Twelve settings steer seven kinds of sort. Path and extension have one each, while the
    // others need both an index setting and a fast sort setting.
    int8_t *const settings[] = {&fast_path_sort,      &index_size,
                                &fast_size_sort,      &fast_extension_sort,
                                &index_date_created,  &fast_date_created_sort,
                                &index_date_modified, &fast_date_modified_sort,
                                &index_attributes,    &fast_attributes_sort,
                                &index_date_accessed, &fast_date_accessed_sort};
    std::vector<std::unique_ptr<ScopedValue<int8_t>>> restore;
    // Wrapping a setting with its present value changes nothing yet. The vector keeps the wrappers
    // until the test ends, after the last write to a setting.
    for (int8_t *s : settings) restore.push_back(std::make_unique<ScopedValue<int8_t>>(*s, *s));
    for (int on = 0; on < 2; on++) {
        for (int8_t *s : settings) *s = static_cast<int8_t>(on);
        // Goes past 25, the highest id in use here, to show that 26 and 27 answer 0 and do not
        // fail.
        for (int32_t sort = 0; sort <= 27; sort++) {
            // Ids outside both lists follow the settings: 2 to 7, 10 to 15, 22 and 23. Those are
            // seven pairs, one for each kind of sort.
            bool always = sort <= 1 || (sort >= 18 && sort <= 21) || sort == 24 || sort == 25;
            bool never = sort == 8 || sort == 9 || sort == 16 || sort == 17 || sort > 25;
            int expected = always ? 1 : never ? 0 : on;
            EXPECT_EQ(expected, db_is_fast_sort(sort)) << sort << " " << on;
            EXPECT_EQ(expected, db_query_is_fast_sort(q_, sort)) << sort;
        }
    }
    // One of a pair is not enough.
    for (int8_t *s : settings) *s = 1;
    // fast_size_sort is still 1, so the missing size index alone must make sort 4 slow.
    index_size = 0;
    EXPECT_EQ(0, db_is_fast_sort(4));
}

TEST_F(DbResults, RefreshRedoesOnlyOrdersOfValuesNotStored)
{
    struct Case {
        int32_t sort;
        int32_t valid_after;
    };
    // An order that stands is left as it is, even where it does not match the id; one redone
    // follows the id's comparator.
    const Case cases[] = {{0, 1}, {4, 1}, {12, 1}, {8, 0}, {10, 0}};
    for (const Case &c : cases) {
        std::vector<void *> before = items_of(&q_->file_results);
        // Only the id is written, and the lists stay in the order they had. Marking that order
        // valid leaves it to the refresh to decide whether the sort has to be redone.
        q_->sort = c.sort;
        q_->sort_valid = 1;
        db_refresh(q_);
        // The refresh runs as a job, so the order may be compared only once the database is idle.
        ASSERT_TRUE(pump_until_idle(db_));
        EXPECT_EQ(c.sort, q_->sort);
        EXPECT_EQ(1, q_->sort_valid);
        std::vector<void *> after = items_of(&q_->file_results);
        if (c.valid_after) {
            EXPECT_EQ(before, after) << c.sort;
        } else {
            // file_compare receives two items and no query, so the current query is set before it
            // is called directly.
            db_->current_query = q_;
            // Rules out a refresh that did nothing, which the sorted check below could not tell
            // apart if the old order happened to fit.
            EXPECT_NE(before, after) << c.sort;
            EXPECT_TRUE(std::is_sorted(after.begin(), after.end(), [this](void *a, void *b) {
                return q_->file_compare(a, b) < 0;
            })) << c.sort;
        }
    }
    // Holds exactly when db_get_sort returns q_->sort: after the last row that is 10 + 12 - 10.
    EXPECT_EQ(12, db_get_sort(q_) + 12 - q_->sort);
}

TEST_F(DbResults, PathLookupsOverTheResults)
{
    // The fixture has a folder and a file with this same path, so the lookup has to choose between
    // them.
    void *folder = find_record(db_, "C:\\q\\xabc", true);
    void *file = find_record(db_, "C:\\q\\xabc", false);
    ASSERT_NE(nullptr, folder);
    ASSERT_NE(nullptr, file);
    // With both in the results, the folder wins.
    EXPECT_EQ(_db_query_get_result_index(q_, folder), db_get_result_index_from_filename(q_, "C:\\q\\xabc"));
    q_->db->current_query = q_;
    // Takes the folder out of the results but not out of the database, so the lookup must fall
    // through to the file. The list is changed directly, which is why _db_query_results_changed
    // has to follow.
    block_array_remove(&q_->folder_results, q_->folder_compare, folder);
    _db_query_results_changed(q_);
    int32_t file_index = _db_query_get_result_index(q_, file);
    ASSERT_GE(file_index, 0);
    // Asked for in another case, since paths are matched without regard to it.
    EXPECT_EQ(file_index, db_get_result_index_from_filename(q_, "c:\\Q\\XABC"));
    EXPECT_EQ(-1, db_get_result_index_from_filename(q_, "C:\\q\\no such"));

    void *report = find_record(db_, "C:\\q\\Report.txt", false);
    int32_t index = _db_query_get_result_index(q_, report);
    utf8_buf name;
    utf8_buf_init(&name);
    // Starts with values other than the expected ones, so the size and date compared below must
    // have been written by the call.
    file_info fd{1, 2, 3, 4, 5};
    ASSERT_EQ(1, db_get_result_file_attributes(q_, index, 0x1 | 0x4, &name, &fd));
    EXPECT_EQ("Report.txt", std::string(name.buf, name.len));
    // A file record keeps its size at offset 0, while the place of the modified date has to be
    // taken from the layout.
    EXPECT_EQ(_db_item_get_u64(report, 0), fd.size);
    EXPECT_EQ(_db_item_get_u64(report, db_->layout.file_date_modified_offset), fd.date_modified);
    // A failing call must leave its outputs alone. The index is one past the last result, and both
    // the structure and the name have to keep what was put in here.
    file_info untouched{1, 2, 3, 4, 5};
    utf8_buf_copy_utf8(&name, "kept");
    EXPECT_EQ(0, db_get_result_file_attributes(q_, db_get_result_count(q_), 0x5, &name, &untouched));
    EXPECT_EQ("kept", std::string(name.buf, name.len));
    EXPECT_EQ(1u, untouched.size);
    EXPECT_EQ(5u, untouched.attributes);
    utf8_buf_kill(&name);
}

// The fatal end of an unknown sort id, in a child that logs to a folder named from the parent.
std::string flip_folder()
{
    char pid[32];
    // On Windows a death test runs its statement by starting the test program again, so this
    // function runs in both processes. The child inherits the variable and uses the parent's id;
    // with its own id it would log to a folder that the parent never reads.
    if (!GetEnvironmentVariableA("FLIP_TEST_PARENT", pid, sizeof(pid))) {
        snprintf(pid, sizeof(pid), "%lu", GetCurrentProcessId());
        SetEnvironmentVariableA("FLIP_TEST_PARENT", pid);
    }
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // GetTempPathA ends its result with a backslash, so the folder name follows directly.
    return std::string(temp) + "flip-sort-" + pid;
}

[[noreturn]] void flip_in_child(const std::string &folder)
{
    debug_is_service = 1;
    // Comes before the log is opened, so that the log lands in the folder the parent reads.
    set_temp_env(folder);
    debug_open_log(0);
    // 26 is the first id above the valid ones, which end at 25.
    _db_flip_sort_type(26);
    // Reached only if the call returns. Code 0 then fails the test, which expects 1.
    exit(0);
}

TEST(DbFlipSortDeathTest, UnknownSortEndsTheProcess)
{
    std::string folder = flip_folder();
    // Process ids are used again, so a folder from an earlier run could hold the very line
    // searched for below.
    delete_tree(folder);
    CreateDirectoryA(folder.c_str(), nullptr);
    EXPECT_EXIT(flip_in_child(folder), ::testing::ExitedWithCode(1), "");
    bool fatal = false;
    for (const std::string &line : read_debug_log(folder)) {
        // Comparing with 0 requires the message to begin the line, and its wording and number must
        // match exactly.
        if (line.find("src/db(12085): _db_flip_sort_type(): Fatal error: bad flip sort 26") == 0)
            fatal = true;
    }
    EXPECT_TRUE(fatal);
    delete_tree(folder);
    // Valid ids return, so these run in the parent. Flipping swaps the two ids of a pair: 0
    // becomes 1, and 25 becomes 24.
    EXPECT_EQ(1, _db_flip_sort_type(0));
    EXPECT_EQ(24, _db_flip_sort_type(25));
}

}  // namespace

}  // namespace db_results_test

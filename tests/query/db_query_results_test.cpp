// Result and selection sets: the index space and its cursor, totals, type-ahead and the count of
// results found so far, over the query fixture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/block_array.h"
#include "base/compare.h"
#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_op.h"
#include "query/db_query_results.h"
#include "query_test_util.h"
#include "support/db_check.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/query_fixture.h"

namespace db_query_results_test {

namespace {

// Each test gets a database and a query of its own. The database is checked after the test, and
// the query is destroyed before the database it was created on.
class DbQueryResults : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        db_ = query_fixture_build();
        ASSERT_NE(nullptr, db_);
        q_ = db_query_create(db_, 0, nullptr, nullptr);
    }
    void TearDown() override
    {
        std::string report;
        EXPECT_TRUE(db_check(db_, &report)) << report;
        db_destroy_query(q_);
        // A failed ASSERT in the index test returns before that test removes its entry, so both
        // arrays are emptied here, ahead of freeing the database.
        block_array_clear(&db_->recent_change_by_item);
        block_array_clear(&db_->run_history_links_by_item);
        db_fixture_free(db_);
    }
    void *file(const std::string &path) { return find_record(db_, path, false); }
    void *folder(const std::string &path) { return find_record(db_, path, true); }
    struct db *db_ = nullptr;
    db_query *q_ = nullptr;
};

TEST_F(DbQueryResults, IndexSpaceMapsEveryIndexBackToItself)
{
    void *folders[] = {folder("C:\\q\\abc"), folder("C:\\q\\xabc")};
    void *files[] = {file("C:\\q\\ab.cd"), file("C:\\q\\a.tar.gz"), file("C:\\q\\mytar.gz")};
    void *changed_file = file("C:\\q\\README");
    special_entry entry(5, changed_file, false);
    // The compare functions are set before the first add, because results are kept in the order
    // they define.
    q_->folder_compare = _db_folder_compare_name;
    q_->file_compare = _db_file_compare_name;
    q_->special_compare = special_compare;
    for (void *f : folders) _db_query_add_folder_result(q_, f);
    for (void *f : files) _db_query_add_file_result(q_, f);
    _db_query_add_history_result(q_, entry.get());
    // The loop below asks for an index by item alone, and README is not among the added file
    // results. Its entry is therefore also put into the two arrays that are ordered by item.
    block_array_insert(&db_->recent_change_by_item, _db_compare_entry_item, entry.get(), entry.get());
    block_array_insert(&db_->run_history_links_by_item, _db_compare_entry_item, entry.get(), entry.get());

    struct Case {
        int folders_first;
        int special_order;
        // Kind 1 is a folder, 2 a file, 3 and 4 the special entry under special_order 1 and 2, and
        // 0 means no such row. With folders first and special_order 1, row 0 is the entry, rows 1
        // and 2 are folders, 3 to 5 files, and 6 is past the end. With files first the entry moves
        // to the last row, 5. Under special_order 0 it is not counted, which leaves 5 rows.
        std::vector<int32_t> kinds;  // by index, then one past the end
    };
    const Case cases[] = {
        {1, 0, {1, 1, 2, 2, 2, 0}},    {0, 0, {2, 2, 2, 1, 1, 0}},    {1, 1, {3, 1, 1, 2, 2, 2, 0}},
        {0, 1, {2, 2, 2, 1, 1, 3, 0}}, {1, 2, {4, 1, 1, 2, 2, 2, 0}}, {0, 2, {2, 2, 2, 1, 1, 4, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.folders_first) + " " + std::to_string(c.special_order));
        q_->folders_first = c.folders_first;
        q_->special_order = c.special_order;
        // The layout was just changed by writing the fields directly, so a position remembered for
        // the previous layout has to be forgotten.
        q_->result_cursor.kind = 0;
        EXPECT_EQ(static_cast<int32_t>(c.kinds.size()) - 1, _db_query_get_result_total(q_));
        for (int32_t i = 0; i < static_cast<int32_t>(c.kinds.size()); i++) {
            void *element;
            ASSERT_EQ(c.kinds[i], _db_query_get_result_entry(q_, &element, i)) << i;
            db_result_item result;
            ASSERT_EQ(c.kinds[i] != 0, _db_query_get_result(q_, &result, i) != 0);
            if (!c.kinds[i]) continue;
            EXPECT_EQ(i, _db_query_get_result_index(q_, result.item)) << i;
            // The special entry was built for a file, so kinds 3 and 4 must report no folder.
            EXPECT_EQ(c.kinds[i] == 1, result.is_folder != 0);
        }
    }
    // The entry is a local of this test and is gone before TearDown runs, so the database must let
    // go of it here.
    block_array_remove(&db_->recent_change_by_item, _db_compare_entry_item, entry.get());
    block_array_remove(&db_->run_history_links_by_item, _db_compare_entry_item, entry.get());
}

TEST_F(DbQueryResults, SequentialWalkEqualsBlockSteps)
{
    query_fill_results(q_);
    // The steps below reach file 1020, which lies in the third block of 509 slots: 1020 - 2 * 509
    // = 2.
    ASSERT_GT(q_->file_results.block_count, 2);
    std::vector<void *> folders = items_of(&q_->folder_results);
    std::vector<void *> files = items_of(&q_->file_results);
    for (int folders_first = 1; folders_first >= 0; folders_first--) {
        q_->folders_first = folders_first;
        // The expected order is read straight from the two arrays, without the cursor that the
        // walk exercises.
        std::vector<void *> expected = folders_first ? folders : files;
        const std::vector<void *> &second = folders_first ? files : folders;
        expected.insert(expected.end(), second.begin(), second.end());
        std::vector<void *> walked;
        void *element;
        for (int32_t i = 0; _db_query_get_result_entry(q_, &element, i); i++) walked.push_back(element);
        EXPECT_EQ(expected, walked);
        // Across the boundary of the first file block, and back.
        int32_t first_file = folders_first ? static_cast<int32_t>(folders.size()) : 0;
        // File 508 is the last of the first block and 509 the first of the second. After single
        // steps over that edge in both directions come a long jump forward and one back to the
        // start.
        for (int32_t local : {508, 509, 510, 509, 1020, 0}) {
            _db_query_get_result_entry(q_, &element, first_file + local);
            EXPECT_EQ(files[static_cast<size_t>(local)], element) << local;
        }
    }
}

TEST_F(DbQueryResults, ChangesResetTheCursors)
{
    void *late = file("C:\\q\\mytar.gz");
    static void *excluded;
    // The lambda below captures nothing and can read the variable because it is static. It is
    // assigned apart from its declaration, since a static initializer would run only once and keep
    // a stale pointer if the test were repeated.
    excluded = late;
    query_fill_results(q_, [](const void *item, bool) { return item != excluded; });
    std::vector<void *> files = items_of(&q_->file_results);
    size_t at = 0;
    while (at < files.size() && _db_file_compare_name(files[at], late) < 0) at++;
    // The folders fill the first rows, so a file's row is the folder count plus its place among
    // the files. Here at is the place where the left-out file belongs.
    int32_t index = q_->folder_results.count + static_cast<int32_t>(at);
    void *element;
    // This read leaves the cursor on the row. The add then puts the new file there and moves the
    // old one down by one, so a cursor that was kept would still return the old file.
    _db_query_get_result_entry(q_, &element, index);
    EXPECT_EQ(files[at], element);
    EXPECT_EQ(1, _db_query_add_file_result(q_, late));
    _db_query_get_result_entry(q_, &element, index);
    EXPECT_EQ(late, element);

    // The selection: select two files, read the second, select one between them.
    _db_query_select_file(q_, files[0]);
    _db_query_select_file(q_, files[at]);
    db_result_item selected;
    ASSERT_EQ(1, _db_query_get_selected_item(q_, &selected, 1));
    EXPECT_EQ(files[at], selected.item);
    _db_query_select_file(q_, late);
    ASSERT_EQ(1, _db_query_get_selected_item(q_, &selected, 1));
    EXPECT_EQ(late, selected.item);
    _db_query_deselect_file(q_, late);
    ASSERT_EQ(1, _db_query_get_selected_item(q_, &selected, 1));
    EXPECT_EQ(files[at], selected.item);
    EXPECT_EQ(0, _db_query_get_selected_item(q_, &selected, 2));
}

TEST_F(DbQueryResults, TotalsCountFilesOnceAndKnownSizesOnly)
{
    q_->folder_compare = _db_folder_compare_name;
    q_->file_compare = _db_file_compare_name;
    q_->keep_totals = 1;
    void *unknown = file(QUERY_FIXTURE_UNKNOWN_SIZE);
    void *report = file("C:\\q\\Report.txt");
    uint64_t report_size = _db_item_get_u64(report, 0);
    // A file of unknown size raises the count but adds 0 to the size.
    EXPECT_EQ(1, _db_query_add_file_result(q_, unknown));
    EXPECT_EQ(1, q_->result_count);
    EXPECT_EQ(0u, q_->result_size);
    EXPECT_EQ(1, _db_query_add_file_result(q_, report));
    // Adding a file that is already there returns 0 and leaves both totals alone.
    EXPECT_EQ(0, _db_query_add_file_result(q_, report));
    EXPECT_EQ(2, q_->result_count);
    EXPECT_EQ(report_size, q_->result_size);
    EXPECT_EQ(1, _db_query_add_folder_result(q_, folder("C:\\q\\abc")));
    EXPECT_EQ(2, q_->result_count);

    // A mixed script of selections, then the recount agrees with the running totals.
    special_entry folder_entry(1, folder("C:\\q\\xabc"), true);
    special_entry file_entry(2, file("C:\\q\\ab.cd"), false);
    q_->special_compare = special_compare;
    q_->special_order = 1;
    EXPECT_EQ(1, _db_query_select_file(q_, unknown));
    EXPECT_EQ(1, _db_query_select_file(q_, report));
    EXPECT_EQ(0, _db_query_select_file(q_, report));
    EXPECT_EQ(1, _db_query_select_folder(q_, folder("C:\\q\\abc")));
    EXPECT_EQ(1, _db_query_select_history_result(q_, folder_entry.get()));
    EXPECT_EQ(1, _db_query_select_history_result(q_, file_entry.get()));
    // Three files were selected, one of them through the special entry, and this takes one away,
    // which leaves 2. The two selected folders are not counted.
    EXPECT_EQ(1, _db_query_deselect_file(q_, unknown));
    EXPECT_EQ(0, _db_query_deselect_file(q_, unknown));
    uint64_t size = q_->selected_size;
    int32_t count = q_->selected_count;
    EXPECT_EQ(2, count);
    EXPECT_EQ(report_size + _db_item_get_u64(file("C:\\q\\ab.cd"), 0), size);
    // Computes the totals anew from the selection itself, so a slip in the step-by-step updates
    // above would show as a difference.
    _db_query_recalc_selection_totals(q_);
    EXPECT_EQ(size, q_->selected_size);
    EXPECT_EQ(count, q_->selected_count);

    // Without keep-totals nothing moves.
    q_->keep_totals = 0;
    // The return values show that the sets still change, while the totals keep their earlier
    // values.
    EXPECT_EQ(1, _db_query_select_file(q_, unknown));
    EXPECT_EQ(1, _db_query_deselect_file(q_, report));
    EXPECT_EQ(1, _db_query_add_file_result(q_, file("C:\\q\\resume.doc")));
    EXPECT_EQ(size, q_->selected_size);
    EXPECT_EQ(count, q_->selected_count);
    EXPECT_EQ(2, q_->result_count);
    // The selection still refers to the two special entries, which are locals, so it is cleared
    // before they go out of scope.
    _db_query_clear_selection(q_);
    q_->special_order = 0;
}

TEST_F(DbQueryResults, TypeAheadScansFromTheStartAndWraps)
{
    query_fill_results(q_);
    const int32_t n = _db_query_get_result_total(q_);
    // A plain reference search that visits each row once, beginning at from and wrapping at the
    // end: with 10 rows and from 8 it goes 8, 9, 0 and on to 7.
    auto first_match = [&](const std::string &prefix, int32_t from) {
        for (int32_t k = 0; k < n; k++) {
            int32_t i = (from + k) % n;
            db_result_item r;
            _db_query_get_result(q_, &r, i);
            std::string name = name_of(r.item);
            if (name.size() >= prefix.size() &&
                utf8_is_prefix_nocase(prefix.data(), static_cast<int32_t>(prefix.size()), name.data(),
                                      static_cast<int32_t>(name.size())))
                return i;
        }
        return -1;
    };
    int32_t abc = _db_query_get_result_index(q_, folder("C:\\q\\abc"));
    struct Case {
        const char *prefix;
        int32_t start;
        int32_t expected;  // -2: the first match scanning from the start
    };
    const Case cases[] = {
        {"ab", abc + 1, -2},
        {"ab", n + 100, -2},              // past the end: from the last row, then wraps
        {"", 7, 7},                       // an empty prefix matches at once
        {"\xC3\xA9t\xC3\xA9.t", 0, -2},   // lower case finds "Été.txt"
        {QUERY_FIXTURE_LONG_300, 0, -2},  // only the 300-byte name
        {"no such name at all", 3, -1},
    };
    for (const Case &c : cases) {
        // Mirrors what the search must do with a start past the end, while the search itself is
        // given the raw value.
        int32_t start = c.start > n - 1 ? n - 1 : c.start;
        int32_t expected = c.expected == -2 ? first_match(c.prefix, start) : c.expected;
        EXPECT_EQ(expected, _db_query_find_result_by_prefix(q_, c.prefix,
                                                            static_cast<int32_t>(strlen(c.prefix)), c.start))
            << c.prefix;
        if (c.expected == -2) {
            // Without this check, a reference and a search that both return -1 would agree and
            // prove nothing.
            EXPECT_GE(expected, 0) << c.prefix;
        }
    }
    // The wrap: from just after the last "ab" row, the match lies before the start.
    int32_t last_ab = -1;
    for (int32_t i = 0; i < n; i++) {
        db_result_item r;
        _db_query_get_result(q_, &r, i);
        if (utf8_is_prefix_nocase("ab", 2, _db_item_get_name(r.item),
                                  static_cast<int32_t>(_db_item_get_name_length(r.item))))
            last_ab = i;
    }
    ASSERT_GE(last_ab, 0);
    int32_t wrapped = _db_query_find_result_by_prefix(q_, "ab", 2, last_ab + 1);
    EXPECT_GE(wrapped, 0);
    EXPECT_LT(wrapped, last_ab + 1);
    db_result_item r;
    _db_query_get_result(q_, &r, _db_query_find_result_by_prefix(q_, "\xC3\xA9t\xC3\xA9.t", 7, 0));
    EXPECT_EQ("\xC3\x89t\xC3\xA9.txt", name_of(r.item));
    // Only the first 2 bytes of the long text count as the prefix, since the length argument sets
    // its end.
    _db_query_get_result(q_, &r, _db_query_find_result_by_prefix(q_, QUERY_FIXTURE_LONG_300, 2, 0));
    EXPECT_EQ(300u, name_of(r.item).size());
}

TEST_F(DbQueryResults, CountSoFarAddsTheUnfinishedFill)
{
    query_fill_results(q_);
    const int32_t folders = q_->folder_results.count;
    const int32_t files = q_->file_results.count;
    db_query_op *head = nullptr, *tail = nullptr;
    db_query_op *op = _db_query_op_new(&head, &tail, sizeof(db_query_op) + sizeof(db_query_count_operands),
                                       DB_QUERY_OP_COUNT, 0);
    db_query_count_operands *cache = static_cast<db_query_count_operands *>(_db_query_op_operands(op));
    *cache = {100, 0, nullptr, nullptr};
    // With no array being filled, the count is the sum of both finished sets.
    EXPECT_EQ(folders + files, _db_query_count_results_so_far(q_, nullptr, nullptr, nullptr, op));

    // The file driver fills the file results anew: their finished count is 0 meanwhile.
    std::vector<void *> all = items_of(&q_->file_results);
    block_array_clear(&q_->file_results);
    void **cursor = nullptr;
    void **end = nullptr;
    EXPECT_EQ(folders, _db_query_count_results_so_far(q_, &q_->file_results, cursor, end, op));
    int32_t written = 0;
    // The targets are the first slot, the middle of a block, a full block, the first slot of the
    // second block, a place in the third (1100 - 1018 = 82), and one slot short of three full
    // blocks.
    for (int32_t target : {1, 300, 509, 510, 1100, 3 * 509 - 1}) {
        while (written < target) {
            // True at the start, when both are null, and when a block is full. A new block is
            // appended only once another item must be written, so at 509 the cursor rests on the
            // end.
            if (cursor == end) {
                cursor = block_array_append_block(&q_->file_results);
                end = cursor + BLOCK_ARRAY_SLOTS;
            }
            *cursor++ = all[static_cast<size_t>(written % files)];
            written++;
        }
        EXPECT_EQ(folders + written, _db_query_count_results_so_far(q_, &q_->file_results, cursor, end, op))
            << written;
        // The operands remember which array and block the stored count belongs to, so they must
        // follow the fill into each new block.
        EXPECT_EQ(end, cache->block_end);
        EXPECT_EQ(&q_->file_results, cache->array);
    }
    // The last block still has one free slot, so the array is told where writing stopped before it
    // is cleared.
    block_array_append_finish(&q_->file_results, cursor, end);
    block_array_clear(&q_->file_results);
    _db_query_op_free_list(head);
}

}  // namespace

}  // namespace db_query_results_test

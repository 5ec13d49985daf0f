// The invariant checker's query part: it passes sound queries, stand-ins included, and reports
// each kind of broken query.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_itemref.h"
#include "query/db_query_results.h"
#include "support/db_check.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/query_fixture.h"

namespace db_query_check_test {

namespace {

// Builds one sound query and damages it in one way per case. The check must pass before the first
// case and again after each repair, so a report can come only from the damage just done.
TEST(DbQueryCheck, ReportsEachBrokenQuery)
{
    ui_thread_init();
    struct db *db = query_fixture_build();
    ASSERT_NE(nullptr, db);
    std::vector<query_event> log;
    auto stand_in = std::make_unique<StandInQuery>(db, &log, 1);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    q->folder_compare = _db_folder_compare_name;
    q->file_compare = _db_file_compare_name;
    q->keep_totals = 1;
    std::vector<void *> files = items_of(&db->file_name_array);
    // The results are name-array items 0, 7, 14 and 21. Item 7 is therefore result 1, the one that
    // is selected and referenced, while item 8 is no result and serves as the foreign selection
    // below.
    for (size_t i = 0; i < 4; i++) _db_query_add_file_result(q, files[i * 7]);
    _db_query_add_folder_result(q, items_of(&db->folder_name_array)[3]);
    _db_query_select_file(q, files[7]);
    db_itemref *ref = db_itemref_create();
    db_itemref_set(q, ref, 1);
    std::string report;
    ASSERT_TRUE(db_check(db, &report)) << report;

    struct Case {
        const char *name;
        // Each repair must exactly undo its break, since all cases share the same query. The
        // lambdas capture by reference and work on the live objects.
        std::function<void()> breaks;
        std::function<void()> repairs;
        const char *expected;
    };
    block_array_block *block = q->file_results.blocks[0];
    // The off-by-one total reads 5 because four file results were added; the folder result is not
    // part of that number.
    const Case cases[] = {
        {"a swapped pair", [&] { std::swap(block->items()[0], block->items()[1]); },
         [&] { std::swap(block->items()[0], block->items()[1]); },
         "file results element 0 does not sort before"},
        {"a selected non-result",
         [&] { block_array_insert(&q->file_selection, q->file_compare, files[8], files[8]); },
         [&] { block_array_remove(&q->file_selection, q->file_compare, files[8]); },
         "selected file element is not a result"},
        {"a total off by one", [&] { q->result_count++; }, [&] { q->result_count--; },
         "result totals 5 files"},
        {"an indexed reference with index -1", [&] { ref->cached_index = -1; },
         [&] { ref->cached_index = 1; }, "a reference without index is in the indexed list"},
    };
    for (const Case &c : cases) {
        c.breaks();
        EXPECT_FALSE(db_check(db, &report)) << c.name;
        EXPECT_NE(std::string::npos, report.find(c.expected)) << c.name << ": " << report;
        c.repairs();
        EXPECT_TRUE(db_check(db, &report)) << c.name << ": " << report;
    }
    // Teardown runs from the dependent objects to the database: the reference needs its query, and
    // both queries need the database.
    db_itemref_destroy(q, ref);
    db_destroy_query(q);
    stand_in.reset();
    pump_queued();
    db_fixture_free(db);
}

}  // namespace

}  // namespace db_query_check_test

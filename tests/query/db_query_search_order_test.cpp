// The search job's order under the presorted sorts: a search may walk the name arrays and sort its
// matches instead of walking the presorted arrays. Whichever road it takes, the results, their
// order (ties included), the kinds' grouping and the comparators that keep them sorted through
// record changes must equal those of the presorted walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_search_internal.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/fresh_search.h"
#include "support/scoped_value.h"

namespace db_query_search_order_test {

namespace {

constexpr uint64_t DATE = 0x01D6000000000000ull;

// Generated names with sizes and dates, some not available, and a corner of ties: the same names
// under several folders, one size and one date for many files, folders of one date.
struct db *build(uint32_t layout)
{
    fixture_spec spec;
    spec.layout_flags = layout;
    spec.loaded_and_built = true;
    fixture_index folder;
    folder.tops = {"C:\\t"};
    spec.indexes = {folder};
    fixture_generate(&spec, 0, "C:\\t", 11, 120, 2500);
    spec.items.push_back(fixture_folder("C:\\t\\tie", DATE));
    for (int i = 0; i < 12; i++) {
        const std::string dir = "C:\\t\\tie\\d" + std::to_string(i % 7) + (i < 7 ? "" : "x");
        spec.items.push_back(fixture_folder(dir, DATE));
        spec.items.push_back(fixture_folder(dir + "\\samedir", DATE));
        spec.items.push_back(fixture_file(dir + "\\same.txt", 7, DATE));
        spec.items.push_back(fixture_file(dir + "\\Same.TXT", 7, DATE));
        spec.items.push_back(
            fixture_file(dir + "\\s\xC3\xA1me.txt", i % 2 ? 7 : FILE_INFO_NOT_AVAILABLE, DATE));
        spec.items.push_back(
            fixture_file(dir + "\\samedir\\same.dat", 7, DATE + static_cast<uint64_t>(i % 3)));
    }
    return db_fixture_build(spec);
}

struct Outcome {
    std::vector<void *> folders, files;
    int32_t sort = -1, folders_first = -1, sort_valid = -1;
    db_query_compare folder_compare = nullptr, folder_twin = nullptr, file_compare = nullptr,
                     file_twin = nullptr;
    bool operator==(const Outcome &) const = default;
};

Outcome search(db_query *q, const char *text, int32_t sort, int32_t divisor)
{
    ScopedValue<int32_t> road(_db_query_search_selective_divisor, divisor);
    db_query_search(q, 0, 0, 0, 0, 0, 0, 1, text, 0, "", sort, 0, 0, 1);
    Outcome o;
    EXPECT_TRUE(pump_until_idle(q->db));
    o.folders = items_of(&q->folder_results);
    o.files = items_of(&q->file_results);
    o.sort = q->sort;
    o.folders_first = q->folders_first;
    o.sort_valid = q->sort_valid;
    o.folder_compare = q->folder_compare;
    o.folder_twin = q->folder_compare_reversed;
    o.file_compare = q->file_compare;
    o.file_twin = q->file_compare_reversed;
    return o;
}

}  // namespace

// Every presorted sort in both directions, over selective and broad searches and the pre-passes
// that index the walked array (empty:, child:): the presorted walk (divisor 0), the name walk with
// its matches sorted whatever their number (1), and the default choice give the same outcome.
TEST(QuerySearchOrder, NameWalkWithSortedMatchesEqualsThePresortedWalk)
{
    ui_thread_init();
    const char *const texts[] = {"same",     "samedir", "same.dat", "e",
                                 "!e",       "tie\\",   "empty:",   "child:same",
                                 "folder:d", "file:a",  "size:7",   "file: same count:5"};
    const int32_t sorts[] = {2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 22, 23};
    for (uint32_t layout : {0x7F3Fu, 0x7F1Fu}) {
        SCOPED_TRACE(layout);
        struct db *db = build(layout);
        ASSERT_NE(nullptr, db);
        db_query *q = db_query_create(db, 0, nullptr, nullptr);
        size_t selective = 0;
        for (const char *text : texts) {
            for (int32_t sort : sorts) {
                SCOPED_TRACE(std::string(text) + " sort " + std::to_string(sort));
                const Outcome presorted = search(q, text, sort, 0);
                EXPECT_EQ(sort, presorted.sort);
                EXPECT_TRUE(presorted == search(q, text, sort, 1));
                EXPECT_TRUE(presorted == search(q, text, sort, 32));
                const size_t matches = presorted.folders.size() + presorted.files.size();
                if (matches > 1 && matches * 32 <= static_cast<size_t>(db->file_name_array.count))
                    selective++;
            }
        }
        // The default choice met selective searches too.
        EXPECT_LT(0u, selective);
        db_destroy_query(q);
        db_fixture_free(db);
    }
}

}  // namespace db_query_search_order_test

// The costs of a query's result and selection sets over 2 million results (1.4 million files, the
// rest folders), each against a baseline measured in the same run: walking the index space one row
// after another and at random, selecting every row, one type-ahead scan through all rows, item
// references after a results change, and the memory of the six sets.
// Run by hand through the emulator:  wine64 bin/query_sets_bench.exe
#include <windows.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "services/event.h"
#include "bench_names.h"
#include "base/block_array.h"
#include "base/debug.h"
#include "base/fold.h"
#include "db/db_internal.h"
#include "db/db_results.h"
#include "os/os_init.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_itemref.h"
#include "query/db_query_results.h"
#include "support/db_fixture.h"

namespace {

// These counts only shape the fixture. The per-row figures divide by n, the total read back from
// the query.
constexpr int32_t FOLDERS = 600000;
constexpr int32_t FILES = 1400000;
constexpr int32_t RANDOM_READS = 2000000;

// Keeps the compiler from dropping a loop whose result is unused.
volatile uintptr_t sink;

// Appends the whole of one set to another. The cursor pair starts null, is filled in by the append
// and goes on to the finish call, so the two calls must stay in this order with the same pair.
void fill(block_array *out, const block_array *from)
{
    void **cursor = nullptr;
    void **end = nullptr;
    cursor = block_array_append_array(out, from, cursor, &end);
    block_array_append_finish(out, cursor, end);
}

// Looks up rows 0 to n - 1 one by one through the query's own row numbering. The pointers are
// summed into the volatile sink so that the lookups can't be dropped; n must not exceed the result
// total.
double walk_by_index(db_query *q, int32_t n)
{
    double start = bench_seconds();
    uintptr_t sum = 0;
    void *element;
    for (int32_t i = 0; i < n; i++) {
        _db_query_get_result_entry(q, &element, i);
        sum += reinterpret_cast<uintptr_t>(element);
    }
    sink = sum;
    return bench_seconds() - start;
}

// The baseline for walk_by_index: it steps through the folder and file sets in display order and
// never turns a row number into a set and a position. special_results is not walked.
double walk_by_steps(db_query *q)
{
    double start = bench_seconds();
    uintptr_t sum = 0;
    const block_array *order[2] = {&q->folder_results, &q->file_results};
    if (!q->folders_first) std::swap(order[0], order[1]);
    for (const block_array *set : order) {
        // Slot -1 stands before the first element, so the first step lands on element 0 instead of
        // skipping it.
        int32_t block = 0, slot = -1;
        void *item;
        while ((item = block_array_next(set, &block, &slot)) != nullptr)
            sum += reinterpret_cast<uintptr_t>(item);
    }
    sink = sum;
    return bench_seconds() - start;
}

}  // namespace

int main()
{
    debug_init();
    os_init();
    utf8_init_tables();
    event_init();
    fixture_spec spec;
    spec.layout_flags = 0x2505;
    spec.loaded_and_built = true;
    fixture_index ntfs;
    ntfs.type = DB_INDEX_NTFS;
    ntfs.tops = {"C:"};
    spec.indexes = {ntfs};
    fixture_generate(&spec, 0, "C:", 7, FOLDERS, FILES);
    double start = bench_seconds();
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    if (!db) {
        printf("build failed: %s\n", error.c_str());
        return 1;
    }
    // The database is built, so the generated items are no longer needed. clear() alone would keep
    // the vector's capacity; shrink_to_fit asks for that memory back before anything is measured.
    spec.items.clear();
    spec.items.shrink_to_fit();
    printf("%d folders, %d files built in %.2f s\n", db->folder_name_array.count, db->file_name_array.count,
           bench_seconds() - start);

    // No search runs. The result sets are filled straight from the database's name arrays, and the
    // four comparers are set to name order.
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    q->folder_compare = _db_folder_compare_name;
    q->file_compare = _db_file_compare_name;
    q->folder_compare_reversed = _db_folder_compare_name_descending;
    q->file_compare_reversed = _db_file_compare_name_descending;
    q->keep_totals = 1;
    fill(&q->folder_results, &db->folder_name_array);
    fill(&q->file_results, &db->file_name_array);
    // No event queue runs here: the announcement counts as queued already.
    q->results_changed_posted = 1;
    const int32_t n = _db_query_get_result_total(q);
    printf("%d results\n", n);

    // Best of three, each walk after the other, so that neither gets the warmer cache.
    for (int folders_first = 1; folders_first >= 0; folders_first--) {
        q->folders_first = folders_first;
        // folders_first decides which set row 0 falls in, so the change is announced before any
        // row is looked up under the new order.
        _db_query_results_changed(q);
        // Both start far above any real time, so the first pass replaces them. Seconds become
        // ns/row as time * 1e9 / n: 0.02 s over 2,000,000 rows is 10 ns.
        double steps = 1e9, indexed = 1e9;
        for (int k = 0; k < 3; k++) {
            steps = std::min(steps, walk_by_steps(q));
            indexed = std::min(indexed, walk_by_index(q, n));
        }
        printf("sequential walk, folders first %d: by index %.1f ns/row, block steps %.1f ns/row, ratio %.2f "
               "(target 1.5)\n",
               folders_first, indexed * 1e9 / n, steps * 1e9 / n, indexed / steps);
    }
    q->folders_first = 1;

    std::vector<int32_t> randoms(RANDOM_READS);
    // A fixed seed makes each run read the same rows. The low four bits are shifted out because
    // they repeat with a short period in a generator modulo 2^32. The first state is 12 * 1664525
    // + 1013904223 = 1033878523; shifted it is 64617407, which for an n of 2,000,000 gives row
    // 617407.
    uint32_t state = 12;
    for (int32_t &r : randoms) {
        state = state * 1664525u + 1013904223u;
        r = static_cast<int32_t>((state >> 4) % static_cast<uint32_t>(n));
    }
    // With folders first, rows below this count are folders and the rest are files. With 600,000
    // folders, row 617,407 is element 17,407 of file_results. The baseline loop does this split by
    // hand and would read wrong elements under the other order.
    const int32_t folders = q->folder_results.count;
    start = bench_seconds();
    uintptr_t sum = 0;
    for (int32_t r : randoms) {
        const block_array *set = r < folders ? &q->folder_results : &q->file_results;
        sum += reinterpret_cast<uintptr_t>(
            block_array_get(set, r < folders ? r : r - folders, nullptr, nullptr));
    }
    sink = sum;
    double baseline = bench_seconds() - start;
    start = bench_seconds();
    sum = 0;
    void *element;
    for (int32_t r : randoms) {
        _db_query_get_result_entry(q, &element, r);
        sum += reinterpret_cast<uintptr_t>(element);
    }
    sink = sum;
    double indexed = bench_seconds() - start;
    printf("random access: by index %.1f ns/read, block_array_get %.1f ns/read, ratio %.2f (target 1.2)\n",
           indexed * 1e9 / RANDOM_READS, baseline * 1e9 / RANDOM_READS, indexed / baseline);

    // The copy writes the same elements that a full selection holds, which makes it the floor for
    // the range select. Deselecting between the two, outside both timings, lets the range select
    // start from empty sets.
    start = bench_seconds();
    block_array_copy(&q->file_selection, &q->file_results);
    block_array_copy(&q->folder_selection, &q->folder_results);
    double copy = bench_seconds() - start;
    db_deselect_all(q);
    start = bench_seconds();
    db_select_result_range(q, 0, n);
    double select = bench_seconds() - start;
    start = bench_seconds();
    _db_query_recalc_selection_totals(q);
    double recalc = bench_seconds() - start;
    printf("select all rows by range %.1f ns/row (a plain copy of the sets %.1f ns/row), selected totals "
           "recount %.1f ns/row (%d files selected)\n",
           select * 1e9 / n, copy * 1e9 / n, recalc * 1e9 / n, q->selected_count);

    start = bench_seconds();
    // Windows allows no control characters in file names, so the leading byte 1 rules out an early
    // hit. The length 9 is that byte and the eight of "no match". Starting at n / 2, the scan must
    // wrap past the end to reach the first half.
    int32_t found = _db_query_find_result_by_prefix(q, "\x01no match", 9, n / 2);
    double scan = bench_seconds() - start;
    printf("type-ahead scan through every row without a match: %.1f ns/row (found %d)\n", scan * 1e9 / n,
           found);

    // 1,000 references, 10 of them indexed: a results change walks only those 10.
    std::vector<db_itemref *> refs;
    // The step of 1999 spreads the references over the results: the last is row 999 * 1999 =
    // 1,997,001, so with 2,000,000 rows no two share a row.
    for (int32_t i = 0; i < 1000; i++) {
        refs.push_back(db_itemref_create());
        db_itemref_set(q, refs.back(), static_cast<int32_t>((static_cast<int64_t>(i) * 1999) % n));
    }
    // Per round: the results change (timed apart), then the 10 are asked for again.
    const int rounds = 2000;
    // Leaves no reference indexed before the first round, so that round too has just its own 10.
    _db_query_results_changed(q);
    double change_ten = 0, get_ten = 0;
    for (int k = 0; k < rounds; k++) {
        start = bench_seconds();
        for (int32_t i = 0; i < 10; i++) db_itemref_get(q, refs[static_cast<size_t>(i) * 100]);
        double mid = bench_seconds();
        _db_query_results_changed(q);
        get_ten += mid - start;
        change_ten += bench_seconds() - mid;
    }
    double change_all = 0;
    // The gets that index all 1,000 references again stay outside the timing; only the change is
    // counted.
    for (int k = 0; k < 20; k++) {
        for (db_itemref *r : refs) db_itemref_get(q, r);
        start = bench_seconds();
        _db_query_results_changed(q);
        change_all += bench_seconds() - start;
    }
    printf("item references: get after a results change %.2f us each; the change itself %.2f us with 10 of "
           "1000 indexed, %.2f us with all 1000 indexed\n",
           get_ten * 1e6 / (rounds * 10), change_ten * 1e6 / rounds, change_all * 1e6 / 20);
    // Destroying a reference takes the query, so this must come before db_destroy_query.
    for (db_itemref *r : refs) db_itemref_destroy(q, r);

    // Fills the selection sets again so that they count in the memory figure with all their rows.
    // A ratio of 1.00 would mean no overhead beyond the 8-byte pointers.
    db_select_all(q);
    int64_t bytes = 0;
    int64_t elements = 0;
    for (const block_array *set : {&q->special_results, &q->folder_results, &q->file_results,
                                   &q->special_selection, &q->folder_selection, &q->file_selection}) {
        bytes += block_array_get_memory_size(set);
        elements += set->count;
    }
    printf("memory of the six sets: %.2f bytes per element, against 8 for a pointer (ratio %.2f)\n",
           double(bytes) / double(elements), double(bytes) / double(elements) / 8.0);
    // The query was created on the database, so it goes first.
    db_destroy_query(q);
    db_fixture_free(db);
    return 0;
}

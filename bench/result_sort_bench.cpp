// Result sorting over about a million results of 2 million generated files: each sort id by the
// walk over a presorted array (a database with every presorted array) and by the plain sort with
// the record comparators (the same database without them), the in-place flip, the sorts without a
// presorted array and the selection restore, against a baseline measured in the same run: one walk
// over the name arrays that reads each record's parent field, the least the walk must read.
// Prints figures and ratios only; nothing passes or fails.
// Run by hand through the emulator:  wine64 bin/result_sort_bench.exe
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/debug.h"
#include "base/fold.h"
#include "bench_fixture.h"
#include "bench_names.h"
#include "db/db_internal.h"
#include "db/db_results.h"
#include "os/os_init.h"
#include "query/db_query.h"
#include "query/db_query_sort.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"

namespace {

constexpr int32_t FOLDERS = 120000;
constexpr int32_t FILES = 2000000;
constexpr int RUNS = 3;

volatile uint64_t sink;

// The median of RUNS timed runs of f, each after its own set-up.
template <class S, class F> double median_ms(S setup, F f)
{
    std::vector<double> times;
    for (int i = 0; i < RUNS; i++) {
        setup();
        pump_queued();
        double start = bench_seconds();
        f();
        times.push_back((bench_seconds() - start) * 1000.0);
    }
    std::sort(times.begin(), times.end());
    return times[RUNS / 2];
}

uint64_t walk_parents(const block_array *folders, const block_array *files)
{
    uint64_t sum = 0;
    for (const block_array *a : {folders, files}) {
        for (int32_t b = 0; b < a->block_count; b++) {
            block_array_block *block = a->blocks[b];
            void **items = block->items();
            for (int32_t i = 0; i < block->count; i++) {
                sum += reinterpret_cast<uintptr_t>(_db_item_get_parent(items[i]));
            }
        }
    }
    return sum;
}

void sort_to(db_query *q, int32_t sort)
{
    db_sort(q, sort, 0, 0);
    pump_until_idle(q->db);
}

struct Database {
    struct db *db;
    db_query *query;
};

Database build(fixture_spec spec, uint32_t layout)
{
    spec.layout_flags = layout;
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    if (!db) {
        printf("build failed: %s\n", error.c_str());
        return {nullptr, nullptr};
    }
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    db_query_search(q, 0, 0, 0, 0, 0, 0, 1, "o", 0, "", 0, 0, 0, 0);
    pump_until_idle(db);
    return {db, q};
}

}  // namespace

int main()
{
    debug_init();
    os_init();
    utf8_init_tables();
    ui_thread_init();
    fixture_spec spec = bench_generated_spec(FOLDERS, FILES);
    Database presorted = build(spec, 0x7F3F);
    Database plain = build(spec, 0x3F);
    spec.items.clear();
    if (!presorted.db || !plain.db) return 1;
    printf("processors %u, results %d of %d records\n", os_processor_count,
           db_get_result_count(presorted.query),
           presorted.db->folder_name_array.count + presorted.db->file_name_array.count);

    struct db *db = presorted.db;
    const double walk =
        median_ms([] {}, [&] { sink = walk_parents(&db->folder_name_array, &db->file_name_array); });
    printf("baseline walk over the name arrays reading parents: %.2f ms\n", walk);

    struct Id {
        int32_t sort;
        const char *what;
        const block_array *folders;  // the arrays the walk reads
        const block_array *files;
    };
    // Name is timed from path order, so that it is not a flip.
    const Id with_array[] = {
        {0, "name", &db->folder_name_array, &db->file_name_array},
        {2, "path", &db->folder_path_array, &db->file_path_array},
        {4, "size", &db->folder_size_array, &db->file_size_array},
        {6, "extension", &db->folder_name_array, &db->file_extension_array},
        {10, "date created", &db->folder_date_created_array, &db->file_date_created_array},
        {12, "date modified", &db->folder_date_modified_array, &db->file_date_modified_array},
        {14, "attributes", &db->folder_attributes_array, &db->file_attributes_array},
        {22, "date accessed", &db->folder_date_accessed_array, &db->file_date_accessed_array},
    };
    for (const Id &id : with_array) {
        const int32_t from = id.sort ? 0 : 2;
        // The same walk in this array's order: records are laid out in name order, so another
        // order pays a cache miss per record, which no collect can avoid.
        double own = median_ms([] {}, [&] { sink = walk_parents(id.folders, id.files); });
        double collect =
            median_ms([&] { sort_to(presorted.query, from); }, [&] { sort_to(presorted.query, id.sort); });
        double sort = median_ms([&] { sort_to(plain.query, from); }, [&] { sort_to(plain.query, id.sort); });
        printf(
            "%-14s collect %8.2f ms (x%.2f of walk, x%.2f of a walk in its order), sort %8.2f ms (x%.2f of "
            "walk), sort / collect x%.2f\n",
            id.what, collect, collect / walk, collect / own, sort, sort / walk, sort / collect);
    }
    {
        double flip = median_ms([&] { sort_to(presorted.query, 12); }, [&] { sort_to(presorted.query, 13); });
        printf("flip 12 -> 13 in place: %.2f ms (x%.2f of walk)\n", flip, flip / walk);
    }
    const Id without_array[] = {{8, "type", nullptr, nullptr}, {16, "file-list name", nullptr, nullptr}};
    for (const Id &id : without_array) {
        double sort = median_ms([&] { sort_to(plain.query, 0); }, [&] { sort_to(plain.query, id.sort); });
        printf("%-14s sort %8.2f ms (x%.2f of walk)\n", id.what, sort, sort / walk);
    }
    {
        db_query *q = presorted.query;
        sort_to(q, 0);
        db_select_result_range(q, 0, 100000);
        double restore = median_ms([] {}, [&] { _db_query_update_selection(q); });
        printf("selection restore, %d selected: %.2f ms (x%.2f of walk)\n", db_get_selection_count(q),
               restore, restore / walk);
    }
    for (Database *d : {&presorted, &plain}) {
        db_destroy_query(d->query);
        db_fixture_free(d->db);
    }
    return 0;
}

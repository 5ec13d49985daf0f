// The search job over 2 million generated file names: each search from db_query_search until the
// next entry point's DB wait returns, on one thread and on all cores, against a baseline measured
// in the same run: one pass that reads every name's bytes in place, the memory a search must
// touch. Prints figures and ratios only; nothing passes or fails.
// Run by hand through the emulator:  wine64 bin/search_bench.exe
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/debug.h"
#include "base/compare.h"
#include "base/fold.h"
#include "db/db_internal.h"
#include "db/db_results.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "bench_names.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"

namespace {

constexpr int32_t FOLDERS = 120000;
constexpr int32_t FILES = 2000000;
constexpr int RUNS = 5;

volatile uint64_t sink;

// The median of RUNS timed runs after one warm-up run.
template <class F> double median_ms(F f)
{
    f();
    std::vector<double> times;
    for (int i = 0; i < RUNS; i++) {
        pump_queued();
        double start = bench_seconds();
        f();
        times.push_back((bench_seconds() - start) * 1000.0);
    }
    std::sort(times.begin(), times.end());
    return times[RUNS / 2];
}

struct pass_slice {
    const block_array *array;
    int32_t first_block;
    int32_t block_count;
    uint64_t sum;
};

void _sum_names(void *param)
{
    pass_slice *s = static_cast<pass_slice *>(param);
    uint64_t sum = 0;
    for (int32_t b = s->first_block; b < s->first_block + s->block_count; b++) {
        block_array_block *block = s->array->blocks[b];
        void **items = block->items();
        for (int32_t i = 0; i < block->count; i++) {
            const uint8_t *name = reinterpret_cast<const uint8_t *>(_db_item_get_name(items[i]));
            const uint32_t length = _db_item_get_name_length(items[i]);
            for (uint32_t k = 0; k < length; k++) sum += name[k];
        }
    }
    s->sum = sum;
}

// The drivers' split: n = ceil(blocks / 16), capped by the processors and max_threads.
uint64_t baseline_pass(const block_array *array)
{
    const int64_t blocks = array->block_count;
    int64_t n = (blocks * 4096 + 0xFFFF) >> 16;
    if (max_threads != 0 && max_threads < n) n = max_threads;
    if (static_cast<int64_t>(os_processor_count) < n) n = os_processor_count;
    if (n <= 1) {
        pass_slice s = {array, 0, array->block_count, 0};
        _sum_names(&s);
        return s.sum;
    }
    std::vector<pass_slice> slices(static_cast<size_t>(n));
    std::vector<os_thread *> threads(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; i++) {
        const int32_t first = static_cast<int32_t>(blocks * i / n);
        const int32_t last = static_cast<int32_t>(blocks * (i + 1) / n);
        slices[static_cast<size_t>(i)] = {array, first, last - first, 0};
        threads[static_cast<size_t>(i)] = os_thread_create(_sum_names, &slices[static_cast<size_t>(i)]);
    }
    uint64_t sum = 0;
    for (int64_t i = 0; i < n; i++) {
        os_thread_join(threads[static_cast<size_t>(i)], INFINITE);
        sum += slices[static_cast<size_t>(i)].sum;
    }
    return sum;
}

struct Search {
    const char *what;
    const char *text;
    double target;  // ratio to the all-core baseline; 0: an expectation only
};

}  // namespace

int main()
{
    debug_init();
    os_init();
    utf8_init_tables();
    ui_thread_init();
    fixture_spec spec;
    spec.layout_flags = 0x2505;
    spec.loaded_and_built = true;
    fixture_index ntfs;
    ntfs.type = DB_INDEX_NTFS;
    ntfs.tops = {"C:"};
    spec.indexes = {ntfs};
    fixture_generate(&spec, 0, "C:", 11, FOLDERS, FILES);
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    if (!db) {
        printf("build failed: %s\n", error.c_str());
        return 1;
    }
    spec.items.clear();
    uint64_t names = 0, name_bytes = 0;
    for (const block_array *a : {&db->folder_name_array, &db->file_name_array}) {
        names += static_cast<uint64_t>(a->count);
        int32_t block = 0, slot = -1;
        for (void *item; (item = block_array_next(a, &block, &slot)) != nullptr;) {
            name_bytes += _db_item_get_name_length(item);
        }
    }
    printf("processors %u, names %llu, name bytes %llu\n", os_processor_count,
           static_cast<unsigned long long>(names), static_cast<unsigned long long>(name_bytes));

    const int32_t saved_max_threads = max_threads;
    double baseline[2];
    for (int all = 0; all < 2; all++) {
        max_threads = all ? 0 : 1;
        uint64_t checksum = 0;
        baseline[all] = median_ms(
            [&] { checksum = baseline_pass(&db->folder_name_array) + baseline_pass(&db->file_name_array); });
        sink = checksum;
        printf("baseline pass, %s: %.2f ms, %.2f GB/s, checksum %llu\n", all ? "all cores" : "1 thread",
               baseline[all], static_cast<double>(name_bytes) / (baseline[all] / 1000.0) / 1e9,
               static_cast<unsigned long long>(checksum));
    }
    // The bare matcher over the same names in place, one thread: matcher cost apart from the executor.
    {
        int64_t hits = 0;
        double ms = median_ms([&] {
            hits = 0;
            int32_t block = 0, slot = -1;
            for (void *item; (item = block_array_next(&db->file_name_array, &block, &slot)) != nullptr;) {
                hits += utf8_contains_nocase_nodiacritics(
                            _db_item_get_name(item), static_cast<int32_t>(_db_item_get_name_length(item)),
                            "kori", 4) != 0;
            }
        });
        printf("bare contains loop 'kori', 1 thread: %.2f ms, %lld matches\n", ms,
               static_cast<long long>(hits));
    }

    const Search searches[] = {
        {"selective contains", "kori", 3},
        {"broad contains", "a", 0},
        {"whole-name wildcard", "*ko*ri*.pdf", 5},
        {"regex", "regex:^ko.*_[0-9a-z]+\\.jpe?g$", 20},
        {"ext:", "ext:jpg;png;pdf", 0},
    };
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    for (const Search &s : searches) {
        double ms[2];
        int32_t count[2];
        for (int all = 0; all < 2; all++) {
            max_threads = all ? 0 : 1;
            ms[all] = median_ms([&] {
                db_query_search(q, 0, 0, 0, 0, 0, 0, 1, s.text, 0, "", 0, 0, 0, 0);
                count[all] = db_get_result_count(q);
            });
        }
        printf("%-20s %-34s 1 thread %8.2f ms (x%.2f of pass), all cores %8.2f ms (x%.2f of pass", s.what,
               s.text, ms[0], ms[0] / baseline[0], ms[1], ms[1] / baseline[1]);
        if (s.target > 0) {
            printf(", target x%.0f", s.target);
        } else {
            printf(", expectation only");
        }
        printf("), scaling x%.2f, results %d/%d, %.1f M names/s/core\n", ms[0] / ms[1], count[0], count[1],
               static_cast<double>(names) / (ms[1] / 1000.0) / 1e6 / os_processor_count);
    }
    max_threads = saved_max_threads;
    pump_queued();
    db_destroy_query(q);
    db_fixture_free(db);
    return 0;
}

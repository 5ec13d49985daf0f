// The search job over 2 million generated file names: each search from db_query_search until the
// next entry point's DB wait returns, on one thread and on all cores, against two baselines
// measured in the same run: one pass that reads every name's bytes in place, the memory a search
// must touch, and the physical one, memchr on one thread for an absent byte over the same name
// bytes laid end to end in one buffer. Prints figures and ratios only; nothing passes or fails.
// Also prints what a search costs besides its walk (an empty search of an empty index, and
// waking and joining the walk's threads with no work), and what the searches' copy of the names
// costs to make and to keep.
// Run by hand through the emulator:  wine64 bin/search_bench.exe [names]
// ("names": the name searches only, without the value terms).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
#include "query/db_query_compile_folder_internal.h"
#include "query/db_query_match.h"
#include "query/db_query_scan.h"
#include "query/db_query_search_internal.h"
#include "bench_fixture.h"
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

struct pass_split {
    const block_array *array;
    int32_t chunks;
    std::atomic<int32_t> next{0};
    std::atomic<uint64_t> sum{0};
};

// Takes chunks of the split until none is left, as the drivers' threads do.
void _sum_chunks(void *param)
{
    pass_split *p = static_cast<pass_split *>(param);
    const int64_t blocks = p->array->block_count;
    uint64_t sum = 0;
    for (int32_t i; (i = p->next.fetch_add(1)) < p->chunks;) {
        const int32_t first = static_cast<int32_t>(blocks * i / p->chunks);
        const int32_t last = static_cast<int32_t>(blocks * (i + 1) / p->chunks);
        pass_slice s = {p->array, first, last - first, 0};
        _sum_names(&s);
        sum += s.sum;
    }
    p->sum += sum;
}

// The drivers' split: n = ceil(blocks / 16), capped by the processors and max_threads, four
// chunks a thread, run by the same parked helper threads.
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
    pass_split split;
    split.array = array;
    split.chunks = static_cast<int32_t>(std::min<int64_t>(blocks, n * 4));
    if (!_db_query_crew_run(_sum_chunks, &split, static_cast<int32_t>(n - 1))) _sum_chunks(&split);
    return split.sum;
}

// The physical baseline: every name's bytes copied end to end into one buffer, then memchr on one
// thread for a byte no name holds.
double physical_baseline(struct db *db, uint64_t name_bytes)
{
    std::vector<char> all(static_cast<size_t>(name_bytes));
    size_t at = 0;
    for (const block_array *a : {&db->folder_name_array, &db->file_name_array}) {
        int32_t block = 0, slot = -1;
        for (void *item; (item = block_array_next(a, &block, &slot)) != nullptr;) {
            const uint32_t length = _db_item_get_name_length(item);
            memcpy(all.data() + at, _db_item_get_name(item), length);
            at += length;
        }
    }
    const double ms = median_ms([&] { sink = memchr(all.data(), 0x01, all.size()) != nullptr; });
    printf("physical baseline, memchr over %llu contiguous name bytes, 1 thread: %.2f ms, %.2f GB/s\n",
           static_cast<unsigned long long>(name_bytes), ms,
           static_cast<double>(name_bytes) / (ms / 1000.0) / 1e9);
    return ms;
}

struct Search {
    const char *what;
    std::string text;
    double target;    // ratio to the all-core baseline; 0: an expectation only
    double physical;  // all cores: ratio to the physical baseline that the search should keep within; 0: none
    double scaling = 0;  // one thread against all cores that the search should reach; 0: none
};

// Each search timed on one thread and on all cores against the baseline of the same thread count,
// and on all cores against the physical baseline when one was measured.
void time_searches(struct db *db, const double baseline[2], uint64_t names,
                   const std::vector<Search> &searches, double physical = 0)
{
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    for (const Search &s : searches) {
        double ms[2];
        int32_t count[2];
        for (int all = 0; all < 2; all++) {
            max_threads = all ? 0 : 1;
            ms[all] = median_ms([&] {
                db_query_search(q, 0, 0, 0, 0, 0, 0, 1, s.text.c_str(), 0, "", 0, 0, 0, 0);
                count[all] = db_get_result_count(q);
            });
        }
        printf("%-20s %-34.34s 1 thread %8.2f ms (x%.2f of pass), all cores %8.2f ms (x%.2f of pass", s.what,
               s.text.c_str(), ms[0], ms[0] / baseline[0], ms[1], ms[1] / baseline[1]);
        if (s.target > 0) {
            printf(", target x%.1f", s.target);
        } else {
            printf(", expectation only");
        }
        printf("), scaling x%.2f, results %d/%d, %.1f M names/s/core\n", ms[0] / ms[1], count[0], count[1],
               static_cast<double>(names) / (ms[1] / 1000.0) / 1e6 / os_processor_count);
        if (physical > 0 && s.physical > 0) {
            printf("%-20s all cores x%.2f of the physical baseline (target x%.1f)", "", ms[1] / physical,
                   s.physical);
            if (s.scaling > 0) printf(", scaling x%.2f (target x%.1f)", ms[0] / ms[1], s.scaling);
            printf("\n");
        }
    }
    pump_queued();
    db_destroy_query(q);
}

void _no_work(void *) {}

// The part of a search that is not its walk: the job's start, compile, results and ready post
// (an empty search of an index that holds only its root), and the fan-out and join of the
// walk's threads at the thread count of the big database (the parked helpers woken with no work).
void fixed_cost(int32_t helpers)
{
    fixture_spec spec = bench_generated_spec(0, 0, 0x2505);
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    if (!db) {
        printf("build failed: %s\n", error.c_str());
        return;
    }
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    max_threads = 0;
    const double empty = median_ms([&] {
        db_query_search(q, 0, 0, 0, 0, 0, 0, 1, "", 0, "", 0, 0, 0, 0);
        sink = static_cast<uint64_t>(db_get_result_count(q));
    });
    pump_queued();
    db_destroy_query(q);
    db_fixture_free(db);
    const double fan = median_ms([&] {
                           for (int i = 0; i < 100; i++) {
                               if (!_db_query_crew_run(_no_work, nullptr, helpers)) _no_work(nullptr);
                           }
                       }) /
                       100;
    // Each search runs as a job on a pooled thread: handing a job to one and joining it is part of the
    // empty search.
    const double job_thread = median_ms([&] {
                                  for (int i = 0; i < 20; i++) {
                                      os_thread *t = os_thread_create(_no_work, nullptr);
                                      os_thread_join(t, INFINITE);
                                  }
                              }) /
                              20;
    printf(
        "fixed cost per search: empty search of an empty index %.3f ms (of which handing a job to a pooled "
        "thread and joining it %.3f ms), fan-out and join of %d helper threads %.3f ms, together %.3f ms "
        "(target under 0.3 ms)\n",
        empty, job_thread, helpers, fan, empty + fan);
}

struct built {
    struct db *db;
    uint64_t names;
    uint64_t name_bytes;
};

built build(uint32_t layout)
{
    fixture_spec spec = bench_generated_spec(FOLDERS, FILES, layout);
    std::string error;
    built b = {db_fixture_build(spec, &error), 0, 0};
    if (!b.db) {
        printf("build failed: %s\n", error.c_str());
        return b;
    }
    for (const block_array *a : {&b.db->folder_name_array, &b.db->file_name_array}) {
        b.names += static_cast<uint64_t>(a->count);
        int32_t block = 0, slot = -1;
        for (void *item; (item = block_array_next(a, &block, &slot)) != nullptr;) {
            b.name_bytes += _db_item_get_name_length(item);
        }
    }
    return b;
}

void baselines(struct db *db, uint64_t name_bytes, double baseline[2])
{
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
}

// Value terms: stored values, decoded names and parent walks, one folder's items, pre-passes,
// getters, lists and type names; then what compiling them costs on the thread that types.
void value_terms(struct db *db, const double baseline[2], uint64_t names, bool all_flags)
{
    std::vector<void *> folders, files;
    for (int32_t b = 0; b < db->folder_name_array.block_count; b++) {
        block_array_block *block = db->folder_name_array.blocks[b];
        folders.insert(folders.end(), block->items(), block->items() + block->count);
    }
    for (int32_t b = 0; b < db->file_name_array.block_count && files.size() < 1000; b++) {
        block_array_block *block = db->file_name_array.blocks[b];
        for (int32_t i = 0; i < block->count && files.size() < 1000; i += 7)
            files.push_back(block->items()[i]);
    }
    utf8_buf path;
    utf8_buf_init(&path);
    _db_get_full_path(&path, folders[folders.size() / 2]);
    const std::string one_folder(path.buf, static_cast<size_t>(path.len));
    std::string list = "filelist:\"";
    for (size_t i = 0; i < files.size(); i++) {
        if (i) list += "|";
        list += std::string(_db_item_get_name(files[i]), _db_item_get_name_length(files[i]));
    }
    list += "\"";
    std::vector<Search> searches;
    if (all_flags) {
        searches = {{"stored attributes", "attrib:h", 1.5, 0}, {"two dates", "dm:>dc:", 0, 0}};
    } else {
        searches = {{"stored size", "size:>1mb", 1.5, 0},
                    {"stored date", "dm:lastweek", 1.5, 0},
                    {"name length", "len:>40", 3, 0},
                    {"depth", "depth:4", 3, 0},
                    {"one folder", "infolder:" + one_folder, 1.5, 0},
                    {"child pre-pass", "childcount:0", 0, 0},
                    {"1,000 names", list, 0, 0},
                    {"type names", "type:doc", 0, 0}};
    }
    printf("value terms, layout 0x%x:\n", db->layout.flags);
    time_searches(db, baseline, names, searches);
    if (all_flags) {
        utf8_buf_kill(&path);
        return;
    }

    // Compile cost: the infolder: walks against one plain pass over the folder names.
    max_threads = 1;
    utf8_buf folded;
    utf8_buf_init(&folded);
    utf8_buf_copy_lower_nodiacritics(&folded, one_folder.c_str());
    const double pass = median_ms([&] {
        uint64_t sum = 0;
        for (void *f : folders) {
            const uint8_t *name = reinterpret_cast<const uint8_t *>(_db_item_get_name(f));
            for (uint32_t k = 0, n = _db_item_get_name_length(f); k < n; k++) sum += name[k];
        }
        sink = sum;
    });
    double walks[2];
    for (int literal = 0; literal < 2; literal++) {
        walks[literal] = median_ms([&] {
            ptr_page_list found;
            ptr_page_list_init(&found);
            if (literal) {
                _db_query_infolder_walk_literal(db, _db_query_equals_nocase_nodiacritics, folded.buf,
                                                folded.len, &found);
            } else {
                _db_query_infolder_walk(db, _db_query_equals_nocase_nodiacritics, folded.buf, folded.len,
                                        &found);
            }
            sink = ptr_page_list_get_count(&found);
            ptr_page_list_kill(&found);
        });
    }
    printf("infolder: compile walk %.2f ms (x%.2f of a pass over the folder names, target x2), literal walk "
           "%.2f ms (x%.2f)\n",
           walks[0], walks[0] / pass, walks[1], walks[1] / pass);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    // Each compile follows a search that found nothing, so that no earlier results are freed in it.
    for (const char *text : {"dm:lastweek", "size:tiny..huge", "frn:0x1F"}) {
        std::vector<double> us;
        for (int i = 0; i <= RUNS; i++) {
            db_query_search(q, 0, 0, 0, 0, 0, 0, 1, "no-such-name-anywhere", 0, "", 0, 0, 0, 0);
            pump_until_idle(db);
            const double start = bench_seconds();
            db_query_search(q, 0, 0, 0, 0, 0, 0, 1, text, 0, "", 0, 0, 0, 0);
            if (i) us.push_back((bench_seconds() - start) * 1e6);
            pump_until_idle(db);
        }
        std::sort(us.begin(), us.end());
        printf("compile and start %-16s %.1f us\n", text, us[us.size() / 2]);
    }
    pump_queued();
    db_destroy_query(q);
    utf8_buf_kill(&folded);
    utf8_buf_kill(&path);
}

}  // namespace

int main(int argc, char **argv)
{
    const bool names_only = argc > 1 && strcmp(argv[1], "names") == 0;
    // Unbuffered, so that a profiler's clock can be matched to each printed line.
    setvbuf(stdout, nullptr, _IONBF, 0);
    debug_init();
    os_init();
    utf8_init_tables();
    ui_thread_init();
    built b = build(0x2505);
    if (!b.db) return 1;
    struct db *db = b.db;
    const uint64_t names = b.names, name_bytes = b.name_bytes;
    printf("processors %u, names %llu, name bytes %llu\n", os_processor_count,
           static_cast<unsigned long long>(names), static_cast<unsigned long long>(name_bytes));

    const int32_t saved_max_threads = max_threads;
    double baseline[2];
    baselines(db, name_bytes, baseline);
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

    const double physical = physical_baseline(db, name_bytes);
    {
        // The first search that reads names makes the copy of them; the timed runs below find it made.
        db_query *q = db_query_create(db, 0, nullptr, nullptr);
        max_threads = 0;
        const double start = bench_seconds();
        db_query_search(q, 0, 0, 0, 0, 0, 0, 1, "kori", 0, "", 0, 0, 0, 0);
        sink = static_cast<uint64_t>(db_get_result_count(q));
        const double first = (bench_seconds() - start) * 1000.0;
        pump_queued();
        db_destroy_query(q);
        const int64_t copy = _db_scan_memory_size(db);
        printf("first search, making the copy of the names: %.2f ms; the copy holds %.1f MB, %.2f bytes a "
               "name\n",
               first, static_cast<double>(copy) / 1048576.0,
               static_cast<double>(copy) / static_cast<double>(names));
    }
    {
        const int64_t blocks = db->file_name_array.block_count;
        int64_t n = (blocks * 4096 + 0xFFFF) >> 16;
        if (static_cast<int64_t>(os_processor_count) < n) n = os_processor_count;
        fixed_cost(static_cast<int32_t>(n - 1));
    }
    time_searches(db, baseline, names,
                  {{"selective contains", "kori", 3, 0.5, 6},
                   {"broad contains", "a", 0, 1},
                   {"whole-name wildcard", "*ko*ri*.pdf", 5, 0.8},
                   {"regex", "regex:^ko.*_[0-9a-z]+\\.jpe?g$", 20, 3},
                   {"ext:", "ext:jpg;png;pdf", 0, 0}},
                  physical);
    if (names_only) {
        max_threads = saved_max_threads;
        db_fixture_free(db);
        return 0;
    }
    printf("\nSpeed and memory: value terms\n");
    value_terms(db, baseline, names, false);
    db_fixture_free(db);
    // The same with every property stored, for the values this layout otherwise reads from the disk.
    b = build(0x7F3F);
    if (!b.db) return 1;
    db = b.db;
    baselines(db, b.name_bytes, baseline);
    value_terms(db, baseline, b.names, true);
    max_threads = saved_max_threads;
    db_fixture_free(db);
    return 0;
}

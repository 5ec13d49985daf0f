// The pointer sorts on name records in database name order, against std::sort in the same run.
// Run by hand through the emulator:  wine64 bin/sort_bench.exe [items, default 10000000]
// (1000000 for a quick run).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/compare.h"
#include "base/debug.h"
#include "base/fold.h"
#include "bench_names.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/sort.h"

namespace {

// The database's name order; the record's address last makes it total, as the database's own
// comparators are.
int name_order(const void *a, const void *b)
{
    const bench_name *x = (const bench_name *)a, *y = (const bench_name *)b;
    int32_t c = utf8_compare_nocase_nodiacritics_counted(x->text, x->len, y->text, y->len);
    if (c == 0) c = utf8_compare_nocase_counted(x->text, x->len, y->text, y->len);
    if (c == 0) c = utf8_compare_counted(x->text, x->len, y->text, y->len);
    if (c == 0) c = x < y ? -1 : x > y;
    return c;
}

// Best of three sorts of fresh copies of the shuffled input.
template <typename F>
double sort_seconds(const std::vector<void *> &input, std::vector<void *> *result, F sort)
{
    double best = 1e30;
    for (int run = 0; run < 3; run++) {
        *result = input;
        double start = bench_seconds();
        sort(*result);
        double s = bench_seconds() - start;
        if (s < best) best = s;
    }
    return best;
}

void report(const char *what, double ours, double baseline, const char *baseline_name, const char *target)
{
    printf("%-28s %8.3f s  %-22s %8.3f s  ratio %5.2f  (target %s)\n", what, ours, baseline_name, baseline,
           ours / baseline, target);
}

}  // namespace

int main(int argc, char **argv)
{
    debug_init();
    os_init();
    utf8_init_tables();
    int32_t count = argc > 1 ? atoi(argv[1]) : 10000000;
    printf("%d name records, processors %u, max_threads %d\n", count, os_processor_count, max_threads);

    bench_names names;
    bench_make_names(&names, count, 10, 3);
    std::vector<void *> input;
    input.reserve((size_t)count);
    for (bench_name &n : names.names) input.push_back(&n);
    std::mt19937 rng(11);
    std::shuffle(input.begin(), input.end(), rng);

    std::vector<void *> by_std, by_quicksort, by_threads;
    double std_s = sort_seconds(input, &by_std, [](std::vector<void *> &v) {
        std::sort(v.begin(), v.end(), [](void *a, void *b) { return name_order(a, b) < 0; });
    });
    double quick_s = sort_seconds(input, &by_quicksort, [](std::vector<void *> &v) {
        sort_quicksort(v.data(), (int32_t)v.size(), name_order);
    });
    double threads_s = sort_seconds(input, &by_threads, [](std::vector<void *> &v) {
        sort_multithreaded(v.data(), (int32_t)v.size(), name_order);
    });
    report("sort_quicksort", quick_s, std_s, "std::sort", "at most 1.5");
    report("sort_multithreaded", threads_s, quick_s, "sort_quicksort", "at most 0.33 on 8 processors");
    bool same = by_quicksort == by_std && by_threads == by_std;
    printf("results equal std::sort: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}

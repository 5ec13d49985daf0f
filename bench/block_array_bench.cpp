// The block array against the flat arrays it replaces, at 1M and 10M items, in the same run.
// Run by hand through the emulator:  wine64 bin/block_array_bench.exe [sizes..., default 1000000 10000000]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/block_array.h"
#include "base/debug.h"
#include "bench_names.h"
#include "os/os_init.h"

namespace {

// Items are 64-bit keys stored as pointers.
int compare_keys(const void *item, const void *key)
{
    uint64_t a = (uint64_t)item, b = (uint64_t)key;
    return a < b ? -1 : a > b;
}

volatile uintptr_t sink;

void report(const char *what, double ours, double baseline, const char *baseline_name, const char *target)
{
    printf("  %-34s %10.1f ns/op  %-30s %10.1f ns/op  ratio %7.3f  (target %s)\n", what, ours * 1e9,
           baseline_name, baseline * 1e9, ours / baseline, target);
}

void run(int32_t n)
{
    printf("%d items\n", n);
    // Even keys in order; the random keys inserted later are odd, so none is present yet.
    std::vector<void *> flat((size_t)n);
    for (int32_t i = 0; i < n; i++) flat[(size_t)i] = (void *)(uint64_t)(2 * (uint64_t)i + 2);

    // Filling: a reserved vector against the sequential fill, the rebuild and the copy.
    double start = bench_seconds();
    std::vector<void *> filled;
    filled.reserve((size_t)n);
    for (int32_t i = 0; i < n; i++) filled.push_back(flat[(size_t)i]);
    double vector_fill = (bench_seconds() - start) / n;
    sink = (uintptr_t)filled.back();

    block_array appended;
    block_array_init(&appended);
    start = bench_seconds();
    void **cursor = nullptr, **end = nullptr;
    for (int32_t i = 0; i < n; i++) {
        if (cursor == end) {
            cursor = block_array_append_block(&appended);
            end = cursor + BLOCK_ARRAY_SLOTS;
        }
        *cursor++ = flat[(size_t)i];
    }
    block_array_append_finish(&appended, cursor, end);
    report("sequential fill", (bench_seconds() - start) / n, vector_fill, "reserved vector fill",
           "within 2x");

    block_array rebuilt;
    block_array_init(&rebuilt);
    start = bench_seconds();
    block_array_set_from_array(&rebuilt, flat.data(), n);
    report("set_from_array", (bench_seconds() - start) / n, vector_fill, "reserved vector fill", "within 2x");

    block_array copy;
    block_array_init(&copy);
    start = bench_seconds();
    block_array_copy(&copy, &rebuilt);
    report("copy", (bench_seconds() - start) / n, vector_fill, "reserved vector fill", "within 2x");
    block_array_kill(&copy);
    block_array_kill(&appended);

    // Lookups: the two-step search against lower_bound on the flat array.
    std::mt19937_64 rng(17);
    const int lookups = 1000000;
    std::vector<void *> keys(lookups);
    for (auto &k : keys) k = (void *)(uint64_t)(2 * (rng() % (uint64_t)n) + 2);
    start = bench_seconds();
    uintptr_t found = 0;
    for (void *k : keys) found += (uintptr_t)block_array_find(&rebuilt, compare_keys, k);
    double find = (bench_seconds() - start) / lookups;
    start = bench_seconds();
    for (void *k : keys) found += (uintptr_t)*std::lower_bound(flat.begin(), flat.end(), k);
    double lower_bound = (bench_seconds() - start) / lookups;
    sink = found;
    report("block_array_find", find, lower_bound, "lower_bound on a flat array", "within 2x");
    block_array_kill(&rebuilt);

    // Inserts and removals of random keys into an array presized the way the loader fills it.
    block_array arr;
    block_array_init(&arr);
    block_array_block **table = block_array_resize(&arr, n);
    for (int32_t i = 0; i < n; i++)
        table[i / BLOCK_ARRAY_RESIZE_ITEMS]->items()[i % BLOCK_ARRAY_RESIZE_ITEMS] = flat[(size_t)i];
    printf("  bytes per item after presize: %.2f\n", (double)block_array_get_memory_size(&arr) / arr.count);

    const int ops = 100000;
    std::vector<void *> random_keys(ops);
    for (auto &k : random_keys) k = (void *)(uint64_t)(2 * (rng() % (uint64_t)n) + 1);
    start = bench_seconds();
    for (void *k : random_keys) block_array_insert(&arr, compare_keys, k, k);
    double insert = (bench_seconds() - start) / ops;
    printf("  bytes per item after inserts: %.2f\n", (double)block_array_get_memory_size(&arr) / arr.count);
    start = bench_seconds();
    for (void *k : random_keys) block_array_remove(&arr, compare_keys, k);
    double remove = (bench_seconds() - start) / ops;
    block_array_kill(&arr);

    // The sorted vector moves half its bytes per operation: a sample of the same keys is enough.
    std::vector<void *> sorted = flat;
    const int vector_ops = n > 2000000 ? 2000 : 20000;
    start = bench_seconds();
    for (int i = 0; i < vector_ops; i++) {
        void *k = random_keys[(size_t)i];
        sorted.insert(std::lower_bound(sorted.begin(), sorted.end(), k), k);
    }
    double vector_insert = (bench_seconds() - start) / vector_ops;
    start = bench_seconds();
    for (int i = 0; i < vector_ops; i++)
        sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), random_keys[(size_t)i]));
    double vector_erase = (bench_seconds() - start) / vector_ops;
    report("insert", insert, vector_insert, "sorted vector insert", "at most 0.1");
    report("remove", remove, vector_erase, "sorted vector erase", "at most 0.1");
}

}  // namespace

int main(int argc, char **argv)
{
    debug_init();
    os_init();
    if (argc > 1) {
        for (int i = 1; i < argc; i++) run(atoi(argv[i]));
    } else {
        run(1000000);
        run(10000000);
    }
    return 0;
}

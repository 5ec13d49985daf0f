// The sorts of the program: an in-place quicksort of pointer arrays and a multi-threaded sort that
// sorts runs of a large array on pooled threads and merges them. Both are unstable. A comparator
// gets two items of the array and returns a negative value when the first sorts before the
// second, 0 when they are equal, positive after; the _ctx forms pass a caller's context first.
#pragma once

#include <cstdint>

typedef int (*sort_compare_func)(const void *a, const void *b);
typedef int (*sort_compare_ctx_func)(void *context, const void *a, const void *b);

// In place, allocation-free and reentrant; nothing happens for a count below 2.
void sort_quicksort(void **items, int32_t count, sort_compare_func cmp);
void sort_quicksort_ctx(void **items, int32_t count, void *context, sort_compare_ctx_func cmp);

// Runs of at least 65536 items each on up to os_processor_count threads (fewer when `max_threads`
// is set), merged on the calling thread, which waits for all of it. The comparator is called from
// several threads at once. One thread or fewer: a plain quicksort on the calling thread.
void sort_multithreaded(void **items, int32_t count, sort_compare_func cmp);
void sort_multithreaded_ctx(void **items, int32_t count, void *context, sort_compare_ctx_func cmp);

// A caller's test of whether a sort is still wanted; it may be asked from several threads at once.
struct sort_stop {
    int (*stopped)(void *context);
    void *context;
};
// As sort_multithreaded, but gives up soon after the stop test answers non-zero: then returns 0,
// and the array holds the same items in an order that means nothing. 1 when sorted.
int sort_multithreaded_stoppable(void **items, int32_t count, sort_compare_func cmp, const sort_stop *stop);

// An item with the number it sorts by.
struct sort_key_pair {
    uint64_t key;
    void *item;
};

// A stable sort of the pairs by key, smallest first: a radix sort, a key byte per pass, that skips
// the passes where every key has the same byte. Uses both arrays and returns the one that holds
// the result (pairs or scratch).
sort_key_pair *sort_stable_by_key(sort_key_pair *pairs, sort_key_pair *scratch, int32_t count);

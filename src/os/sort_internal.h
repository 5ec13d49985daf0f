// Internal parts of the sorts that the tests reach. Only os/sort.cpp and the tests include this
// header.
#pragma once

#include <cstdint>

struct os_thread;

// How a multi-threaded sort splits n items: ideal = ceil(n / 65536) runs, threads = ideal capped
// by max_threads (when not 0) and by the processor count; when threads >= 2, run i covers
// [bounds[i], bounds[i + 1]), bounds having room for processors + 1 entries. All of it is computed
// in 64 bits: at n = 2^31 - 1 the 32-bit forms go negative or overlap. Returns threads.
int32_t _sort_split(int32_t n, int32_t max_threads, int32_t processors, int32_t *ideal, int32_t *bounds);

// One run of a multi-threaded sort.
struct sort_run {
    os_thread *thread;
    void **cursor;  // first the run's start in the input, after the join the read cursor of `sorted`
    void **sorted;  // the worker's sorted copy
    int32_t count;  // the run's items, during the merge the items left
    void *cmp;      // sort_compare_func or sort_compare_ctx_func
    void *context;
    const struct sort_stop *stop;  // null for a sort that never stops
    int32_t stopped;               // set by the worker when the stop test ended its sort
};

// Copy the run into a new array and sort the copy.
void _sort_multithreaded_worker(void *run);
void _sort_multithreaded_ctx_worker(void *run);

#include "os/sort.h"

#include "base/debug.h"
#include "base/mem.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_thread.h"
#include "os/sort_internal.h"

namespace {

// Smallest run worth a thread of its own.
constexpr int32_t SORT_RUN_SHIFT = 16;  // 65536 items
// Ranges of this many items or fewer are finished by selection.
constexpr intptr_t SORT_SMALL = 8;
// The larger part is always deferred, so the stack holds at most log2(count) ranges.
constexpr int SORT_STACK = 62;
// A stoppable sort asks its stop test before partitioning a range of at least this many items,
// and its merge after this many items: often enough to give up within a fraction of a
// millisecond, rarely enough that the test costs nothing beside the comparisons.
constexpr intptr_t SORT_POLL_RANGE = 4096;
constexpr int32_t SORT_POLL_MERGE = 65536;

struct plain_compare {
    sort_compare_func cmp;
    int operator()(const void *a, const void *b) const { return cmp(a, b); }
};
struct ctx_compare {
    sort_compare_ctx_func cmp;
    void *context;
    int operator()(const void *a, const void *b) const { return cmp(context, a, b); }
};

inline void _swap(void **items, intptr_t i, intptr_t j)
{
    void *t = items[i];
    items[i] = items[j];
    items[j] = t;
}

inline bool _stopped(const sort_stop *stop)
{
    return stop && stop->stopped(stop->context);
}

// Indexes instead of pointers: the cursors may step one place before the range. Only swaps move
// items, so a stopped sort leaves the same items behind. 0 when stopped.
template <class C> int _quicksort(void **a, int32_t count, C cmp, const sort_stop *stop = nullptr)
{
    if (count < 2) return 1;
    intptr_t stack_lo[SORT_STACK], stack_hi[SORT_STACK];
    int sp = 0;
    intptr_t lo = 0, hi = count - 1;
    for (;;) {
        intptr_t size = hi - lo + 1;
        if (size <= SORT_SMALL) {
            // Repeated selection of the maximum.
            while (hi > lo) {
                intptr_t max = lo;
                for (intptr_t p = lo + 1; p <= hi; p++)
                    if (cmp(a[p], a[max]) > 0) max = p;
                _swap(a, max, hi);
                hi--;
            }
        } else {
            if (size >= SORT_POLL_RANGE && _stopped(stop)) return 0;
            intptr_t mid = lo + size / 2;
            // Median of three.
            if (cmp(a[lo], a[mid]) > 0) _swap(a, lo, mid);
            if (cmp(a[lo], a[hi]) > 0) _swap(a, lo, hi);
            if (cmp(a[mid], a[hi]) > 0) _swap(a, mid, hi);

            intptr_t left = lo, right = hi;
            for (;;) {
                if (mid > left) {
                    do left++;
                    while (left < mid && cmp(a[left], a[mid]) <= 0);
                }
                if (mid <= left) {
                    do left++;
                    while (left <= hi && cmp(a[left], a[mid]) <= 0);
                }
                do right--;
                while (right > mid && cmp(a[right], a[mid]) > 0);
                if (right < left) break;
                _swap(a, left, right);
                // The pivot moves with the swap.
                if (mid == right) mid = left;
            }

            // Skip the items equal to the pivot below the split.
            right++;
            if (mid < right) {
                do right--;
                while (right > mid && cmp(a[right], a[mid]) == 0);
            }
            if (mid >= right) {
                do right--;
                while (right > lo && cmp(a[right], a[mid]) == 0);
            }

            // Defer the larger part, go on with the smaller one.
            if (right - lo >= hi - left) {
                if (lo < right) {
                    stack_lo[sp] = lo;
                    stack_hi[sp++] = right;
                }
                if (left < hi) {
                    lo = left;
                    continue;
                }
            } else {
                if (left < hi) {
                    stack_lo[sp] = left;
                    stack_hi[sp++] = hi;
                }
                if (lo < right) {
                    hi = right;
                    continue;
                }
            }
        }
        if (sp == 0) return 1;
        sp--;
        lo = stack_lo[sp];
        hi = stack_hi[sp];
    }
}

template <class C> void _run_worker(sort_run *run, C cmp)
{
    void **copy = (void **)mem_alloc(sizeof(void *) * (uint64_t)run->count);
    mem_copy(copy, run->cursor, sizeof(void *) * (uint64_t)run->count);
    run->stopped = !_quicksort(copy, run->count, cmp, run->stop);
    run->sorted = copy;
}

// Place in order[from, to) before which a run with this head belongs: after every run whose head
// does not sort after it.
template <class C>
int32_t _upper_bound(const int32_t *order, int32_t from, int32_t to, const sort_run *runs, const void *head,
                     C cmp)
{
    while (from < to) {
        int32_t mid = from + (to - from) / 2;
        if (cmp(*runs[order[mid]].cursor, head) > 0)
            to = mid;
        else
            from = mid + 1;
    }
    return from;
}

// Runs sort copies, so the items stay as they were until the merge; a merge that stops writes the
// runs' remaining items after the merged ones. 0 when stopped.
template <class C>
int _multithreaded(void **items, int32_t n, C cmp, void (*worker)(void *), void *cmp_ptr, void *context,
                   const sort_stop *stop = nullptr)
{
    if (n < 2) return 1;
    int32_t processors = (int32_t)os_processor_count;
    int32_t *bounds =
        (int32_t *)mem_alloc(sizeof(int32_t) * ((uint64_t)(processors > 0 ? processors : 0) + 1));
    int32_t ideal;
    int32_t threads = _sort_split(n, max_threads, processors, &ideal, bounds);
    if (threads < 2) {
        mem_free(bounds);
        return _quicksort(items, n, cmp, stop);
    }
    debug_printf("multithreaded sort: items %d, ideal threads %d, actual threads %d\n", n, ideal, threads);

    sort_run *runs = (sort_run *)mem_alloc(sizeof(sort_run) * (uint64_t)threads);
    for (int32_t i = 0; i < threads; i++) {
        sort_run *run = &runs[i];
        run->cursor = items + bounds[i];
        run->sorted = nullptr;
        run->count = bounds[i + 1] - bounds[i];
        run->cmp = cmp_ptr;
        run->context = context;
        run->stop = stop;
        run->stopped = 0;
        run->thread = os_thread_create(worker, run);
    }
    mem_free(bounds);
    bool stopped = false;
    for (int32_t i = 0; i < threads; i++) {
        os_thread_join(runs[i].thread, INFINITE);
        runs[i].cursor = runs[i].sorted;
        if (runs[i].stopped) stopped = true;
    }

    // k-way merge over the run numbers, kept in the order of their heads.
    int32_t *order = (int32_t *)mem_alloc(sizeof(int32_t) * (uint64_t)threads);
    int32_t k = 0;
    for (int32_t r = 0; r < threads; r++) {
        int32_t at = _upper_bound(order, 0, k, runs, *runs[r].cursor, cmp);
        for (int32_t j = k; j > at; j--) order[j] = order[j - 1];
        order[at] = r;
        k++;
    }
    int32_t first = 0;
    void **out = items;
    int32_t until_poll = SORT_POLL_MERGE;
    while (!stopped && first < k) {
        if (stop && --until_poll == 0) {
            until_poll = SORT_POLL_MERGE;
            if (_stopped(stop)) {
                // Whatever the runs still hold fills the rest, so no item is lost or doubled.
                for (int32_t j = first; j < k; j++) {
                    sort_run *run = &runs[order[j]];
                    mem_copy(out, run->cursor, sizeof(void *) * (uint64_t)run->count);
                    out += run->count;
                }
                stopped = true;
                break;
            }
        }
        int32_t r = order[first];
        sort_run *run = &runs[r];
        *out++ = *run->cursor++;
        if (--run->count == 0) {
            first++;
            continue;
        }
        // The merge runs on one thread and waits on memory: every head it compares is an item it
        // has not touched since a worker sorted it. Ask for the run's following item now; the run
        // comes up again only after the other runs had their turns, and by then it is in cache.
        if (run->count > 1) __builtin_prefetch(run->cursor[1]);
        int32_t at = _upper_bound(order, first + 1, k, runs, *run->cursor, cmp);
        for (int32_t j = first; j < at - 1; j++) order[j] = order[j + 1];
        order[at - 1] = r;
    }

    mem_free(order);
    for (int32_t i = 0; i < threads; i++) mem_free(runs[i].sorted);
    mem_free(runs);
    return stopped ? 0 : 1;
}

}  // namespace

int32_t _sort_split(int32_t n, int32_t max_threads_setting, int32_t processors, int32_t *ideal,
                    int32_t *bounds)
{
    int64_t want = ((int64_t)n + 0xFFFF) >> SORT_RUN_SHIFT;
    int64_t threads = want;
    if (max_threads_setting != 0 && max_threads_setting < threads) threads = max_threads_setting;
    if (processors < threads) threads = processors;
    *ideal = (int32_t)want;
    if (threads >= 2) {
        for (int64_t i = 0; i <= threads; i++) bounds[i] = (int32_t)(i * n / threads);
    }
    return (int32_t)threads;
}

void _sort_multithreaded_worker(void *param)
{
    sort_run *run = (sort_run *)param;
    _run_worker(run, plain_compare{(sort_compare_func)run->cmp});
}

void _sort_multithreaded_ctx_worker(void *param)
{
    sort_run *run = (sort_run *)param;
    _run_worker(run, ctx_compare{(sort_compare_ctx_func)run->cmp, run->context});
}

void sort_quicksort(void **items, int32_t count, sort_compare_func cmp)
{
    _quicksort(items, count, plain_compare{cmp});
}

void sort_quicksort_ctx(void **items, int32_t count, void *context, sort_compare_ctx_func cmp)
{
    _quicksort(items, count, ctx_compare{cmp, context});
}

void sort_multithreaded(void **items, int32_t count, sort_compare_func cmp)
{
    _multithreaded(items, count, plain_compare{cmp}, _sort_multithreaded_worker, (void *)cmp, nullptr);
}

int sort_multithreaded_stoppable(void **items, int32_t count, sort_compare_func cmp, const sort_stop *stop)
{
    return _multithreaded(items, count, plain_compare{cmp}, _sort_multithreaded_worker, (void *)cmp, nullptr,
                          stop);
}

void sort_multithreaded_ctx(void **items, int32_t count, void *context, sort_compare_ctx_func cmp)
{
    _multithreaded(items, count, ctx_compare{cmp, context}, _sort_multithreaded_ctx_worker, (void *)cmp,
                   context);
}

sort_key_pair *sort_stable_by_key(sort_key_pair *a, sort_key_pair *scratch, int32_t n)
{
    constexpr int PASSES = sizeof(uint64_t);
    constexpr int DIGITS = 256;
    uint32_t *counts = (uint32_t *)mem_alloc(sizeof(uint32_t) * PASSES * DIGITS);
    mem_set(counts, 0, sizeof(uint32_t) * PASSES * DIGITS);
    for (int32_t i = 0; i < n; i++) {
        uint64_t k = a[i].key;
        for (int p = 0; p < PASSES; p++) counts[p * DIGITS + ((k >> (8 * p)) & 0xFF)]++;
    }
    for (int p = 0; p < PASSES; p++) {
        uint32_t *c = counts + p * DIGITS;
        if (n == 0 || c[(a[0].key >> (8 * p)) & 0xFF] == (uint32_t)n) continue;
        uint32_t sum = 0;
        for (int d = 0; d < DIGITS; d++) {
            uint32_t t = c[d];
            c[d] = sum;
            sum += t;
        }
        for (int32_t i = 0; i < n; i++) scratch[c[(a[i].key >> (8 * p)) & 0xFF]++] = a[i];
        sort_key_pair *t = a;
        a = scratch;
        scratch = t;
    }
    mem_free(counts);
    return a;
}

/*
 * Runs the quicksort, multithreaded, stoppable and stable key sorts on small integers cast to
 * pointers, and compares most results with the standard library's sorts. The comparators double as
 * probes: one counts its calls and notes when it runs on a thread other than the test's. Those
 * probes are shared globals, so a test sets the thread id and clears the counters it reads before
 * it sorts. The number of runs depends on the processor count and the thread limit, which the
 * tests force so that results do not vary with the machine. The check of the log line runs in a
 * child process with its own settings and log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <iterator>
#include <numeric>
#include <random>
#include <vector>

#include "base/debug.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/sort.h"
#include "os/sort_internal.h"
#include "support/harness.h"

namespace sort_test {

namespace {

// Items are integer values stored as pointers.
std::atomic<int64_t> calls;
// Holds the last thread other than test_thread that ran compare_values; 0 means there was none. It
// is atomic because pooled threads may store to it at the same time.
std::atomic<DWORD> foreign_thread;
// Must be set before compare_values runs, or comparisons on the test's own thread count as
// foreign. It is a plain variable because it changes only between sorts.
DWORD test_thread;

int compare_values(const void *a, const void *b)
{
    calls++;
    if (GetCurrentThreadId() != test_thread) foreign_thread = GetCurrentThreadId();
    intptr_t x = (intptr_t)a, y = (intptr_t)b;
    // Comparing instead of subtracting avoids a difference of two pointer-sized values that does
    // not fit into int.
    return x < y ? -1 : x > y;
}

// Leaves calls and foreign_thread alone, for sorts where only the resulting order matters.
int compare_plain(const void *a, const void *b)
{
    intptr_t x = (intptr_t)a, y = (intptr_t)b;
    return x < y ? -1 : x > y;
}

int compare_values_ctx(void *context, const void *a, const void *b)
{
    // The context flips the order, so a lost context shows.
    return *(int *)context * compare_plain(a, b);
}

// Like compare_values_ctx, but goes through compare_values, so each comparison raises calls.
int compare_counted_ctx(void *context, const void *a, const void *b)
{
    return *(int *)context * compare_values(a, b);
}

// Forces the thread count for a scope: both are plain globals that the sort reads.
struct ThreadSetting {
    // Member initializers run before the constructor's body, so both saved values are taken before
    // the globals are overwritten.
    uint32_t saved_processors = os_processor_count;
    int32_t saved_max = max_threads;
    ThreadSetting(uint32_t processors, int32_t max)
    {
        os_processor_count = processors;
        max_threads = max;
    }
    ~ThreadSetting()
    {
        os_processor_count = saved_processors;
        max_threads = saved_max;
    }
};

std::vector<void *> as_items(const std::vector<intptr_t> &values)
{
    std::vector<void *> items;
    for (intptr_t v : values) items.push_back((void *)v);
    return items;
}

enum class Sorter { quicksort, quicksort_ctx, multithreaded, multithreaded_ctx };
const Sorter all_sorters[] = {Sorter::quicksort, Sorter::quicksort_ctx, Sorter::multithreaded,
                              Sorter::multithreaded_ctx};

// Sorts ascending with any of the four entries.
void sort_with(Sorter s, std::vector<void *> &items)
{
    // With -1 as context the sort comes out descending, and the reversal below makes it ascending
    // again. Were the context ignored, the reversed result would be descending and differ from the
    // expected one. Equal items are identical pointers, so reversing them changes nothing.
    static int descending = -1;
    int32_t n = (int32_t)items.size();
    switch (s) {
    case Sorter::quicksort: sort_quicksort(items.data(), n, compare_plain); break;
    case Sorter::multithreaded: sort_multithreaded(items.data(), n, compare_plain); break;
    case Sorter::quicksort_ctx:
        sort_quicksort_ctx(items.data(), n, &descending, compare_values_ctx);
        std::reverse(items.begin(), items.end());
        break;
    case Sorter::multithreaded_ctx:
        sort_multithreaded_ctx(items.data(), n, &descending, compare_values_ctx);
        std::reverse(items.begin(), items.end());
        break;
    }
}

TEST(Sort, CountsBelowTwoNeverCallTheComparator)
{
    test_thread = GetCurrentThreadId();
    static int descending = -1;
    for (int n : {0, 1}) {
        std::vector<void *> items(n, (void *)5);
        calls = 0;
        sort_quicksort(items.data(), n, compare_values);
        sort_multithreaded(items.data(), n, compare_values);
        sort_quicksort_ctx(items.data(), n, &descending, compare_counted_ctx);
        sort_multithreaded_ctx(items.data(), n, &descending, compare_counted_ctx);
        EXPECT_EQ(calls, 0);
    }
    // A null array is allowed as long as the count is 0.
    sort_quicksort(nullptr, 0, compare_values);
    EXPECT_EQ(calls, 0);
}

TEST(Sort, EightItemsAreSortedBySelectionAndNineByOnePartition)
{
    test_thread = GetCurrentThreadId();
    for (int n : {8, 9}) {
        std::vector<intptr_t> values(n);
        // next_permutation visits every order only when it starts from the smallest, so the values
        // begin as 1 to n. That gives 8! = 40320 and 9! = 362880 rounds, and a sorted slot i must
        // hold i + 1.
        std::iota(values.begin(), values.end(), 1);
        int permutations = 0;
        do {
            std::vector<void *> items = as_items(values);
            calls = 0;
            sort_quicksort(items.data(), n, compare_values);
            for (int i = 0; i < n; i++) ASSERT_EQ((intptr_t)items[(size_t)i], i + 1);
            // Selection of the maximum: 7 + 6 + ... + 1 compares, whatever the input.
            if (n == 8) {
                ASSERT_EQ(calls, 28);
            }
            permutations++;
        } while (std::next_permutation(values.begin(), values.end()));
        EXPECT_EQ(permutations, n == 8 ? 40320 : 362880);
    }
}

TEST(Sort, EveryEntryAgreesWithStdSortOnTotalOrders)
{
    test_thread = GetCurrentThreadId();
    ThreadSetting four(4, 0);  // enough runs for a real merge, whatever this machine has
    std::mt19937 rng(99);
    // Only 200001 items exceed one run: at 64 Ki items per run they need 3.05, rounded up to 4,
    // which the four processors set above allow. The smaller counts stay on one thread in every
    // entry.
    for (int n : {2, 7, 100, 1000, 200001}) {
        std::vector<std::vector<intptr_t>> inputs;
        std::vector<intptr_t> v(n);
        inputs.push_back(std::vector<intptr_t>(n, 42));  // all equal
        std::iota(v.begin(), v.end(), 0);
        inputs.push_back(v);                                            // sorted
        inputs.push_back(std::vector<intptr_t>(v.rbegin(), v.rend()));  // reversed
        for (auto &x : v) x = (intptr_t)(rng() % 1000000);
        inputs.push_back(v);  // random
        for (auto &x : v) x = (intptr_t)(rng() % 3);
        inputs.push_back(v);  // few distinct values
        // Rises to the middle and falls again: for n = 7 the values are 0, 1, 2, 3, 3, 2, 1.
        for (int i = 0; i < n; i++) v[(size_t)i] = std::min(i, n - i);
        inputs.push_back(v);  // organ pipe
        for (const auto &input : inputs) {
            std::vector<void *> expected = as_items(input);
            std::sort(expected.begin(), expected.end(),
                      [](void *a, void *b) { return (intptr_t)a < (intptr_t)b; });
            for (Sorter s : all_sorters) {
                std::vector<void *> items = as_items(input);
                sort_with(s, items);
                ASSERT_EQ(items, expected) << "n " << n << " sorter " << (int)s;
            }
        }
    }
}

TEST(Sort, ManyEqualItemsSortWithoutDeepRecursion)
{
    // The pivot's run is skipped at once, so equal items cost a linear pass per level.
    test_thread = GetCurrentThreadId();
    std::vector<void *> items(2000000, (void *)7);
    calls = 0;
    sort_quicksort(items.data(), (int32_t)items.size(), compare_values);
    // The limit allows ten comparisons per item. A sort that split off one equal item at a time
    // would need about 2,000,000 squared over 2, or 2 * 10^12.
    EXPECT_LT(calls, 20000000);
}

TEST(SortSplit, RunsOf64KiItemsDecideTheThreadCount)
{
    // Run i covers bounds[i] up to but not including bounds[i + 1], so 64 runs need 65 entries.
    int32_t bounds[65], ideal;
    EXPECT_EQ(_sort_split(65536, 0, 2, &ideal, bounds), 1);
    EXPECT_EQ(ideal, 1);
    EXPECT_EQ(_sort_split(65537, 0, 2, &ideal, bounds), 2);
    EXPECT_EQ(ideal, 2);
    EXPECT_EQ(bounds[0], 0);
    // 65537 / 2 rounds down to 32768, and the last run takes the odd item.
    EXPECT_EQ(bounds[1], 32768);
    EXPECT_EQ(bounds[2], 65537);
    EXPECT_EQ(_sort_split(10000000, 3, 8, &ideal, bounds), 3) << "max_threads caps";
    // 10000000 / 65536 is 152.6, rounded up to 153. The ideal count is reported before the thread
    // limit and the processor count reduce it.
    EXPECT_EQ(ideal, 153);
    EXPECT_EQ(_sort_split(10000000, 0, 1, &ideal, bounds), 1) << "one processor";
    EXPECT_EQ(_sort_split(10000000, 1, 8, &ideal, bounds), 1);
}

TEST(SortSplit, LargestCountSplitsIntoAscendingRunsThatCoverIt)
{
    int32_t bounds[65], ideal;
    // At this count 32-bit arithmetic is at its limit: run number times item count already
    // overflows for run 2.
    const int32_t n = INT32_MAX;
    ASSERT_EQ(_sort_split(n, 0, 64, &ideal, bounds), 64);
    EXPECT_EQ(ideal, 32768);
    EXPECT_EQ(bounds[0], 0);
    EXPECT_EQ(bounds[64], n);
    for (int i = 0; i < 64; i++) {
        EXPECT_LT(bounds[i], bounds[i + 1]) << "run " << i;
        // 2147483647 / 64 is just under 33554432, so the runs may differ by the rounding of their
        // bounds but by no more.
        EXPECT_NEAR((double)bounds[i + 1] - bounds[i], n / 64.0, 1.0) << "run " << i;
    }
}

// Runs in a process of its own, so the globals need no restoring and the log holds only this
// child's lines. The exit code tells the parent what failed: 1 for a wrong order, 2 for sorting on
// the wrong threads.
TEST_CHILD(sort_two_runs)
{
    test_thread = GetCurrentThreadId();
    os_processor_count = 2;
    max_threads = 0;
    debug_open_log(0);
    std::mt19937 rng(5);
    for (int n : {65536, 65537}) {
        std::vector<void *> items(n);
        for (auto &p : items) p = (void *)(intptr_t)(rng() % 100000);
        std::vector<void *> expected = items;
        std::sort(expected.begin(), expected.end(),
                  [](void *a, void *b) { return (intptr_t)a < (intptr_t)b; });
        // Cleared in each round, because a thread id left from an earlier sort would look like a
        // pooled thread in this one.
        foreign_thread = 0;
        sort_multithreaded(items.data(), n, compare_values);
        if (items != expected) return 1;
        // 65536 items are one run on this thread; 65537 are two on pooled threads.
        if ((foreign_thread != 0) != (n == 65537)) return 2;
    }
    debug_close_log();
    return 0;
}

TEST(Sort, TwoRunsAreSortedOnPooledThreadsAndLogged)
{
    TempDir dir;
    RunOptions opts = temp_run_options(dir.path());
    RunResult r = run_child("sort_two_runs", opts);
    ASSERT_EQ(r.exit_code, 0u);
    // Only the split of 65537 items logs (the pool adds lines of its own).
    std::vector<std::string> lines;
    for (const std::string &line : read_debug_log(dir.path()))
        if (line.rfind("multithreaded sort", 0) == 0) lines.push_back(line);
    EXPECT_EQ(lines, std::vector<std::string>{
                         "multithreaded sort: items 65537, ideal threads 2, actual threads 2\r\n"});
}

TEST(Sort, MaxThreadsOneSortsOnTheCallingThread)
{
    test_thread = GetCurrentThreadId();
    // Without the limit of 1, 300000 items on eight processors would split into 5 runs (300000 /
    // 65536 = 4.6, rounded up).
    ThreadSetting one(8, 1);
    std::vector<void *> items(300000);
    std::mt19937 rng(3);
    for (auto &p : items) p = (void *)(intptr_t)(rng() % 1000);
    foreign_thread = 0;
    sort_multithreaded(items.data(), (int32_t)items.size(), compare_values);
    EXPECT_EQ(foreign_thread, 0u);
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end(),
                               [](void *a, void *b) { return (intptr_t)a < (intptr_t)b; }));
}

// The stop test of the stoppable sort: yes from its n-th question on, or, with n 0, yes only when
// asked on the test's own thread, where the runs are merged.
std::atomic<int64_t> stop_questions;
// Set before the sort starts and only read while it runs, so it needs no atomic, unlike the
// counter that all threads raise.
int64_t stop_from;
int stop_when_asked(void *)
{
    // Keeps the number of this very question; reading the counter again could return a later
    // number raised by another thread.
    const int64_t asked = ++stop_questions;
    if (stop_from == 0) return GetCurrentThreadId() == test_thread;
    return asked >= stop_from;
}

TEST(Sort, StoppableSortGivesUpWithEveryItemStillInTheArray)
{
    test_thread = GetCurrentThreadId();
    struct Case {
        const char *when;
        uint32_t processors;
        int64_t stop_from;
        bool sorted;
        bool untouched;  // stopped before anything was written back
    };
    // With stop_from 1 the first question already ends the sort. With 0 the pooled threads always
    // hear no, so the runs are completed and the first question on the test's thread, during the
    // merge, ends it. With INT64_MAX the answer never becomes yes.
    const Case cases[] = {
        {"runs on pooled threads stop", 4, 1, false, true},
        {"the merge stops", 4, 0, false, false},
        {"one thread stops at its third partition", 1, 3, false, false},
        {"never stopped, runs", 4, INT64_MAX, true, false},
        {"never stopped, one thread", 1, INT64_MAX, true, false},
    };
    std::mt19937 rng(11);
    std::vector<void *> input(300000);
    for (auto &p : input) p = (void *)(intptr_t)(rng() % 1000000);
    std::vector<void *> expected = input;
    std::sort(expected.begin(), expected.end(), [](void *a, void *b) { return (intptr_t)a < (intptr_t)b; });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.when);
        ThreadSetting threads(c.processors, 0);
        stop_questions = 0;
        stop_from = c.stop_from;
        std::vector<void *> items = input;
        const sort_stop stop = {stop_when_asked, nullptr};
        const int done =
            sort_multithreaded_stoppable(items.data(), (int32_t)items.size(), compare_plain, &stop);
        EXPECT_EQ(c.sorted, done != 0);
        // Also holds for the sorts that finish: a sort that never asked could not be stopped.
        EXPECT_LT(0, stop_questions);
        if (c.sorted) {
            EXPECT_EQ(expected, items);
            continue;
        }
        EXPECT_EQ(c.untouched, input == items);
        EXPECT_NE(expected, items);
        // Sorting what is left and comparing it with the expected items proves that the stopped
        // sort lost and duplicated nothing, even when it had already moved items.
        std::sort(items.begin(), items.end(), [](void *a, void *b) { return (intptr_t)a < (intptr_t)b; });
        EXPECT_EQ(expected, items);
    }
}

}  // namespace

TEST(SortStableByKey, EqualKeysKeepTheirOrderAndEveryKeyByteCounts)
{
    // Keys that differ only in one byte each, equal keys far apart, and the extremes.
    std::mt19937_64 random(7);
    const uint64_t shapes[] = {0,
                               1,
                               0xFF,
                               0x100,
                               0xFF00,
                               0x1000000000000ull,
                               0xFF00000000000000ull,
                               0xFFFFFFFFFFFFFFFFull,
                               0x0123456789ABCDEFull};
    std::vector<sort_key_pair> pairs(5000);
    std::vector<int> order(pairs.size());
    for (size_t i = 0; i < pairs.size(); i++) {
        order[i] = int(i);
        // Nine shapes with three variants of the second byte give at most 27 different keys for
        // 5000 pairs, so ties are plentiful. Each item points to its own slot in order, which
        // tells pairs with equal keys apart.
        pairs[i] = {shapes[random() % std::size(shapes)] ^ ((random() % 3) << 8), &order[i]};
    }
    std::vector<sort_key_pair> expected = pairs, scratch(pairs.size());
    std::stable_sort(expected.begin(), expected.end(),
                     [](const sort_key_pair &a, const sort_key_pair &b) { return a.key < b.key; });
    // The result is read only through the returned pointer; the test does not assume which of the
    // two buffers holds it.
    sort_key_pair *sorted = sort_stable_by_key(pairs.data(), scratch.data(), int32_t(pairs.size()));
    for (size_t i = 0; i < expected.size(); i++) {
        ASSERT_EQ(expected[i].key, sorted[i].key) << i;
        ASSERT_EQ(expected[i].item, sorted[i].item) << i;
    }
    // Keys that all share every byte leave the pairs where they are; no pairs is no work.
    std::vector<sort_key_pair> same = {{5, &order[2]}, {5, &order[0]}, {5, &order[1]}};
    // Here the returned pointer itself matters: with nothing to reorder, the input array comes
    // back, not the scratch buffer.
    EXPECT_EQ(same.data(), sort_stable_by_key(same.data(), scratch.data(), 3));
    EXPECT_EQ(&order[2], same[0].item);
    EXPECT_EQ(same.data(), sort_stable_by_key(same.data(), scratch.data(), 0));
}

}  // namespace sort_test

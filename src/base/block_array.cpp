#include "base/block_array.h"

#include <atomic>

#include "base/block_array_internal.h"
#include "base/mem.h"
#include "os/os_init.h"

namespace {

constexpr int32_t FULL_END = BLOCK_ARRAY_HEAD + 8 * BLOCK_ARRAY_SLOTS;  // 4096
constexpr int32_t NEW_BLOCK_OFFSET = 2072;                              // empty block: slot 256
constexpr int32_t FIRST_ITEM_OFFSET = BLOCK_ARRAY_HEAD + 8 * 254;       // 2056: slot 254
constexpr int32_t RESIZE_OFFSET = BLOCK_ARRAY_HEAD + 8 * 8;             // 88: slot 8

inline int32_t _slot_offset(int32_t slot)
{
    return BLOCK_ARRAY_HEAD + 8 * slot;
}

// Hands one allocation of `blocks` blocks to the array: a page on its page list and a free run.
void _add_page(block_array *a, int32_t blocks)
{
    block_array_block *page = (block_array_block *)mem_alloc((uint64_t)blocks * BLOCK_ARRAY_BLOCK_SIZE);
    page->page_link = a->pages;
    a->pages = page;
    page->next = a->free_runs;
    page->run_length = blocks;
    a->free_runs = page;
}

block_array_block *_take_block(block_array *a)
{
    if (!a->free_runs) {
        // A new page gives its first block to the caller and keeps the other 15 as a run.
        static_assert(BLOCK_ARRAY_PAGE_BLOCKS * BLOCK_ARRAY_BLOCK_SIZE == MEM_PAGE_SIZE);
        block_array_block *page = (block_array_block *)mem_page_alloc();
        page->page_link = a->pages;
        a->pages = page;
        block_array_block *rest = page + 1;
        rest->next = nullptr;
        rest->run_length = BLOCK_ARRAY_PAGE_BLOCKS - 1;
        a->free_runs = rest;
        return page;
    }
    block_array_block *run = a->free_runs;
    if (run->run_length == 1) {
        a->free_runs = run->next;
    } else {
        block_array_block *rest = run + 1;
        rest->next = run->next;
        rest->run_length = run->run_length - 1;
        a->free_runs = rest;
    }
    return run;
}

void _free_block(block_array *a, block_array_block *block)
{
    block->next = a->free_runs;
    block->run_length = 1;
    a->free_runs = block;
}

// First indexes from block `from` on; the blocks before it are unchanged.
void _renumber(block_array *a, int32_t from)
{
    if (from < 0) from = 0;
    block_array_block **blocks = a->blocks;
    int32_t index = from == 0 ? 0 : blocks[from - 1]->first_index + blocks[from - 1]->count;
    // Each block header sits in its own 4 KB page, out of reach of the hardware prefetcher: ask
    // for the headers a few blocks ahead.
    const int32_t n = a->block_count;
    for (int32_t i = from; i < n; i++) {
        if (i + 16 < n) __builtin_prefetch(blocks[i + 16], 1);
        blocks[i]->first_index = index;
        index += blocks[i]->count;
    }
}

constexpr int32_t SETTLED = INT32_MAX;

// Builds the first-item table from the block heads, once, for an array that starts to change.
void _firsts_build(block_array *a)
{
    const int32_t n = a->block_count;
    if (a->firsts || n == 0) return;
    a->firsts = (void **)mem_alloc(sizeof(void *) * (uint64_t)a->capacity);
    block_array_block **blocks = a->blocks;
    for (int32_t i = 0; i < n; i++) {
        if (i + 16 < n) __builtin_prefetch(blocks[i + 16]);
        a->firsts[i] = blocks[i]->items()[0];
    }
}

void _firsts_drop(block_array *a)
{
    if (!a->firsts) return;
    mem_free(a->firsts);
    a->firsts = nullptr;
}

// Reads the first items of blocks from..to again after a change that touched those blocks.
inline void _firsts_refresh(block_array *a, int32_t from, int32_t to)
{
    if (!a->firsts) return;
    if (from < 0) from = 0;
    if (to >= a->block_count) to = a->block_count - 1;
    for (int32_t i = from; i <= to; i++) a->firsts[i] = a->blocks[i]->items()[0];
}

// Every stamp of every tracked array comes from here, so that no two blocks ever share one.
std::atomic<uint64_t> _stamps_given{0};

// A new stamp for each of blocks from..to of a tracked array, whose items changed.
inline void _stamp(block_array *a, int32_t from, int32_t to)
{
    if (!a->stamp) return;
    if (from < 0) from = 0;
    if (to >= a->block_count) to = a->block_count - 1;
    const int32_t n = to >= from ? to - from + 1 : 0;
    uint64_t stamp = _stamps_given.fetch_add((uint64_t)n + 1, std::memory_order_relaxed) + 1;
    for (int32_t i = from; i <= to; i++) a->stamps[i] = stamp++;
    // The array's own stamp changes as well when no block remains to carry the change (a block
    // left the table).
    a->stamp = stamp;
}

// A fresh stamp table for a tracked array whose blocks were all rebuilt or replaced.
void _stamp_all(block_array *a)
{
    if (!a->stamp) return;
    if (a->stamps) mem_free(a->stamps);
    a->stamps = a->capacity > 0 ? (uint64_t *)mem_alloc(sizeof(uint64_t) * (uint64_t)a->capacity) : nullptr;
    _stamp(a, 0, a->block_count - 1);
}

// After a change to the items of blocks from..to: their first items and their stamps.
inline void _touched(block_array *a, int32_t from, int32_t to)
{
    _firsts_refresh(a, from, to);
    _stamp(a, from, to);
}

// Notes that the first indexes from block `from` on may have moved.
inline void _stale(block_array *a, int32_t from)
{
    if (from < 0) from = 0;
    if (from < a->renumber_from) a->renumber_from = from;
}

// Rebuilds from nothing with exactly n_blocks table entries. Fewer than 16 blocks come from one
// allocation of exactly that size, so small arrays do not hold a whole 64 KB page.
void _make_exact(block_array *a, int32_t n_blocks)
{
    block_array_clear(a);
    if (n_blocks == 0) return;
    a->blocks = (block_array_block **)mem_alloc(sizeof(block_array_block *) * (uint64_t)n_blocks);
    a->capacity = n_blocks;
    if (n_blocks < BLOCK_ARRAY_PAGE_BLOCKS) _add_page(a, n_blocks);
    for (int32_t i = 0; i < n_blocks; i++) a->blocks[i] = _take_block(a);
    a->block_count = n_blocks;
}

// Rule for a block with room: shift the shorter side by one slot and store the item after
// relative slot s (s = -1: before the first item).
void _insert_in_block(block_array_block *block, int32_t s, void *item)
{
    int32_t c = block->count;
    void **items = block->items();
    if ((s < c / 2 && block->item_offset > BLOCK_ARRAY_HEAD) || block->item_offset + 8 * c == FULL_END) {
        mem_move(items - 1, items, sizeof(void *) * (uint64_t)(s + 1));
        block->item_offset -= 8;
        items[s] = item;  // the old slot s + 1, seen from the new first item
    } else {
        mem_move(items + s + 2, items + s + 1, sizeof(void *) * (uint64_t)(c - s - 1));
        items[s + 1] = item;
    }
    block->count = c + 1;
}

// Levels of a block's binary search whose slots are asked for before it starts.
constexpr int32_t PROBE_PREFETCH_DEPTH = 4;

// The slots that the first `depth` steps of a binary search over items[lo..hi] may read. They lie
// far apart, in cache lines of their own, and each step needs its slot before it can even ask for
// its record: asked for together, the lines arrive while the first records are compared.
void _prefetch_probes(void *const *items, int32_t lo, int32_t hi, int32_t depth)
{
    if (lo > hi || depth == 0) return;
    int32_t mid = lo + (hi - lo) / 2;
    __builtin_prefetch(items + mid);
    _prefetch_probes(items, lo, mid - 1, depth - 1);
    _prefetch_probes(items, mid + 1, hi, depth - 1);
}

// The two-step search: over the blocks' first items, then inside the candidate block. Returns the
// equal item and its place, or null and the insertion place (the slot of the last smaller item).
void *_search(const block_array *a, block_array_compare cmp, const void *key, int32_t *block, int32_t *slot)
{
    block_array_block *const *blocks = a->blocks;
    void *const *firsts = a->firsts;
    int32_t lo = 0, hi = a->block_count - 1, candidate = -1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        void *item;
        if (firsts) {
            // The first items are at hand: fetch the two records the next step may compare.
            if (lo < mid) __builtin_prefetch(firsts[lo + (mid - 1 - lo) / 2]);
            if (mid < hi) __builtin_prefetch(firsts[mid + 1 + (hi - mid - 1) / 2]);
            item = firsts[mid];
        } else {
            // Each block header sits in a page of its own: ask for the two the next step may read.
            if (lo < mid) __builtin_prefetch(blocks[lo + (mid - 1 - lo) / 2]);
            if (mid < hi) __builtin_prefetch(blocks[mid + 1 + (hi - mid - 1) / 2]);
            item = blocks[mid]->items()[0];
        }
        int c = cmp(item, key);
        if (c == 0) {
            *block = mid;
            *slot = 0;
            return item;
        }
        if (c < 0) {
            candidate = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    if (candidate < 0) {
        *block = 0;
        *slot = a->block_count ? -1 : 0;
        return nullptr;
    }
    block_array_block *b = blocks[candidate];
    void **items = b->items();
    lo = 0;
    hi = b->count - 1;
    _prefetch_probes(items, lo, hi, PROBE_PREFETCH_DEPTH);
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        // The items are scattered over the record pool, so each compare waits for memory: fetch
        // the two items the next step may read while this one compares.
        if (lo < mid) __builtin_prefetch(items[lo + (mid - 1 - lo) / 2]);
        if (mid < hi) __builtin_prefetch(items[mid + 1 + (hi - mid - 1) / 2]);
        int c = cmp(items[mid], key);
        if (c == 0) {
            *block = candidate;
            *slot = mid;
            return items[mid];
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    *block = candidate;
    *slot = lo - 1;
    return nullptr;
}

}  // namespace

block_array_block *_block_array_insert_block(block_array *a, int32_t position)
{
    block_array_block *block = _take_block(a);
    int32_t n = a->block_count;
    if (a->capacity < n + 1) {
        int32_t capacity = os_next_power_of_two(n + 1);
        block_array_block **table =
            (block_array_block **)mem_alloc(sizeof(block_array_block *) * (uint64_t)capacity);
        if (n) {
            mem_copy(table, a->blocks, sizeof(block_array_block *) * (uint64_t)position);
            mem_copy(table + position + 1, a->blocks + position,
                     sizeof(block_array_block *) * (uint64_t)(n - position));
        }
        if (a->capacity != 0) mem_free(a->blocks);
        a->blocks = table;
        if (a->firsts) {
            void **firsts = (void **)mem_alloc(sizeof(void *) * (uint64_t)capacity);
            mem_copy(firsts, a->firsts, sizeof(void *) * (uint64_t)position);
            mem_copy(firsts + position + 1, a->firsts + position, sizeof(void *) * (uint64_t)(n - position));
            mem_free(a->firsts);
            a->firsts = firsts;
        }
        if (a->stamp) {
            uint64_t *stamps = (uint64_t *)mem_alloc(sizeof(uint64_t) * (uint64_t)capacity);
            if (n) {
                mem_copy(stamps, a->stamps, sizeof(uint64_t) * (uint64_t)position);
                mem_copy(stamps + position + 1, a->stamps + position,
                         sizeof(uint64_t) * (uint64_t)(n - position));
            }
            if (a->stamps) mem_free(a->stamps);
            a->stamps = stamps;
        }
        a->capacity = capacity;
    } else {
        mem_move(a->blocks + position + 1, a->blocks + position,
                 sizeof(block_array_block *) * (uint64_t)(n - position));
        if (a->firsts)
            mem_move(a->firsts + position + 1, a->firsts + position,
                     sizeof(void *) * (uint64_t)(n - position));
        if (a->stamp)
            mem_move(a->stamps + position + 1, a->stamps + position,
                     sizeof(uint64_t) * (uint64_t)(n - position));
    }
    a->blocks[position] = block;
    // The caller fills the block and then reads its first item into the table.
    if (a->firsts) a->firsts[position] = nullptr;
    a->block_count = n + 1;
    // The caller fills the block as well: a stamp now, a new one when it is filled.
    _stamp(a, position, position);
    return block;
}

void block_array_init(block_array *a)
{
    a->blocks = nullptr;
    a->fill_last = nullptr;  // clears the capacity with the rest of its 8 bytes
    a->pages = nullptr;
    a->free_runs = nullptr;
    a->count = 0;
    a->block_count = 0;
    a->renumber_from = SETTLED;
    a->vacated_block = -1;
    a->vacated_slot = 0;
    a->firsts = nullptr;
    a->stamp = 0;
    a->stamps = nullptr;
}

void block_array_track(block_array *a)
{
    if (a->stamp) return;
    a->stamp = _stamps_given.fetch_add(1, std::memory_order_relaxed) + 1;
    _stamp_all(a);
}

void block_array_kill(block_array *a)
{
    if (a->capacity != 0) mem_free(a->blocks);
    if (a->firsts) mem_free(a->firsts);
    if (a->stamps) mem_free(a->stamps);
    block_array_block *page = a->pages;
    while (page) {
        block_array_block *next = page->page_link;
        mem_page_free(page);
        page = next;
    }
}

int block_array_clear(block_array *a)
{
    const bool tracked = a->stamp != 0;
    block_array_kill(a);
    block_array_init(a);
    if (tracked) block_array_track(a);
    return 0;
}

// Tracking stays with each array, not with the items: an array that was tracked stamps the blocks
// it now holds, and one that was not drops the stamps that came with them.
void _keep_tracking(block_array *a, bool tracked)
{
    if (tracked) {
        a->stamp = _stamps_given.fetch_add(1, std::memory_order_relaxed) + 1;
        _stamp_all(a);
    } else {
        if (a->stamps) mem_free(a->stamps);
        a->stamps = nullptr;
        a->stamp = 0;
    }
}

void block_array_swap(block_array *a, block_array *b)
{
    const bool a_tracked = a->stamp != 0, b_tracked = b->stamp != 0;
    block_array t = *a;
    *a = *b;
    *b = t;
    if (a_tracked || b_tracked) {
        _keep_tracking(a, a_tracked);
        _keep_tracking(b, b_tracked);
    }
}

int64_t block_array_get_memory_size(const block_array *a)
{
    int64_t free_blocks = 0;
    for (block_array_block *run = a->free_runs; run; run = run->next) free_blocks += run->run_length;
    return (int64_t)BLOCK_ARRAY_BLOCK_SIZE * a->block_count +
           ((a->firsts ? 16 : 8) + (a->stamps ? 8 : 0)) * (int64_t)a->capacity +
           (int64_t)BLOCK_ARRAY_BLOCK_SIZE * free_blocks;
}

void block_array_copy(block_array *dst, const block_array *src)
{
    int32_t n = src->count;
    _make_exact(dst, (n + BLOCK_ARRAY_SLOTS - 1) / BLOCK_ARRAY_SLOTS);
    int32_t b = 0, filled = 0;
    for (int32_t i = 0; i < src->block_count; i++) {
        const block_array_block *from = src->blocks[i];
        void **items = (void **)((const char *)from + from->item_offset);
        int32_t left = from->count;
        while (left > 0) {
            block_array_block *to = dst->blocks[b];
            int32_t room = BLOCK_ARRAY_SLOTS - filled;
            int32_t k = left < room ? left : room;
            mem_copy(to->slots + filled, items, sizeof(void *) * (uint64_t)k);
            items += k;
            left -= k;
            filled += k;
            if (filled == BLOCK_ARRAY_SLOTS) {
                b++;
                filled = 0;
            }
        }
    }
    for (int32_t i = 0; i < dst->block_count; i++) {
        block_array_block *to = dst->blocks[i];
        to->first_index = BLOCK_ARRAY_SLOTS * i;
        to->item_offset = BLOCK_ARRAY_HEAD;
        to->count = i < dst->block_count - 1 ? BLOCK_ARRAY_SLOTS : n - BLOCK_ARRAY_SLOTS * i;
    }
    dst->count = n;
    _stamp_all(dst);
}

void block_array_copy_reversed(block_array *dst, const block_array *src)
{
    block_array_clear(dst);
    void **cursor = nullptr, **end = nullptr;
    for (int32_t i = src->block_count - 1; i >= 0; i--) {
        const block_array_block *from = src->blocks[i];
        void *const *items = (void *const *)((const char *)from + from->item_offset);
        for (int32_t j = from->count - 1; j >= 0; j--) {
            if (cursor == end) {
                cursor = block_array_append_block(dst);
                end = cursor + BLOCK_ARRAY_SLOTS;
            }
            *cursor++ = items[j];
        }
    }
    block_array_append_finish(dst, cursor, end);
}

void block_array_set_from_array(block_array *a, void *const *items, int32_t n)
{
    _make_exact(a, (n + BLOCK_ARRAY_SLOTS - 1) / BLOCK_ARRAY_SLOTS);
    int32_t left = n;
    for (int32_t i = 0; i < a->block_count; i++) {
        block_array_block *block = a->blocks[i];
        int32_t c = left < BLOCK_ARRAY_SLOTS ? left : BLOCK_ARRAY_SLOTS;
        block->first_index = BLOCK_ARRAY_SLOTS * i;
        block->item_offset = _slot_offset((BLOCK_ARRAY_SLOTS - c) / 2);
        block->count = c;
        mem_copy(block->items(), items, sizeof(void *) * (uint64_t)c);
        items += c;
        left -= c;
    }
    a->count = n;
    _stamp_all(a);
}

block_array_block **block_array_resize(block_array *a, int32_t n)
{
    // The caller writes the items after this returns.
    _firsts_drop(a);
    int32_t n_blocks = (int32_t)(((int64_t)n + BLOCK_ARRAY_RESIZE_ITEMS - 1) / BLOCK_ARRAY_RESIZE_ITEMS);
    int32_t capacity = os_next_power_of_two(n_blocks);
    a->blocks = (block_array_block **)mem_alloc(sizeof(block_array_block *) * (uint64_t)capacity);
    a->capacity = capacity;
    for (int32_t i = 0; i < n_blocks; i++) {
        block_array_block *block = _take_block(a);
        a->blocks[i] = block;
        block->first_index = BLOCK_ARRAY_RESIZE_ITEMS * i;
        if (i < n_blocks - 1) {
            block->item_offset = RESIZE_OFFSET;
            block->count = BLOCK_ARRAY_RESIZE_ITEMS;
        } else {
            int32_t last = n - BLOCK_ARRAY_RESIZE_ITEMS * i;
            block->item_offset = (257 - last / 2) * 8;
            block->count = last;
        }
    }
    a->block_count = n_blocks;
    a->count = n;
    a->renumber_from = SETTLED;
    _stamp_all(a);
    return a->blocks;
}

void block_array_reverse(block_array *a)
{
    int32_t n = a->count;
    if (n < 2) return;
    int32_t fb = 0, fs = 0;
    int32_t bb = a->block_count - 1, bs = a->blocks[bb]->count - 1;
    for (int32_t i = 0; i < n / 2; i++) {
        void **front = a->blocks[fb]->items() + fs;
        void **back = a->blocks[bb]->items() + bs;
        void *t = *front;
        *front = *back;
        *back = t;
        if (++fs == a->blocks[fb]->count) {
            fb++;
            fs = 0;
        }
        if (--bs < 0 && bb > 0) {
            bb--;
            bs = a->blocks[bb]->count - 1;
        }
    }
    _touched(a, 0, a->block_count - 1);
}

void *block_array_find(const block_array *a, block_array_compare cmp, const void *key)
{
    int32_t block, slot;
    return _search(a, cmp, key, &block, &slot);
}

int block_array_contains(const block_array *a, block_array_compare cmp, const void *key)
{
    int32_t block, slot;
    return _search(a, cmp, key, &block, &slot) != nullptr;
}

void *block_array_find_pos(const block_array *a, block_array_compare cmp, const void *key, int32_t *block,
                           int32_t *slot)
{
    int32_t b, s;
    void *item = _search(a, cmp, key, &b, &s);
    if (item) {
        *block = b;
        *slot = s;
    }
    return item;
}

void *block_array_find_insert_pos(const block_array *a, int32_t *block, int32_t *slot,
                                  block_array_compare cmp, const void *key)
{
    int32_t b, s;
    void *item = _search(a, cmp, key, &b, &s);
    if (!item) {
        *block = b;
        *slot = s;
    }
    return item;
}

namespace {

// Whether the key belongs right before slot s of block b (s may be the block's count), strictly
// between the items on either side, and if so the place _search gives for it: after the last
// smaller item, which is the previous block's last one when s is 0. The place is only a guess:
// the compares decide, so a guess that other changes made stale costs two compares and no harm.
bool _fits_between(const block_array *a, block_array_compare cmp, const void *key, int32_t b, int32_t s,
                   int32_t *block, int32_t *slot)
{
    if (b < 0 || b >= a->block_count) return false;
    block_array_block *const *blocks = a->blocks;
    const block_array_block *here = blocks[b];
    if (s < 0 || s > here->count) return false;
    void *const *items = (void *const *)((const char *)here + here->item_offset);
    const void *next = nullptr;
    if (s < here->count) {
        next = items[s];
    } else if (b + 1 < a->block_count) {
        next = a->firsts ? a->firsts[b + 1] : blocks[b + 1]->items()[0];
    }
    if (next && cmp(next, key) <= 0) return false;
    if (s > 0) {
        if (cmp(items[s - 1], key) >= 0) return false;
        *block = b;
        *slot = s - 1;
        return true;
    }
    if (b == 0) {
        *block = 0;
        *slot = -1;
        return true;
    }
    const block_array_block *prev = blocks[b - 1];
    if (cmp(((void *const *)((const char *)prev + prev->item_offset))[prev->count - 1], key) >= 0)
        return false;
    *block = b - 1;
    *slot = prev->count - 1;
    return true;
}

}  // namespace

int block_array_insert(block_array *a, block_array_compare cmp, const void *key, void *item)
{
    int32_t b, s;
    int32_t vacated = a->vacated_block;
    a->vacated_block = -1;
    if (!_fits_between(a, cmp, key, vacated, a->vacated_slot, &b, &s)) {
        if (_search(a, cmp, key, &b, &s)) return 0;
    }
    block_array_insert_at(a, b, s, item);
    return 1;
}

void *block_array_remove(block_array *a, block_array_compare cmp, const void *key)
{
    int32_t b, s;
    void *item = _search(a, cmp, key, &b, &s);
    if (!item) return nullptr;
    bool block_stays = a->blocks[b]->count > 1;
    block_array_remove_at(a, b, s);
    a->vacated_block = block_stays ? b : -1;
    a->vacated_slot = s;
    return item;
}

int block_array_remove_ex(block_array *a, block_array_compare cmp, const void *key)
{
    return block_array_remove(a, cmp, key) != nullptr;
}

void block_array_settle(const block_array *a)
{
    // The first indexes are a cache of the counts: bringing them up to date changes nothing a
    // caller can tell apart, so a reader holding the array as const may do it.
    // A settled array is only read, so the search's workers may all call this on one array.
    if (a->renumber_from == SETTLED) return;
    block_array *w = const_cast<block_array *>(a);
    if (w->renumber_from < w->block_count) _renumber(w, w->renumber_from);
    w->renumber_from = SETTLED;
}

int32_t block_array_get_index(const block_array *a, int32_t block, int32_t slot)
{
    block_array_settle(a);
    return a->blocks[block]->first_index + slot;
}

void *block_array_get(const block_array *a, int32_t index, int32_t *block, int32_t *slot)
{
    if (index < 0 || index >= a->count) return nullptr;
    block_array_settle(a);
    block_array_block *const *blocks = a->blocks;
    int32_t lo = 0, hi = a->block_count - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        const block_array_block *b = blocks[mid];
        if (b->first_index > index) {
            hi = mid - 1;
        } else if (b->first_index + b->count <= index) {
            lo = mid + 1;
        } else {
            int32_t s = index - b->first_index;
            if (block) *block = mid;
            if (slot) *slot = s;
            return ((void *const *)((const char *)b + b->item_offset))[s];
        }
    }
    return nullptr;
}

int block_array_get_ex(const block_array *a, int32_t index, int32_t *block, int32_t *slot, void **item)
{
    if (index < 0 || index >= a->count) return 0;
    *item = block_array_get(a, index, block, slot);
    return 1;
}

void *block_array_next(const block_array *a, int32_t *block, int32_t *slot)
{
    int32_t b = *block;
    if (b < 0 || b >= a->block_count) return nullptr;
    int32_t s = *slot + 1;
    if (s >= a->blocks[b]->count) {
        b++;
        s = 0;
        *block = b;
        *slot = 0;
        if (b >= a->block_count) return nullptr;
    }
    *block = b;
    *slot = s;
    return a->blocks[b]->items()[s];
}

int block_array_next_ex(const block_array *a, int32_t *block, int32_t *slot, void **item)
{
    int32_t b = *block;
    if (b < 0 || b >= a->block_count) return 0;
    if (*slot + 1 >= a->blocks[b]->count && b + 1 >= a->block_count) {
        *block = b + 1;
        *slot = 0;
        return 0;
    }
    *item = block_array_next(a, block, slot);
    return 1;
}

void block_array_insert_at(block_array *a, int32_t b, int32_t s, void *item)
{
    if (a->block_count == 0) {
        block_array_block *block = _block_array_insert_block(a, 0);
        block->first_index = 0;
        block->item_offset = FIRST_ITEM_OFFSET;
        block->count = 1;
        block->items()[0] = item;
        a->count = 1;
        _touched(a, 0, 0);  // a first-item table kept from before the array was emptied
        return;
    }
    _firsts_build(a);
    block_array_block *block = a->blocks[b];
    if (block->count < BLOCK_ARRAY_SLOTS) {
        _insert_in_block(block, s, item);
        a->count++;
        _stale(a, b + 1);
        _touched(a, b, b);
        return;
    }

    // A full block: one item spills into the neighbour that moves fewer pointers.
    int32_t prev_cost = -1, next_cost = -1;
    if (b > 0) {
        const block_array_block *prev = a->blocks[b - 1];
        if (prev->count < BLOCK_ARRAY_SLOTS)
            prev_cost = s + 1 + (prev->item_offset + 8 * prev->count == FULL_END ? prev->count : 0);
    }
    if (b < a->block_count - 1) {
        const block_array_block *next = a->blocks[b + 1];
        if (next->count < BLOCK_ARRAY_SLOTS)
            next_cost = BLOCK_ARRAY_SLOTS - 1 - s + (next->item_offset == BLOCK_ARRAY_HEAD ? next->count : 0);
    }
    bool to_prev;
    if (prev_cost < 0 && next_cost < 0) {
        // Both neighbours full: a new empty block on the side of the slot.
        to_prev = s < 254;
        block_array_block *fresh = _block_array_insert_block(a, to_prev ? b : b + 1);
        fresh->item_offset = NEW_BLOCK_OFFSET;
        fresh->count = 0;
        if (to_prev) b++;
    } else {
        to_prev = next_cost < 0 || (prev_cost >= 0 && prev_cost < next_cost);
    }
    void **items = block->items();
    if (to_prev) {
        block_array_block *prev = a->blocks[b - 1];
        if (s == -1) {
            _insert_in_block(prev, prev->count - 1, item);
        } else {
            _insert_in_block(prev, prev->count - 1, items[0]);
            mem_move(items, items + 1, sizeof(void *) * (uint64_t)s);
            items[s] = item;
        }
        a->count++;
        _stale(a, b - 1);
        _touched(a, b - 1, b);
    } else {
        block_array_block *next = a->blocks[b + 1];
        if (s == BLOCK_ARRAY_SLOTS - 1) {
            _insert_in_block(next, -1, item);
        } else {
            _insert_in_block(next, -1, items[BLOCK_ARRAY_SLOTS - 1]);
            mem_move(items + s + 2, items + s + 1, sizeof(void *) * (uint64_t)(BLOCK_ARRAY_SLOTS - 2 - s));
            items[s + 1] = item;
        }
        a->count++;
        _stale(a, b + 1);
        _touched(a, b, b + 1);
    }
}

void block_array_remove_at(block_array *a, int32_t b, int32_t s)
{
    _firsts_build(a);
    block_array_block *block = a->blocks[b];
    int32_t c = block->count;
    void **items = block->items();
    if (s < c / 2) {
        mem_move(items + 1, items, sizeof(void *) * (uint64_t)s);
        block->item_offset += 8;
    } else {
        mem_move(items + s, items + s + 1, sizeof(void *) * (uint64_t)(c - s - 1));
    }
    block->count = c - 1;
    a->count--;
    if (block->count == 0) {
        mem_move(a->blocks + b, a->blocks + b + 1,
                 sizeof(block_array_block *) * (uint64_t)(a->block_count - b - 1));
        if (a->firsts)
            mem_move(a->firsts + b, a->firsts + b + 1, sizeof(void *) * (uint64_t)(a->block_count - b - 1));
        if (a->stamp)
            mem_move(a->stamps + b, a->stamps + b + 1, sizeof(uint64_t) * (uint64_t)(a->block_count - b - 1));
        a->block_count--;
        _free_block(a, block);
        _stale(a, b);
        _stamp(a, 0, -1);
    } else {
        _stale(a, b + 1);
        _touched(a, b, b);
    }
}

void **block_array_append_block(block_array *a)
{
    // The caller writes the block's items after this returns, and the finish makes a new block
    // table: a first-item table kept from keyed changes would no longer match it.
    _firsts_drop(a);
    block_array_block *block = _take_block(a);
    block->next = nullptr;
    block->item_offset = BLOCK_ARRAY_HEAD;
    block->count = 0;
    if (a->fill_first)
        a->fill_last->next = block;
    else
        a->fill_first = block;
    a->fill_last = block;
    a->block_count++;
    return block->slots;
}

void **block_array_append_array(block_array *a, const block_array *src, void **cursor, void ***block_end)
{
    for (int32_t i = 0; i < src->block_count; i++) {
        const block_array_block *from = src->blocks[i];
        void *const *items = (void *const *)((const char *)from + from->item_offset);
        int32_t left = from->count;
        while (left > 0) {
            if (cursor == *block_end) {
                cursor = block_array_append_block(a);
                *block_end = cursor + BLOCK_ARRAY_SLOTS;
            }
            int32_t room = (int32_t)(*block_end - cursor);
            int32_t k = left < room ? left : room;
            mem_copy(cursor, items, sizeof(void *) * (uint64_t)k);
            cursor += k;
            items += k;
            left -= k;
        }
    }
    return cursor;
}

int32_t block_array_append_count_full(const block_array *a)
{
    return a->block_count > 0 ? BLOCK_ARRAY_SLOTS * (a->block_count - 1) : 0;
}

int32_t block_array_append_finish(block_array *a, void **cursor, void **block_end)
{
    int32_t n_blocks = a->block_count;
    if (n_blocks == 0) {
        // Nothing was appended: the array stays empty.
        a->fill_first = nullptr;
        a->fill_last = nullptr;
        a->count = 0;
        return 0;
    }
    block_array_block *chain = a->fill_first;
    block_array_block **table =
        (block_array_block **)mem_alloc(sizeof(block_array_block *) * (uint64_t)n_blocks);
    int32_t last_count = BLOCK_ARRAY_SLOTS - (int32_t)(block_end - cursor);
    for (int32_t i = 0; i < n_blocks; i++) {
        block_array_block *next = chain->next;
        table[i] = chain;
        chain->first_index = BLOCK_ARRAY_SLOTS * i;
        chain->item_offset = BLOCK_ARRAY_HEAD;
        chain->count = i < n_blocks - 1 ? BLOCK_ARRAY_SLOTS : last_count;
        chain = next;
    }
    a->blocks = table;
    a->fill_last = nullptr;
    a->capacity = n_blocks;
    a->count = BLOCK_ARRAY_SLOTS * (n_blocks - 1) + last_count;
    a->renumber_from = SETTLED;
    _stamp_all(a);
    return last_count;
}

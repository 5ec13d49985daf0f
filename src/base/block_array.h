// The ordered container of the database: millions of pointers in key order, kept in 4096-byte
// blocks of at most 509 that leave room at both ends, so that an insert or removal moves at most a
// few hundred pointers. Blocks are carved 16 at a time from 64 KB pages that the array owns.
//
// The container never looks at its items: keyed operations take a comparator cmp(item, key) that
// is negative when the item sorts before the key. The order must be total and agree with the
// items' order. Positions are (block, slot) pairs, the slot counted from the block's first item,
// or global indexes. No lock: callers serialise access.
//
// The search executors and the file-list editor read a block's item run directly (block table
// entry, item offset, count), and the database loader writes items in place by the
// block_array_resize rule, so the block layout below is fixed to the byte.
//
// The first indexes are brought up to date lazily: an insert or removal only notes the first
// block whose first index may have moved, since rewriting every later block head touches one
// 4 KB page per block (a few thousand cache misses per change on a million items). Every reader
// of positions goes through block_array_get, block_array_get_index or block_array_settle, which
// renumber first. Positional reads may therefore write: threads that read one array at the same
// time (the search's workers) must find it settled, which the search does before they start.
//
// A keyed search first finds the block by comparing block first items. Read through the block
// heads, each step of that search costs two or three cache misses besides the item's own (every
// head sits at the start of its own 4 KB page, and all of them share the same few cache sets), so
// an array that changes keeps each block's first item in a table of its own beside the block
// table. The first insert or removal builds it from the heads and every later change keeps it
// exact; the bulk operations that rebuild the array, or let callers write items in place, drop it,
// and a reversal reads it again. Searches only read it.
//
// A search may keep a copy of what an array's blocks point at (the names of the database's name
// arrays, laid end to end). Such an array is tracked: every operation that changes the items of a
// block gives that block a new stamp, and a stamp is never given twice in the process, so a copy
// made from a block that still carries the same stamp holds what the block holds. Only tracked
// arrays pay for the stamps; clearing an array keeps it tracked.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t BLOCK_ARRAY_BLOCK_SIZE = 4096;
constexpr int32_t BLOCK_ARRAY_SLOTS = 509;
constexpr int32_t BLOCK_ARRAY_HEAD = 24;           // byte offset of slot 0
constexpr int32_t BLOCK_ARRAY_PAGE_BLOCKS = 16;    // blocks per 64 KB page
constexpr int32_t BLOCK_ARRAY_RESIZE_ITEMS = 493;  // items per presized block: 8 free slots each end

struct block_array_block {
    union {
        int32_t first_index;      // global index of the first item
        block_array_block *next;  // during a fill: next block of the chain; free run: next run
    };
    block_array_block *page_link;  // only in a page's first block: the next page of the array
    union {
        int32_t item_offset;  // 24 + 8 x first slot
        int32_t run_length;   // first block of a free run: its length in blocks
    };
    int32_t count;
    void *slots[BLOCK_ARRAY_SLOTS];

    void **items() { return (void **)((char *)this + item_offset); }
};
static_assert(sizeof(block_array_block) == BLOCK_ARRAY_BLOCK_SIZE);
static_assert(offsetof(block_array_block, page_link) == 8);
static_assert(offsetof(block_array_block, item_offset) == 16);
static_assert(offsetof(block_array_block, count) == 20);
static_assert(offsetof(block_array_block, slots) == BLOCK_ARRAY_HEAD);

struct block_array {
    union {
        block_array_block **blocks;     // the blocks in order
        block_array_block *fill_first;  // during a fill: the first block of the chain
    };
    union {
        int32_t capacity;              // table entries; 0: no table allocated
        block_array_block *fill_last;  // during a fill: the last block of the chain
    };
    block_array_block *pages;      // first page, linked through page_link
    block_array_block *free_runs;  // first run of free blocks
    int32_t count;                 // items
    int32_t block_count;           // blocks in the table (during a fill: in the chain)
    int32_t renumber_from;         // first block whose first index may be stale; none when >= block_count
    int32_t vacated_block;         // where the last keyed removal took its item from; -1: nowhere
    int32_t vacated_slot;
    void **firsts;     // each block's first item, as many entries as the table; null: not kept
    uint64_t stamp;    // tracked: the latest stamp given in the array, new on every change; 0: not tracked
    uint64_t *stamps;  // tracked: each block's stamp, as many entries as the table
};

typedef int (*block_array_compare)(const void *item, const void *key);

// Lifetime and bulk operations.
void block_array_init(block_array *a);
// Starts stamping the blocks (see above); every block gets a stamp of its own now.
void block_array_track(block_array *a);
// Frees the table and every page; the header keeps its old values.
void block_array_kill(block_array *a);
int block_array_clear(block_array *a);
// Swaps the items; each array stays tracked or not as it was.
void block_array_swap(block_array *a, block_array *b);
// 4096 x blocks + 8 x table capacity (16 x with the first-item table, 8 more when tracked) + 4096 x
// free blocks.
int64_t block_array_get_memory_size(const block_array *a);
// The destination is cleared and becomes a packed copy (509 items a block from slot 0).
void block_array_copy(block_array *dst, const block_array *src);
void block_array_copy_reversed(block_array *dst, const block_array *src);
// Cleared, then the n pointers in the given order, each block's items centred.
void block_array_set_from_array(block_array *a, void *const *items, int32_t n);
// On an empty array: blocks for n items that the caller writes in place; returns the block table.
// Item i lies in block i / 493 at slot i % 493 from the block's first item; every block but the
// last starts at slot 8, the last is centred.
block_array_block **block_array_resize(block_array *a, int32_t n);
void block_array_reverse(block_array *a);

// Keyed operations.
void *block_array_find(const block_array *a, block_array_compare cmp, const void *key);
int block_array_contains(const block_array *a, block_array_compare cmp, const void *key);
void *block_array_find_pos(const block_array *a, block_array_compare cmp, const void *key, int32_t *block,
                           int32_t *slot);
// The equal item (outputs untouched), or null and the place after which the key belongs: the
// last item that sorts before it, slot -1 of block 0 when none does; an empty array gives (0, 0).
void *block_array_find_insert_pos(const block_array *a, int32_t *block, int32_t *slot,
                                  block_array_compare cmp, const void *key);
// 0 (nothing inserted) when an item equals the key; else inserts the item at the key's place.
// An item whose key changes is removed and inserted again, and most changes leave it where it
// was: the insert right after a keyed removal first tries the vacated place, which two compares
// with its neighbours prove or refute, and searches only when they refute it.
int block_array_insert(block_array *a, block_array_compare cmp, const void *key, void *item);
void *block_array_remove(block_array *a, block_array_compare cmp, const void *key);
int block_array_remove_ex(block_array *a, block_array_compare cmp, const void *key);

// Positional operations.
// Brings every first index up to date; cheap when nothing changed since the last call.
void block_array_settle(const block_array *a);
// The global index of the item at (block, slot).
int32_t block_array_get_index(const block_array *a, int32_t block, int32_t slot);
// Null for an index below 0 or not below the count; block and slot may be null.
void *block_array_get(const block_array *a, int32_t index, int32_t *block, int32_t *slot);
int block_array_get_ex(const block_array *a, int32_t index, int32_t *block, int32_t *slot, void **item);
// Advances the position and returns the item there, or null (position past the end) after the last.
void *block_array_next(const block_array *a, int32_t *block, int32_t *slot);
int block_array_next_ex(const block_array *a, int32_t *block, int32_t *slot, void **item);
// Inserts after the given slot of the given block (slot -1: before its first item).
void block_array_insert_at(block_array *a, int32_t block, int32_t slot, void *item);
void block_array_remove_at(block_array *a, int32_t block, int32_t slot);

// Sequential fill, without any comparison. Start from an empty array with a null cursor and block
// end; before writing an item, when cursor == block end, cursor = block_array_append_block and
// block end = cursor + 509; write at the cursor and advance it; finish with
// block_array_append_finish. Until then the array must not be used in any other way.
void **block_array_append_block(block_array *a);
// Appends every item of src; returns the new cursor and updates *block_end.
void **block_array_append_array(block_array *a, const block_array *src, void **cursor, void ***block_end);
// 509 x (chain blocks - 1): the items in the completed blocks of an unfinished fill.
int32_t block_array_append_count_full(const block_array *a);
// Turns the chain into the block table; returns the last block's count (0 for an empty fill).
int32_t block_array_append_finish(block_array *a, void **cursor, void **block_end);

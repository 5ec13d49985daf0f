// Heap memory and byte primitives: the floor every other module stands on.
#pragma once

#include <cstdint>

// Byte primitives. mem_copy needs non-overlapping areas; mem_move accepts any overlap.
void *mem_copy(void *dst, const void *src, uint64_t count);
// 0 when equal, else first[i] - second[i] of the first differing bytes, taken as unsigned.
int32_t mem_compare(const void *first, const void *second, uint64_t count);
void *mem_set(void *dst, int value, uint64_t count);
void *mem_move(void *dst, const void *src, uint64_t count);

// Never returns null: a failed allocation ends the process through the fatal path.
void *mem_alloc(uint64_t size);
// mem_alloc calls so far (a relaxed count, for the benchmarks' allocations per record).
uint64_t mem_alloc_count();
// The largest size asked of mem_alloc or mem_try_alloc since the last reset (relaxed): a large
// allocation never touched shows in no process counter, so tests and benches read this.
uint64_t mem_largest_alloc();
void mem_largest_alloc_reset();
// Logs a failed HeapFree and otherwise ignores it.
void mem_free(void *p);
// Blocks of exactly MEM_PAGE_SIZE bytes for containers that come and go in bulk (a search's result
// sets: over a hundred such pages for a million results, freed and made again on each keystroke).
// A page given back with mem_page_free waits in a small cache for the next mem_page_alloc instead of
// going back to the heap at once. Never null, like mem_alloc. mem_page_free takes any block from
// mem_alloc: only one of exactly MEM_PAGE_SIZE bytes is kept.
constexpr uint64_t MEM_PAGE_SIZE = 65536;
void *mem_page_alloc();
void mem_page_free(void *p);
// May return null; for sizes that come from file data and for the bzip2 and PCRE allocators.
void *mem_try_alloc(uint64_t size);
void mem_try_free(void *p);
// Address space reserved at once and committed as it fills: a buffer that grows in place, so
// nothing written is ever copied to a larger block, and only the pages written to cost memory.
struct mem_region {
    uint8_t *base;
    uint64_t reserved;
    uint64_t committed;
};
// Reserves size bytes of address space, none of it usable yet; 0 when there is not that much.
int mem_region_reserve(mem_region *region, uint64_t size);
// Makes the first size bytes usable, committing beyond them in steps; 0 when they lie beyond the
// reservation or no memory backs them (what was committed stays).
int mem_region_commit(mem_region *region, uint64_t size);
// Gives the whole region back; an empty region is left.
void mem_region_release(mem_region *region);
// mem_free shaped as a callback (bzip2's bzfree, position objects of result sources).
extern "C" void mem_free_callback(void *context, void *p);

// 1 for '0' to '9', else 0.
int char_is_digit(uint32_t c);

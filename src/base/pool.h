// Three small allocators that carve 64 KB pieces of heap into many small items, for code that
// makes millions of them and frees them together: one heap call per 64 KB instead of one per item.
//
//   block_pool     fixed-size blocks with a free list
//   ptr_page_list  an append-only sequence of pointers in pages of 8192 that never move
//   chunk_pool     a bump allocator for pieces of any size, with separate large blocks
//
// The hot operations are the small inline functions below; the .cpp holds the slow paths and the
// walks. None has a lock: each belongs to one thread or to the job that owns it.
#pragma once

#include <cstdint>

constexpr uint32_t POOL_CHUNK_SIZE = 65536;
constexpr int32_t PTR_PAGE_SLOTS = 8192;  // 65536 bytes of pointers

struct block_pool {
    void **chunks;       // table of chunk pointers
    uint8_t *cursor;     // next free byte of the current chunk
    uint8_t *chunk_end;  // current chunk + 65536
    uint32_t chunk_count;
    uint32_t capacity;    // entries of the chunk table
    uint32_t block_size;  // at least 8: a free block holds the free-list link
    void *free_list;      // free blocks, linked through their first 8 bytes
};

void block_pool_init(block_pool *pool, uint32_t block_size);
// Appends a new chunk and makes it the bump area; returns the new chunk count.
uint32_t block_pool_add_chunk(block_pool *pool);
void block_pool_kill(block_pool *pool);
// Exchanges the two headers: a pool is built in a local record, swapped into its owner, and the
// owner's old pool is then killed through the local.
void block_pool_swap(block_pool *a, block_pool *b);

inline void *block_pool_alloc(block_pool *pool)
{
    if (pool->free_list) {
        void *block = pool->free_list;
        pool->free_list = *(void **)block;
        return block;
    }
    if (!pool->cursor || pool->cursor + pool->block_size > pool->chunk_end) block_pool_add_chunk(pool);
    void *block = pool->cursor;
    pool->cursor += pool->block_size;
    return block;
}

// The block goes on the free list; blocks return to the heap only with block_pool_kill.
inline void block_pool_free(block_pool *pool, void *block)
{
    *(void **)block = pool->free_list;
    pool->free_list = block;
}

struct ptr_page_list {
    void ***pages;  // table of pages of 8192 slots
    int32_t page_count;
    void **cursor;     // next free slot of the last page
    void **page_end;   // last page + 8192 slots
    int32_t capacity;  // entries of the page table
};

void ptr_page_list_init(ptr_page_list *list);
// Appends a page and moves the write cursor to it; returns the new page count.
int32_t ptr_page_list_add_page(ptr_page_list *list);
void ptr_page_list_kill(ptr_page_list *list);
uint32_t ptr_page_list_get_count(const ptr_page_list *list);
// The end of the used part of a page: the write cursor for the last page.
void **ptr_page_list_get_page_end(const ptr_page_list *list, int32_t page);
// The page of index (index >> 13); also the slot's address and the end of that page's used part.
int32_t ptr_page_list_get_position(const ptr_page_list *list, uint32_t index, void ***slot, void ***page_end);
// Every stored pointer in order into a flat array of ptr_page_list_get_count entries.
void ptr_page_list_copy_to_array(const ptr_page_list *list, void **out);

// The address of a slot stays valid while the list grows.
inline void ptr_page_list_append(ptr_page_list *list, void *item)
{
    if (list->cursor == list->page_end) ptr_page_list_add_page(list);
    *list->cursor++ = item;
}

struct chunk_pool {
    uint8_t *first_chunk;  // chunks linked through their first 8 bytes
    uint8_t *last_chunk;
    uint8_t *cursor;  // free area of the last chunk
    uint8_t *chunk_end;
    uint8_t *first_large;  // large blocks linked through their first 8 bytes
    uint8_t *last_large;
};

void chunk_pool_init(chunk_pool *pool);
// Appends a chunk of max(65536, n + 8) bytes and makes the bytes after its link the bump area;
// returns the chunk end.
uint8_t *chunk_pool_add_chunk(chunk_pool *pool, uint32_t n);
// A separate block with n usable bytes on the large list.
void *chunk_pool_alloc_large(chunk_pool *pool, uint32_t n);
void chunk_pool_kill(chunk_pool *pool);
// Kill, then an empty pool ready for use again.
void chunk_pool_clear(chunk_pool *pool);

// n bytes (unaligned): pieces above large_limit, a size the caller chooses, get a block of their
// own; smaller ones come from the bump area.
inline void *chunk_pool_alloc(chunk_pool *pool, uint32_t n, uint32_t large_limit)
{
    if (n > large_limit) return chunk_pool_alloc_large(pool, n);
    if (!pool->cursor || pool->cursor + n > pool->chunk_end) chunk_pool_add_chunk(pool, n);
    void *piece = pool->cursor;
    pool->cursor += n;
    return piece;
}

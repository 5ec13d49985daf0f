/*
 * Takes memory from the heap in large pieces for three containers: blocks of one size, a paged
 * list of pointers, and a pool of chunks for pieces of varying size. Each add function obtains a
 * new piece and points the container's cursor and end at it. Items are not freed singly here; a
 * kill function releases a whole container. An init call must come before any other use.
 */
#include "base/pool.h"

#include "base/mem.h"

// Tables of chunks and pages double when full, starting at one entry.
template <class T> static T *_grow_table(T *table, uint32_t count, uint32_t *capacity)
{
    uint32_t new_capacity = *capacity ? *capacity * 2 : 1;
    T *grown = (T *)mem_alloc(sizeof(T) * (uint64_t)new_capacity);
    if (table) {
        // Only the table of pointers moves. The chunks and pages it points to stay where they are,
        // so addresses inside them remain valid.
        mem_copy(grown, table, sizeof(T) * (uint64_t)count);
        mem_free(table);
    }
    *capacity = new_capacity;
    return grown;
}

void block_pool_init(block_pool *pool, uint32_t block_size)
{
    pool->chunks = nullptr;
    pool->cursor = nullptr;
    pool->chunk_end = nullptr;
    pool->chunk_count = 0;
    pool->capacity = 0;
    // A size of 5 becomes 8, which leaves room for a 64-bit pointer. Larger sizes are not rounded:
    // 13 stays 13.
    pool->block_size = block_size < 8 ? 8 : block_size;
    pool->free_list = nullptr;
}

uint32_t block_pool_add_chunk(block_pool *pool)
{
    if (pool->chunk_count == pool->capacity)
        pool->chunks = _grow_table(pool->chunks, pool->chunk_count, &pool->capacity);
    uint8_t *chunk = (uint8_t *)mem_alloc(POOL_CHUNK_SIZE);
    pool->chunks[pool->chunk_count++] = chunk;
    // Whatever was left of the previous chunk is no longer reached by the cursor, so a chunk
    // should be used up before the next is added.
    pool->cursor = chunk;
    pool->chunk_end = chunk + POOL_CHUNK_SIZE;
    return pool->chunk_count;
}

// Leaves the fields as they were, so the pool needs block_pool_init before it is used again.
void block_pool_kill(block_pool *pool)
{
    if (!pool->chunks) return;
    for (uint32_t i = 0; i < pool->chunk_count; i++) mem_free(pool->chunks[i]);
    mem_free(pool->chunks);
}

void block_pool_swap(block_pool *a, block_pool *b)
{
    // Copies the structures only: blocks keep their addresses but now belong to the other pool.
    block_pool t = *a;
    *a = *b;
    *b = t;
}

void ptr_page_list_init(ptr_page_list *list)
{
    list->pages = nullptr;
    list->page_count = 0;
    list->cursor = nullptr;
    list->page_end = nullptr;
    list->capacity = 0;
}

int32_t ptr_page_list_add_page(ptr_page_list *list)
{
    if (list->page_count == list->capacity) {
        uint32_t capacity = (uint32_t)list->capacity;
        list->pages = _grow_table(list->pages, (uint32_t)list->page_count, &capacity);
        list->capacity = (int32_t)capacity;
    }
    void **page = (void **)mem_alloc(sizeof(void *) * PTR_PAGE_SLOTS);
    list->pages[list->page_count++] = page;
    list->cursor = page;
    list->page_end = page + PTR_PAGE_SLOTS;
    return list->page_count;
}

void ptr_page_list_kill(ptr_page_list *list)
{
    if (!list->pages) return;
    for (int32_t i = 0; i < list->page_count; i++) mem_free(list->pages[i]);
    mem_free(list->pages);
}

uint32_t ptr_page_list_get_count(const ptr_page_list *list)
{
    if (list->page_count == 0) return 0;
    // Counts every page but the last as full, so a page may be added only once the last one is.
    // With 3 pages and the cursor 5 slots into the last, the count is 2 * 8192 + 5 = 16389.
    return (uint32_t)(list->page_count - 1) * PTR_PAGE_SLOTS +
           (uint32_t)(list->cursor - list->pages[list->page_count - 1]);
}

void **ptr_page_list_get_page_end(const ptr_page_list *list, int32_t page)
{
    if (page == list->page_count - 1) return list->cursor;
    return list->pages[page] + PTR_PAGE_SLOTS;
}

int32_t ptr_page_list_get_position(const ptr_page_list *list, uint32_t index, void ***slot, void ***page_end)
{
    // The shift and the mask below assume pages of 8192 slots, so PTR_PAGE_SLOTS must agree with
    // them. Index 8200 is slot 8 of page 1. The index must be below the list's count.
    int32_t page = (int32_t)(index >> 13);
    *slot = list->pages[page] + (index & 0x1FFF);
    *page_end = ptr_page_list_get_page_end(list, page);
    return page;
}

// Writes the pointers in list order; out needs room for ptr_page_list_get_count entries.
void ptr_page_list_copy_to_array(const ptr_page_list *list, void **out)
{
    for (int32_t i = 0; i < list->page_count; i++) {
        void **end = ptr_page_list_get_page_end(list, i);
        uint64_t n = (uint64_t)(end - list->pages[i]);
        mem_copy(out, list->pages[i], n * sizeof(void *));
        out += n;
    }
}

void chunk_pool_init(chunk_pool *pool)
{
    pool->first_chunk = nullptr;
    pool->last_chunk = nullptr;
    pool->cursor = nullptr;
    pool->chunk_end = nullptr;
    pool->first_large = nullptr;
    pool->last_large = nullptr;
}

namespace {

// Appends a block to a list linked through its first 8 bytes.
void _chunk_pool_link(uint8_t **first, uint8_t **last, uint8_t *block)
{
    *(uint8_t **)block = nullptr;
    if (*last)
        *(uint8_t **)*last = block;
    else
        *first = block;
    *last = block;
}

}  // namespace

uint8_t *chunk_pool_add_chunk(chunk_pool *pool, uint32_t n)
{
    // Widened before adding the 8 bytes of the link, so that an n near the 32-bit limit cannot
    // wrap. A request too big for a standard chunk gets one of its own size.
    uint64_t size = (uint64_t)n + 8;
    if (size < POOL_CHUNK_SIZE) size = POOL_CHUNK_SIZE;
    uint8_t *chunk = (uint8_t *)mem_alloc(size);
    _chunk_pool_link(&pool->first_chunk, &pool->last_chunk, chunk);
    pool->cursor = chunk + 8;
    pool->chunk_end = chunk + size;
    return pool->chunk_end;
}

// Leaves cursor and chunk_end alone, so the current chunk can go on being filled.
void *chunk_pool_alloc_large(chunk_pool *pool, uint32_t n)
{
    uint8_t *block = (uint8_t *)mem_alloc((uint64_t)n + 8);
    _chunk_pool_link(&pool->first_large, &pool->last_large, block);
    return block + 8;
}

namespace {

void _chunk_pool_free_list(uint8_t *block)
{
    while (block) {
        // The link lies inside the block, so it must be read before the block is freed.
        uint8_t *next = *(uint8_t **)block;
        mem_free(block);
        block = next;
    }
}

}  // namespace

void chunk_pool_kill(chunk_pool *pool)
{
    _chunk_pool_free_list(pool->first_chunk);
    _chunk_pool_free_list(pool->first_large);
}

// Every address handed out by the pool becomes invalid, and the pool can be used again at once.
void chunk_pool_clear(chunk_pool *pool)
{
    chunk_pool_kill(pool);
    chunk_pool_init(pool);
}

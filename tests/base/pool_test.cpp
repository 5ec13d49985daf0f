/*
 * Checks three allocators and containers down to their layout, reading their fields directly:
 * fixed-size blocks cut from chunks, a paged list of pointers, and a pool for requests of varying
 * size. Each object is initialised, filled past a chunk or page boundary to see where new memory
 * starts, and finally killed. The expected numbers depend on the 64 KB chunks, the pages of 8192
 * slots and the 8-byte links.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "base/pool.h"

namespace pool_test {

namespace {

TEST(BlockPool, BlocksAreAtLeastEightBytesAndChunksHoldWholeBlocks)
{
    block_pool small;
    block_pool_init(&small, 3);
    EXPECT_EQ(small.block_size, 8u);
    EXPECT_EQ(small.chunk_count, 0u) << "nothing on the heap before the first block";
    block_pool_kill(&small);

    block_pool pool;
    block_pool_init(&pool, 24);
    // A set counts distinct addresses, so a block handed out twice would lower the total. 2730
    // blocks of 24 bytes take 65520 of 65536 bytes, and the 16 left over cannot hold another.
    std::set<void *> blocks;
    for (int i = 0; i < 2730; i++) blocks.insert(block_pool_alloc(&pool));
    EXPECT_EQ(blocks.size(), 2730u);
    EXPECT_EQ(pool.chunk_count, 1u) << "a 64 KB chunk holds 2730 blocks of 24 bytes";
    void *next = block_pool_alloc(&pool);
    EXPECT_EQ(pool.chunk_count, 2u);
    EXPECT_EQ(pool.capacity, 2u) << "the chunk table doubles from 1";

    // A freed block is the next one handed out.
    block_pool_free(&pool, next);
    EXPECT_EQ(block_pool_alloc(&pool), next);

    block_pool other;
    block_pool_init(&other, 16);
    // Block size and chunks change owners together, so each pool still needs its own kill
    // afterwards.
    block_pool_swap(&pool, &other);
    EXPECT_EQ(pool.block_size, 16u);
    EXPECT_EQ(other.chunk_count, 2u);
    block_pool_kill(&pool);
    block_pool_kill(&other);
}

TEST(PtrPageList, PagesOf8192KeepSlotsInPlaceAcrossTheBoundary)
{
    ptr_page_list list;
    ptr_page_list_init(&list);
    EXPECT_EQ(ptr_page_list_get_count(&list), 0u);
    ptr_page_list_copy_to_array(&list, nullptr);  // an empty list copies nothing

    // Stores index + 1, so no entry is null and each value tells its position.
    for (uintptr_t i = 0; i < 8192; i++) ptr_page_list_append(&list, (void *)(i + 1));
    EXPECT_EQ(list.page_count, 1);
    EXPECT_EQ(ptr_page_list_get_count(&list), 8192u);
    void **first_slot = list.pages[0];
    ptr_page_list_append(&list, (void *)8193);
    EXPECT_EQ(list.page_count, 2);
    EXPECT_EQ(ptr_page_list_get_count(&list), 8193u);
    EXPECT_EQ(list.pages[0], first_slot) << "stored pointers never move";

    void **slot, **end;
    // Returns the page index and sets the slot and the end of the used slots in that page. Index
    // 8192 is the first slot of page 1, where only one is used; 8191 is the last of a full page 0.
    EXPECT_EQ(ptr_page_list_get_position(&list, 8192, &slot, &end), 1);
    EXPECT_EQ(slot, list.pages[1]);
    EXPECT_EQ(*slot, (void *)8193);
    EXPECT_EQ(end, list.pages[1] + 1);
    EXPECT_EQ(ptr_page_list_get_position(&list, 8191, &slot, &end), 0);
    EXPECT_EQ(*slot, (void *)8192);
    EXPECT_EQ(end, list.pages[0] + 8192);

    std::vector<void *> flat(8193);
    ptr_page_list_copy_to_array(&list, flat.data());
    for (uintptr_t i = 0; i < flat.size(); i++) ASSERT_EQ(flat[i], (void *)(i + 1));
    ptr_page_list_kill(&list);
}

TEST(ChunkPool, LargeRequestsGetTheirOwnRoomAndClearEmptiesForReuse)
{
    chunk_pool pool;
    chunk_pool_init(&pool);
    uint8_t *end = chunk_pool_add_chunk(&pool, 100000);
    EXPECT_EQ(end - pool.last_chunk, 100008) << "a chunk for one large request: n + its link";
    EXPECT_EQ(pool.cursor, pool.last_chunk + 8);
    chunk_pool_add_chunk(&pool, 10);
    EXPECT_EQ(pool.chunk_end - pool.last_chunk, 65536);
    EXPECT_EQ(*(uint8_t **)pool.first_chunk, pool.last_chunk) << "chunks are linked in order";

    // With 256 as the last argument, 1000 bytes go to the separate large list, while the two
    // requests of 100 sit side by side in the current chunk.
    uint8_t *big = (uint8_t *)chunk_pool_alloc(&pool, 1000, 256);
    EXPECT_EQ(big, pool.last_large + 8);
    uint8_t *a = (uint8_t *)chunk_pool_alloc(&pool, 100, 256);
    uint8_t *b = (uint8_t *)chunk_pool_alloc(&pool, 100, 256);
    EXPECT_EQ(b, a + 100);

    // Clearing resets both chains but keeps the pool usable without another init. The next request
    // starts a new chunk, just after its 8-byte link.
    chunk_pool_clear(&pool);
    EXPECT_EQ(pool.first_chunk, nullptr);
    EXPECT_EQ(pool.first_large, nullptr);
    uint8_t *again = (uint8_t *)chunk_pool_alloc(&pool, 40, 256);
    EXPECT_EQ(again, pool.first_chunk + 8);
    chunk_pool_kill(&pool);
}

}  // namespace

}  // namespace pool_test

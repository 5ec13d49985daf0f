/*
 * Checks a block array, a list of pointers kept in 4096-byte blocks, by running its operations and
 * comparing the outcome with a plain std::vector or with layouts worked out by hand. Integer keys
 * are cast to pointers, so an item is its own key and needs no storage. A test makes an Array,
 * which sets up and tears down the raw struct, fills it by keyed inserts, a bulk call or build(),
 * changes it, and then passes it to well_formed() and contents(). Expected slots rest on 24 header
 * bytes and 509 eight-byte slots in a block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "base/block_array.h"
#include "base/block_array_internal.h"

namespace block_array_test {

namespace {

// Items are integer keys stored as pointers.
void *item(uintptr_t key)
{
    // Key 0 becomes a null pointer, which a lookup could not tell from "not found", so the keys
    // these tests look up are nonzero.
    return (void *)key;
}
uintptr_t key_of(const void *p)
{
    return (uintptr_t)p;
}
int compare_keys(const void *a, const void *key)
{
    // Compares instead of subtracting, because the difference of two pointer-sized keys need not
    // fit an int. 5 against 10 gives -1, 10 against 5 gives true, that is 1, and equal keys give
    // 0.
    return key_of(a) < key_of(key) ? -1 : key_of(a) > key_of(key);
}

// Ties the array's life to a scope: a failed ASSERT returns from the test early, and the
// destructor still kills the array. Helpers take it by reference so that it is killed once.
struct Array {
    block_array a;
    Array() { block_array_init(&a); }
    ~Array() { block_array_kill(&a); }
    block_array_block *block(int i) const { return a.blocks[i]; }
    // Turns the byte offset of the first item into a slot number: offset 2048 is slot (2048 - 24)
    // / 8 = 253.
    int32_t slot_of_first(int i) const { return (block(i)->item_offset - 24) / 8; }
};

std::vector<uintptr_t> contents(const block_array *a)
{
    // Walks the blocks directly instead of calling block_array_get, so the result depends neither
    // on the first indexes nor on the first-item table.
    std::vector<uintptr_t> out;
    for (int32_t b = 0; b < a->block_count; b++)
        for (int32_t s = 0; s < a->blocks[b]->count; s++) out.push_back(key_of(a->blocks[b]->items()[s]));
    return out;
}

// Every invariant of the layout; returns a description of the first broken one.
::testing::AssertionResult well_formed(const block_array *a, bool ordered)
{
    // Counts items across blocks, so at the top of each outer round it is the first index that
    // block ought to have.
    int32_t index = 0;
    uintptr_t last = 0;
    for (int32_t b = 0; b < a->block_count; b++) {
        const block_array_block *block = a->blocks[b];
        // From renumber_from on, first indexes may be stale between a change and the next settle,
        // so they are not compared.
        if (b < a->renumber_from && block->first_index != index)
            return ::testing::AssertionFailure() << "first index of block " << b;
        // An emptied block has to leave the table, so a count of 0 is as wrong as one above the
        // 509 slots.
        if (block->count < 1 || block->count > 509)
            return ::testing::AssertionFailure() << "count of block " << b;
        // A full block fits in one way only: it starts at offset 24 and ends at exactly 24 + 8 *
        // 509 = 4096.
        if (block->item_offset < 24 || (block->item_offset - 24) % 8 != 0 ||
            block->item_offset + 8 * block->count > 4096)
            return ::testing::AssertionFailure() << "items outside block " << b;
        // The table is optional. When it exists it repeats each block's first item, so a change at
        // the front of a block must update both places.
        if (a->firsts && a->firsts[b] != ((block_array_block *)block)->items()[0])
            return ::testing::AssertionFailure() << "first-item table at block " << b;
        for (int32_t s = 0; s < block->count; s++) {
            uintptr_t k = key_of(((block_array_block *)block)->items()[s]);
            // Tests index and not last, because key 0 is a valid first key and three_full_blocks()
            // starts with it. Equal neighbours fail as well, since the order is strict.
            if (ordered && index > 0 && k <= last)
                return ::testing::AssertionFailure() << "order at index " << index;
            last = k;
            index++;
        }
    }
    if (index != a->count)
        return ::testing::AssertionFailure() << "item count " << a->count << " vs " << index;
    if (a->block_count > a->capacity) return ::testing::AssertionFailure() << "table too small";
    return ::testing::AssertionSuccess();
}

// Puts the array and a sorted vector through the same million operations. Return values are
// compared at once, the layout and the whole contents after each batch of 1000.
TEST(BlockArray, RandomOperationsAgreeWithASortedVector)
{
    Array arr;
    block_array *a = &arr.a;
    std::vector<uintptr_t> model;
    // The fixed seed makes a failure come back in the same batch.
    std::mt19937 rng(42);
    const int batches = 1000, per_batch = 1000;
    for (int batch = 0; batch < batches; batch++) {
        // Grow, then shrink, then grow again, so that blocks are emptied, freed and reused.
        int phase = batch / 250;
        // Rolls below 80 that are not inserts are removals: phases 0 and 2 insert 60 in 100 and
        // remove 20, phases 1 and 3 insert 25 and remove 55.
        unsigned insert_share = phase % 2 == 0 ? 60 : 25;
        uintptr_t range = batch < 500 ? 40000 : 4000;  // later keys cluster: full blocks and spills
        for (int op = 0; op < per_batch; op++) {
            // % and * bind from left to right, so this is 1 + 2 * (rng() % range): keys 1 to 79999
            // in the first 500 batches and 1 to 7999 after them.
            uintptr_t key = 1 + rng() % range * 2;  // odd keys; even ones are never present
            // Serves as the lookup and as the place to insert or erase. It is invalid once the
            // model changes, which is why the branch that moves a key searches a second time.
            auto at = std::lower_bound(model.begin(), model.end(), key);
            bool present = at != model.end() && *at == key;
            unsigned what = rng() % 100;
            if (what < insert_share) {
                int inserted = block_array_insert(a, compare_keys, item(key), item(key));
                ASSERT_EQ(inserted, present ? 0 : 1);
                if (!present) model.insert(at, key);
            } else if (what < 80) {
                void *removed = block_array_remove(a, compare_keys, item(key));
                ASSERT_EQ(removed, present ? item(key) : nullptr);
                if (present) model.erase(at);
            } else if (what < 83 && present) {
                // A key that changes: out and back in under a nearby key.
                uintptr_t moved = key + 2 * (rng() % 5) - 4;
                ASSERT_EQ(block_array_remove(a, compare_keys, item(key)), item(key));
                model.erase(at);
                auto to = std::lower_bound(model.begin(), model.end(), moved);
                // The shift may land on a key that is already there. The insert then returns 0 and
                // the array ends one item shorter.
                bool taken = to != model.end() && *to == moved;
                ASSERT_EQ(block_array_insert(a, compare_keys, item(moved), item(moved)), taken ? 0 : 1);
                if (!taken) model.insert(to, moved);
            } else if (what < 85) {
                ASSERT_EQ(block_array_find(a, compare_keys, item(key)), present ? item(key) : nullptr);
                ASSERT_EQ(block_array_contains(a, compare_keys, item(key + 1)), 0);
            } else if (what < 90) {
                // Neither a block nor a slot can be -7, so an output that was not written fails
                // the checks below.
                int32_t b = -7, s = -7;
                void *found = block_array_find_insert_pos(a, &b, &s, compare_keys, item(key));
                ASSERT_EQ(found, present ? item(key) : nullptr);
                if (!present && !model.empty()) {
                    // The position after which the key belongs.
                    int32_t before = (int32_t)(at - model.begin()) - 1;
                    // With model {3, 7} and key 5, at points to 7 and before is 0, the item 3.
                    // With key 1, before is -1, which the array reports as block 0, slot -1.
                    if (before < 0) {
                        ASSERT_EQ(b, 0);
                        ASSERT_EQ(s, -1);
                    } else {
                        ASSERT_EQ(key_of(a->blocks[b]->items()[s]), model[(size_t)before]);
                    }
                }
            } else if (!model.empty()) {
                int32_t index = (int32_t)(rng() % model.size());
                // Goes from an index to a position, from the position back to the index, and then
                // one item on. The step gets b and s by address and can move them, so
                // block_array_get_index has to come first.
                int32_t b, s;
                ASSERT_EQ(key_of(block_array_get(a, index, &b, &s)), model[(size_t)index]);
                ASSERT_EQ(block_array_get_index(a, b, s), index);
                void *next = block_array_next(a, &b, &s);
                if ((size_t)index + 1 < model.size())
                    ASSERT_EQ(key_of(next), model[(size_t)index + 1]);
                else
                    ASSERT_EQ(next, nullptr);
            }
        }
        ASSERT_TRUE(a->firsts || a->block_count == 0) << "a changing array keeps its first items";
        ASSERT_TRUE(well_formed(a, true)) << "batch " << batch;
        // The changes since the last positional read left the later first indexes to be
        // renumbered; once settled, every block's must be right.
        block_array_settle(a);
        // With renumber_from at or past the end, the next well_formed() leaves no block's first
        // index out.
        ASSERT_GE(a->renumber_from, a->block_count);
        ASSERT_TRUE(well_formed(a, true)) << "batch " << batch;
        ASSERT_EQ(contents(a), model) << "batch " << batch;
    }
}

// Slot 254 is the middle of slots 0 to 508, with 254 free slots on either side. Key 5 then goes in
// front at slot 253, offset 24 + 8 * 253 = 2048, while 10 stays where it is.
TEST(BlockArray, FirstInsertLandsMidBlockAndTheSecondBeforeItMovesTheOffset)
{
    Array arr;
    ASSERT_EQ(block_array_insert(&arr.a, compare_keys, item(10), item(10)), 1);
    EXPECT_EQ(arr.a.block_count, 1);
    EXPECT_EQ(arr.slot_of_first(0), 254);
    ASSERT_EQ(block_array_insert(&arr.a, compare_keys, item(5), item(5)), 1);
    EXPECT_EQ(arr.slot_of_first(0), 253);
    EXPECT_EQ(arr.block(0)->item_offset, 2048);
    // Searches for key 5 but offers item 99: the equal item already stored must stay, as the
    // contents below confirm.
    ASSERT_EQ(block_array_insert(&arr.a, compare_keys, item(5), item(99)), 0)
        << "an equal key is not inserted";
    EXPECT_EQ(contents(&arr.a), (std::vector<uintptr_t>{5, 10}));
}

// Three full blocks of even keys 0, 2, 4 ...
void three_full_blocks(Array &arr)
{
    // 1527 items at 509 to a block leave no free slot. Index i has key 2 * i, so an odd key fits
    // between two neighbours; the middle block holds indexes 509 to 1017.
    std::vector<void *> items;
    for (uintptr_t i = 0; i < 3 * 509; i++) items.push_back(item(2 * i));
    block_array_set_from_array(&arr.a, items.data(), (int32_t)items.size());
}

TEST(BlockArray, FullBlockBetweenFullNeighboursSpillsIntoANewBlockOnTheSlotsSide)
{
    struct Case {
        int32_t slot;       // insert after this slot of the middle block
        int32_t new_block;  // table position of the new block
        uintptr_t spilled;  // the item that moved into it
    } const cases[] = {
        {10, 1, 2 * 509},  // below slot 254: before, taking the block's first item
        {253, 1, 2 * 509},
        {254, 2, 2 * 1017},  // from 254 on: after, taking the block's last item
        {300, 2, 2 * 1017},
    };
    for (const Case &c : cases) {
        Array arr;
        three_full_blocks(arr);
        // Slot s of the middle block has key 2 * (509 + s), and adding 1 aims just behind it. For
        // slot 10 that is 1039, between 1038 and 1040; the block's first item, 1018, moves out to
        // make room.
        uintptr_t key = 2 * (509 + c.slot) + 1;
        ASSERT_EQ(block_array_insert(&arr.a, compare_keys, item(key), item(key)), 1);
        ASSERT_EQ(arr.a.block_count, 4);
        EXPECT_EQ(arr.block(c.new_block)->count, 1);
        // The spilled item sits at slot 255, one past the slot 254 that the first insert into an
        // empty array uses.
        EXPECT_EQ(arr.slot_of_first(c.new_block), 255);
        EXPECT_EQ(key_of(arr.block(c.new_block)->items()[0]), c.spilled);
        EXPECT_TRUE(well_formed(&arr.a, true));
        EXPECT_EQ(arr.a.count, 3 * 509 + 1);
    }
}

// Blocks laid out by hand: (first slot, count) each, keys ascending by 10.
void build(Array &arr, std::initializer_list<std::pair<int32_t, int32_t>> layout)
{
    // Keys run on across blocks, so index i has key 10 * (i + 1), and the gaps of 10 leave room
    // for keys to insert.
    uintptr_t key = 10;
    int32_t index = 0, position = 0;
    for (auto [slot, count] : layout) {
        block_array_block *b = _block_array_insert_block(&arr.a, position++);
        b->first_index = index;
        // Has to be set before items() is used, which counts from the block's first item and not
        // from slot 0.
        b->item_offset = 24 + 8 * slot;
        b->count = count;
        for (int32_t s = 0; s < count; s++, key += 10) b->items()[s] = item(key);
        index += count;
    }
    // The items went straight into the blocks, so the total is set by hand; well_formed() compares
    // it with the sum of the block counts.
    arr.a.count = index;
}

// The middle block is full but a neighbour has free slots, so the room is found there. The slot
// given to block_array_insert_at is the one to insert after: 0 means behind the first item, -1 in
// front of it.
TEST(BlockArray, FullBlockSpillsToTheCheaperNeighbourAndATieGoesToTheNext)
{
    {
        // Previous block ends at the block end (its 508 items must move), next one starts at slot 0
        // (its 1 item must move): 1 + 508 against 508 + 1.
        Array arr;
        build(arr, {{1, 508}, {0, 509}, {0, 1}});
        // The first block holds indexes 0 to 507, so this is key 5090 and the new key is 5095.
        uintptr_t first_of_middle = key_of(arr.block(1)->items()[0]);
        block_array_insert_at(&arr.a, 1, 0, item(first_of_middle + 5));
        EXPECT_EQ(arr.block(0)->count, 508);
        EXPECT_EQ(arr.block(2)->count, 2) << "the tie goes to the next block";
        EXPECT_TRUE(well_formed(&arr.a, true));
    }
    {
        // A previous block with room at its end costs slot + 1; near the front that is cheaper.
        Array arr;
        build(arr, {{100, 200}, {0, 509}, {100, 200}});
        uintptr_t first_of_middle = key_of(arr.block(1)->items()[0]);
        block_array_insert_at(&arr.a, 1, 0, item(first_of_middle + 5));
        // The old first item, 2010, moves to the end of the previous block, and the new 2015
        // becomes the first of the middle one.
        EXPECT_EQ(arr.block(0)->count, 201);
        EXPECT_EQ(key_of(arr.block(0)->items()[200]), first_of_middle);
        EXPECT_EQ(arr.slot_of_first(0), 100) << "room at the end: nothing moves before";
        EXPECT_TRUE(well_formed(&arr.a, true));
    }
    {
        // Inserting before the first item of a full block with a usable previous block: the new
        // item itself goes to the end of the previous block.
        Array arr;
        build(arr, {{100, 200}, {0, 509}});
        uintptr_t first_of_middle = key_of(arr.block(1)->items()[0]);
        block_array_insert_at(&arr.a, 1, -1, item(first_of_middle - 5));
        EXPECT_EQ(key_of(arr.block(0)->items()[200]), first_of_middle - 5);
        // 2005 went behind 2000 in the previous block, so the middle block keeps 2010 as its first
        // item.
        EXPECT_EQ(key_of(arr.block(1)->items()[0]), first_of_middle);
        EXPECT_TRUE(well_formed(&arr.a, true));
    }
}

TEST(BlockArray, EmptiedBlockLeavesTheTableAndIsTheNextBlockTaken)
{
    Array arr;
    build(arr, {{0, 3}, {254, 1}, {0, 3}});
    // Kept to be compared by address later, once the removal of key 40 has emptied this block.
    block_array_block *lone = arr.block(1);
    uintptr_t key = key_of(lone->items()[0]);
    EXPECT_EQ(block_array_remove(&arr.a, compare_keys, item(key)), item(key));
    EXPECT_EQ(arr.a.block_count, 2);
    EXPECT_TRUE(well_formed(&arr.a, true));
    // Position 2 is the end of the table, which now has two entries. The call must hand back the
    // very block that the removal released.
    EXPECT_EQ(_block_array_insert_block(&arr.a, 2), lone);
    // Takes back the entry just added. It has no items, and the removal below must not search it.
    arr.a.block_count--;  // the test's block stays unused
    EXPECT_EQ(block_array_remove_ex(&arr.a, compare_keys, item(key)), 0);
}

// Every block's offset, count and items, to tell two layouts apart.
std::vector<uintptr_t> layout_of(const block_array *a)
{
    // Offset and count go in before the items, so the same items split differently give a
    // different vector. First indexes are left out because they may be stale until a settle.
    std::vector<uintptr_t> out;
    for (int32_t b = 0; b < a->block_count; b++) {
        out.push_back((uintptr_t)a->blocks[b]->item_offset);
        out.push_back((uintptr_t)a->blocks[b]->count);
        for (int32_t s = 0; s < a->blocks[b]->count; s++) out.push_back(key_of(a->blocks[b]->items()[s]));
    }
    return out;
}

// A removal notes its place in vacated_block, and the next insert can try that place before it
// searches. Each case runs on two equal arrays, one with the note wiped, and both must end up with
// the same blocks.
TEST(BlockArray, ReinsertAfterRemovalLeavesTheLayoutASearchWouldMake)
{
    // Blocks: 10..5090 full, 5100..5140, 5150..10230 full.
    struct Case {
        uintptr_t removed, inserted;
        int result;
    };
    // Around the middle block the keys are 5090, then 5100 to 5140, then 5150. Without 5120 the
    // gap lies between 5110 and 5130: 5125 fits into it, 5135 belongs one item further on, and
    // 9005 in the last block.
    const Case cases[] = {
        {5120, 5120, 1},    // back where it was
        {5120, 5125, 1},    // a new key between the same neighbours
        {5120, 5135, 1},    // past one neighbour
        {5100, 5095, 1},    // first of a block, back below it: after the full block before
        {5090, 5092, 1},    // last of a block, with the next block's first as its neighbour
        {5140, 5145, 1},    // last of a short block before a full one
        {10, 5, 1},         // the array's first
        {10230, 10235, 1},  // the array's last
        {5120, 9005, 1},    // far away
        {5120, 5130, 0},    // onto an equal item
    };
    for (const Case &c : cases) {
        Array with, without;
        for (Array *arr : {&with, &without}) {
            build(*arr, {{0, 509}, {100, 5}, {0, 509}});
            ASSERT_EQ(block_array_remove(&arr->a, compare_keys, item(c.removed)), item(c.removed));
        }
        without.a.vacated_block = -1;  // forces the search
        EXPECT_EQ(block_array_insert(&with.a, compare_keys, item(c.inserted), item(c.inserted)), c.result);
        EXPECT_EQ(block_array_insert(&without.a, compare_keys, item(c.inserted), item(c.inserted)), c.result);
        EXPECT_TRUE(well_formed(&with.a, true)) << c.removed << " -> " << c.inserted;
        EXPECT_EQ(layout_of(&with.a), layout_of(&without.a)) << c.removed << " -> " << c.inserted;
    }
    // The removal of a block's only item leaves no place to try; the insert searches.
    Array lone;
    EXPECT_EQ(block_array_insert(&lone.a, compare_keys, item(7), item(7)), 1);
    EXPECT_EQ(block_array_remove(&lone.a, compare_keys, item(7)), item(7));
    EXPECT_EQ(block_array_insert(&lone.a, compare_keys, item(9), item(9)), 1);
    EXPECT_EQ(contents(&lone.a), std::vector<uintptr_t>{9});
    EXPECT_TRUE(well_formed(&lone.a, true)) << "emptied, then filled again";
    EXPECT_EQ(block_array_find(&lone.a, compare_keys, item(9)), item(9));
}

// The array built by hand has 516 items with keys 10 to 5160, of which 509 are in block 0 and 7 in
// block 1.
TEST(BlockArray, SearchPositionsAtTheEdges)
{
    Array arr;
    int32_t b = -5, s = -5;
    EXPECT_EQ(block_array_find_insert_pos(&arr.a, &b, &s, compare_keys, item(7)), nullptr);
    // An empty array reports slot 0, but a key below the first item of a filled array reports slot
    // -1, so a caller must treat the two differently.
    EXPECT_EQ(b, 0);
    EXPECT_EQ(s, 0) << "an empty array";
    build(arr, {{0, 509}, {5, 7}});
    EXPECT_EQ(block_array_find_insert_pos(&arr.a, &b, &s, compare_keys, item(1)), nullptr);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(block_array_find_insert_pos(&arr.a, &b, &s, compare_keys, item(100000)), nullptr);
    // Above all keys the position is that of the last item, slot 6 of block 1.
    EXPECT_EQ(b, 1);
    EXPECT_EQ(s, 6);
    // b still holds 1 from the search before, the value expected next, so without the reset an
    // unwritten output would pass.
    b = s = -5;
    EXPECT_EQ(block_array_find_pos(&arr.a, compare_keys, item(5100), &b, &s), item(5100));  // index 509
    EXPECT_EQ(b, 1);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(block_array_find_pos(&arr.a, compare_keys, item(5096), &b, &s), nullptr);
    EXPECT_EQ(b, 1) << "outputs untouched";

    // Indexes just outside either end give null, and null is accepted for outputs the caller does
    // not want.
    EXPECT_EQ(block_array_get(&arr.a, -1, nullptr, nullptr), nullptr);
    EXPECT_EQ(block_array_get(&arr.a, arr.a.count, nullptr, nullptr), nullptr);
    void *got = nullptr;
    // The last of the 516 indexes: block 1, slot 6, key 10 * 516 = 5160. Stepping on from here has
    // to fail, and fail again when repeated.
    EXPECT_EQ(block_array_get_ex(&arr.a, 515, &b, &s, &got), 1);
    EXPECT_EQ(got, item(5160));
    EXPECT_EQ(block_array_next_ex(&arr.a, &b, &s, &got), 0);
    EXPECT_EQ(block_array_next(&arr.a, &b, &s), nullptr) << "past the end stays past the end";
    EXPECT_EQ(block_array_get_ex(&arr.a, 516, &b, &s, &got), 0);
}

// A resize lays out the blocks before the items exist. Blocks before the last get 493 items from
// slot 8, which leaves 8 free slots at each end (8 + 493 + 8 = 509); the last block is centred.
TEST(BlockArray, PresizedLayoutIsTheOneTheLoaderWritesInto)
{
    struct Case {
        int32_t n;
        int32_t blocks, capacity;
        int32_t last_slot, last_count;
    } const cases[] = {
        {0, 0, 1, 0, 0},      {1, 1, 1, 254, 1},    {493, 1, 1, 8, 493},   {494, 2, 2, 254, 1},
        {1479, 3, 4, 8, 493}, {1480, 4, 4, 254, 1}, {1000, 3, 4, 247, 14},
    };
    // Worked through for 1000: two blocks of 493 leave 14 items, which start at slot (509 - 14) /
    // 2 = 247. The three blocks get a table of 4 entries, while a rebuild from a flat array gives
    // three blocks a table of exactly 3.
    for (const Case &c : cases) {
        Array arr;
        block_array_block **table = block_array_resize(&arr.a, c.n);
        EXPECT_EQ(table, arr.a.blocks);
        EXPECT_EQ(arr.a.block_count, c.blocks) << c.n;
        EXPECT_EQ(arr.a.capacity, c.capacity) << c.n;
        EXPECT_EQ(arr.a.count, c.n);
        for (int32_t i = 0; i + 1 < c.blocks; i++) {
            EXPECT_EQ(arr.slot_of_first(i), 8);
            EXPECT_EQ(arr.block(i)->count, 493);
        }
        // With n = 0 there is no last block, and the zeros in that case are not looked at.
        if (c.blocks) {
            EXPECT_EQ(arr.slot_of_first(c.blocks - 1), c.last_slot) << c.n;
            EXPECT_EQ(arr.block(c.blocks - 1)->count, c.last_count) << c.n;
        }
        // The loader's rule: item i in block i / 493 at slot i % 493.
        for (int32_t i = 0; i < c.n; i++) table[i / 493]->items()[i % 493] = item((uintptr_t)i + 1);
        EXPECT_TRUE(well_formed(&arr.a, true)) << c.n;
        if (c.n) {
            EXPECT_EQ(key_of(block_array_get(&arr.a, c.n - 1, nullptr, nullptr)), (uintptr_t)c.n);
        }
        // Keyed changes after the loader wrote the items in place find the items it wrote.
        const uintptr_t big = 1u << 20;
        EXPECT_EQ(block_array_insert(&arr.a, compare_keys, item(big), item(big)), 1) << c.n;
        if (c.n) {
            EXPECT_EQ(block_array_find(&arr.a, compare_keys, item((uintptr_t)c.n)), item((uintptr_t)c.n));
            EXPECT_EQ(block_array_remove(&arr.a, compare_keys, item(1)), item(1)) << c.n;
        }
        EXPECT_TRUE(well_formed(&arr.a, true)) << c.n;
    }
    Array empty;
    block_array_resize(&empty.a, 0);
    EXPECT_EQ(block_array_get_memory_size(&empty.a), 8) << "only a table of one entry";
}

// Blocks are packed with 509 items and the remainder is centred: 1118 items leave 100, which start
// at slot (509 - 100) / 2 = 204. Memory is 4096 bytes a block plus 8 a table entry, here 3 * 4096
// + 24.
TEST(BlockArray, RebuildFromFlatArrayCentresEachBlock)
{
    struct Case {
        int32_t n;
        std::vector<std::pair<int32_t, int32_t>> blocks;  // (first slot, count)
        int64_t memory;
    } const cases[] = {
        {509, {{0, 509}}, 4096 + 8},
        {510, {{0, 509}, {254, 1}}, 2 * 4096 + 16},  // an exact allocation, not a whole page
        {1, {{254, 1}}, 4096 + 8},
        {1018 + 100, {{0, 509}, {0, 509}, {204, 100}}, 3 * 4096 + 24},
    };
    for (const Case &c : cases) {
        std::vector<void *> items;
        for (int32_t i = 0; i < c.n; i++) items.push_back(item((uintptr_t)i + 1));
        Array arr;
        block_array_insert(&arr.a, compare_keys, item(999999), item(999999));  // something to clear
        block_array_set_from_array(&arr.a, items.data(), c.n);
        ASSERT_EQ(arr.a.block_count, (int32_t)c.blocks.size());
        for (size_t i = 0; i < c.blocks.size(); i++) {
            EXPECT_EQ(arr.slot_of_first((int)i), c.blocks[i].first) << c.n;
            EXPECT_EQ(arr.block((int)i)->count, c.blocks[i].second) << c.n;
        }
        // The expected size has no share for what the array held before, so nothing from the
        // insert above may still be counted.
        EXPECT_EQ(block_array_get_memory_size(&arr.a), c.memory) << c.n;
        EXPECT_TRUE(well_formed(&arr.a, true));
    }
}

TEST(BlockArray, CopiesArePackedAndReversalsCrossBlocks)
{
    Array src;
    std::vector<uintptr_t> model;
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; i++) {
        uintptr_t key = 1 + rng() % 100000;
        // The return value decides about the model: a key drawn twice is refused and must not be
        // added again.
        if (block_array_insert(&src.a, compare_keys, item(key), item(key)))
            model.insert(std::lower_bound(model.begin(), model.end(), key), key);
    }

    Array copy;
    block_array_copy(&copy.a, &src.a);
    EXPECT_EQ(contents(&copy.a), model);
    for (int32_t i = 0; i < copy.a.block_count; i++) {
        EXPECT_EQ(copy.block(i)->item_offset, 24);
        // Just the last block may hold fewer than 509 items.
        if (i + 1 < copy.a.block_count) {
            EXPECT_EQ(copy.block(i)->count, 509);
        }
    }
    // The table of a copy has no spare entries.
    EXPECT_EQ(copy.a.capacity, copy.a.block_count);
    EXPECT_TRUE(well_formed(&copy.a, true));

    std::vector<uintptr_t> reversed(model.rbegin(), model.rend());
    Array back;
    block_array_copy_reversed(&back.a, &src.a);
    EXPECT_EQ(contents(&back.a), reversed);
    EXPECT_EQ(back.slot_of_first(0), 0);
    // Keys now descend, so the order check is off while the rest of the layout is still checked.
    EXPECT_TRUE(well_formed(&back.a, false));

    // In place: offsets and counts stay, the items turn around.
    std::vector<std::pair<int32_t, int32_t>> layout;
    for (int32_t i = 0; i < src.a.block_count; i++)
        layout.push_back({src.block(i)->item_offset, src.block(i)->count});
    // Items change places across block borders: the first item of the first block ends up as the
    // last item of the last one.
    block_array_reverse(&src.a);
    EXPECT_EQ(contents(&src.a), reversed);
    for (int32_t i = 0; i < src.a.block_count; i++) {
        EXPECT_EQ(src.block(i)->item_offset, layout[(size_t)i].first);
        EXPECT_EQ(src.block(i)->count, layout[(size_t)i].second);
    }
    EXPECT_TRUE(well_formed(&src.a, false));
}

// A fill starts with cursor and end both null. When they are equal there is no room, so the caller
// takes a new block and writes on from its first slot; block_array_append_finish closes the fill.
// No compare function is passed, so the caller answers for the order.
TEST(BlockArray, SequentialFillBuildsPackedBlocksWithoutComparing)
{
    {
        Array arr;
        void **cursor = nullptr, **end = nullptr;
        EXPECT_EQ(block_array_append_finish(&arr.a, cursor, end), 0);
        EXPECT_EQ(arr.a.count, 0);
        EXPECT_EQ(arr.a.block_count, 0);
        EXPECT_EQ(block_array_get_memory_size(&arr.a), 0) << "a fill that appended no block";
    }
    Array part;
    std::vector<void *> items;
    for (uintptr_t i = 0; i < 700; i++) items.push_back(item(1000 + i));
    block_array_set_from_array(&part.a, items.data(), 700);

    Array arr;
    void **cursor = nullptr, **end = nullptr;
    for (uintptr_t i = 0; i < 500; i++) {
        if (cursor == end) {
            cursor = block_array_append_block(&arr.a);
            end = cursor + 509;
        }
        *cursor++ = item(i);
    }
    // The 500 items sit in the block still being filled, which is not counted. After the append
    // two blocks are complete, 2 * 509 = 1018.
    EXPECT_EQ(block_array_append_count_full(&arr.a), 0);
    // The 700 items do not fit the 9 slots left in the block, so the call adds blocks and has to
    // move both pointers; that is why end goes in by address.
    cursor = block_array_append_array(&arr.a, &part.a, cursor, &end);
    EXPECT_EQ(block_array_append_count_full(&arr.a), 1018);
    // end - cursor is the unused part of the last block, 327 slots, which makes its count 509 -
    // 327 = 182.
    EXPECT_EQ(block_array_append_finish(&arr.a, cursor, end), 1200 - 1018);
    EXPECT_EQ(arr.a.count, 1200);
    EXPECT_EQ(arr.a.block_count, 3);
    EXPECT_EQ(arr.a.capacity, 3);
    for (int32_t i = 0; i < 3; i++) EXPECT_EQ(arr.block(i)->item_offset, 24);
    EXPECT_TRUE(well_formed(&arr.a, true));
    // Index 500 is the seam: the loop's keys end at 499 and the appended array starts with 1000.
    EXPECT_EQ(key_of(block_array_get(&arr.a, 500, nullptr, nullptr)), 1000u);
}

}  // namespace

// A tracked array: a block that keeps its stamp keeps its items, whatever ran in between (keyed
// changes with spills, new and emptied blocks, and every bulk operation), no two blocks share a
// stamp, and the array's own stamp moves with every change.
TEST(BlockArray, TrackedBlocksKeepTheirStampOnlyWhileTheirItemsStay)
{
    Array arr, other;
    block_array *a = &arr.a;
    block_array_track(a);
    // Remembers stamps for the whole test, those of blocks long gone included, so a stamp used
    // again for other items is caught.
    std::map<uint64_t, std::vector<uintptr_t>> seen;
    std::mt19937 rng(7);
    uint64_t last_stamp = a->stamp;
    // An ASSERT in here leaves the lambda and not the test, so the calls are wrapped in
    // ASSERT_NO_FATAL_FAILURE. When changed is false, the array's stamp may stay or move.
    auto check = [&](const char *what, bool changed) {
        std::set<uint64_t> stamps;
        for (int32_t b = 0; b < a->block_count; b++) {
            std::vector<uintptr_t> items;
            for (int32_t s = 0; s < a->blocks[b]->count; s++)
                items.push_back(key_of(a->blocks[b]->items()[s]));
            const uint64_t stamp = a->stamps[b];
            ASSERT_TRUE(stamps.insert(stamp).second) << what << ": block " << b << " shares its stamp";
            auto known = seen.find(stamp);
            if (known != seen.end()) {
                ASSERT_EQ(known->second, items) << what << ": block " << b << " kept its stamp";
            } else {
                seen[stamp] = items;
            }
        }
        // 0 marks an untracked array, which is what the other array must show after the swap
        // below.
        ASSERT_NE(0u, a->stamp) << what;
        if (changed) {
            ASSERT_NE(last_stamp, a->stamp) << what;
        }
        last_stamp = a->stamp;
    };
    for (int op = 0; op < 20000; op++) {
        // Clustered keys fill blocks, spill and split them; the removals later empty some.
        const uintptr_t key = 1 + rng() % (op < 12000 ? 6000 : 600) * 2;
        if (op < 12000 || rng() % 3 == 0) {
            const bool inserted = block_array_insert(a, compare_keys, item(key), item(key)) != 0;
            ASSERT_NO_FATAL_FAILURE(check("insert", inserted));
        } else {
            const bool removed = block_array_remove(a, compare_keys, item(key)) != nullptr;
            ASSERT_NO_FATAL_FAILURE(check("remove", removed));
        }
    }
    std::vector<void *> flat;
    for (uintptr_t k = 1; k < 4000; k += 2) flat.push_back(item(k));
    block_array_set_from_array(a, flat.data(), (int32_t)flat.size());
    ASSERT_NO_FATAL_FAILURE(check("set from array", true));
    block_array_reverse(a);
    ASSERT_NO_FATAL_FAILURE(check("reverse", true));
    block_array_set_from_array(&other.a, flat.data(), 700);
    // The other array is untracked and has no stamps to pass on, so the tracked one must make its
    // own.
    block_array_copy(a, &other.a);
    ASSERT_NO_FATAL_FAILURE(check("copy", true));
    // Both arrays hold the same 700 keys, yet the stamp has to move. Tracking stays with the array
    // and does not travel with the blocks.
    block_array_swap(a, &other.a);
    ASSERT_TRUE(other.a.stamp == 0 && other.a.stamps == nullptr) << "the untracked array stays untracked";
    ASSERT_NO_FATAL_FAILURE(check("swap", true));
    block_array_clear(a);
    block_array_block **blocks = block_array_resize(a, 1200);
    // The items arrive after the resize has returned, so the check has to wait until they are
    // written.
    for (int32_t i = 0; i < 1200; i++) blocks[i / 493]->items()[i % 493] = item(9000 + (uintptr_t)i);
    ASSERT_NO_FATAL_FAILURE(check("resize", true));
    void **cursor = nullptr, **end = nullptr;
    block_array_clear(a);
    for (uintptr_t k = 0; k < 1500; k++) {
        if (cursor == end) {
            cursor = block_array_append_block(a);
            end = cursor + BLOCK_ARRAY_SLOTS;
        }
        *cursor++ = item(20000 + k);
    }
    block_array_append_finish(a, cursor, end);
    ASSERT_NO_FATAL_FAILURE(check("fill", true));
    block_array_clear(a);
    ASSERT_NE(0u, a->stamp) << "a cleared array stays tracked";
    ASSERT_TRUE(block_array_insert(a, compare_keys, item(5), item(5)));
    ASSERT_NO_FATAL_FAILURE(check("insert into the cleared array", true));
}

}  // namespace block_array_test

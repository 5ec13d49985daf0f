/*
 * Walks one constant, hand-built item list with the pidl functions: counting its items, stepping
 * to the n-th and cloning its leading bytes. Each test reads the same array, so expected positions
 * are plain byte offsets into it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/mem.h"
#include "os/pidl.h"

namespace pidl_test {

namespace {

// Three items of 4, 3 and 5 bytes (each count includes its own two bytes), then the terminator.
const BYTE three_items[] = {4, 0, 'a', 'b', 3, 0, 'c', 5, 0, 'd', 'e', 'f', 0, 0};
const ITEMIDLIST *list = (const ITEMIDLIST *)three_items;

TEST(Pidl, CountStopsAtTheTerminator)
{
    EXPECT_EQ(3u, pidl_get_count(list));
    EXPECT_EQ(0u, pidl_get_count(nullptr));
    // Offset 12 is 4 + 3 + 5, the terminator itself, so this is an empty list rather than a null
    // one.
    EXPECT_EQ(0u, pidl_get_count((const ITEMIDLIST *)(three_items + 12)));
}

TEST(Pidl, ItemStepsOverItemsAndEndsAtTheTerminator)
{
    struct Case {
        uint32_t n;
        int offset;  // -1: null
    };
    // Offsets are running sums of the item sizes: 4, 4 + 3 = 7, 7 + 5 = 12. Index 3 still yields
    // the terminator; from index 4 on the result is null.
    const Case cases[] = {{0, 0}, {1, 4}, {2, 7}, {3, 12}, {4, -1}, {100, -1}};
    for (const Case &c : cases) {
        const ITEMIDLIST *item = pidl_get_item(list, c.n);
        if (c.offset < 0)
            EXPECT_EQ(nullptr, item) << c.n;
        else
            EXPECT_EQ((const void *)(three_items + c.offset), (const void *)item) << c.n;
    }
    EXPECT_EQ(nullptr, pidl_get_item(nullptr, 0));
}

TEST(Pidl, CloneCopiesTheGivenBytesAndAddsATerminator)
{
    struct Case {
        int32_t bytes;
        size_t copied;
        uint32_t count;
    };
    // -1 takes the whole list, 12 bytes without its terminator; 7 ends exactly after the second
    // item.
    const Case cases[] = {{-1, 12, 3}, {7, 7, 2}, {0, 0, 0}};
    for (const Case &c : cases) {
        ITEMIDLIST *copy = pidl_clone(list, c.bytes);
        const BYTE *bytes = (const BYTE *)copy;
        EXPECT_EQ(0, std::memcmp(three_items, bytes, c.copied)) << c.bytes;
        EXPECT_EQ(0, bytes[c.copied]) << c.bytes;
        EXPECT_EQ(0, bytes[c.copied + 1]) << c.bytes;
        EXPECT_EQ(c.count, pidl_get_count(copy)) << c.bytes;
        mem_free(copy);
    }
}

}  // namespace

}  // namespace pidl_test

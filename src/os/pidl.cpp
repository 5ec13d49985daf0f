/*
 * Steps through item-id lists by adding each item's byte count until a zero count, and copies
 * whole lists or leading parts.
 */
#include "os/pidl.h"

#include "base/mem.h"

uint32_t pidl_get_count(const ITEMIDLIST *list)
{
    if (!list) return 0;
    uint32_t count = 0;
    const BYTE *p = (const BYTE *)list;
    for (USHORT cb; (cb = ((const SHITEMID *)p)->cb) != 0; p += cb) count++;
    return count;
}

const ITEMIDLIST *pidl_get_item(const ITEMIDLIST *list, uint32_t n)
{
    if (!list) return nullptr;
    const BYTE *p = (const BYTE *)list;
    for (uint32_t i = 0; i < n; i++) {
        USHORT cb = ((const SHITEMID *)p)->cb;
        // Stepping over the terminator would leave the list.
        if (!cb) return nullptr;
        p += cb;
    }
    return (const ITEMIDLIST *)p;
}

uint32_t pidl_get_size(const ITEMIDLIST *list)
{
    if (!list) return 0;
    const BYTE *p = (const BYTE *)list;
    for (USHORT cb; (cb = ((const SHITEMID *)p)->cb) != 0; p += cb) {
    }
    return (uint32_t)(p - (const BYTE *)list);
}

ITEMIDLIST *pidl_clone(const ITEMIDLIST *list, int32_t bytes)
{
    // A length given by the caller must end on an item boundary, or the copy's last count no
    // longer leads to its terminator. Items of 20 and 14 bytes give n = 34 and a 36-byte block.
    uint32_t n = bytes < 0 ? pidl_get_size(list) : (uint32_t)bytes;
    BYTE *copy = (BYTE *)mem_alloc((uint64_t)n + sizeof(USHORT));
    mem_copy(copy, list, n);
    copy[n] = 0;
    copy[n + 1] = 0;
    return (ITEMIDLIST *)copy;
}

// Shell item-id lists: a sequence of items, each starting with a 16-bit byte count that includes
// itself, ended by a 16-bit zero.
#pragma once

#include <windows.h>
#include <shtypes.h>

#include <cstdint>

// Number of items; 0 for a null list.
uint32_t pidl_get_count(const ITEMIDLIST *list);
// Item n (from 0); the terminator when n equals the count; null past it or for a null list.
const ITEMIDLIST *pidl_get_item(const ITEMIDLIST *list, uint32_t n);
// Bytes of the list without its 16-bit zero terminator; 0 for a null list.
uint32_t pidl_get_size(const ITEMIDLIST *list);
// A mem_alloc copy of the first `bytes` bytes (-1: the whole list) followed by a 16-bit zero
// terminator. Free it with mem_free, not CoTaskMemFree.
ITEMIDLIST *pidl_clone(const ITEMIDLIST *list, int32_t bytes);

// Doubly linked lists of records that carry their own links, the list kept as a head and a tail
// pointer. The plain forms use the record's next and prev fields; the forms that take two member
// pointers name the links, for a record whose links are named otherwise or that sits on two lists
// at once. Unlinking leaves the record's own links as they were: callers that test them later
// clear them.
#pragma once

#include <cstdint>

#include "base/mem.h"

template <typename T> void list_link_tail(T **head, T **tail, T *item, T *T::*next, T *T::*prev)
{
    item->*next = nullptr;
    item->*prev = *tail;
    if (*tail)
        (*tail)->*next = item;
    else
        *head = item;
    *tail = item;
}

template <typename T> void list_unlink(T **head, T **tail, T *item, T *T::*next, T *T::*prev)
{
    if (item->*prev)
        (item->*prev)->*next = item->*next;
    else
        *head = item->*next;
    if (item->*next)
        (item->*next)->*prev = item->*prev;
    else
        *tail = item->*prev;
}

template <typename T> void list_link_tail(T **head, T **tail, T *item)
{
    list_link_tail(head, tail, item, &T::next, &T::prev);
}

template <typename T> void list_unlink(T **head, T **tail, T *item)
{
    list_unlink(head, tail, item, &T::next, &T::prev);
}

// The index-th record (from 0), or null.
template <typename T> T *list_get(T *first, int32_t index)
{
    if (index < 0) return nullptr;
    while (first && index--) first = first->next;
    return first;
}

// Swaps a record with its successor (which must exist).
template <typename T> void list_swap_with_next(T **head, T **tail, T *item)
{
    T *next = item->next;
    list_unlink(head, tail, item);
    item->prev = next;
    item->next = next->next;
    if (next->next)
        next->next->prev = item;
    else
        *tail = item;
    next->next = item;
}

// The list an organiser installs at OK when the global list may have changed while it was open:
// a copy of the working list, then a copy of each live record that no snapshot record (the global
// list as it was at opening) equals, each snapshot record standing for one live record at most.
// These are what other windows added meanwhile; what the organiser deleted stays deleted. skip
// leaves out live records the working list always has its own of. copy(head, tail, record)
// appends a deep copy.
template <typename T, typename Equal, typename Skip, typename Copy>
void list_merge_live(T **head, T **tail, const T *working, const T *snapshot, const T *live, Equal equal,
                     Skip skip, Copy copy)
{
    *head = *tail = nullptr;
    for (const T *w = working; w; w = w->next) copy(head, tail, w);
    int32_t count = 0;
    for (const T *s = snapshot; s; s = s->next) count++;
    uint8_t *used = (uint8_t *)mem_alloc(uint64_t(count) + 1);
    mem_set(used, 0, uint64_t(count) + 1);
    for (const T *l = live; l; l = l->next) {
        if (skip(l)) continue;
        int32_t i = 0;
        const T *s = snapshot;
        for (; s; s = s->next, i++)
            if (!used[i] && equal(s, l)) break;
        if (s)
            used[i] = 1;
        else
            copy(head, tail, l);
    }
    mem_free(used);
}

// Ghosts and item references.
#include "base/list.h"
#include "query/db_query_itemref.h"

#include <cstring>

#include "base/block_array.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "os/sort.h"
#include "query/db_query.h"
#include "query/db_query_results.h"

namespace {

// The two doubly linked lists of a query: only the link fields and the query's head and tail
// differ.
struct db_itemref_list {
    // Pointers to members, so one append and one unlink serve both lists: ref->*list.next is
    // either next or next_indexed.
    db_itemref *db_itemref::*next;
    db_itemref *db_itemref::*prev;
    db_itemref *db_query::*head;
    db_itemref *db_query::*tail;
};

// Holds each reference whose item is not null.
constexpr db_itemref_list bound_list = {&db_itemref::next, &db_itemref::prev, &db_query::itemrefs_head,
                                        &db_query::itemrefs_tail};
// Holds each reference whose cached_index is not -1. These are also on the bound list, because an
// index is only cached for a bound reference.
constexpr db_itemref_list indexed_list = {&db_itemref::next_indexed, &db_itemref::prev_indexed,
                                          &db_query::indexed_itemrefs_head, &db_query::indexed_itemrefs_tail};

void _db_itemref_append(db_query *query, const db_itemref_list &list, db_itemref *ref)
{
    list_link_tail(&(query->*list.head), &(query->*list.tail), ref, list.next, list.prev);
}

void _db_itemref_unlink(db_query *query, const db_itemref_list &list, db_itemref *ref)
{
    list_unlink(&(query->*list.head), &(query->*list.tail), ref, list.next, list.prev);
    // Cleared so that a reference off the list keeps no pointer to its former neighbours.
    ref->*list.next = nullptr;
    ref->*list.prev = nullptr;
}

// Bound without index: out of the indexed list.
void _db_itemref_drop_index(db_query *query, db_itemref *ref)
{
    // An index of -1 means the reference is not on the indexed list, so there is nothing to
    // unlink.
    if (ref->cached_index == -1) return;
    _db_itemref_unlink(query, indexed_list, ref);
    ref->cached_index = -1;
}

// Unbound: out of both lists.
void _db_itemref_unbind(db_query *query, db_itemref *ref)
{
    // A non-null item is the sign of membership in the bound list, so the two must change
    // together.
    if (ref->item) {
        _db_itemref_unlink(query, bound_list, ref);
        ref->item = nullptr;
    }
    _db_itemref_drop_index(query, ref);
}

// Every bound reference to the record: unbound without a new record, else moved to it; either
// way its index is unknown.
void _db_itemref_retarget(db_query *query, const void *old_record, void *new_record)
{
    db_itemref *next;
    for (db_itemref *ref = query->itemrefs_head; ref; ref = next) {
        // Read first, because unbinding clears ref->next.
        next = ref->next;
        if (ref->item != old_record) continue;
        if (new_record) {
            // The reference keeps its place in the bound list; only the record it names changes.
            ref->item = new_record;
            _db_itemref_drop_index(query, ref);
        } else {
            _db_itemref_unbind(query, ref);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Ghosts

void db_ghost_selection(db_query *query)
{
    struct db *db = query->db;
    if (!db->loaded) return;
    _db_wait(db, "db_ghost_selection");
    // The old snapshot goes before the selection is counted, so ghosting an empty selection leaves
    // no ghosts.
    _db_ghost_clear(query);
    const bool special = query->special_order == 1 || query->special_order == 2;
    // The same condition governs the count here and the copy below, so the array has exactly one
    // slot for each element copied.
    int32_t n = query->folder_selection.count + query->file_selection.count +
                (special ? query->special_selection.count : 0);
    if (!n) return;
    void **items = static_cast<void **>(mem_alloc(sizeof(void *) * static_cast<uint64_t>(n)));
    int32_t at = 0;
    int32_t block, slot;
    void *element;
    for (block_array *set : {&query->folder_selection, &query->file_selection}) {
        block = 0;
        // Slot -1 stands before the first element; block_array_next advances it and returns null
        // at the end.
        slot = -1;
        while ((element = block_array_next(set, &block, &slot)) != nullptr) items[at++] = element;
    }
    if (special) {
        block = 0;
        slot = -1;
        while ((element = block_array_next(&query->special_selection, &block, &slot)) != nullptr) {
            // The special selection holds entries rather than records, so each is turned into its
            // record to be comparable with the others.
            items[at++] = _db_special_entry_get_item(element);
        }
    }
    // Sorted by address because db_is_ghost_result and _db_ghost_remove search the set with the
    // same comparison.
    sort_multithreaded(items, n, _db_compare_pointer);
    block_array_set_from_array(&query->ghosts, items, n);
    mem_free(items);
}

int db_is_ghost_result(db_query *query, int32_t index)
{
    struct db *db = query->db;
    if (!db->loaded || index < 0) return 0;
    _db_wait(db, "db_is_ghost_result");
    db_result_item result;
    if (!_db_query_get_result(query, &result, index)) return 0;
    // The index is first resolved to its record, since ghosts are kept by record and not by
    // position.
    return block_array_find(&query->ghosts, _db_compare_pointer, result.item) != nullptr;
}

void db_clear_ghosts(db_query *query)
{
    struct db *db = query->db;
    if (!db->loaded) return;
    _db_wait(db, "db_clear_ghosts");
    _db_ghost_clear(query);
}

void _db_ghost_clear(db_query *query)
{
    // Neither waits nor checks the loaded flag; db_ghost_selection and db_clear_ghosts do both
    // before calling.
    block_array_clear(&query->ghosts);
}

void *_db_ghost_remove(db_query *query, const void *record)
{
    return block_array_remove(&query->ghosts, _db_compare_pointer, record);
}

// ---------------------------------------------------------------------------------------------
// Item references

db_itemref *db_itemref_create()
{
    db_itemref *ref = static_cast<db_itemref *>(mem_alloc(sizeof(db_itemref)));
    memset(ref, 0, sizeof(db_itemref));
    // Zero would be a valid index and would claim a place on the indexed list, so the zeroed field
    // must be set to -1.
    ref->cached_index = -1;
    return ref;
}

void db_itemref_destroy(db_query *query, db_itemref *ref)
{
    // Only the wait depends on the loaded flag: freeing a reference still linked would leave the
    // query's lists pointing at freed memory.
    if (query->db->loaded) _db_wait(query->db, "db_itemref_destroy");
    _db_itemref_unbind(query, ref);
    mem_free(ref);
}

int32_t db_itemref_get(db_query *query, db_itemref *ref)
{
    struct db *db = query->db;
    if (!db->loaded) return -1;
    _db_wait(db, "db_itemref_get");
    // A cached index is returned without a search. It stays valid until the results change and
    // _db_itemref_invalidate_indexes resets it.
    if (ref->cached_index != -1) return ref->cached_index;
    if (!ref->item) return -1;
    int32_t index = _db_query_get_result_index(query, ref->item);
    // A record that is not in the results stays bound with an unknown index, so the next call
    // searches again.
    if (index != -1) {
        ref->cached_index = index;
        _db_itemref_append(query, indexed_list, ref);
    }
    return index;
}

void db_itemref_set(db_query *query, db_itemref *ref, int32_t index)
{
    _db_wait(query->db, "db_itemref_set");
    db_result_item result;
    if (index >= 0 && _db_query_get_result(query, &result, index)) {
        // Both tests must run before the fields are assigned, as the old values tell which lists
        // the reference is on. A reference moved from one result to another is already linked and
        // only has its fields overwritten.
        if (!ref->item) _db_itemref_append(query, bound_list, ref);
        if (ref->cached_index == -1) _db_itemref_append(query, indexed_list, ref);
        ref->cached_index = index;
        ref->item = result.item;
        return;
    }
    // A negative index or one without a result unbinds the reference.
    _db_itemref_unbind(query, ref);
}

void _db_itemref_clear_all(db_query *query)
{
    db_itemref *next;
    // Walking the bound list reaches the indexed references as well, since each of those is bound.
    // The references themselves are not freed; db_itemref_destroy still does that.
    for (db_itemref *ref = query->itemrefs_head; ref; ref = next) {
        next = ref->next;
        ref->item = nullptr;
        ref->cached_index = -1;
        ref->next = ref->prev = ref->next_indexed = ref->prev_indexed = nullptr;
    }
    query->itemrefs_head = query->itemrefs_tail = nullptr;
    query->indexed_itemrefs_head = query->indexed_itemrefs_tail = nullptr;
}

void _db_itemref_remove_item(db_query *query, const void *record)
{
    _db_itemref_retarget(query, record, nullptr);
}

void _db_itemref_replace_item(db_query *query, const void *old_record, void *new_record)
{
    // The binding survives but the cached index is dropped, as the new record may sort elsewhere.
    _db_itemref_retarget(query, old_record, new_record);
}

void _db_itemref_invalidate_indexes(db_query *query)
{
    db_itemref *next;
    for (db_itemref *ref = query->indexed_itemrefs_head; ref; ref = next) {
        // Saved before the links are cleared. The bound list is left alone, so db_itemref_get can
        // find the new index from the item.
        next = ref->next_indexed;
        ref->cached_index = -1;
        ref->next_indexed = ref->prev_indexed = nullptr;
    }
    query->indexed_itemrefs_head = query->indexed_itemrefs_tail = nullptr;
}

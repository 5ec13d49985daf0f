#pragma once
// Ghosts and item references. The ghost set is a snapshot of the selected records (cut items);
// an item reference stays on one record across searches, sorts and renames and caches its
// result index until the results change.
#include <cstdint>

struct db_query;

struct db_itemref {
    db_itemref *next;  // the query's bound list
    db_itemref *prev;
    db_itemref *next_indexed;  // the query's indexed list
    db_itemref *prev_indexed;
    void *item;            // null: unbound
    int32_t cached_index;  // -1: unknown
};

// Ghosts.
void db_ghost_selection(db_query *query);
int db_is_ghost_result(db_query *query, int32_t index);
void db_clear_ghosts(db_query *query);
void _db_ghost_clear(db_query *query);
// The record when it was a ghost, else null.
void *_db_ghost_remove(db_query *query, const void *record);

// Item references.
db_itemref *db_itemref_create();
void db_itemref_destroy(db_query *query, db_itemref *ref);
int32_t db_itemref_get(db_query *query, db_itemref *ref);
void db_itemref_set(db_query *query, db_itemref *ref, int32_t index);
void _db_itemref_clear_all(db_query *query);
void _db_itemref_remove_item(db_query *query, const void *record);
void _db_itemref_replace_item(db_query *query, const void *old_record, void *new_record);
// Results changed: every cached index becomes unknown and the indexed list empties.
void _db_itemref_invalidate_indexes(db_query *query);

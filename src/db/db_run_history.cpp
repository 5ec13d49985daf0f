// Run history.
#include "db/db_internal.h"

// Placeholder until the run history exists: there is none to load.
void _db_run_history_load(struct db *) {}

void *_db_run_history_find_item(struct db *db, const void *item)
{
    return block_array_find(&db->run_history_links_by_item, _db_compare_entry_item_key, item);
}

// Placeholder until the run history exists: there is nothing to write.
void _db_run_history_write(struct db *) {}

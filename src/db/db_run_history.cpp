// Run history.
#include "db/db_run_history.h"

#include "db/db_interim.h"
#include "db/db_internal.h"

// Placeholder until the run history exists: there is none to load.
void _db_run_history_load(struct db *) {}

void *_db_run_history_find_item(struct db *db, const void *item)
{
    return block_array_find(&db->run_history_links_by_item, _db_compare_entry_item_key, item);
}

// Placeholder until the run history exists: there is nothing to write.
void _db_run_history_write(struct db *) {}

// Placeholder until the run history exists: notes the call, as there is nothing to write.
void db_run_history_save(struct db *db)
{
    db_interim_log("db_run_history_save %p\n", (void *)db);
}

// Placeholder until the run history exists: notes the call.
void db_run_history_delete(struct db *db)
{
    db_interim_log("db_run_history_delete %p\n", (void *)db);
}

// Placeholder until the run history exists: a history that is not loaded reads 0.
uint32_t db_get_run_count_by_filename(struct db *, const char *)
{
    return 0;
}

// Placeholder until the run history exists: a history that is not loaded takes no count.
uint32_t db_set_run_count_by_filename(struct db *, const char *, int, uint32_t)
{
    return 0;
}

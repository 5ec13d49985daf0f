// The rebuild.
#include "index/db_rebuild.h"

#include "base/debug.h"
#include "db/db_interim.h"

// Interim until the index builder exists: logs the request only.
void db_rebuild(struct db *db, int mark_all_out_of_date)
{
    debug_color_printf(DEBUG_MAGENTA, "db_rebuild %d (not built yet)\n", mark_all_out_of_date);
    db_interim_log("db_rebuild %p %d\n", db, mark_all_out_of_date);
}

// Interim until the index builder exists: logs the request only.
void db_rebuild_over_file_list(struct db *db)
{
    debug_color_printf(DEBUG_MAGENTA, "db_rebuild_over_file_list (not built yet)\n");
    db_interim_log("db_rebuild_over_file_list %p\n", db);
}

// Interim until the index builder exists: nothing to compare the index list with, so no rebuild.
int _db_rebuild_is_needed(struct db *, int32_t *recent_changes_changed, int32_t *monitors_changed)
{
    if (recent_changes_changed) *recent_changes_changed = 0;
    if (monitors_changed) *monitors_changed = 0;
    return 0;
}

// Applies the journal records that the monitors read to the database.
#include "base/mem.h"
#include "db/db_internal.h"
#include "index/db_monitor.h"

// Interim until the journal records are applied: nothing is ever queued.
void _db_monitor_ntfs_process_usn_records(struct db *) {}

// Interim until the journal records are applied: nothing is ever queued.
void _db_monitor_refs_process_usn_records(struct db *) {}

namespace {

// Interim until the journal records are applied: frees the queue.
void _db_monitor_free_usn_queue(struct db *db, usn_update **first, usn_update **last)
{
    EnterCriticalSection(&db->monitor_lock);
    usn_update *u = *first;
    *first = *last = nullptr;
    LeaveCriticalSection(&db->monitor_lock);
    while (u) {
        usn_update *next = u->next;
        mem_free(u);
        u = next;
    }
}

}  // namespace

void _db_monitor_ntfs_apply_usn_records(struct db *db)
{
    _db_monitor_free_usn_queue(db, &db->ntfs_usn_first, &db->ntfs_usn_last);
}

void _db_monitor_refs_apply_usn_records(struct db *db)
{
    _db_monitor_free_usn_queue(db, &db->refs_usn_first, &db->refs_usn_last);
}

// Folder rescan scheduling and the monitor hooks of the database.
#include "db/db_folders.h"

#include "db/db_interim.h"
#include "db/db_internal.h"

void _db_set_thread_priority(int32_t level)
{
    int priority = THREAD_PRIORITY_NORMAL;
    if (level <= -15)
        priority = THREAD_PRIORITY_IDLE;
    else if (level < 0)
        priority = THREAD_PRIORITY_BELOW_NORMAL;
    else if (level == 1)
        priority = THREAD_PRIORITY_ABOVE_NORMAL;
    else if (level >= 2)
        priority = THREAD_PRIORITY_HIGHEST;
    SetThreadPriority(GetCurrentThread(), priority);
}

// Placeholder until rescan scheduling exists: no rescan is ever due.
void db_folders_check_for_updates(struct db *) {}

// Placeholder until rescan scheduling exists: no file list is ever checked.
void _db_filelists_check_for_change(struct db *) {}

// Placeholder until rescan scheduling exists: notes the call.
void db_folders_update_all_now(struct db *db)
{
    db_interim_log("db_folders_update_all_now %p\n", (void *)db);
}

// Placeholder until the monitor hooks exist: notes the call.
void db_check_for_volume_change(struct db *db)
{
    db_interim_log("db_check_for_volume_change %p\n", (void *)db);
}

// Placeholder until the monitor hooks exist: notes the call.
void db_monitor_retry_all(struct db *db)
{
    db_interim_log("db_monitor_retry_all %p\n", (void *)db);
}

// Placeholders until the monitor hooks exist: each notes its call with the event's handle or
// unit mask.
void db_monitor_stop_by_handle(struct db *db, const DEV_BROADCAST_HANDLE *event)
{
    db_interim_log("db_monitor_stop_by_handle %p %p\n", (void *)db, (void *)event->dbch_handle);
}

void db_monitor_restart_by_handle(struct db *db, const DEV_BROADCAST_HANDLE *event)
{
    db_interim_log("db_monitor_restart_by_handle %p %p\n", (void *)db, (void *)event->dbch_handle);
}

void db_monitor_unregister_device_notification_by_handle(struct db *db, const DEV_BROADCAST_HANDLE *event)
{
    db_interim_log("db_monitor_unregister_device_notification_by_handle %p %p\n", (void *)db,
                   (void *)event->dbch_handle);
}

void db_monitor_stop_by_volume(struct db *db, const DEV_BROADCAST_VOLUME *event)
{
    db_interim_log("db_monitor_stop_by_volume %p %x\n", (void *)db, (unsigned)event->dbcv_unitmask);
}

void db_monitor_restart_by_volume(struct db *db, const DEV_BROADCAST_VOLUME *event)
{
    db_interim_log("db_monitor_restart_by_volume %p %x\n", (void *)db, (unsigned)event->dbcv_unitmask);
}

void db_monitor_unregister_device_notification_by_volume(struct db *db, const DEV_BROADCAST_VOLUME *event)
{
    db_interim_log("db_monitor_unregister_device_notification_by_volume %p %x\n", (void *)db,
                   (unsigned)event->dbcv_unitmask);
}

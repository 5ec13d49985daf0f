#pragma once

#include <windows.h>
#include <dbt.h>
// Folder rescan scheduling and the monitor hooks of the database.

struct db;

// Starts the rescan of the folder index that is due, when the db is free for it (timer 4 of the
// hidden main window asks every 60 seconds).
void db_folders_check_for_updates(struct db *db);
// Marks every folder index of that path (case ignored) for a rescan now and starts the first.
void db_folders_update_now(struct db *db, const char *path);
// Marks every folder index for a rescan now and starts the first.
void db_folders_update_all_now(struct db *db);
// After a device change: rebuilds when the volumes no longer match, else registers the device
// notifications again.
void db_check_for_volume_change(struct db *db);
// Lets every stopped journal monitor retry within a few seconds (a device arrived).
void db_monitor_retry_all(struct db *db);
// Device events for the monitors registered under a handle, or on the drives of a unit mask.
void db_monitor_stop_by_handle(struct db *db, const DEV_BROADCAST_HANDLE *event);
void db_monitor_restart_by_handle(struct db *db, const DEV_BROADCAST_HANDLE *event);
void db_monitor_unregister_device_notification_by_handle(struct db *db, const DEV_BROADCAST_HANDLE *event);
void db_monitor_stop_by_volume(struct db *db, const DEV_BROADCAST_VOLUME *event);
void db_monitor_restart_by_volume(struct db *db, const DEV_BROADCAST_VOLUME *event);
void db_monitor_unregister_device_notification_by_volume(struct db *db, const DEV_BROADCAST_VOLUME *event);

#pragma once
// The change-journal monitors of the NTFS and ReFS indexes and the file-list watcher.

#include <windows.h>

#include <dbt.h>

#include <cstdint>

#include "base/output_file.h"
#include "os/os_volume.h"

struct db;
struct db_index_volume;

// The journal monitor of one NTFS or ReFS index. Delay, tick and state are written under the
// db's monitor lock while the monitor thread may run.
struct db_monitor {
    uint64_t wait_next_usn;  // the wait read's only output
    uint32_t wait_bytes_returned;
    union {
        os_usn_read_v0 v0;  // NTFS
        os_usn_read_v1 v1;  // ReFS
    } wait_input;
    HANDLE wait_handle;     // the volume opened for overlapped reading; INVALID_HANDLE_VALUE while closed
    uint32_t retry_delay;   // milliseconds before the next wait read may be issued; 0: none
    uint32_t retry_tick;    // GetTickCount when the delay began
    OVERLAPPED overlapped;  // of the wait read
    HANDLE event;           // the OVERLAPPED's event, made on first use
    HANDLE read_handle;     // the volume opened for reading; INVALID_HANDLE_VALUE while closed
    HDEVNOTIFY device_notification;  // registered on the read handle; null: none
    int32_t state;                   // 0 idle, 1 read pending, 2 records queued
    db_index_volume *index;
    db_monitor *next;
    // The last old-name record of a rename, until its new-name record comes.
    char *rename_name;
    int32_t rename_name_length;
    uint8_t rename_parent_id[16];  // FRN in the first 8 bytes, or the 16-byte file id
    file_info rename_parent_fd;
    int32_t service_monitor_id;  // -1: the monitor runs in this process
    // The item of the remembered old name: a new-name record of another item must not take it.
    uint8_t rename_id[16];
};

// Change-journal reasons the monitors read and apply.
enum : uint32_t {
    USN_CREATE = 0x100,
    USN_DELETE = 0x200,
    USN_RENAME_OLD_NAME = 0x1000,
    USN_RENAME_NEW_NAME = 0x2000,
    USN_BASIC_INFO_CHANGE = 0x8000,
    // Every reason but create, delete, the two rename halves and close.
    USN_OTHER_CHANGES = 0x7FFFCCFF,
};

// One journal record read from a volume and waiting to be applied, allocated with its name in one
// block. Both file systems use it: an NTFS file reference number is the low half of a 128-bit id.
struct usn_update {
    usn_update *next;
    db_monitor *monitor;
    file_info fd;  // the item's current information; not available when not wanted
    int32_t want_fd;
    file_info parent_fd;  // the parent folder's current information
    int32_t want_parent_fd;
    uint64_t id[2];         // the item: low half, high half
    uint64_t parent_id[2];  // its parent folder
    uint32_t attributes;    // of the record
    uint32_t reason;        // already masked with the record filter
    uint64_t timestamp;     // FILETIME of the record
    uint16_t name_length;   // bytes
    // The UTF-8 name, without terminator, follows the record.
    char *name() { return reinterpret_cast<char *>(this + 1); }
    const char *name() const { return reinterpret_cast<const char *>(this + 1); }
};

// A volume whose records are available, queued for the update thread of its file system.
struct db_monitor_update_request {
    db_monitor_update_request *next;
    db_monitor *monitor;
};

// The monitor of the list whose device notification is the event's, or null.
db_monitor *_db_monitor_ntfs_find_by_device_notification(struct db *db, const DEV_BROADCAST_HANDLE *event);
db_monitor *_db_monitor_refs_find_by_device_notification(struct db *db, const DEV_BROADCAST_HANDLE *event);
// 1 when the monitor's volume path starts with a drive letter and ':' whose bit is set in the
// event's unit mask.
int _db_monitor_ntfs_is_on_drive_mask(struct db *db, const db_monitor *monitor,
                                      const DEV_BROADCAST_VOLUME *event);
int _db_monitor_refs_is_on_drive_mask(struct db *db, const db_monitor *monitor,
                                      const DEV_BROADCAST_VOLUME *event);
// 1 when the path starts with a letter and ':' whose bit (A = bit 0, either case) is in the mask.
int _db_path_is_on_drive_mask(const char *path, uint32_t unit_mask);

// Stop one monitor until its retry delay has passed, restart it at once, or drop its device
// notification. A monitor the service keeps is asked of the service.
void _db_monitor_ntfs_stop(struct db *db, db_monitor *monitor);
void _db_monitor_refs_stop(struct db *db, db_monitor *monitor);
void _db_monitor_ntfs_restart(struct db *db, db_monitor *monitor);
void _db_monitor_refs_restart(struct db *db, db_monitor *monitor);
void _db_monitor_ntfs_unregister_device_notification(struct db *db, db_monitor *monitor);
void _db_monitor_refs_unregister_device_notification(struct db *db, db_monitor *monitor);
// Registers the missing device notifications of every monitor, then those of the folder monitors
// unless monitoring is paused.
void _db_monitor_register_device_notifications(struct db *db);

// The service client's events for the db's monitors (context: the db); the client's I/O thread.
void _db_monitor_service_callback(void *context, int32_t event, uint32_t monitor_id);

// Starts every journal monitor of the db (locally, or in the service for a volume this process may
// not open), or stops them all and frees them.
void _db_monitor_start_all(struct db *db);
void _db_monitor_stop_all(struct db *db);
// Appends a journal monitor for the entry.
db_monitor *_db_monitor_ntfs_add(struct db *db, db_index_volume *index);
db_monitor *_db_monitor_refs_add(struct db *db, db_index_volume *index);
// Reads every monitored journal now and applies the queued records, on the calling thread.
void _db_monitor_ntfs_update_all_now(struct db *db);
void _db_monitor_refs_update_all_now(struct db *db);
// Starts the journal-apply job when records are queued and no job is pending; UI thread.
void _db_monitor_ntfs_process_usn_records(struct db *db);
void _db_monitor_refs_process_usn_records(struct db *db);
// Applies every queued record of the file system now, on the calling thread, which holds the db.
void _db_monitor_ntfs_apply_usn_records(struct db *db);
void _db_monitor_refs_apply_usn_records(struct db *db);
// 1 stops the journal, folder and file-list monitors and the folder timer; 0 starts them again.
void db_monitor_set_pause(struct db *db, int pause);

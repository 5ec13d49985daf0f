#pragma once
// Volume operations that work the same whether this process may open the volume itself or must
// ask the program's service: a volume is opened locally unless that is refused with
// ERROR_ACCESS_DENIED, and then the db's service connection opens it and every later operation on
// it becomes a request. Every operation returns 1 or 0 with the reason in the thread's last error,
// on both roads, unless it says otherwise.
#include <windows.h>

#include <cstdint>

#include "base/output_file.h"
#include "os/os_volume.h"
#include "volume/ntfs.h"
#include "volume/refs.h"

struct db;
struct db_monitor;

// An opened volume; handle INVALID_HANDLE_VALUE means the service opened it for the db's
// connection, null that nothing is open.
struct volume_handle {
    struct db *db;
    HANDLE handle;
};

// Size of every journal read's output.
constexpr DWORD VOLUME_JOURNAL_READ_BYTES = 65536;

int volume_open(volume_handle *vh, struct db *db, const char *volume_guid_path);
void volume_close(volume_handle *vh);
int volume_ntfs_get_volume_info(volume_handle *vh, ntfs_volume_info *info);
// Through the service, the volume info the service read itself is used: volume_ntfs_get_volume_info
// must have run on this volume first.
void volume_ntfs_enum_mft(volume_handle *vh, const ntfs_volume_info *info, uint32_t flags, void *user_data,
                          ntfs_enum_record_proc proc);
int volume_refs_get_serial_number(volume_handle *vh, uint64_t *serial_number);
void volume_refs_enum(volume_handle *vh, uint64_t serial_number, uint32_t flags, void *user_data,
                      refs_enum_record_proc proc);
int volume_ntfs_query_usn_journal(volume_handle *vh, os_usn_journal_data *data);
int volume_refs_query_usn_journal(volume_handle *vh, os_usn_journal_data *data);
int volume_ntfs_query_or_create_usn_journal(volume_handle *vh, os_usn_journal_data *data);
int volume_refs_query_or_create_usn_journal(volume_handle *vh, os_usn_journal_data *data);
// The buffer holds VOLUME_JOURNAL_READ_BYTES.
int volume_ntfs_read_usn_journal(volume_handle *vh, const os_usn_read_v0 *data, void *buffer,
                                 DWORD *returned);
int volume_refs_read_usn_journal(volume_handle *vh, const os_usn_read_v1 *data, void *buffer,
                                 DWORD *returned);

// 1 when the db has a service client; otherwise one attempt per db (until the db is rebuilt or its
// monitoring paused), whatever its outcome.
int volume_connect_service_client(struct db *db);

// ---------------------------------------------------------------------------------------------
// Journal updates: before the db is loaded they use the volume_handle, afterwards the monitor's
// own read handle or the monitor the service keeps.

int volume_open_for_ntfs_update(struct db *db, db_monitor *monitor, volume_handle *vh);
int volume_open_for_refs_update(struct db *db, db_monitor *monitor, volume_handle *vh);
int volume_ntfs_read_usn_journal_for_update(struct db *db, db_monitor *monitor, volume_handle *vh,
                                            const os_usn_read_v0 *data, void *buffer, DWORD *returned);
int volume_refs_read_usn_journal_for_update(struct db *db, db_monitor *monitor, volume_handle *vh,
                                            const os_usn_read_v1 *data, void *buffer, DWORD *returned);

struct volume_ntfs_file_info_request {
    struct db *db;
    db_monitor *monitor;
    volume_handle *vh;
    uint64_t frn;
};

struct volume_refs_file_info_request {
    struct db *db;
    db_monitor *monitor;
    volume_handle *vh;
    refs_file_id id;
};

// What is not found stays unknown.
void volume_ntfs_get_file_info(const volume_ntfs_file_info_request *request, file_info *out);
void volume_refs_get_file_info(const volume_refs_file_info_request *request, file_info *out);
// Nothing once the db is loaded (the monitor keeps its handle); volume_close before.
void volume_close_after_update(struct db *db, db_monitor *monitor, volume_handle *vh);

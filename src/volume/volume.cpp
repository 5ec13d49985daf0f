// Volume operations, local or through the service.
#include "volume/volume.h"

#include <winioctl.h>

#include "base/debug.h"
#include "db/db_internal.h"
#include "index/db_monitor.h"
#include "volume/service_client.h"

namespace {

// Carries out each volume operation either on a local handle or as a request to the db's service
// client. volume_open makes that choice once and records it in the handle's value, and the later
// calls on the volume_handle branch on that value. Service requests name no volume, only the
// client, so they act on what that connection has open. The update functions choose by db->loaded
// first: until it is set they use the volume_handle, and after that the monitor's service id or
// its own read handle. An open comes first, then the operations, then the matching close.
bool _is_service(const volume_handle *vh)
{
    return vh->handle == INVALID_HANDLE_VALUE;
}

// The local NTFS read behind both the plain and the update function. The input size is that of the
// v0 request, so a v1 request cannot go through here.
BOOL _ntfs_read(HANDLE volume, const os_usn_read_v0 *data, void *buffer, DWORD *returned)
{
    return os_device_io_control(volume, FSCTL_READ_USN_JOURNAL, (void *)data, sizeof *data, buffer,
                                VOLUME_JOURNAL_READ_BYTES, returned, nullptr);
}

// Null and INVALID_HANDLE_VALUE both count as no handle, because a failed open in _open_for_update
// leaves INVALID_HANDLE_VALUE in read_handle.
bool _monitor_has_handle(const db_monitor *monitor)
{
    return monitor->read_handle != INVALID_HANDLE_VALUE && monitor->read_handle;
}

// Before the db is loaded this fills vh, which volume_close_after_update later closes. Once it is
// loaded vh is not touched, so its contents mean nothing to the update calls that follow.
int _open_for_update(struct db *db, db_monitor *monitor, volume_handle *vh)
{
    if (!db->loaded) return volume_open(vh, db, monitor->index->volume_name);
    // A monitor kept by the service needs no local handle, and one that is already open is used
    // again. After a failed open the next call tries once more.
    if (monitor->service_monitor_id == -1 && !_monitor_has_handle(monitor)) {
        // A refusal here ends in 0 with the last error of the open; only volume_open turns to the
        // service.
        monitor->read_handle = os_volume_open(monitor->index->volume_name, GENERIC_READ, 0);
        if (monitor->read_handle == INVALID_HANDLE_VALUE) return 0;
    }
    return 1;
}

}

int volume_connect_service_client(struct db *db)
{
    if (db->service_client) return 1;
    if (db->service_connect_attempted) return 0;
    // Set before connecting, so a failed attempt is remembered too and later calls return 0 at
    // once.
    db->service_connect_attempted = 1;
    db->service_client = service_client_connect(_db_monitor_service_callback, db);
    return db->service_client ? 1 : 0;
}

// Ends in one of three states: 1 with a local handle, 1 with INVALID_HANDLE_VALUE for the service,
// or 0 with null. Only ERROR_ACCESS_DENIED leads to the service; a missing volume, for example,
// fails at once with its own error.
int volume_open(volume_handle *vh, struct db *db, const char *volume_guid_path)
{
    // A failed open leaves neither a local handle nor the service's mark: a stray close does nothing.
    vh->db = db;
    vh->handle = nullptr;
    // Kept apart from vh->handle, since a failed open returns the very value that marks a service
    // volume.
    HANDLE h = os_volume_open(volume_guid_path, GENERIC_READ, 0);
    if (h != INVALID_HANDLE_VALUE) {
        vh->handle = h;
        return 1;
    }
    // Saved now because the debug output and the connection attempt below may overwrite it.
    DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED) {
        debug_printf("failed to open volume %s %d\n", volume_guid_path, (int)error);
        SetLastError(error);
        return 0;
    }
    // The connection is made when a volume is first refused, not before. The result is not needed,
    // as the next line tests the client itself.
    if (!db->service_client && !db->service_connect_attempted) volume_connect_service_client(db);
    if (!db->service_client) {
        debug_color_printf(DEBUG_RED, "access denied %s\n", volume_guid_path);
        db->access_denied = 1;
        SetLastError(error);
        return 0;
    }
    debug_printf("open service volume %s\n", volume_guid_path);
    // On failure the handle is still null, so volume_close sends nothing to the service.
    if (!service_client_open_volume(db->service_client, volume_guid_path)) return 0;
    vh->handle = INVALID_HANDLE_VALUE;
    return 1;
}

// The service mark is tested before the null test because it is not null and would otherwise reach
// CloseHandle. The handle ends as null, so a second close does nothing.
void volume_close(volume_handle *vh)
{
    if (_is_service(vh)) {
        service_client_close_volume(vh->db->service_client);
    } else if (vh->handle) {
        CloseHandle(vh->handle);
    }
    vh->handle = nullptr;
}

int volume_ntfs_get_volume_info(volume_handle *vh, ntfs_volume_info *info)
{
    if (_is_service(vh)) return service_client_ntfs_get_volume_info(vh->db->service_client, info);
    return ntfs_get_volume_info(vh->handle, info);
}

// Returns nothing, so the records handed to proc are all the caller gets here.
void volume_ntfs_enum_mft(volume_handle *vh, const ntfs_volume_info *info, uint32_t flags, void *user_data,
                          ntfs_enum_record_proc proc)
{
    if (_is_service(vh))
        service_client_ntfs_enum_mft(vh->db->service_client, flags, user_data, proc);
    else
        ntfs_enum_mft(vh->handle, info, flags, user_data, proc);
}

int volume_refs_get_serial_number(volume_handle *vh, uint64_t *serial_number)
{
    if (_is_service(vh)) return service_client_refs_get_serial_number(vh->db->service_client, serial_number);
    return refs_get_serial_number(vh->handle, serial_number);
}

// serial_number matters only for the local enumeration; the service request does not carry it.
void volume_refs_enum(volume_handle *vh, uint64_t serial_number, uint32_t flags, void *user_data,
                      refs_enum_record_proc proc)
{
    if (_is_service(vh))
        service_client_refs_enum(vh->db->service_client, flags, user_data, proc);
    else
        refs_enum(vh->handle, serial_number, flags, user_data, proc);
}

// The BOOL of the local call may be any nonzero value, so it is turned into exactly 1.
int volume_ntfs_query_usn_journal(volume_handle *vh, os_usn_journal_data *data)
{
    if (_is_service(vh)) return service_client_ntfs_query_usn_journal(vh->db->service_client, data);
    return os_usn_journal_query(vh->handle, data) ? 1 : 0;
}

// Locally this is the same query as for NTFS; only the service has a separate request for each
// file system.
int volume_refs_query_usn_journal(volume_handle *vh, os_usn_journal_data *data)
{
    if (_is_service(vh)) return service_client_refs_query_usn_journal(vh->db->service_client, data);
    return os_usn_journal_query(vh->handle, data) ? 1 : 0;
}

int volume_ntfs_query_or_create_usn_journal(volume_handle *vh, os_usn_journal_data *data)
{
    if (_is_service(vh)) return service_client_ntfs_query_or_create_usn_journal(vh->db->service_client, data);
    return os_usn_journal_query_or_create(vh->handle, data) ? 1 : 0;
}

// Unlike the plain query, creating a journal on ReFS has its own local function.
int volume_refs_query_or_create_usn_journal(volume_handle *vh, os_usn_journal_data *data)
{
    if (_is_service(vh)) return service_client_refs_query_or_create_usn_journal(vh->db->service_client, data);
    return os_usn_journal_query_or_create_refs(vh->handle, data) ? 1 : 0;
}

// The caller passes no buffer size: up to 65536 bytes may be written on either road.
int volume_ntfs_read_usn_journal(volume_handle *vh, const os_usn_read_v0 *data, void *buffer, DWORD *returned)
{
    if (_is_service(vh))
        return service_client_ntfs_read_usn_journal(vh->db->service_client, data, buffer,
                                                    VOLUME_JOURNAL_READ_BYTES, returned);
    return _ntfs_read(vh->handle, data, buffer, returned) ? 1 : 0;
}

// Takes the v1 request and so goes through os_usn_journal_read rather than _ntfs_read.
int volume_refs_read_usn_journal(volume_handle *vh, const os_usn_read_v1 *data, void *buffer, DWORD *returned)
{
    if (_is_service(vh))
        return service_client_refs_read_usn_journal(vh->db->service_client, data, buffer,
                                                    VOLUME_JOURNAL_READ_BYTES, returned);
    return os_usn_journal_read(vh->handle, data, buffer, VOLUME_JOURNAL_READ_BYTES, returned, nullptr) ? 1
                                                                                                       : 0;
}

int volume_open_for_ntfs_update(struct db *db, db_monitor *monitor, volume_handle *vh)
{
    return _open_for_update(db, monitor, vh);
}

// Opens exactly as for NTFS; the two file systems part only in the read and file info calls.
int volume_open_for_refs_update(struct db *db, db_monitor *monitor, volume_handle *vh)
{
    return _open_for_update(db, monitor, vh);
}

// vh is used only while the db is not loaded. After that the service monitor comes before the read
// handle, because _open_for_update opens no local handle for such a monitor.
int volume_ntfs_read_usn_journal_for_update(struct db *db, db_monitor *monitor, volume_handle *vh,
                                            const os_usn_read_v0 *data, void *buffer, DWORD *returned)
{
    if (!db->loaded) return volume_ntfs_read_usn_journal(vh, data, buffer, returned);
    // The test also keeps -1 from the cast below, which would turn it into 4294967295.
    if (monitor->service_monitor_id != -1)
        return service_client_ntfs_monitor_read_usn_journal(db->service_client,
                                                            (uint32_t)monitor->service_monitor_id, data,
                                                            buffer, VOLUME_JOURNAL_READ_BYTES, returned);
    if (!_monitor_has_handle(monitor)) {
        // No system call has failed on this path, so the reason for returning 0 must be set by
        // hand.
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return _ntfs_read(monitor->read_handle, data, buffer, returned) ? 1 : 0;
}

// Makes the same three-way choice as the NTFS version, with the v1 request.
int volume_refs_read_usn_journal_for_update(struct db *db, db_monitor *monitor, volume_handle *vh,
                                            const os_usn_read_v1 *data, void *buffer, DWORD *returned)
{
    if (!db->loaded) return volume_refs_read_usn_journal(vh, data, buffer, returned);
    if (monitor->service_monitor_id != -1)
        return service_client_refs_monitor_read_usn_journal(db->service_client,
                                                            (uint32_t)monitor->service_monitor_id, data,
                                                            buffer, VOLUME_JOURNAL_READ_BYTES, returned);
    if (!_monitor_has_handle(monitor)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return os_usn_journal_read(monitor->read_handle, data, buffer, VOLUME_JOURNAL_READ_BYTES, returned,
                               nullptr)
               ? 1
               : 0;
}

void volume_ntfs_get_file_info(const volume_ntfs_file_info_request *r, file_info *out)
{
    // Done first because no branch below may run: a loaded db with neither a service monitor nor a
    // handle leaves out just as initialised here.
    file_info_init(out);
    if (!r->db->loaded) {
        // The choice comes from vh but the client from r->db, so vh must have been opened for that
        // same db.
        if (_is_service(r->vh))
            service_client_ntfs_get_file_info(r->db->service_client, r->frn, out);
        else
            ntfs_get_file_info(r->vh->handle, r->frn, out);
    } else if (r->monitor->service_monitor_id != -1) {
        service_client_ntfs_monitor_get_file_info(r->db->service_client,
                                                  (uint32_t)r->monitor->service_monitor_id, r->frn, out);
    } else if (_monitor_has_handle(r->monitor)) {
        ntfs_get_file_info(r->monitor->read_handle, r->frn, out);
    }
}

// Follows the NTFS version step by step, but the file is named by a refs_file_id instead of a
// 64-bit number.
void volume_refs_get_file_info(const volume_refs_file_info_request *r, file_info *out)
{
    file_info_init(out);
    if (!r->db->loaded) {
        if (_is_service(r->vh))
            service_client_refs_get_file_info(r->db->service_client, r->id, out);
        else
            refs_get_file_info(r->vh->handle, r->id, out);
    } else if (r->monitor->service_monitor_id != -1) {
        service_client_refs_monitor_get_file_info(r->db->service_client,
                                                  (uint32_t)r->monitor->service_monitor_id, r->id, out);
    } else if (_monitor_has_handle(r->monitor)) {
        refs_get_file_info(r->monitor->read_handle, r->id, out);
    }
}

// Once the db is loaded, _open_for_update has not filled vh, and closing it would act on leftover
// values. db->loaded must therefore be the same here as at the matching open, or an opened volume
// stays open.
void volume_close_after_update(struct db *db, db_monitor *, volume_handle *vh)
{
    if (!db->loaded) volume_close(vh);
}

#pragma once
// The connection of a database to the program's pipe service (service_protocol.h): each request
// sends one command, blocks its thread until the reply or the end of the connection, and reports
// failure through the thread's last error like a system call. One I/O thread reads and writes the
// pipe and hands notifications to the callback.
#include <windows.h>

#include <cstdint>

#include "base/output_file.h"
#include "os/os_volume.h"
#include "volume/ntfs.h"
#include "volume/refs.h"

struct service_client;

// Events of the I/O thread.
constexpr int32_t SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE = 1;
constexpr int32_t SERVICE_CLIENT_EVENT_NTFS_OUT_OF_DATE = 2;
constexpr int32_t SERVICE_CLIENT_EVENT_DISCONNECTED = 3;
constexpr int32_t SERVICE_CLIENT_EVENT_REFS_DATA_AVAILABLE = 4;
constexpr int32_t SERVICE_CLIENT_EVENT_REFS_OUT_OF_DATE = 5;

typedef void (*service_client_callback)(void *context, int32_t event, uint32_t monitor_id);

// Null when the pipe cannot be opened (retrying once a second for a minute while the service is
// installed) or the service speaks another version. The callback may be null.
service_client *service_client_connect(service_client_callback callback, void *context);
// Disconnects from the service and frees the client; not while a request of it runs.
void service_client_destroy(service_client *client);

int service_client_get_version(service_client *client);

int service_client_open_volume(service_client *client, const char *path);
void service_client_close_volume(service_client *client);
int service_client_ntfs_get_volume_info(service_client *client, ntfs_volume_info *out);
void service_client_ntfs_enum_mft(service_client *client, uint32_t flags, void *user_data,
                                  ntfs_enum_record_proc proc);
int service_client_refs_get_serial_number(service_client *client, uint64_t *out);
void service_client_refs_enum(service_client *client, uint32_t flags, void *user_data,
                              refs_enum_record_proc proc);
int service_client_ntfs_query_usn_journal(service_client *client, os_usn_journal_data *out);
int service_client_refs_query_usn_journal(service_client *client, os_usn_journal_data *out);
int service_client_ntfs_query_or_create_usn_journal(service_client *client, os_usn_journal_data *out);
int service_client_refs_query_or_create_usn_journal(service_client *client, os_usn_journal_data *out);
int service_client_ntfs_read_usn_journal(service_client *client, const os_usn_read_v0 *data, void *out,
                                         DWORD capacity, DWORD *out_length);
int service_client_refs_read_usn_journal(service_client *client, const os_usn_read_v1 *data, void *out,
                                         DWORD capacity, DWORD *out_length);
int service_client_ntfs_monitor_read_usn_journal(service_client *client, uint32_t monitor_id,
                                                 const os_usn_read_v0 *data, void *out, DWORD capacity,
                                                 DWORD *out_length);
int service_client_refs_monitor_read_usn_journal(service_client *client, uint32_t monitor_id,
                                                 const os_usn_read_v1 *data, void *out, DWORD capacity,
                                                 DWORD *out_length);
void service_client_ntfs_get_file_info(service_client *client, uint64_t frn, file_info *out);
int service_client_refs_get_file_info(service_client *client, refs_file_id id, file_info *out);
void service_client_ntfs_monitor_get_file_info(service_client *client, uint32_t monitor_id, uint64_t frn,
                                               file_info *out);
void service_client_refs_monitor_get_file_info(service_client *client, uint32_t monitor_id, refs_file_id id,
                                               file_info *out);
// One enumeration chunk to the callback: 1 when a whole chunk was delivered.
int service_client_ntfs_enum_mft_read(service_client *client, void *user_data, ntfs_enum_record_proc proc);
int service_client_refs_enum_read(service_client *client, void *user_data, refs_enum_record_proc proc);

// Monitors kept by the service; ids count from 0 per kind, 0xFFFFFFFF on failure.
uint32_t service_client_ntfs_monitor_add(service_client *client, const char *path,
                                         const os_usn_read_v0 *data);
int service_client_ntfs_monitor_resume(service_client *client, uint32_t monitor_id,
                                       const os_usn_read_v0 *data);
int service_client_ntfs_monitor_stop(service_client *client, uint32_t monitor_id);
int service_client_ntfs_monitor_restart(service_client *client, uint32_t monitor_id);
int service_client_ntfs_monitor_unregister_device_notification(service_client *client, uint32_t monitor_id);
uint32_t service_client_refs_monitor_add(service_client *client, const char *path,
                                         const os_usn_read_v1 *data);
int service_client_refs_monitor_resume(service_client *client, uint32_t monitor_id,
                                       const os_usn_read_v1 *data);
int service_client_refs_monitor_stop(service_client *client, uint32_t monitor_id);
int service_client_refs_monitor_restart(service_client *client, uint32_t monitor_id);
int service_client_refs_monitor_unregister_device_notification(service_client *client, uint32_t monitor_id);
// Notifications reach the callback from start_all until clear_all.
int service_client_monitor_start_all(service_client *client);
int service_client_monitor_clear_all(service_client *client);
// Shortens every pause of the service's monitors to 3 seconds.
int service_client_monitor_retry_soon(service_client *client);

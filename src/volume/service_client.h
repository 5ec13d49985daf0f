#pragma once
// The connection of a database to the program's pipe service.
//
// Placeholder until the service client exists: there is never a connection of its own. Every
// request notes its call and arguments through db_interim_log and gives the answer a test preset
// under its name (service_client_internal.h): by default connect gives null and every other
// request 0 with ERROR_INVALID_HANDLE, as from a connection that is gone. The enumerations make no
// callback; the file-information requests leave their output unknown.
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

service_client *service_client_connect(service_client_callback callback, void *context);
// Disconnects from the service and frees the client.
void service_client_destroy(service_client *client);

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
// Asks the service to let every monitor it runs retry within 3 seconds (command 82).
// Interim until the service client exists: notes the call.
int service_client_monitor_retry_soon(service_client *client);

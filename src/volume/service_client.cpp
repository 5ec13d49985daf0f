// The service client.
//
// Placeholder until the service client exists: each request notes its call and gives its preset
// answer (service_client_internal.h).
#include "volume/service_client.h"

#include <cstring>

#include "db/db_interim.h"
#include "volume/service_client_internal.h"

namespace {

constexpr int32_t MAX_PRESETS = 32;
constexpr int32_t NAME_BYTES = 64;

struct _preset {
    char name[NAME_BYTES];
    int result;
    DWORD error;
};

SRWLOCK _preset_lock = SRWLOCK_INIT;
_preset _presets[MAX_PRESETS];
int32_t _preset_count;

// Stands for the connection the placeholder never makes; only its address is used.
char _placeholder_client;

// The preset answer of a request (default 0 with ERROR_INVALID_HANDLE); the last error is set.
int _answer(const char *request)
{
    int result = 0;
    DWORD error = ERROR_INVALID_HANDLE;
    AcquireSRWLockShared(&_preset_lock);
    for (int32_t i = 0; i < _preset_count; i++) {
        if (std::strcmp(_presets[i].name, request) == 0) {
            result = _presets[i].result;
            error = _presets[i].error;
        }
    }
    ReleaseSRWLockShared(&_preset_lock);
    SetLastError(error);
    return result;
}

}

void _service_client_preset(const char *request, int result, DWORD error)
{
    AcquireSRWLockExclusive(&_preset_lock);
    int32_t i = 0;
    while (i < _preset_count && std::strcmp(_presets[i].name, request) != 0) i++;
    if (i < MAX_PRESETS) {
        strncpy(_presets[i].name, request, NAME_BYTES - 1);
        _presets[i].name[NAME_BYTES - 1] = 0;
        _presets[i].result = result;
        _presets[i].error = error;
        if (i == _preset_count) _preset_count++;
    }
    ReleaseSRWLockExclusive(&_preset_lock);
}

void _service_client_preset_clear()
{
    AcquireSRWLockExclusive(&_preset_lock);
    _preset_count = 0;
    ReleaseSRWLockExclusive(&_preset_lock);
}

service_client *service_client_connect(service_client_callback callback, void *context)
{
    db_interim_log("service_client_connect %p %p\n", (void *)callback, context);
    return _answer("service_client_connect") ? (service_client *)&_placeholder_client : nullptr;
}

void service_client_destroy(service_client *client)
{
    db_interim_log("service_client_destroy %p\n", client);
}

int service_client_open_volume(service_client *client, const char *path)
{
    db_interim_log("service_client_open_volume %p %s\n", client, path);
    return _answer("service_client_open_volume");
}

void service_client_close_volume(service_client *client)
{
    db_interim_log("service_client_close_volume %p\n", client);
    _answer("service_client_close_volume");
}

int service_client_ntfs_get_volume_info(service_client *client, ntfs_volume_info *)
{
    db_interim_log("service_client_ntfs_get_volume_info %p\n", client);
    return _answer("service_client_ntfs_get_volume_info");
}

void service_client_ntfs_enum_mft(service_client *client, uint32_t flags, void *user_data,
                                  ntfs_enum_record_proc proc)
{
    db_interim_log("service_client_ntfs_enum_mft %p %u %p %p\n", client, flags, user_data, (void *)proc);
    _answer("service_client_ntfs_enum_mft");
}

int service_client_refs_get_serial_number(service_client *client, uint64_t *)
{
    db_interim_log("service_client_refs_get_serial_number %p\n", client);
    return _answer("service_client_refs_get_serial_number");
}

void service_client_refs_enum(service_client *client, uint32_t flags, void *user_data,
                              refs_enum_record_proc proc)
{
    db_interim_log("service_client_refs_enum %p %u %p %p\n", client, flags, user_data, (void *)proc);
    _answer("service_client_refs_enum");
}

int service_client_ntfs_query_usn_journal(service_client *client, os_usn_journal_data *)
{
    db_interim_log("service_client_ntfs_query_usn_journal %p\n", client);
    return _answer("service_client_ntfs_query_usn_journal");
}

int service_client_refs_query_usn_journal(service_client *client, os_usn_journal_data *)
{
    db_interim_log("service_client_refs_query_usn_journal %p\n", client);
    return _answer("service_client_refs_query_usn_journal");
}

int service_client_ntfs_query_or_create_usn_journal(service_client *client, os_usn_journal_data *)
{
    db_interim_log("service_client_ntfs_query_or_create_usn_journal %p\n", client);
    return _answer("service_client_ntfs_query_or_create_usn_journal");
}

int service_client_refs_query_or_create_usn_journal(service_client *client, os_usn_journal_data *)
{
    db_interim_log("service_client_refs_query_or_create_usn_journal %p\n", client);
    return _answer("service_client_refs_query_or_create_usn_journal");
}

int service_client_ntfs_read_usn_journal(service_client *client, const os_usn_read_v0 *data, void *out,
                                         DWORD capacity, DWORD *out_length)
{
    db_interim_log("service_client_ntfs_read_usn_journal %p %I64d %p %u %p\n", client,
                   (int64_t)data->start_usn, out, (uint32_t)capacity, (void *)out_length);
    return _answer("service_client_ntfs_read_usn_journal");
}

int service_client_refs_read_usn_journal(service_client *client, const os_usn_read_v1 *data, void *out,
                                         DWORD capacity, DWORD *out_length)
{
    db_interim_log("service_client_refs_read_usn_journal %p %I64d %p %u %p\n", client,
                   (int64_t)data->start_usn, out, (uint32_t)capacity, (void *)out_length);
    return _answer("service_client_refs_read_usn_journal");
}

int service_client_ntfs_monitor_read_usn_journal(service_client *client, uint32_t monitor_id,
                                                 const os_usn_read_v0 *data, void *out, DWORD capacity,
                                                 DWORD *out_length)
{
    db_interim_log("service_client_ntfs_monitor_read_usn_journal %p %u %I64d %p %u %p\n", client, monitor_id,
                   (int64_t)data->start_usn, out, (uint32_t)capacity, (void *)out_length);
    return _answer("service_client_ntfs_monitor_read_usn_journal");
}

int service_client_refs_monitor_read_usn_journal(service_client *client, uint32_t monitor_id,
                                                 const os_usn_read_v1 *data, void *out, DWORD capacity,
                                                 DWORD *out_length)
{
    db_interim_log("service_client_refs_monitor_read_usn_journal %p %u %I64d %p %u %p\n", client, monitor_id,
                   (int64_t)data->start_usn, out, (uint32_t)capacity, (void *)out_length);
    return _answer("service_client_refs_monitor_read_usn_journal");
}

void service_client_ntfs_get_file_info(service_client *client, uint64_t frn, file_info *out)
{
    db_interim_log("service_client_ntfs_get_file_info %p %I64x\n", client, (uint64_t)frn);
    file_info_init(out);
    _answer("service_client_ntfs_get_file_info");
}

int service_client_refs_get_file_info(service_client *client, refs_file_id id, file_info *out)
{
    db_interim_log("service_client_refs_get_file_info %p %016I64x%016I64x\n", client, (uint64_t)id.high,
                   (uint64_t)id.low);
    file_info_init(out);
    return _answer("service_client_refs_get_file_info");
}

void service_client_ntfs_monitor_get_file_info(service_client *client, uint32_t monitor_id, uint64_t frn,
                                               file_info *out)
{
    db_interim_log("service_client_ntfs_monitor_get_file_info %p %u %I64x\n", client, monitor_id,
                   (uint64_t)frn);
    file_info_init(out);
    _answer("service_client_ntfs_monitor_get_file_info");
}

void service_client_refs_monitor_get_file_info(service_client *client, uint32_t monitor_id, refs_file_id id,
                                               file_info *out)
{
    db_interim_log("service_client_refs_monitor_get_file_info %p %u %016I64x%016I64x\n", client, monitor_id,
                   (uint64_t)id.high, (uint64_t)id.low);
    file_info_init(out);
    _answer("service_client_refs_monitor_get_file_info");
}

// Interim until the service client exists: notes the call and gives the preset answer.
int service_client_monitor_retry_soon(service_client *client)
{
    db_interim_log("service_client_monitor_retry_soon %p\n", (void *)client);
    return _answer("service_client_monitor_retry_soon");
}

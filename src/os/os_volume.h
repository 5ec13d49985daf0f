#pragma once
// Volumes and change journals: opening a volume, its name, label, file system and drive type,
// following a substituted drive letter to its volume, the USN journal control codes with their
// waits around a deletion in progress, directory-change reads and device-event registration.
//
// Every control code of the program goes through os_device_io_control, so that the volume-image
// backend (os_volume_image.h) can answer in Windows' place.
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstdint>

#include "base/utf8_buf.h"

// The volume events that arrive as custom events of a device handle; the values are the system's.
inline constexpr GUID OS_GUID_IO_VOLUME_MOUNT = {
    0xb5804878, 0x1a96, 0x11d2, {0x8f, 0xfd, 0x00, 0xa0, 0xc9, 0xa0, 0x6d, 0x32}};
inline constexpr GUID OS_GUID_IO_VOLUME_DISMOUNT = {
    0xd16a55e8, 0x1059, 0x11d2, {0x8f, 0xfd, 0x00, 0xa0, 0xc9, 0xa0, 0x6d, 0x32}};
inline constexpr GUID OS_GUID_IO_VOLUME_DISMOUNT_FAILED = {
    0xe3c5b178, 0x105d, 0x11d2, {0x8f, 0xfd, 0x00, 0xa0, 0xc9, 0xa0, 0x6d, 0x32}};
inline constexpr GUID OS_GUID_IO_VOLUME_LOCK = {
    0x50708874, 0xc9af, 0x11d1, {0x8f, 0xef, 0x00, 0xa0, 0xc9, 0xa0, 0x6d, 0x32}};
inline constexpr GUID OS_GUID_IO_VOLUME_LOCK_FAILED = {
    0xae2eed10, 0x0ba8, 0x11d2, {0x8f, 0xfb, 0x00, 0xa0, 0xc9, 0xa0, 0x6d, 0x32}};
inline constexpr GUID OS_GUID_IO_VOLUME_UNLOCK = {
    0x9a8c3d68, 0xd0cb, 0x11d1, {0x8f, 0xef, 0x00, 0xa0, 0xc9, 0xa0, 0x6d, 0x32}};

// ---------------------------------------------------------------------------------------------
// Journal structures as Windows lays them out. The system headers we build with carry only the
// unversioned request (V0 shape), the journal data and the V2 record; the versioned ones are ours.

// READ_USN_JOURNAL_DATA, version 0: what the NTFS monitors send (40 bytes).
struct os_usn_read_v0 {
    int64_t start_usn;
    uint32_t reason_mask;
    uint32_t return_only_on_close;
    uint64_t timeout;
    uint64_t bytes_to_wait_for_more;
    uint64_t usn_journal_id;
};
static_assert(sizeof(os_usn_read_v0) == 40);

// Version 1 adds the range of record versions wanted; natural alignment pads it to 48 bytes.
struct os_usn_read_v1 {
    int64_t start_usn;
    uint32_t reason_mask;
    uint32_t return_only_on_close;
    uint64_t timeout;
    uint64_t bytes_to_wait_for_more;
    uint64_t usn_journal_id;
    uint16_t min_major_version;
    uint16_t max_major_version;
};
static_assert(sizeof(os_usn_read_v1) == 48);
static_assert(offsetof(os_usn_read_v1, min_major_version) == 40);

// USN_JOURNAL_DATA in its 56-byte form.
struct os_usn_journal_data {
    uint64_t usn_journal_id;
    int64_t first_usn;
    int64_t next_usn;
    int64_t lowest_valid_usn;
    int64_t max_usn;
    uint64_t maximum_size;
    uint64_t allocation_delta;
};
static_assert(sizeof(os_usn_journal_data) == 56);

// The version 3 record, with 128-bit file ids (ReFS).
struct os_usn_record_v3 {
    uint32_t record_length;
    uint16_t major_version;
    uint16_t minor_version;
    uint8_t file_reference_number[16];
    uint8_t parent_file_reference_number[16];
    int64_t usn;
    int64_t time_stamp;
    uint32_t reason;
    uint32_t source_info;
    uint32_t security_id;
    uint32_t file_attributes;
    uint16_t file_name_length;
    uint16_t file_name_offset;
    wchar_t file_name[1];
};
static_assert(offsetof(os_usn_record_v3, file_name) == 76);
static_assert(offsetof(USN_RECORD, FileName) == 60);
static_assert(sizeof(USN_JOURNAL_DATA) == 56);

// FileIdExtdDirectoryInfo and its entry, which the system headers we build with leave out; the
// 16-byte file id goes into a FILE_ID_DESCRIPTOR's ObjectId, which has its size and place.
constexpr FILE_INFO_BY_HANDLE_CLASS OS_FILE_ID_EXTD_DIRECTORY_INFO = (FILE_INFO_BY_HANDLE_CLASS)19;

struct os_file_id_extd_dir_info {
    uint32_t next_entry_offset;
    uint32_t file_index;
    LARGE_INTEGER creation_time;
    LARGE_INTEGER last_access_time;
    LARGE_INTEGER last_write_time;
    LARGE_INTEGER change_time;
    LARGE_INTEGER end_of_file;
    LARGE_INTEGER allocation_size;
    uint32_t file_attributes;
    uint32_t file_name_length;  // bytes
    uint32_t ea_size;
    uint32_t reparse_point_tag;
    uint8_t file_id[16];
    wchar_t file_name[1];
};
static_assert(offsetof(os_file_id_extd_dir_info, file_id) == 72);
static_assert(offsetof(os_file_id_extd_dir_info, file_name) == 88);
static_assert(sizeof(FILE_ID_DESCRIPTOR) == 24);

constexpr DWORD OS_USN_DELETE_WAIT = USN_DELETE_FLAG_NOTIFY;
constexpr DWORD OS_USN_DELETE_DELETE = USN_DELETE_FLAG_DELETE | USN_DELETE_FLAG_NOTIFY;

// ---------------------------------------------------------------------------------------------
// The seam

// DeviceIoControl's arguments and contract: the result, the bytes returned, the last error, and
// FALSE with ERROR_IO_PENDING for a pending overlapped call.
BOOL os_device_io_control(HANDLE handle, DWORD code, void *in, DWORD in_size, void *out, DWORD out_size,
                          DWORD *returned, OVERLAPPED *overlapped);

// ---------------------------------------------------------------------------------------------
// Volumes

// CreateFileW of the path without its trailing separator, share read and write, OPEN_EXISTING.
HANDLE os_volume_open(const char *path, DWORD access, int overlapped);
// Every output optional; texts empty on failure. Critical-error boxes are suppressed.
bool os_volume_get_information(const char *root, utf8_buf *label, DWORD *serial, DWORD *max_component,
                               DWORD *flags, utf8_buf *fs_name);
bool os_fs_name_is_ntfs(const char *fs_name);
bool os_fs_name_is_refs(const char *fs_name);
UINT os_volume_get_drive_type(const char *path);
// The label, or "Local Disk", "Offline Disk" or "Removable Disk" by drive type.
void os_volume_get_label(utf8_buf *out, const char *root);
bool os_volume_get_path_names(const wchar_t *volume_name, wchar_t *buffer, DWORD length, DWORD *needed);
// QueryDosDeviceW: the target of a device name ("X:"); its length in units, 0 on failure.
DWORD os_volume_query_dos_device(const wchar_t *device, wchar_t *target, DWORD units);
// The volume of a drive letter, following substituted drives; rest receives the folder inside it.
bool os_volume_get_name_for_drive(wchar_t letter, wchar_t *volume, DWORD volume_size, wchar_t *rest,
                                  DWORD rest_size);
// False for "\\?\volume{" and "\\.\" paths (any ASCII case).
bool os_path_is_not_device(const char *path);

// ---------------------------------------------------------------------------------------------
// Change journals

void os_usn_journal_get_default_size(uint32_t *max_size, uint32_t *delta);
bool os_usn_journal_query(HANDLE volume, os_usn_journal_data *data);
bool os_usn_journal_create(HANDLE volume, uint64_t max_size, uint64_t delta);
// NTFS: query, create when not active; at most 10 tries.
bool os_usn_journal_query_or_create(HANDLE volume, os_usn_journal_data *data);
// ReFS: the same; its endless case (created, then not active again) is capped at 10 tries too.
bool os_usn_journal_query_or_create_refs(HANDLE volume, os_usn_journal_data *data);
bool os_usn_journal_wait_for_delete(HANDLE volume);
bool os_usn_journal_delete(HANDLE volume);
// FSCTL_READ_USN_JOURNAL with the 48-byte request.
bool os_usn_journal_read(HANDLE volume, const os_usn_read_v1 *request, void *buffer, DWORD size,
                         DWORD *returned, OVERLAPPED *overlapped);

// ---------------------------------------------------------------------------------------------
// Notifications

bool os_read_directory_changes(HANDLE folder, void *buffer, DWORD length, BOOL subtree, DWORD filter,
                               DWORD *returned, OVERLAPPED *overlapped,
                               LPOVERLAPPED_COMPLETION_ROUTINE completion);
HDEVNOTIFY os_register_device_notification(HANDLE recipient, void *filter, DWORD flags);
bool os_unregister_device_notification(HDEVNOTIFY notification);

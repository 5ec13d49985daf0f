/*
 * Wraps the Windows calls for volumes and USN change journals, with a volume-image backend that
 * may answer in place of Windows. Control codes, opens, volume information, drive types and DOS
 * device lookups ask that backend while the matching counter is nonzero, and fall through to the
 * system when it declines. The journal operations are built from one query and one
 * wait-for-deletion helper, and choose their next step by the Win32 error: wait, create, give up
 * or count as done. That error is part of their result, so they save it before logging and set it
 * again before they return false.
 */
#include "os/os_volume.h"

#include <cstring>

#include "base/compare.h"
#include "base/debug.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "base/wchar_buf.h"
#include "os/os_init.h"
#include "os/os_volume_image.h"

namespace {

constexpr int32_t UI_LOCAL_DISK = 110;
constexpr int32_t UI_REMOVABLE_DISK = 111;
constexpr int32_t UI_OFFLINE_DISK = 1628;
constexpr int32_t QUERY_OR_CREATE_TRIES = 10;
// Bounds the walk through substituted drives, which would not end if two letters pointed at each
// other.
constexpr int32_t SUBST_MAX_STEPS = 255;
// 260 characters plus a terminator; the buffer arithmetic in os_volume_get_name_for_drive depends
// on the extra unit.
constexpr DWORD TEXT_UNITS = MAX_PATH + 1;

uint32_t _elapsed(uint64_t start)
{
    // The difference is cut to 32 bits, so it wraps after about 71 minutes (2^32 microseconds).
    return (uint32_t)(debug_get_microseconds() - start);
}

BOOL _query(HANDLE volume, os_usn_journal_data *data, DWORD *bytes)
{
    // Nothing may run between this call and the caller's GetLastError, because the error decides
    // what the caller does next.
    return os_device_io_control(volume, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, data, sizeof *data, bytes,
                                nullptr);
}

void _log_query_failure(HANDLE volume, os_usn_journal_data *data, DWORD *bytes, DWORD error)
{
    debug_printf(
        "DeviceIoControl(%p,FSCTL_QUERY_USN_JOURNAL,0,0,%p,%d,%p,0): %d: Failed to query USN Journal.\n",
        volume, data, (int)sizeof *data, bytes, (int)error);
}

// The wait for a deletion in progress; false with the error of the wait (1179 included).
bool _wait_for_delete(HANDLE volume)
{
    debug_printf("wait for USN Journal Deletion...\n");
    uint64_t start = debug_get_microseconds();
    // Journal id 0 with the notify flag alone: this request starts no deletion, it blocks until
    // one already under way has ended.
    DELETE_USN_JOURNAL_DATA request = {0, OS_USN_DELETE_WAIT};
    DWORD bytes = 0;
    if (os_device_io_control(volume, FSCTL_DELETE_USN_JOURNAL, &request, sizeof request, nullptr, 0, &bytes,
                             nullptr))
        return true;
    DWORD error = GetLastError();
    debug_printf("waited for USN Journal Deletion (%f seconds)\n", _elapsed(start));
    // "Not active" is an ordinary outcome, as the journal may be gone before the wait begins. It
    // still returns false, so callers that accept it must test for it.
    if (error != ERROR_JOURNAL_NOT_ACTIVE)
        debug_printf(
            "DeviceIoControl(%p,FSCTL_DELETE_USN_JOURNAL,%p,%d,NULL,0,%p,0): %d: Failed to wait for USN "
            "Journal deletion.\n",
            volume, &request, (int)sizeof request, &bytes, (int)error);
    SetLastError(error);
    return false;
}

// Both journal kinds: query, wait out a deletion, create when not active; 10 tries. A volume that
// answers "not active" after every successful create would otherwise keep the loop for ever.
bool _query_or_create(HANDLE volume, os_usn_journal_data *data)
{
    DWORD error = 0;
    for (int32_t attempt = 0; attempt < QUERY_OR_CREATE_TRIES; attempt++) {
        DWORD bytes = 0;
        if (_query(volume, data, &bytes)) return true;
        error = GetLastError();
        if (error == ERROR_JOURNAL_DELETE_IN_PROGRESS) {
            // The result is ignored on purpose: the next query shows the journal's state whether
            // or not the wait worked. A failed wait just uses up one try.
            _wait_for_delete(volume);
            continue;
        }
        if (error == ERROR_JOURNAL_NOT_ACTIVE) {
            if (!os_usn_journal_create(volume, 0, 0)) return false;
            // Creating fills in no journal data, so another query is needed to get the id and the
            // USN range.
            continue;
        }
        _log_query_failure(volume, data, &bytes, error);
        SetLastError(error);
        return false;
    }
    // Reached when the tries ran out; the error is that of the last failed query, so either
    // "deletion in progress" or "not active".
    SetLastError(error);
    return false;
}

wchar_t _ascii_upper(wchar_t c)
{
    // Changes a to z only and ignores the locale: 'y' (121) becomes 'Y' (89), anything else passes
    // through.
    return c >= L'a' && c <= L'z' ? (wchar_t)(c - 32) : c;
}

}

BOOL os_device_io_control(HANDLE handle, DWORD code, void *in, DWORD in_size, void *out, DWORD out_size,
                          DWORD *returned, OVERLAPPED *overlapped)
{
    // With no image registered this costs one relaxed load. The load orders no other memory, so it
    // serves as a quick filter and not as synchronisation.
    if (os_volume_image_count.load(std::memory_order_relaxed)) {
        bool handled;
        BOOL result =
            os_volume_image_control(handle, code, in, in_size, out, out_size, returned, overlapped, &handled);
        // A handled request ends here even when the result is FALSE; passing it on to Windows
        // would replace the image's error.
        if (handled) return result;
    }
    return DeviceIoControl(handle, code, in, in_size, out, out_size, returned, overlapped);
}

HANDLE os_volume_open(const char *path, DWORD access, int overlapped)
{
    uint64_t start = debug_get_microseconds();
    wchar_buf w;
    wchar_buf_init(&w);
    // For Windows "\\.\C:" is the volume itself while "\\.\C:\" is its root folder, so the
    // separator has to go.
    wchar_buf_copy_utf8_path_strip_separator(&w, path);
    debug_printf("open volume %S\n", w.buf);
    bool handled = false;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (os_volume_image_count.load(std::memory_order_relaxed))
        h = os_volume_image_open(w.buf, access, overlapped, &handled);
    // Tests handled and not h, so an image that refuses the open with an invalid handle is not
    // retried as a real volume.
    if (!handled)
        h = CreateFileW(w.buf, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    // Read before the logging and the buffer release below, which could overwrite it, and put back
    // just before returning.
    DWORD error = GetLastError();
    if (h == INVALID_HANDLE_VALUE)
        debug_color_printf(DEBUG_RED, "CreateFileW(): GetLastError(): %d: Failed to open volume %S\n",
                           (int)error, w.buf);
    debug_color_printf(DEBUG_BLUE, "opened %d %f\n", (int)(intptr_t)h, _elapsed(start));
    wchar_buf_kill(&w);
    SetLastError(error);
    return h;
}

bool os_volume_get_information(const char *root, utf8_buf *label, DWORD *serial, DWORD *max_component,
                               DWORD *flags, utf8_buf *fs_name)
{
    wchar_buf w;
    wchar_buf_init(&w);
    // GetVolumeInformationW wants a root path that ends in a backslash.
    wchar_buf_copy_utf8_path_add_separator(&w, root);
    wchar_t label_w[TEXT_UNITS] = {}, fs_w[TEXT_UNITS] = {};
    BOOL ok = FALSE;
    DWORD error = 0;
    // The Windows branch runs when no image takes part in discovery or when the backend declines
    // this root. Otherwise the image has answered and ok holds its result.
    if (!os_volume_image_discovery_count.load(std::memory_order_relaxed) ||
        !os_volume_image_get_information(w.buf, label ? label_w : nullptr, TEXT_UNITS, serial, max_component,
                                         flags, fs_name ? fs_w : nullptr, TEXT_UNITS, &ok)) {
        UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS);
        ok = GetVolumeInformationW(w.buf, label ? label_w : nullptr, label ? TEXT_UNITS : 0, serial,
                                   max_component, flags, fs_name ? fs_w : nullptr, fs_name ? TEXT_UNITS : 0);
        // Taken before the error mode is restored, so that call cannot disturb it. The mode
        // belongs to the whole process, hence it is changed for this one call only.
        error = GetLastError();
        SetErrorMode(mode);
    } else {
        error = GetLastError();
    }
    wchar_buf_kill(&w);
    // Partial text from a failed call is dropped, and the copies below still run, so the caller's
    // buffers never keep old contents.
    if (!ok) label_w[0] = fs_w[0] = 0;
    if (label) utf8_buf_copy_wchar(label, label_w);
    if (fs_name) utf8_buf_copy_wchar(fs_name, fs_w);
    SetLastError(error);
    return ok != 0;
}

bool os_fs_name_is_ntfs(const char *fs_name)
{
    return utf8_compare_ascii_nocase_to_folded(fs_name, "ntfs") == 0;
}

bool os_fs_name_is_refs(const char *fs_name)
{
    return utf8_compare_ascii_nocase_to_folded(fs_name, "refs") == 0;
}

UINT os_volume_get_drive_type(const char *path)
{
    wchar_buf w;
    wchar_buf_init(&w);
    wchar_buf_copy_utf8_path_add_separator(&w, path);
    UINT type;
    if (!os_volume_image_discovery_count.load(std::memory_order_relaxed) ||
        !os_volume_image_get_drive_type(w.buf, &type))
        type = GetDriveTypeW(w.buf);
    wchar_buf_kill(&w);
    return type;
}

void os_volume_get_label(utf8_buf *out, const char *root)
{
    // A volume without a label succeeds with an empty text, and gets a drive type name just like
    // one that cannot be read.
    if (os_volume_get_information(root, out, nullptr, nullptr, nullptr, nullptr) && out->len > 0) return;
    UINT type = os_volume_get_drive_type(root);
    // The default also covers types not tested below: optical, network and missing-root drives all
    // get this text.
    int32_t id = UI_REMOVABLE_DISK;
    if (type == DRIVE_FIXED || type == DRIVE_RAMDISK)
        id = UI_LOCAL_DISK;
    else if (type == DRIVE_UNKNOWN)
        id = UI_OFFLINE_DISK;
    utf8_buf_copy_utf8(out, ui_text(id));
}

bool os_volume_get_path_names(const wchar_t *volume_name, wchar_t *buffer, DWORD length, DWORD *needed)
{
    return os_GetVolumePathNamesForVolumeNameW(volume_name, buffer, length, needed) != 0;
}

DWORD os_volume_query_dos_device(const wchar_t *device, wchar_t *target, DWORD units)
{
    DWORD n;
    if (os_volume_image_discovery_count.load(std::memory_order_relaxed) &&
        os_volume_image_query_dos_device(device, target, units, &n))
        return n;
    return QueryDosDeviceW(device, target, units);
}

bool os_volume_get_name_for_drive(wchar_t letter, wchar_t *volume, DWORD volume_size, wchar_t *rest,
                                  DWORD rest_size)
{
    wchar_t root[4] = {letter, L':', L'\\', 0};
    // Cleared first, so a letter that has its own volume reports no inner folder. When false is
    // returned later, rest may already hold a folder from an earlier step.
    if (rest_size) rest[0] = 0;
    if (os_GetVolumeNameForVolumeMountPointW(root, volume, volume_size)) return true;

    // Follow substituted drives ("\??\Y:\folder") to a drive that has a volume.
    wchar_t path[TEXT_UNITS] = {};
    for (int32_t steps = 1;; steps++) {
        wchar_t device[3] = {letter, L':', 0};
        wchar_t target[TEXT_UNITS];
        // Asks for one unit less than the buffer holds, which leaves index 260 free for the
        // terminator written below.
        DWORD n = os_volume_query_dos_device(device, target, MAX_PATH);
        if (!n) return false;
        target[n < MAX_PATH ? n : MAX_PATH] = 0;
        debug_printf("QueryDosDevice %S %S\n", device, target);
        if (std::wcsncmp(target, L"\\??\\", 4) != 0 || !target[4] || target[5] != L':') return false;
        // Up to 255 substitutions are followed; the 256th gives up.
        if (steps > SUBST_MAX_STEPS) return false;
        letter = target[4];
        // A target with nothing after the colon adds no folder, so path and rest stay as they are.
        if (target[6] == L'\\') {
            // The worst case fits exactly: 260 units of new folder, a separator, 260 units of
            // earlier path and the terminator make 522.
            wchar_t next[2 * TEXT_UNITS];
            size_t used = 0;
            for (const wchar_t *p = target + 7; *p && used < MAX_PATH; p++) next[used++] = *p;
            // The newer folder goes in front, since it is the outer one. With X: set to Y:\a and
            // Y: set to Z:\b, path is first "a" and then "b\a".
            if (path[0]) {
                next[used++] = L'\\';
                for (const wchar_t *p = path; *p; p++) next[used++] = *p;
            }
            next[used] = 0;
            // Anything longer than 260 units is cut without an error.
            size_t keep = used < MAX_PATH ? used : MAX_PATH;
            std::memcpy(path, next, keep * sizeof(wchar_t));
            path[keep] = 0;
            if (rest_size) {
                // Cut to the caller's buffer with room kept for the terminator. With rest_size 0
                // this block is skipped, so rest is not touched.
                size_t copy = keep < rest_size - 1 ? keep : rest_size - 1;
                std::memcpy(rest, path, copy * sizeof(wchar_t));
                rest[copy] = 0;
            }
        }
        wchar_t next_root[4] = {_ascii_upper(letter), L':', L'\\', 0};
        if (os_GetVolumeNameForVolumeMountPointW(next_root, volume, volume_size)) return true;
    }
}

bool os_path_is_not_device(const char *path)
{
    const char *p = path;
    // Only the volume form of the "\\?\" prefix counts as a device; "\\?\C:\folder" still returns
    // true.
    if (utf8_consume_prefix_ascii_nocase(&p, "\\\\?\\volume{")) return false;
    // Back to the start, so both prefixes are tested against the whole path.
    p = path;
    return !utf8_consume_prefix(&p, "\\\\.\\");
}

void os_usn_journal_get_default_size(uint32_t *max_size, uint32_t *delta)
{
    // Windows Vista and later get 32 MB with a 4 MB delta, older systems 8 MB with 1 MB; the delta
    // is an eighth of the maximum in both.
    if (os_version_major >= 6) {
        *max_size = 0x2000000;
        *delta = 0x400000;
    } else {
        *max_size = 0x800000;
        *delta = 0x100000;
    }
}

bool os_usn_journal_query(HANDLE volume, os_usn_journal_data *data)
{
    DWORD bytes = 0;
    if (_query(volume, data, &bytes)) return true;
    DWORD error = GetLastError();
    debug_printf("failed to query USN Journal %d\n", (int)error);
    // The two expected journal states get just the short line above; other errors also log the
    // full call. All of them return false with the error kept.
    if (error != ERROR_JOURNAL_DELETE_IN_PROGRESS && error != ERROR_JOURNAL_NOT_ACTIVE)
        _log_query_failure(volume, data, &bytes, error);
    SetLastError(error);
    return false;
}

bool os_usn_journal_create(HANDLE volume, uint64_t max_size, uint64_t delta)
{
    // No try limit: after a successful wait the deletion has ended, so create cannot keep
    // answering "deletion in progress".
    for (;;) {
        CREATE_USN_JOURNAL_DATA request = {max_size, delta};
        DWORD bytes = 0;
        if (os_device_io_control(volume, FSCTL_CREATE_USN_JOURNAL, &request, sizeof request, nullptr, 0,
                                 &bytes, nullptr))
            return true;
        DWORD error = GetLastError();
        debug_printf("Failed to create USN Journal %d\n", (int)error);
        if (error != ERROR_JOURNAL_DELETE_IN_PROGRESS) {
            SetLastError(error);
            return false;
        }
        // A wait that fails with "not active" means the deletion is over, so creating is tried
        // again. Any other wait error is final and is left as the last error.
        if (!_wait_for_delete(volume) && GetLastError() != ERROR_JOURNAL_NOT_ACTIVE) return false;
        // Gives up the rest of the time slice before the next attempt.
        Sleep(0);
    }
}

bool os_usn_journal_query_or_create(HANDLE volume, os_usn_journal_data *data)
{
    return _query_or_create(volume, data);
}

bool os_usn_journal_query_or_create_refs(HANDLE volume, os_usn_journal_data *data)
{
    return _query_or_create(volume, data);
}

bool os_usn_journal_wait_for_delete(HANDLE volume)
{
    // "Not active" counts as success, because no journal is left to wait for.
    return _wait_for_delete(volume) || GetLastError() == ERROR_JOURNAL_NOT_ACTIVE;
}

bool os_usn_journal_delete(HANDLE volume)
{
    os_usn_journal_data data;
    DWORD bytes = 0;
    // The delete request must name the journal by its id, so the query comes first. Its error also
    // tells whether the journal is already gone (success) or being deleted by someone else (wait
    // for it).
    if (!_query(volume, &data, &bytes)) {
        DWORD error = GetLastError();
        if (error == ERROR_JOURNAL_NOT_ACTIVE) return true;
        if (error != ERROR_JOURNAL_DELETE_IN_PROGRESS) {
            _log_query_failure(volume, &data, &bytes, error);
            SetLastError(error);
            return false;
        }
        return os_usn_journal_wait_for_delete(volume);
    }
    uint64_t start = debug_get_microseconds();
    // With both flags set the call starts the deletion and returns when it has finished, so
    // success needs no further wait.
    DELETE_USN_JOURNAL_DATA request = {data.usn_journal_id, OS_USN_DELETE_DELETE};
    if (os_device_io_control(volume, FSCTL_DELETE_USN_JOURNAL, &request, sizeof request, nullptr, 0, &bytes,
                             nullptr)) {
        debug_printf("USN Journal Deleted (%f seconds)\n", _elapsed(start));
        return true;
    }
    DWORD error = GetLastError();
    // The journal can vanish between the query and this request; the goal is reached all the same.
    if (error == ERROR_JOURNAL_NOT_ACTIVE) return true;
    if (error != ERROR_JOURNAL_DELETE_IN_PROGRESS) {
        debug_printf(
            "DeviceIoControl(%p,FSCTL_DELETE_USN_JOURNAL,%p,%d,NULL,0,%p,0): %d: Failed to delete USN "
            "Journal.\n",
            volume, &request, (int)sizeof request, &bytes, (int)error);
        SetLastError(error);
        return false;
    }
    return os_usn_journal_wait_for_delete(volume);
}

bool os_usn_journal_read(HANDLE volume, const os_usn_read_v1 *request, void *buffer, DWORD size,
                         DWORD *returned, OVERLAPPED *overlapped)
{
    // The cast drops const because the input parameter is a plain pointer. An overlapped read that
    // is still pending returns false with ERROR_IO_PENDING, so callers must check the error before
    // treating false as failure.
    return os_device_io_control(volume, FSCTL_READ_USN_JOURNAL, (void *)request, sizeof *request, buffer,
                                size, returned, overlapped) != 0;
}

bool os_read_directory_changes(HANDLE folder, void *buffer, DWORD length, BOOL subtree, DWORD filter,
                               DWORD *returned, OVERLAPPED *overlapped,
                               LPOVERLAPPED_COMPLETION_ROUTINE completion)
{
    // The function pointer can be null; setting an error lets callers tell a missing function from
    // a failed read.
    if (!os_ReadDirectoryChangesW) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    return os_ReadDirectoryChangesW(folder, buffer, length, subtree, filter, returned, overlapped,
                                    completion) != 0;
}

HDEVNOTIFY os_register_device_notification(HANDLE recipient, void *filter, DWORD flags)
{
    // Null stands for both a missing function and a failed registration; in the first case no last
    // error is set.
    if (!os_RegisterDeviceNotificationW) return nullptr;
    return os_RegisterDeviceNotificationW(recipient, filter, flags);
}

bool os_unregister_device_notification(HDEVNOTIFY notification)
{
    if (!os_UnregisterDeviceNotification) return false;
    return os_UnregisterDeviceNotification(notification) != 0;
}

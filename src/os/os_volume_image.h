#pragma once
// Stands in for NTFS volumes and their change journals where the system has none (Wine): a volume
// path of the table below is an image file of an NTFS volume, and its change journal is a small
// file beside it. Raw reads of the image stay real file reads; the control codes that callers
// send through os_device_io_control are answered here the way NTFS answers them:
// - IOCTL_DISK_GET_DRIVE_GEOMETRY: 24 bytes, fixed media, the boot sector's bytes per sector;
// - FSCTL_GET_NTFS_VOLUME_DATA: from the boot sector and the MFT's own record;
// - FSCTL_GET_NTFS_FILE_RECORD: the record, fixed up, or the nearest lower record in use;
// - the journal codes (query, create, delete, read), with overlapped reads completed by hand;
// - any other code fails with ERROR_INVALID_FUNCTION.
//
// This exists for tests: no setting or option reaches it. A process sees images only when tests
// register them, or when it was started with CORVENLAKE_VOLUME_IMAGES naming a table file (one
// line per volume: volume path, image file, journal file, separated by tabs), which os_init reads.
// The journal file holds all journal state, under a file lock, so a test, the program and its
// "-svc" child share one journal.
#include <windows.h>

#include <atomic>
#include <cstdint>

// Number of registered volumes; the wrappers ask the backend only while it is not 0.
extern std::atomic<int32_t> os_volume_image_count;

// Adds a volume (path as os_volume_open gets it, "\\?\Volume{...}" or "\\.\X:", trailing separator
// and ASCII case ignored). False when the image cannot be opened.
bool os_volume_image_register(const char *volume_path, const char *image_path, const char *journal_path);
// Removes every volume (pending journal reads are not touched).
void os_volume_image_unregister_all();
// Adds a ReFS volume played by a host folder (os_volume_folder.h): boot_path is the boot record
// file that os_volume_open opens, root_high puts the root at {0, 0x600}.
bool os_volume_image_register_folder(const char *volume_path, const char *boot_path, const char *journal_path,
                                     const char *folder, int root_high);
// A denied volume's os_volume_open fails with ERROR_ACCESS_DENIED, as for a process without
// administrator rights; a table line says "deny". False when the volume is not registered.
bool os_volume_image_deny(const char *volume_path, int deny);
// Registers each line of a table file; false when it cannot be read. After the three tab-separated
// fields a line may carry "folder=<host folder>" and "root=high" (tab-separated) for a folder volume.
bool os_volume_image_load_table(const char *table_path);

// A folder volume as its answerers see it.
struct os_volume_image_folder {
    HANDLE handle;        // the backend's own handle of the host folder
    const wchar_t *path;  // the host folder
    int root_high;
};
// When the handle is a folder volume's (its boot record file): fills *folder.
bool os_volume_image_folder_for_handle(HANDLE handle, os_volume_image_folder *folder);

// ---------------------------------------------------------------------------------------------
// Hooks of the wrappers (os_volume.cpp, os_thread.cpp)

// When the path is a registered volume: opens its image with the caller's access and overlapped
// flag, sets *handled and returns the handle (or INVALID_HANDLE_VALUE with the last error).
HANDLE os_volume_image_open(const wchar_t *path, DWORD access, int overlapped, bool *handled);
// When the handle is an image's: answers the control code, sets *handled and returns the result
// with the last error set as DeviceIoControl would.
BOOL os_volume_image_control(HANDLE handle, DWORD code, void *in, DWORD in_size, void *out, DWORD out_size,
                             DWORD *returned, OVERLAPPED *overlapped, bool *handled);
// Ends the calling thread's pending journal reads on the handle with STATUS_CANCELLED; their
// buffers are never touched afterwards.
void os_volume_image_cancel(HANDLE handle);

// ---------------------------------------------------------------------------------------------
// Test verbs on a journal file (shared by tests, children and benches). Each holds the file lock.

enum class os_volume_image_journal_state : uint32_t { none = 0, active = 1, deleting = 2 };

struct os_volume_image_change {
    uint32_t reason;
    uint32_t attributes;
    uint64_t frn;
    uint64_t parent_frn;
    int64_t time;
    const char *name;  // UTF-8
};

// Activates a journal (new id) when none is active; true when one is active afterwards.
bool os_volume_image_journal_activate(const char *journal_path);
// Appends one record (the journal must be active); its USN, or -1.
int64_t os_volume_image_journal_append(const char *journal_path, const os_volume_image_change *change);
bool os_volume_image_journal_begin_deletion(const char *journal_path);
// Ends the journal at once: pending reads fail with ERROR_JOURNAL_NOT_ACTIVE.
bool os_volume_image_journal_delete(const char *journal_path);
// A new journal id, the records dropped, the USNs going on.
bool os_volume_image_journal_recreate(const char *journal_path);
// Raises the first USN, dropping the records below it.
bool os_volume_image_journal_truncate(const char *journal_path, int64_t first_usn);
// The next `count` calls of control code `code` on the volume fail with `error`.
bool os_volume_image_journal_fail_next(const char *journal_path, DWORD code, uint32_t count, DWORD error);

struct os_volume_image_journal_info {
    os_volume_image_journal_state state;
    uint64_t journal_id;
    int64_t first_usn;
    int64_t next_usn;
    uint64_t maximum_size;
    uint64_t allocation_delta;
    uint32_t record_count;
};
bool os_volume_image_journal_get_info(const char *journal_path, os_volume_image_journal_info *info);

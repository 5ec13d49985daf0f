#pragma once
// Stands in for NTFS volumes and their change journals where the system has none (Wine): a volume
// path of the table below is an image file of an NTFS volume, and its change journal is a small
// file beside it. Raw reads of the image stay real file reads; the control codes that callers
// send through os_device_io_control are answered here the way NTFS answers them:
// - IOCTL_DISK_GET_DRIVE_GEOMETRY: 24 bytes, fixed media, the boot sector's bytes per sector;
// - FSCTL_GET_NTFS_VOLUME_DATA: from the boot sector and the MFT's own record;
// - FSCTL_GET_NTFS_FILE_RECORD: the record, fixed up, or the nearest lower record in use;
// - the journal codes (query, create, delete, read), with overlapped reads completed by hand; a
//   read with the 48-byte request and MinMajorVersion 3 gets version 3 records (128-bit ids),
//   with 2 or below version 2 records (the ids' first halves), above 3 ERROR_INVALID_PARAMETER;
// - any other code fails with ERROR_INVALID_FUNCTION.
// It also answers volume discovery for the volumes and drive letters the table describes.
//
// This exists for tests: no setting or option reaches it. A process sees images only when tests
// register them, or when it was started with CORVENLAKE_VOLUME_IMAGES naming a table file, which
// os_init reads. The journal file holds all journal state, under a file lock, so a test, the
// program and its "-svc" child share one journal.
//
// The table: one line per volume or drive letter, fields separated by tabs.
//
//   <volume path> <image file> <journal file> [key[=value]]...
//
// The volume path is what os_volume_open gets ("\\?\Volume{...}" or "\\.\X:"; trailing separator and
// ASCII case ignored). Optional fields:
//   folder=<host folder>  a ReFS volume played by a host folder (os_volume_folder.h); the image
//                         file is then its boot record file
//   root=high             the folder volume's root is {0, 0x600} (by default {0x600, 0})
//   deny                  os_volume_open fails with ERROR_ACCESS_DENIED, as for a process without
//                         administrator rights
// and those that make the volume one that discovery finds (a line with none of them is not):
//   fs=<name>             file-system name (default NTFS; ReFS for a folder volume)
//   type=<n>              drive type (default 3, DRIVE_FIXED)
//   paths=<p>;<p>...      drive letters ("R:") and mount folders ("R:\mnt\data") of the volume
//   label=<text>          volume label (default empty)
//   serial=<n>            volume serial number that GetVolumeInformationW gives (default 0)
//   offline               not enumerated; its paths have drive type 1 (no root folder), volume
//                         information fails with ERROR_PATH_NOT_FOUND and os_volume_open with
//                         ERROR_FILE_NOT_FOUND
//
//   <X:> device=<target> [volume=<volume GUID path>] [type=<n>] [fs=<name>]
//
// A drive letter of its own: QueryDosDeviceW of "X:" gives the target ("\??\R:\data" for a SUBST
// drive, "\Device\Other" for a drive of another driver). With volume=, the letter's root resolves
// to that volume (GetVolumeNameForVolumeMountPointW) and answers with its type and file system;
// without, that call fails with ERROR_INVALID_FUNCTION and the letter answers with its own type
// (default 3) and file system (default NTFS).
//
// While such lines exist, the optional entries of volume discovery (os_init.h) hold answerers
// that answer for the table and pass everything else to the entries they replaced (a test that
// overrides an entry replaces the answerer itself):
// - os_FindFirstVolumeW/Next/Close: the system's own volumes, then the table's that are not
//   offline, GUID paths with their trailing backslash;
// - os_GetVolumePathNamesForVolumeNameW: a volume's paths as a double-NUL list, each with its
//   trailing backslash; no buffer or a short one gives ERROR_MORE_DATA and the length; a volume
//   without paths succeeds with an empty list;
// - os_GetVolumeNameForVolumeMountPointW: a volume's path, its GUID path or a letter line's root
//   gives the GUID path with its trailing backslash;
// - os_FindFirstVolumeMountPointW/Next/Close: for a volume's path or GUID path, the table's mount
//   folders below the volume's drive letter, relative, with a trailing backslash;
// and os_volume_get_drive_type, os_volume_get_information (so os_volume_get_label) and
// os_volume_query_dos_device ask the backend first (a volume's letter gives
// "\Device\HarddiskVolume<n>").
#include <windows.h>

#include <atomic>
#include <cstdint>

// Number of registered volumes; the wrappers ask the backend only while it is not 0.
extern std::atomic<int32_t> os_volume_image_count;
// Number of discovery lines (volumes with discovery fields, drive letters); the discovery
// wrappers ask the backend only while it is not 0.
extern std::atomic<int32_t> os_volume_image_discovery_count;
// The process error mode the last FindFirstVolumeW answer saw.
extern std::atomic<uint32_t> os_volume_image_seen_error_mode;

// Adds a volume (path as os_volume_open gets it, "\\?\Volume{...}" or "\\.\X:", trailing separator
// and ASCII case ignored). False when the image cannot be opened.
bool os_volume_image_register(const char *volume_path, const char *image_path, const char *journal_path);
// Adds one table line (syntax above); false when it cannot be read or its files opened.
bool os_volume_image_register_line(const char *line);
// Removes one volume (by volume path) or drive letter ("X:"); false when none was registered.
bool os_volume_image_unregister(const char *name);
// Removes every volume and drive letter (pending journal reads are not touched).
void os_volume_image_unregister_all();
// Adds a ReFS volume played by a host folder (os_volume_folder.h): boot_path is the boot record
// file that os_volume_open opens, root_high puts the root at {0, 0x600}.
bool os_volume_image_register_folder(const char *volume_path, const char *boot_path, const char *journal_path,
                                     const char *folder, int root_high);
// A denied volume's os_volume_open fails with ERROR_ACCESS_DENIED, as for a process without
// administrator rights; a table line says "deny". False when the volume is not registered.
bool os_volume_image_deny(const char *volume_path, int deny);
// Registers each line of a table file; false when it cannot be read.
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
// Discovery answers for a path, a root or a device name: each returns false when the table does
// not name it, else sets what the system call would (result and last error included).
bool os_volume_image_get_drive_type(const wchar_t *path, UINT *type);
bool os_volume_image_get_information(const wchar_t *root, wchar_t *label, DWORD label_units, DWORD *serial,
                                     DWORD *max_component, DWORD *flags, wchar_t *fs_name, DWORD fs_units,
                                     BOOL *result);
bool os_volume_image_query_dos_device(const wchar_t *device, wchar_t *target, DWORD units, DWORD *result);
// Ends the calling thread's pending journal reads on the handle with STATUS_CANCELLED; their
// buffers are never touched afterwards.
void os_volume_image_cancel(HANDLE handle);

// ---------------------------------------------------------------------------------------------
// Test verbs on a journal file (shared by tests, children and benches). Each holds the file lock.

enum class os_volume_image_journal_state : uint32_t { none = 0, active = 1, deleting = 2 };

// Ids are 128 bits: NTFS uses the first halves alone, which the version 2 records carry.
struct os_volume_image_change {
    uint32_t reason;
    uint32_t attributes;
    uint64_t frn;         // first half of the file id
    uint64_t parent_frn;  // first half of the parent's id
    int64_t time;
    const char *name;       // UTF-8
    uint64_t frn_high = 0;  // second halves (ReFS), last so that NTFS callers leave them 0
    uint64_t parent_frn_high = 0;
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

#pragma once
// Stands in for a ReFS volume and its change journal where the system has none (Wine): a host
// folder plays the volume's tree, a small boot record file plays its first sector, and the
// journal file of the image backend (os_volume_image.h) plays its journal. A table line names it:
// volume path, boot record file, journal file, then "folder=<host folder>" and optionally
// "root=high" (the root's id is {0, 0x600}; by default {0x600, 0}).
//
// While such a volume is registered, the os_OpenFileById and os_GetFileInformationByHandleEx slots
// hold the answerers below; what they do not recognise goes to the entries they replaced.
// - OpenFileById with a hint that is a folder volume's handle and ExtendedFileIdType: the root's
//   id opens the host folder, an id {n, 1} opens the host file whose index is n (Wine searches the
//   host folder's subtree), anything else fails with ERROR_FILE_NOT_FOUND. Access, share and flags
//   pass through unchanged, so a folder opened without FILE_FLAG_BACKUP_SEMANTICS fails as on
//   Windows.
// - FileIdExtdDirectoryInfo on any handle (Wine answers ERROR_INVALID_PARAMETER for it): one
//   FileIdBothDirectoryInfo listing call of the caller's size, translated entry by entry; each
//   entry's id becomes {host file index, 1}.
//
// This exists for tests: no setting or option reaches it.
#include <windows.h>

#include <atomic>
#include <cstdint>

// The second half of every id the stand-in gives, the root's apart: it keeps them clear of both
// root candidates and of "parent 0".
constexpr uint64_t OS_VOLUME_FOLDER_ID_HIGH = 1;

// Listing calls answered so far (FileIdExtdDirectoryInfo), for tests that look at batching.
extern std::atomic<int32_t> os_volume_folder_listing_calls;

// Writes a boot record file: one sector (512 bytes, or bytes_per_sector when larger) with bytes per
// sector at 32, sectors per cluster at 36, version at 40 and 41 and the serial number at 56.
bool os_volume_folder_write_boot_record(const char *path, uint32_t bytes_per_sector,
                                        uint32_t sectors_per_cluster, uint8_t major, uint8_t minor,
                                        uint64_t serial_number);

// Hooks of the image backend: the answerers go into their slots with the first folder volume
// and leave with the last.
void os_volume_folder_install();
void os_volume_folder_uninstall();

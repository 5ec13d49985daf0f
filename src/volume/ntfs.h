#pragma once
// NTFS volumes read straight from their master file table (MFT): the volume's geometry from its
// boot sector, every (file record, name) pair of the MFT in one sequential pass, and the size,
// dates and attributes of one file by its file reference number (FRN: record number in the low
// 48 bits, sequence number in the high 16).
#include <windows.h>

#include <cstdint>

#include "base/output_file.h"

// The service sends this as its 32-byte volume-info reply, so the layout is fixed.
struct ntfs_volume_info {
    uint64_t mft_lcn;
    uint64_t serial_number;
    uint32_t bytes_per_cluster;
    uint32_t bytes_per_file_record;
    uint32_t bytes_per_sector;
    uint32_t reserved;
};
static_assert(sizeof(ntfs_volume_info) == 32);

// One (file record, name) pair; valid only during the callback.
struct ntfs_enum_record {
    uint64_t frn;
    uint64_t parent_frn;  // as stored in the $FILE_NAME, sequence number included
    uint64_t size;        // unnamed $DATA; 0 when not read or absent
    uint64_t date_modified;
    uint64_t date_created;
    uint64_t date_accessed;
    uint32_t attributes;  // 0x10 always follows the record's directory flag
    uint8_t name_len;     // UTF-16 units
    const wchar_t *name;  // not terminated
};

typedef void (*ntfs_enum_record_proc)(void *user_data, const ntfs_enum_record *record);

// Flags of ntfs_enum_mft: the db_layout property bits.
constexpr uint32_t NTFS_ENUM_SIZE = 0x1;
constexpr uint32_t NTFS_ENUM_STANDARD_INFORMATION = 0x1E;

// Drive geometry (sector size; 512 when the device does not say), then the boot sector.
int ntfs_get_volume_info(HANDLE volume, ntfs_volume_info *info);
int ntfs_read_boot_sector(HANDLE volume, ntfs_volume_info *info, uint32_t sector_size);
// Every callback has been made when this returns. Returns at once for a volume info whose sizes
// are zero or outside what a boot sector may hold.
void ntfs_enum_mft(HANDLE volume, const ntfs_volume_info *info, uint32_t flags, void *user_data,
                   ntfs_enum_record_proc proc);
// Fills what it finds; the rest stays unknown (file_info_init).
void ntfs_get_file_info(HANDLE volume, uint64_t frn, file_info *out);

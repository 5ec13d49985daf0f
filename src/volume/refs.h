#pragma once
// ReFS volumes read through the file system itself: the serial number from the boot record, and
// the whole tree walked breadth first by 128-bit file id from the root folder, each folder listed
// with FileIdExtdDirectoryInfo. A 128-bit id is kept as two halves: low holds bytes 0 to 7 of the
// FILE_ID_128, high bytes 8 to 15; log lines print high then low.
#include <windows.h>

#include <cstdint>

#include "base/output_file.h"

struct refs_file_id {
    uint64_t low;
    uint64_t high;
};

// One entry; valid only during the callback.
struct refs_enum_record {
    refs_file_id id;
    refs_file_id parent_id;  // 0 for a root
    uint64_t size;           // 0 for a root
    uint64_t date_modified;
    uint64_t date_created;
    uint64_t date_accessed;
    uint32_t attributes;
    uint8_t name_len;     // UTF-16 units; 0 for a root
    const wchar_t *name;  // not terminated; null for a root
};

typedef void (*refs_enum_record_proc)(void *user_data, const refs_enum_record *record);

// Drive geometry for the sector size (512 when the device does not say), then the boot record.
int refs_get_serial_number(HANDLE volume, uint64_t *serial_number);
int refs_read_boot_record(HANDLE volume, uint64_t *serial_number, uint32_t sector_size);
// Every callback has been made when this returns. The serial number and flags are not used: every
// field is always filled.
void refs_enum(HANDLE volume, uint64_t serial_number, uint32_t flags, void *user_data,
               refs_enum_record_proc proc);
// Fills every field, or leaves the whole output unknown (file_info_init).
void refs_get_file_info(HANDLE volume, refs_file_id id, file_info *out);
